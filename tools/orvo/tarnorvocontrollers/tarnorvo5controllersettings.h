// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarngpiodevicepinsettings.h"
#include "tarngpiodevicesettings.h"
#include "tarngpiopinsettings.h"
#include "tarngpiosensorsettings.h"
#include "tarnserialportreaderssettings.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QUuid>

#include <memory>

// The whole configuration of one board controller, with lookup hashes derived from it by
// updateHashes(). Replaced as a whole on each settings change, never edited while in use.
class TarnOrvo5ControllerSettings
{
public:
    using DevicePointer = std::shared_ptr<TarnGpioDeviceSettings>;
    using SensorPointer = std::shared_ptr<TarnGpioSensorSettings>;
    using PinPointer = std::shared_ptr<TarnGpioPinSettings>;
    using PinSetPointer = std::shared_ptr<TarnGpioDevicePinSettings>;

    TarnOrvo5ControllerSettings();
    explicit TarnOrvo5ControllerSettings(const QJsonObject &json);

    void setControllerSettings(const QJsonObject &json);
    QJsonObject controllerSettings() const;

    bool isDebugMode() const { return m_isDebugMode; }
    void setIsDebugMode(bool debug);
    std::shared_ptr<TarnSerialPortReadersSettings> serialPortReadersSettings() const;
    void
    setSerialPortReadersSettings(const std::shared_ptr<TarnSerialPortReadersSettings> &settings);
    QList<DevicePointer> gpioDeviceSettingsList() const;
    void setGpioDeviceSettingsList(const QList<DevicePointer> &devices);
    DevicePointer gpioDeviceSettings(int deviceNumber) const;
    // Never null: a number without a stored set gets the built-in pins, not stored.
    PinSetPointer gpioPinSettings(int deviceNumber) const;
    void setGpioPinSettings(int deviceNumber, const PinSetPointer &pins);

    bool hasReaders() const;
    bool hasGpioDevices() const;

    void updateHashes();
    QHash<QUuid, DevicePointer> relaySettingsHash() const;
    QHash<QUuid, SensorPointer> sensorSettingsHash() const;
    QHash<QUuid, SensorPointer> lockSettingsHash() const;
    QHash<int, PinSetPointer> gpioPinSettingsHash() const;
    QHash<QUuid, SensorPointer> allSensorsSettingsHash() const;
    QHash<QUuid, PinPointer> allPinSettingsHash() const;

private:
    void fillDefaultPinSets();

    mutable QMutex m_mutex; // guards every member below but the debug flag's reads
    bool m_isDebugMode = false;
    std::shared_ptr<TarnSerialPortReadersSettings> m_serialPortReadersSettings;
    QList<DevicePointer> m_gpioDevices;
    QHash<int, PinSetPointer> m_gpioPinSettingsHash;
    QHash<QUuid, DevicePointer> m_relaySettingsHash;
    QHash<QUuid, SensorPointer> m_sensorSettingsHash;
    QHash<QUuid, SensorPointer> m_lockSettingsHash;
    QHash<QUuid, SensorPointer> m_allSensorsSettingsHash;
    QHash<QUuid, PinPointer> m_allPinSettingsHash;
};
