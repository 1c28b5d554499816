// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnclientfindsettings.h"

#include "tarnsettingsjson.h"
#include "tarnsettingskeys.h"

// Converts the client finder's settings from and to JSON under the same two keys, so what toJson
// writes loadJson can read back.
void TarnClientFindSettings::loadJson(const QJsonObject &json)
{
    // Fallbacks come from a fresh object, not from the current values, so loading again resets a
    // key that has since disappeared: a length of 7 returns to 3.
    const TarnClientFindSettings defaults;
    m_useTemplateFind = TarnSettingsJson::boolean(json, TarnSettingsKeys::useTemplateFind,
                                                  defaults.m_useTemplateFind);
    m_longQueueLength = TarnSettingsJson::positiveInt(json, TarnSettingsKeys::longQueueLength,
                                                      defaults.m_longQueueLength);
}

QJsonObject TarnClientFindSettings::toJson() const
{
    return {{QLatin1String(TarnSettingsKeys::useTemplateFind), m_useTemplateFind},
            {QLatin1String(TarnSettingsKeys::longQueueLength), m_longQueueLength}};
}
