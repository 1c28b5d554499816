// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnosdpcontroller_export.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <array>
#include <memory>

class OsdpDeviceSettings;

// The settings of one OSDP bus: its serial connection and its peripherals in bus order, with
// lookups from every device id to its peripheral. Built once per settings change and then
// shared read-only between the controller and its bus thread.
class TARNOSDPCONTROLLER_EXPORT OsdpControllerSettings
{
public:
    using DeviceSettingsPtr = std::shared_ptr<OsdpDeviceSettings>;

    OsdpControllerSettings() = default;
    explicit OsdpControllerSettings(const QJsonObject &json);
    OsdpControllerSettings(const OsdpControllerSettings &) = delete;
    OsdpControllerSettings &operator=(const OsdpControllerSettings &) = delete;

    void setControllerSettings(const QJsonObject &json);
    QJsonObject controllerSettings() const;

    void setDeviceSettingsList(const QList<DeviceSettingsPtr> &list);
    void clearDeviceList();
    void appendDeviceSettings(const DeviceSettingsPtr &settings);
    void refreshSettingsHashes(const DeviceSettingsPtr &settings);

    QList<DeviceSettingsPtr> deviceSettingsList() const { return m_devices; }
    int deviceCount() const { return int(m_devices.size()); }
    DeviceSettingsPtr deviceSettingsAt(int index) const { return m_devices.at(index); }

    DeviceSettingsPtr deviceSettings(const QUuid &id) const;
    DeviceSettingsPtr readerDeviceSettings(const QUuid &id) const;
    DeviceSettingsPtr lockingDeviceSettings(const QUuid &id) const;
    DeviceSettingsPtr buttonDeviceSettings(const QUuid &id) const;
    DeviceSettingsPtr evacuationButtonDeviceSettings(const QUuid &id) const;
    DeviceSettingsPtr confirmPassSensorSettings(const QUuid &id) const;
    DeviceSettingsPtr doorOpeningSensorSettings(const QUuid &id) const;
    DeviceSettingsPtr tamperSensorSettings(const QUuid &id) const;

    QString serialPortName() const { return m_serialPortName; }
    void setSerialPortName(const QString &name);
    int baudRate() const { return m_baudRate; }
    void setBaudRate(int rate) { m_baudRate = rate; }

    static QStringList oftenSerialPortNames();

private:
    DeviceSettingsPtr lookup(int role, const QUuid &id) const;
    void enterLocked(const DeviceSettingsPtr &settings);

    mutable QMutex m_mutex;
    QString m_serialPortName;
    int m_baudRate = 115200;
    QList<DeviceSettingsPtr> m_devices;
    // One table per id role of a peripheral, in the order of its roles.
    std::array<QHash<QUuid, DeviceSettingsPtr>, 8> m_byRole;
};
