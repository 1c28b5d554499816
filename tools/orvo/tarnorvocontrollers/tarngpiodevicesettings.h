// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarngpiosensorsettings.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRecursiveMutex>
#include <QString>
#include <QUuid>

#include <memory>

// One GPIO device of the board: its relay and its two inputs, and whether each is used. The pins
// come from the pin settings of the device number.
class TarnGpioDeviceSettings
{
public:
    TarnGpioDeviceSettings();
    explicit TarnGpioDeviceSettings(const QJsonObject &json);

    QString name() const { return m_name; }
    void setName(const QString &name);
    bool isUsed() const { return m_isUsed; }
    void setIsUsed(bool used);
    bool isRelayUsed() const { return m_isRelayUsed; }
    void setIsRelayUsed(bool used);
    QUuid relayId() const { return m_relayId; }
    void setRelayId(const QUuid &id);
    int relayOpenTimeout() const { return m_relayOpenTimeout; }
    void setRelayOpenTimeout(int timeout);
    bool isSensorUsed() const { return m_isSensorUsed; }
    void setIsSensorUsed(bool used);
    bool isLockUsed() const { return m_isLockUsed; }
    void setIsLockUsed(bool used);
    std::shared_ptr<TarnGpioSensorSettings> sensorSettings() const { return m_sensorSettings; }
    std::shared_ptr<TarnGpioSensorSettings> lockSettings() const { return m_lockSettings; }
    void setSensorSettings(const std::shared_ptr<TarnGpioSensorSettings> &settings);
    void setLockSettings(const std::shared_ptr<TarnGpioSensorSettings> &settings);
    int deviceNumber() const { return m_deviceNumber; }
    // Also the number of both inputs.
    void setDeviceNumber(int deviceNumber);

    QString sensorName() const;
    QString lockName() const;

    void clearToDefault(int deviceNumber);
    void loadJson(const QJsonObject &json);
    QJsonObject json() const;
    // The relay and the used inputs as items of the controller's "devices" list.
    QJsonArray deviceSettingsArray() const;

private:
    QString inputName(const std::shared_ptr<TarnGpioSensorSettings> &input) const;
    void warnFreshId(const char *element, const QUuid &id) const;

    mutable QRecursiveMutex m_mutex; // guards the members in setters and JSON work
    QString m_name;
    bool m_isUsed = false;
    bool m_isRelayUsed = false;
    QUuid m_relayId;
    int m_relayOpenTimeout = 10000;
    bool m_isSensorUsed = false;
    std::shared_ptr<TarnGpioSensorSettings> m_sensorSettings;
    bool m_isLockUsed = false;
    std::shared_ptr<TarnGpioSensorSettings> m_lockSettings;
    int m_deviceNumber = -1;
};
