// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarngpiopinsettings.h"

#include <QMutexLocker>

// Holds one pin number with the values that mean on and off, and converts them to and from JSON.
// json leaves out a negative pin, an on value of 1 and an off value of 0, which are what loadJson
// assumes for missing keys. The two sets of defaults must stay equal, or saved settings would
// change when loaded.
static const QLatin1String pinKey("pin");
static const QLatin1String onKey("on");
static const QLatin1String offKey("off");

TarnGpioPinSettings::TarnGpioPinSettings() = default;

TarnGpioPinSettings::TarnGpioPinSettings(const QJsonObject &json)
{
    loadJson(json);
}

TarnGpioPinSettings::TarnGpioPinSettings(int pin, int onValue, int offValue)
    : m_pin(pin), m_onValue(onValue), m_offValue(offValue)
{
}

void TarnGpioPinSettings::setPin(int pin)
{
    QMutexLocker locker(&m_mutex);
    m_pin = pin;
}

void TarnGpioPinSettings::setOnValue(int value)
{
    QMutexLocker locker(&m_mutex);
    m_onValue = value;
}

void TarnGpioPinSettings::setOffValue(int value)
{
    QMutexLocker locker(&m_mutex);
    m_offValue = value;
}

void TarnGpioPinSettings::loadJson(const QJsonObject &json)
{
    QMutexLocker locker(&m_mutex);
    m_pin = json.value(pinKey).toInt(-1);
    m_onValue = json.value(onKey).toInt(1);
    m_offValue = json.value(offKey).toInt(0);
}

QJsonObject TarnGpioPinSettings::json() const
{
    QMutexLocker locker(&m_mutex);
    QJsonObject json;
    if (m_pin >= 0)
        json.insert(pinKey, m_pin);
    // A pin 5 that is on at 0 and off at 1 is written with all three keys, while one with 1 and 0
    // becomes {"pin": 5}.
    if (m_onValue != 1)
        json.insert(onKey, m_onValue);
    if (m_offValue != 0)
        json.insert(offKey, m_offValue);
    return json;
}
