// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarngpiodevicepinsettings.h"

#include "tarngpiodefaultpins.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMutexLocker>

// Keeps the pins of one GPIO device as shared objects and converts them to and from JSON. Loading
// works in layers: clearToDefault makes unset pins and fresh indication settings, fillDefaultPins
// puts in the built-in pins of a non-negative device number, and loadJson then replaces those for
// which the JSON holds a non-empty object. Each constructor begins with clearToDefault, so the
// pointers are set before other methods use them. The mutex is not recursive, so code that holds
// it must not call a method that locks it.
static const QLatin1String pinNumberKey("number");
static const QLatin1String pinRelayKey("relay_pin");
static const QLatin1String pinSensorKey("sensor_pin");
static const QLatin1String pinLockKey("lock_pin");
static const QLatin1String pinIndicationKey("indication");

TarnGpioDevicePinSettings::TarnGpioDevicePinSettings()
{
    clearToDefault(-1);
}

TarnGpioDevicePinSettings::TarnGpioDevicePinSettings(int deviceNumber)
{
    clearToDefault(deviceNumber);
}

TarnGpioDevicePinSettings::TarnGpioDevicePinSettings(const QJsonObject &json)
{
    clearToDefault(-1);
    loadJson(json);
}

std::shared_ptr<TarnGpioPinSettings> TarnGpioDevicePinSettings::relayPin() const
{
    // The lock covers copying the pointer, which setPin may be replacing in another thread. The
    // pin object itself is shared with the caller.
    QMutexLocker locker(&m_mutex);
    return m_relayPin;
}

std::shared_ptr<TarnGpioPinSettings> TarnGpioDevicePinSettings::sensorPin() const
{
    QMutexLocker locker(&m_mutex);
    return m_sensorPin;
}

std::shared_ptr<TarnGpioPinSettings> TarnGpioDevicePinSettings::lockPin() const
{
    QMutexLocker locker(&m_mutex);
    return m_lockPin;
}

void TarnGpioDevicePinSettings::setPin(std::shared_ptr<TarnGpioPinSettings> *member,
                                       const std::shared_ptr<TarnGpioPinSettings> &pin)
{
    // Ignoring null keeps the members non-null.
    if (!pin)
        return;
    QMutexLocker locker(&m_mutex);
    *member = pin;
}

void TarnGpioDevicePinSettings::setRelayPin(const std::shared_ptr<TarnGpioPinSettings> &pin)
{
    setPin(&m_relayPin, pin);
}

void TarnGpioDevicePinSettings::setSensorPin(const std::shared_ptr<TarnGpioPinSettings> &pin)
{
    setPin(&m_sensorPin, pin);
}

void TarnGpioDevicePinSettings::setLockPin(const std::shared_ptr<TarnGpioPinSettings> &pin)
{
    setPin(&m_lockPin, pin);
}

std::shared_ptr<TarnGpioIndicationSettings>
TarnGpioDevicePinSettings::gpioIndicationSettings() const
{
    QMutexLocker locker(&m_mutex);
    return m_gpioIndicationSettings;
}

void TarnGpioDevicePinSettings::setGpioIndicationSettings(
    const std::shared_ptr<TarnGpioIndicationSettings> &settings)
{
    if (settings)
        m_gpioIndicationSettings = settings;
}

void TarnGpioDevicePinSettings::fillDefaultPins(int deviceNumber)
{
    const TarnGpioDefaultPins *pins = tarnGpioDefaultPins(deviceNumber);
    // An unknown number leaves the pins as they were, which after clearToDefault means unset,
    // while m_deviceNumber keeps the number.
    if (!pins) {
        qCritical().noquote() << QCoreApplication::translate(
                                     "TarnGpioDevicePinSettings",
                                     "Нет стандартных пинов для устройства GPIO №%1")
                                     .arg(deviceNumber);
        return;
    }
    // The last two arguments are the on and off values: the relay is on at 1, while the sensor and
    // lock inputs count as on at 0.
    m_relayPin = std::make_shared<TarnGpioPinSettings>(pins->relay, 1, 0);
    m_sensorPin = std::make_shared<TarnGpioPinSettings>(pins->sensor, 0, 1);
    m_lockPin = std::make_shared<TarnGpioPinSettings>(pins->lock, 0, 1);
    m_gpioIndicationSettings->fillDefaultPins(deviceNumber);
}

// Makes new objects instead of changing the old ones, so a pointer fetched earlier still shows the
// earlier settings.
void TarnGpioDevicePinSettings::clearToDefault(int deviceNumber)
{
    m_deviceNumber = deviceNumber;
    m_relayPin = std::make_shared<TarnGpioPinSettings>();
    m_sensorPin = std::make_shared<TarnGpioPinSettings>();
    m_lockPin = std::make_shared<TarnGpioPinSettings>();
    m_gpioIndicationSettings = std::make_shared<TarnGpioIndicationSettings>();
    // A negative number means no device, so the lookup and its critical message are skipped.
    if (deviceNumber >= 0)
        fillDefaultPins(deviceNumber);
}

void TarnGpioDevicePinSettings::loadJson(const QJsonObject &json)
{
    QMutexLocker locker(&m_mutex);
    const int number = json.value(pinNumberKey).toInt(-1);
    clearToDefault(number);
    const std::pair<QLatin1String, std::shared_ptr<TarnGpioPinSettings> *> pins[] = {
        {pinRelayKey, &m_relayPin}, {pinSensorKey, &m_sensorPin}, {pinLockKey, &m_lockPin}};
    for (const auto &[key, member] : pins) {
        // A missing key or a value that is not an object gives an empty object, which keeps the
        // default. Otherwise the whole pin is replaced: a sensor given as {"pin": 5} gets on 1 and
        // off 0 from TarnGpioPinSettings, not the 0 and 1 of the built-in sensor pin.
        const QJsonObject object = json.value(key).toObject();
        if (!object.isEmpty())
            *member = std::make_shared<TarnGpioPinSettings>(object);
    }
    // This also replaces the settings as a whole, so an indicator pin that the object omits ends
    // up unset even if the device number has a built-in one.
    const QJsonObject indication = json.value(pinIndicationKey).toObject();
    if (!indication.isEmpty())
        m_gpioIndicationSettings = std::make_shared<TarnGpioIndicationSettings>(indication);
}

QJsonObject TarnGpioDevicePinSettings::json() const
{
    QMutexLocker locker(&m_mutex);
    QJsonObject json;
    if (m_deviceNumber >= 0)
        json.insert(pinNumberKey, m_deviceNumber);
    const std::pair<QLatin1String, std::shared_ptr<TarnGpioPinSettings>> pins[] = {
        {pinRelayKey, m_relayPin}, {pinSensorKey, m_sensorPin}, {pinLockKey, m_lockPin}};
    for (const auto &[key, pin] : pins) {
        if (pin && pin->isSet())
            json.insert(key, pin->json());
    }
    if (m_gpioIndicationSettings)
        json.insert(pinIndicationKey, m_gpioIndicationSettings->json());
    return json;
}
