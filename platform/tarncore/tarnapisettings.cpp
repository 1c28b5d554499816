// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnapisettings.h"

#include "tarnsettingsjson.h"
#include "tarnsettingskeys.h"

void TarnApiSettings::loadJson(const QJsonObject &json)
{
    const TarnApiSettings defaults;
    m_cameraArchiveTimeoutMs = TarnSettingsJson::positiveInt(
        json, TarnSettingsKeys::cameraArchiveTimeoutMs, defaults.m_cameraArchiveTimeoutMs);
    m_cameraArchiveCaFile =
        TarnSettingsJson::text(json, TarnSettingsKeys::cameraArchiveCaFile, QString());
    m_maxRows = TarnSettingsJson::positiveInt(json, TarnSettingsKeys::maxRows, defaults.m_maxRows);
}

QJsonObject TarnApiSettings::toJson() const
{
    return {{QLatin1String(TarnSettingsKeys::cameraArchiveTimeoutMs), m_cameraArchiveTimeoutMs},
            {QLatin1String(TarnSettingsKeys::cameraArchiveCaFile), m_cameraArchiveCaFile},
            {QLatin1String(TarnSettingsKeys::maxRows), m_maxRows}};
}
