// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnlocaldatabasesettings.h"

#include "tarnglobalsettings.h"
#include "tarnsettingsjson.h"
#include "tarnsettingskeys.h"

// Turns the local database settings into JSON and back, and keeps one process-wide copy of them.
// The fallback for each key comes from a freshly built object, so a second load on the same object
// falls back to 03:00 and 1000 and not to what an earlier load left. The static functions share
// one holder, whose load() runs loadJson() on a new object and then swaps it in, so a pointer
// taken earlier keeps its old values.
void TarnLocalDatabaseSettings::loadJson(const QJsonObject &json)
{
    const TarnLocalDatabaseSettings defaults;
    m_maintenanceTime = TarnSettingsJson::timeOfDay(json, TarnSettingsKeys::maintenanceTime,
                                                    defaults.m_maintenanceTime);
    m_maxInsertInPocket = TarnSettingsJson::positiveInt(json, TarnSettingsKeys::maxInsertInPocket,
                                                        defaults.m_maxInsertInPocket);
}

QJsonObject TarnLocalDatabaseSettings::toJson() const
{
    return {{QLatin1String(TarnSettingsKeys::maintenanceTime),
             m_maintenanceTime.toString(QStringLiteral("hh:mm:ss"))},
            {QLatin1String(TarnSettingsKeys::maxInsertInPocket), m_maxInsertInPocket}};
}

static TarnGlobalSettings<TarnLocalDatabaseSettings> &localDatabaseSettings()
{
    // Built on the first call, which C++ guards against concurrent callers, so it does not depend
    // on the start order of other globals.
    static TarnGlobalSettings<TarnLocalDatabaseSettings> settings;
    return settings;
}

bool TarnLocalDatabaseSettings::loadGlobalSettings(const QString &connectionName)
{
    // The result is false only when there is no settings handler; absent keys still count as a
    // successful load and leave the defaults.
    Q_UNUSED(connectionName)
    return localDatabaseSettings().load(
        TarnSettingsKeys::localDatabaseGroup,
        {TarnSettingsKeys::maintenanceTime, TarnSettingsKeys::maxInsertInPocket});
}

std::shared_ptr<const TarnLocalDatabaseSettings> TarnLocalDatabaseSettings::globalSettings()
{
    return localDatabaseSettings().current();
}
