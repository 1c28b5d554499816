// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <tarncore/tarn.h>

#include <QJsonObject>
#include <QRecursiveMutex>
#include <QUuid>

// One polled input of a GPIO device: its id, kind and check interval.
class TarnGpioSensorSettings
{
public:
    TarnGpioSensorSettings();
    TarnGpioSensorSettings(const QUuid &id, Tarn::DeviceType type, int interval);
    explicit TarnGpioSensorSettings(const QJsonObject &json);

    QUuid sensorId() const { return m_sensorId; }
    void setSensorId(const QUuid &id);
    Tarn::DeviceType sensorType() const { return m_sensorType; }
    void setSensorType(Tarn::DeviceType type);
    int checkSensorInterval() const { return m_checkSensorInterval; }
    void setCheckSensorInterval(int interval);
    int deviceNumber() const { return m_deviceNumber; }
    void setDeviceNumber(int deviceNumber);

    // The device number is the owner's and is not read.
    void loadJson(const QJsonObject &json, Tarn::DeviceType defaultType);
    QJsonObject json() const;

    // True when the object names a readable, non-nil "sensor_id".
    static bool hasId(const QJsonObject &json);

private:
    mutable QRecursiveMutex m_mutex; // taken by the setters
    QUuid m_sensorId;
    Tarn::DeviceType m_sensorType = Tarn::PassSensorDevice;
    int m_checkSensorInterval = 0;
    int m_deviceNumber = -1;
};
