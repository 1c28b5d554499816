// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarncameragrabbingsettings.h"

#include "tarnsettingsjson.h"
#include "tarnsettingskeys.h"

// Converts the grabbing settings from and to JSON under the same three keys, so what toJson writes
// can be read back by loadJson.
void TarnCameraGrabbingSettings::loadJson(const QJsonObject &json)
{
    // A fresh object supplies the fallbacks, so a reload offers 5000 and 1000 again and not the
    // values loaded before.
    const TarnCameraGrabbingSettings defaults;
    m_checkPointIdList = TarnSettingsJson::uuidList(json, TarnSettingsKeys::checkPoints);
    m_duration =
        TarnSettingsJson::positiveInt(json, TarnSettingsKeys::duration, defaults.m_duration);
    m_frequency =
        TarnSettingsJson::positiveInt(json, TarnSettingsKeys::frequency, defaults.m_frequency);
}

QJsonObject TarnCameraGrabbingSettings::toJson() const
{
    return {{QLatin1String(TarnSettingsKeys::checkPoints),
             TarnSettingsJson::toJsonArray(m_checkPointIdList)},
            {QLatin1String(TarnSettingsKeys::duration), m_duration},
            {QLatin1String(TarnSettingsKeys::frequency), m_frequency}};
}
