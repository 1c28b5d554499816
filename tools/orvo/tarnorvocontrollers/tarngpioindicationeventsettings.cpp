// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarngpioindicationeventsettings.h"

#include <QMutexLocker>

// Holds one indication, the state of two LEDs and a beeper with a duration, and converts it to and
// from JSON. The format is sparse: json writes only lit or sounding elements and a positive
// duration, and loadJson takes a missing key as off or 0. The setters and both conversions take
// the same mutex, so a conversion does not see a half-loaded state.
static const QLatin1String redKey("red_led_on");
static const QLatin1String greenKey("green_led_on");
static const QLatin1String beeperKey("beeper_on");
static const QLatin1String durationKey("duration");

TarnGpioIndicationEventSettings::TarnGpioIndicationEventSettings() = default;

TarnGpioIndicationEventSettings::TarnGpioIndicationEventSettings(const QJsonObject &json)
{
    loadJson(json);
}

TarnGpioIndicationEventSettings::TarnGpioIndicationEventSettings(bool redLedOn, bool greenLedOn,
                                                                 bool beeperOn, int duration)
    : m_redLedOn(redLedOn), m_greenLedOn(greenLedOn), m_beeperOn(beeperOn), m_duration(duration)
{
}

void TarnGpioIndicationEventSettings::setRedLedOn(bool on)
{
    QMutexLocker locker(&m_mutex);
    m_redLedOn = on;
}

void TarnGpioIndicationEventSettings::setGreenLedOn(bool on)
{
    QMutexLocker locker(&m_mutex);
    m_greenLedOn = on;
}

void TarnGpioIndicationEventSettings::setBeeperOn(bool on)
{
    QMutexLocker locker(&m_mutex);
    m_beeperOn = on;
}

void TarnGpioIndicationEventSettings::setDuration(int duration)
{
    QMutexLocker locker(&m_mutex);
    m_duration = duration;
}

void TarnGpioIndicationEventSettings::loadJson(const QJsonObject &json)
{
    QMutexLocker locker(&m_mutex);
    // Every field is assigned, so a key that is missing or of the wrong type clears the earlier
    // value instead of keeping it.
    m_redLedOn = json.value(redKey).toBool(false);
    m_greenLedOn = json.value(greenKey).toBool(false);
    m_beeperOn = json.value(beeperKey).toBool(false);
    m_duration = json.value(durationKey).toInt(0);
}

QJsonObject TarnGpioIndicationEventSettings::json() const
{
    QMutexLocker locker(&m_mutex);
    QJsonObject json;
    if (m_redLedOn)
        json.insert(redKey, true);
    if (m_greenLedOn)
        json.insert(greenKey, true);
    if (m_beeperOn)
        json.insert(beeperKey, true);
    // Zero and negative durations are both omitted, so -5 reads back as 0.
    if (m_duration > 0)
        json.insert(durationKey, m_duration);
    return json;
}
