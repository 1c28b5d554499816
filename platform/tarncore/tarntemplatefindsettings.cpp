// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarntemplatefindsettings.h"

#include "tarnglobalsettings.h"
#include "tarnsettingsjson.h"
#include "tarnsettingskeys.h"

// Converts the template search settings from and to JSON and keeps the process-wide copy.
// loadGlobalSettings() has the holder in global() load the group with its two keys, and
// globalSettings() returns the holder's current object.
void TarnTemplateFindSettings::loadJson(const QJsonObject &json)
{
    // The fallbacks come from a fresh object, not from this one, so a second load without a key
    // does not keep the value of the first.
    const TarnTemplateFindSettings defaults;
    m_minTemplateQuality = TarnSettingsJson::positiveInt(json, TarnSettingsKeys::minTemplateQuality,
                                                         defaults.m_minTemplateQuality);
    m_externalSearchTimeout = TarnSettingsJson::positiveInt(
        json, TarnSettingsKeys::externalSearchTimeout, defaults.m_externalSearchTimeout);
}

QJsonObject TarnTemplateFindSettings::toJson() const
{
    // Uses the same keys as loadJson(), so the result can be loaded again.
    return {{QLatin1String(TarnSettingsKeys::minTemplateQuality), m_minTemplateQuality},
            {QLatin1String(TarnSettingsKeys::externalSearchTimeout), m_externalSearchTimeout}};
}

static TarnGlobalSettings<TarnTemplateFindSettings> &global()
{
    // Created on first use, so it does not depend on the order in which static objects of other
    // source files are set up.
    static TarnGlobalSettings<TarnTemplateFindSettings> settings;
    return settings;
}

bool TarnTemplateFindSettings::loadGlobalSettings(const QString &connectionName)
{
    Q_UNUSED(connectionName)
    return global().load(
        TarnSettingsKeys::templateFindGroup,
        {TarnSettingsKeys::minTemplateQuality, TarnSettingsKeys::externalSearchTimeout});
}

std::shared_ptr<const TarnTemplateFindSettings> TarnTemplateFindSettings::globalSettings()
{
    return global().current();
}
