// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarncheckpointcontrollersettings.h"

#include "tarnsettingsjson.h"
#include "tarnsettingskeys.h"

// Converts the passage controller's intervals from and to JSON. Both directions use the same keys,
// so a saved object can be loaded again, and each value is read independently of the others.
void TarnCheckPointControllerSettings::loadJson(const QJsonObject &json)
{
    namespace K = TarnSettingsKeys;
    // Holds the header's initial values, which keeps the defaults in one place. A second load
    // offers 500 for the timer again, not the interval loaded before.
    const TarnCheckPointControllerSettings d;
    // Sends every interval through the same positiveInt check, with its own default as the
    // fallback.
    auto read = [&json](const char *key, int defaultValue) {
        return TarnSettingsJson::positiveInt(json, key, defaultValue);
    };
    m_checkTimerInterval = read(K::checkTimerInterval, d.m_checkTimerInterval);
    m_maxClientFindInterval = read(K::maxClientFindInterval, d.m_maxClientFindInterval);
    m_maxPassageWaitInterval = read(K::maxPassageWaitInterval, d.m_maxPassageWaitInterval);
    m_maxGuestGroupInterval = read(K::maxGuestGroupInterval, d.m_maxGuestGroupInterval);
    m_joinForbiddenPassageInterval =
        read(K::joinForbiddenPassageInterval, d.m_joinForbiddenPassageInterval);
    m_minConfirmedInterval = read(K::minConfirmedInterval, d.m_minConfirmedInterval);
}

// Writes all the values, including those equal to their defaults.
QJsonObject TarnCheckPointControllerSettings::toJson() const
{
    namespace K = TarnSettingsKeys;
    return {{QLatin1String(K::checkTimerInterval), m_checkTimerInterval},
            {QLatin1String(K::maxClientFindInterval), m_maxClientFindInterval},
            {QLatin1String(K::maxPassageWaitInterval), m_maxPassageWaitInterval},
            {QLatin1String(K::maxGuestGroupInterval), m_maxGuestGroupInterval},
            {QLatin1String(K::joinForbiddenPassageInterval), m_joinForbiddenPassageInterval},
            {QLatin1String(K::minConfirmedInterval), m_minConfirmedInterval}};
}
