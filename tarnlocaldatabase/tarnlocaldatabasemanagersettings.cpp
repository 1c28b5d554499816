// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnlocaldatabasemanagersettings.h"

#include <krcore/settingshandler.h>
#include <tarncore/tarnlogger.h>
#include <tarncore/tarnloggersettings.h>

#include <QJsonArray>
#include <QLoggingCategory>

// Keeps a service's configuration and the values taken from it behind one read-write lock. A new
// configuration object comes in through applyServiceConfiguration, which compares it with the
// stored one, stores it, then updates the database settings, id lists and logger in turn. Each
// step takes the lock for itself and releases it before the next, because the lock is not
// recursive and a nested call would hang. Getters return copies made under the lock.
static Q_LOGGING_CATEGORY(lcSettings, "tarn.localdatabase.settings")

    namespace
{

    QDateTime tomorrowAt(const QTime &time)
    {
        return QDateTime(QDate::currentDate().addDays(1), time);
    }

} // namespace

// The settings object exists from the start, so localDatabaseSettings() has something to return
// before any configuration arrives. Until one sets another time, maintenance is due at 01:00 local
// time on the day after construction.
TarnLocalDatabaseManagerSettings::TarnLocalDatabaseManagerSettings()
    : m_localDatabaseSettings(std::make_shared<TarnLocalDatabaseSettings>()),
      m_nextMaintenanceTime(tomorrowAt(QTime(1, 0)))
{
}

// The return value is copied before the locker goes out of scope, so the copy is complete when the
// lock is released.
#define TARN_SETTINGS_FIELD(Type, getter, setter, member)                                          \
    Type TarnLocalDatabaseManagerSettings::getter() const                                          \
    {                                                                                              \
        QReadLocker locker(&m_lock);                                                               \
        return member;                                                                             \
    }                                                                                              \
    void TarnLocalDatabaseManagerSettings::setter(const Type &value)                               \
    {                                                                                              \
        QWriteLocker locker(&m_lock);                                                              \
        member = value;                                                                            \
    }

TARN_SETTINGS_FIELD(QUuid, serviceUuid, setServiceUuid, m_serviceUuid)
TARN_SETTINGS_FIELD(QUuid, apiKey, setApiKey, m_apiKey)
TARN_SETTINGS_FIELD(QUuid, serviceId, setServiceId, m_serviceId)
TARN_SETTINGS_FIELD(QString, photoCashPath, setPhotoCashPath, m_photoCashPath)
TARN_SETTINGS_FIELD(QString, cashPath, setCashPath, m_cashPath)
TARN_SETTINGS_FIELD(QVariantList, buildingIdList, setBuildingIdList, m_buildingIdList)
TARN_SETTINGS_FIELD(QVariantList, checkPointDeviceIdList, setCheckPointDeviceIdList,
                    m_checkPointDeviceIdList)
TARN_SETTINGS_FIELD(QDateTime, nextMaintenanceTime, setNextMaintenanceTime, m_nextMaintenanceTime)

#undef TARN_SETTINGS_FIELD

std::shared_ptr<TarnLocalDatabaseSettings>
TarnLocalDatabaseManagerSettings::localDatabaseSettings() const
{
    // Copying the shared pointer keeps that settings object alive for the caller even if a later
    // load replaces it here.
    QReadLocker locker(&m_lock);
    return m_localDatabaseSettings;
}

QJsonObject TarnLocalDatabaseManagerSettings::settingsJson() const
{
    QReadLocker locker(&m_lock);
    return m_settingsJson;
}

void TarnLocalDatabaseManagerSettings::setSettingsJson(const QJsonObject &json)
{
    QWriteLocker locker(&m_lock);
    m_settingsJson = json;
    // A missing key or a value that is not a string gives an empty path, which replaces the
    // earlier folder.
    m_photoCashPath = json.value(QLatin1String("photo_cash_dir")).toString();
    m_cashPath = json.value(QLatin1String("local_cash_dir")).toString();
}

void TarnLocalDatabaseManagerSettings::setLocalDatabaseSettingsJson(const QJsonObject &json)
{
    // The new object is filled before the lock is taken, so readers are not held up by the loading
    // and cannot see it half filled.
    auto loaded = std::make_shared<TarnLocalDatabaseSettings>();
    loaded->loadJson(json);
    const QTime time = loaded->maintenanceTime();
    // At 14:00 a maintenance time of 03:00 gives tomorrow at 03:00, while 23:00 gives today at
    // 23:00. A time equal to the current one still counts as today.
    const QDate date =
        time < QTime::currentTime() ? QDate::currentDate().addDays(1) : QDate::currentDate();
    const QDateTime next(date, time);
    {
        // Settings and due time change under one lock; the log line is written after it is
        // released.
        QWriteLocker locker(&m_lock);
        m_localDatabaseSettings = loaded;
        m_nextMaintenanceTime = next;
    }
    qCDebug(lcSettings).noquote() << "next maintenance database time setted to " +
                                         next.toString(Qt::ISODateWithMs);
}

void TarnLocalDatabaseManagerSettings::loadLocalDatabaseSettingsFromGlobal()
{
    TarnLocalDatabaseSettings::loadGlobalSettings(QString());
}

bool TarnLocalDatabaseManagerSettings::applyServiceConfiguration(const QJsonObject &json)
{
    if (json == settingsJson())
        return false;
    setSettingsJson(json);
    // A missing or non-boolean flag counts as true, so the service's own settings are used only on
    // an explicit false.
    if (json.value(QLatin1String("use_global_database_manager_settings")).toBool(true))
        loadLocalDatabaseSettingsFromGlobal();
    else
        setLocalDatabaseSettingsJson(
            json.value(QLatin1String("local_database_manager_settings")).toObject());
    // Both lists are replaced whole: a key missing from the new object leaves an empty list, not
    // the former ids.
    setBuildingIdList(uuidList(json, QStringLiteral("buildings")));
    setCheckPointDeviceIdList(uuidList(json, QStringLiteral("check_point_device")));
    const QLatin1String loggerKey("logger_settings");
    // Without this key the logger keeps its present settings.
    if (json.contains(loggerKey)) {
        TarnLoggerSettings logger;
        logger.setJsonSettings(json.value(loggerKey).toObject());
        if (TarnLogger *instance = TarnLogger::instance())
            instance->setLoggerSettings(logger);
    }
    return true;
}

QVariantList TarnLocalDatabaseManagerSettings::uuidList(const QJsonObject &json, const QString &key)
{
    QVariantList ids;
    const QJsonArray values = json.value(key).toArray();
    // A string that is not a UUID becomes a null UUID and keeps its place, so the list is as long
    // as the array.
    for (const QJsonValue &value : values)
        ids.append(QUuid::fromString(value.toString()));
    return ids;
}

QString TarnLocalDatabaseManagerSettings::defaultLocalSessionUserName()
{
    static const QString name = QStringLiteral("admin");
    return name;
}

QString TarnLocalDatabaseManagerSettings::defaultLocalSessionPassword()
{
    return SettingsHandler::getInstance()
        ->value(QStringLiteral("local_database"), QStringLiteral("admin_password"),
                QStringLiteral("vexol"))
        .toString();
}

QString TarnLocalDatabaseManagerSettings::systemSavedFieldName()
{
    // This is also a column name: TarnLocalDataSaver puts it into its delete statements to spare
    // rows that carry the mark.
    static const QString name = QStringLiteral("is_need_send_to_main");
    return name;
}

QString TarnLocalDatabaseManagerSettings::systemNotUpdateFieldName()
{
    static const QString name = QStringLiteral("remote_is_not_update");
    return name;
}
