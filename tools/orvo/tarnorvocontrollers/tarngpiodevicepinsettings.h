// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarngpioindicationsettings.h"
#include "tarngpiopinsettings.h"

#include <QJsonObject>
#include <QMutex>

#include <memory>

// The pins of one GPIO device: relay output, sensor and lock inputs, and its indicators.
class TarnGpioDevicePinSettings
{
public:
    TarnGpioDevicePinSettings();
    // The built-in pins of the device number.
    explicit TarnGpioDevicePinSettings(int deviceNumber);
    explicit TarnGpioDevicePinSettings(const QJsonObject &json);

    int deviceNumber() const { return m_deviceNumber; }
    void setDeviceNumber(int deviceNumber) { m_deviceNumber = deviceNumber; }
    std::shared_ptr<TarnGpioPinSettings> relayPin() const;
    std::shared_ptr<TarnGpioPinSettings> sensorPin() const;
    std::shared_ptr<TarnGpioPinSettings> lockPin() const;
    void setRelayPin(const std::shared_ptr<TarnGpioPinSettings> &pin);
    void setSensorPin(const std::shared_ptr<TarnGpioPinSettings> &pin);
    void setLockPin(const std::shared_ptr<TarnGpioPinSettings> &pin);
    std::shared_ptr<TarnGpioIndicationSettings> gpioIndicationSettings() const;
    void setGpioIndicationSettings(const std::shared_ptr<TarnGpioIndicationSettings> &settings);

    // Neither takes the mutex: they run inside loadJson or the constructor.
    void fillDefaultPins(int deviceNumber);
    void clearToDefault(int deviceNumber);

    void loadJson(const QJsonObject &json);
    QJsonObject json() const;

private:
    void setPin(std::shared_ptr<TarnGpioPinSettings> *member,
                const std::shared_ptr<TarnGpioPinSettings> &pin);

    mutable QMutex m_mutex; // guards the members in setters and while reading or writing JSON
    int m_deviceNumber = -1;
    std::shared_ptr<TarnGpioPinSettings> m_relayPin;
    std::shared_ptr<TarnGpioPinSettings> m_sensorPin;
    std::shared_ptr<TarnGpioPinSettings> m_lockPin;
    std::shared_ptr<TarnGpioIndicationSettings> m_gpioIndicationSettings;
};
