// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnlocaldatabasemanager.h"

#include "exchangelocalinfo.h"
#include "tarnlocaldatabaseinitializer.h"
#include "tarnlocaldatabasemanager_p.h"
#include "tarnlocaldatabasemanagersettings.h"
#include "tarnlocaldatasaver.h"
#include "tarnlocalsavequeuefile.h"
#include "tarnremotedataloader.h"

#include <krcore/configinfo.h>
#include <krcore/dataconnection.h>
#include <krcore/kodbconnect.h>
#include <krcore/settingshandler.h>
#include <krcore/variantops.h>

#include <QDir>
#include <QEventLoop>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

// Brings up the local database, reads the service's configuration from it, and passes rows to be
// saved and entities to be loaded on to the saver and the loader. The state lives in the private
// object d, which the calls here share. The service uuid and api key must be set before
// preloadData(), which looks the configuration row up by them; that row then gives the service id
// to the settings and the saver.
Q_LOGGING_CATEGORY(lcManager, "tarn.localdatabase.manager")

namespace {

// Never shown in messages in place of the default local session password.
const char redactedPassword[] = "********";

// The configuration as the local table gives it (JSON text) or as the local saver announces
// it (the parsed value). Invalid JSON and a non-object both read as an empty object.
QJsonObject configObject(const QVariant &config)
{
    // A null value, like a type not listed below, reads as an empty object, so a missing
    // configuration means no settings rather than an error.
    if (config.isNull())
        return {};
    switch (config.typeId()) {
    case QMetaType::QJsonObject:
        return config.toJsonObject();
    case QMetaType::QVariantMap:
        return QJsonObject::fromVariantMap(config.toMap());
    case QMetaType::QVariantHash:
        return QJsonObject::fromVariantHash(config.toHash());
    case QMetaType::QString:
    case QMetaType::QByteArray:
        return QJsonDocument::fromJson(config.toByteArray()).object();
    default:
        return {};
    }
}

} // namespace

TarnLocalDatabaseManager::TarnLocalDatabaseManager(QObject *parent)
    : QObject(parent), d(std::make_unique<TarnLocalDatabaseManagerPrivate>(this))
{
}

TarnLocalDatabaseManager::~TarnLocalDatabaseManager() = default;

void TarnLocalDatabaseManager::setServiceUuid(const QUuid &serviceUuid)
{
    d->settings()->setServiceUuid(serviceUuid);
}

QUuid TarnLocalDatabaseManager::serviceUuid() const
{
    return d->settings()->serviceUuid();
}

void TarnLocalDatabaseManager::setApiKey(const QUuid &apiKey)
{
    d->settings()->setApiKey(apiKey);
}

QUuid TarnLocalDatabaseManager::apiKey() const
{
    return d->settings()->apiKey();
}

// The id of the configuration row, not the service uuid set by the caller; fillConfigJson() stores
// it, and it is null after a lookup that found no row.
QUuid TarnLocalDatabaseManager::serviceId() const
{
    return d->settings()->serviceId();
}

std::shared_ptr<TarnLocalDatabaseManagerSettings> TarnLocalDatabaseManager::settings() const
{
    return d->settings();
}

std::shared_ptr<ExchangeLocalInfo> TarnLocalDatabaseManager::exchangeInfo() const
{
    return d->exchangeInfo();
}

// Opens the connection, registers the default session and only then starts the initializer; the
// first failure ends it with false. The final result is the initializer's flag, so an index that
// could not be created does not make it false.
bool TarnLocalDatabaseManager::initLocalDatabase()
{
    kr::DataConnection connection = kr::DataConnection::defaultConnection();
    if (!connection.open()) {
        qCCritical(lcManager).noquote() << tr("Ошибка при создании соединения с локальной БД: %1")
                                               .arg(connection.lastError().text());
        return false;
    }
    const QString user = TarnLocalDatabaseManagerSettings::defaultLocalSessionUserName();
    if (!connection.registerSession(
            user, TarnLocalDatabaseManagerSettings::defaultLocalSessionPassword())) {
        qCCritical(lcManager).noquote()
            << tr("Ошибка регистрации сессии по умолчанию для %1:%2: %3")
                   .arg(user, QLatin1String(redactedPassword), connection.lastError().text());
        return false;
    }

    TarnLocalDatabaseInitializer initializer;
    initializer.setSavingEntityList(d->exchangeInfo()->savingEntityMap().values());
    initializer.setIndexesList(d->exchangeInfo()->indexesList());
    initializer.setSystemSavedFieldName(TarnLocalDatabaseManagerSettings::systemSavedFieldName());
    initializer.setSystemNotUpdateFieldName(
        TarnLocalDatabaseManagerSettings::systemNotUpdateFieldName());
    // The caller's thread keeps handling its events while the schema is checked.
    QEventLoop loop;
    // finished is emitted in the worker thread, so quit() is queued to this one and takes effect
    // even if the worker ends before exec() begins.
    connect(&initializer, &QThread::finished, &loop, &QEventLoop::quit);
    initializer.start(QThread::InheritPriority);
    loop.exec();
    // finished comes shortly before the thread really ends; the flag is read and the object
    // destroyed only after that.
    initializer.wait();
    return initializer.isInitialized();
}

// Runs preloadLocalData() on a connection of its own. Restoring the saved queue needs the service
// id, so it happens only when that succeeded; on false restoreQueueFile() is not called.
bool TarnLocalDatabaseManager::preloadData()
{
    QString name;
    {
        const QSqlDatabase database = KoDbConnect::newLocalConnection();
        name = database.connectionName();
    }
    const bool loaded = preloadLocalData(name);
    QSqlDatabase::removeDatabase(name);
    if (loaded) {
        // The service id is known now: rows left by the last run are stored with it.
        const QVariant drain = SettingsHandler::getInstance()->value(
            QStringLiteral("local_database"), QStringLiteral("stop_drain_ms"));
        // Only a setting that reads as a number of 0 or more replaces the timeout: 1500 gives 1500
        // ms, while abc, -1 or an absent setting leaves the value that was there.
        bool ok = false;
        const int milliseconds = drain.toInt(&ok);
        if (drain.isValid() && ok && milliseconds >= 0)
            d->stopDrainTimeout = std::chrono::milliseconds(milliseconds);
        d->dataSaver()->restoreQueueFile(saveQueueFilePath());
    }
    return loaded;
}

QString TarnLocalDatabaseManager::saveQueueFilePath() const
{
    return QDir(kr::config::Info::localdbPath())
        .filePath(TarnLocalSaveQueueFile::defaultFileName());
}

// Tries the local row first. Failing that, it has the loader fetch the configuration from the
// central database, reads the local row again to see whether it arrived, and only then loads the
// rest of the data.
bool TarnLocalDatabaseManager::preloadLocalData(const QString &connectionName)
{
    // Cleared on each call, so the flag tells of the latest attempt only.
    d->centralLoadFailed = false;
    // A local row is enough: the listener's first connection loads the rest.
    if (loadLocalConfigJson(connectionName))
        return true;
    const auto loadFailed = [this] {
        d->centralLoadFailed = true;
        const QString failure = d->dataLoader()->preloadFailure();
        qCCritical(lcManager).noquote()
            << tr("Загрузка данных из центральной БД не выполнена: %1")
                   .arg(failure.isEmpty() ? tr("причина в предупреждениях выше") : failure);
        return false;
    };
    if (!d->dataLoader()->preloadConfig())
        return loadFailed();
    // The loader reported success, yet no matching row can be read. The flag stays false, which
    // lets a caller tell this case from a failed central load.
    if (!loadLocalConfigJson(connectionName)) {
        qCCritical(lcManager).noquote()
            << tr("Не удалось загрузить настройки для службы, возможно не корректный api_key или "
                  "service_uuid");
        return false;
    }
    return d->dataLoader()->preloadData() || loadFailed();
}

bool TarnLocalDatabaseManager::centralLoadFailed() const
{
    return d->centralLoadFailed;
}

// Fills the settings even when no row is found or the query fails: the id becomes null and the
// configuration empty. The result tells whether a row was read.
bool TarnLocalDatabaseManager::loadLocalConfigJson(const QString &connectionName)
{
    // Rows by their change time, not by its text (two writers may write it differently), then
    // by the stored id: the order TarnSkudServicesCache::isLaterRow gives the change handler.
    static const QString sql = QStringLiteral(
        "\nSELECT s.config, s.id, s.date_time_mod FROM services_skud_services_real s "
        "WHERE s.service_uuid = %1 AND s.api_key = %2 AND s.service_type_id = %3\n"
        "ORDER BY julianday(s.date_time_mod) DESC, s.id DESC LIMIT 1\n");
    const QString nullText = QStringLiteral("NULL");
    const QString text =
        sql.arg(kr::variantops::variantToSqliteSql(serviceUuid(), nullText),
                kr::variantops::variantToSqliteSql(apiKey(), nullText),
                kr::variantops::variantToSqliteSql(
                    TarnLocalDatabaseManagerPrivate::decisionServiceType, nullText));
    // date_time_mod has no default, so without a row serviceRowTime becomes an invalid QVariant.
    QVariantHash row{{QStringLiteral("id"), QUuid()}, {QStringLiteral("config"), QByteArray()}};
    bool found = false;
    {
        // The block ends the query before fillConfigJson() emits its signal and before
        // preloadData() removes the connection.
        QSqlQuery query(QSqlDatabase::database(connectionName, true));
        if (executeQuery(&query, text) && query.first()) {
            row.insert(QStringLiteral("id"), query.value(QStringLiteral("id")));
            row.insert(QStringLiteral("config"), query.value(QStringLiteral("config")));
            row.insert(QStringLiteral("date_time_mod"),
                       query.value(QStringLiteral("date_time_mod")));
            found = true;
        }
    }
    fillConfigJson(row);
    return found;
}

void TarnLocalDatabaseManager::fillConfigJson(const QVariantHash &row)
{
    // Going through text accepts an id stored as text as well as a QUuid; malformed text gives a
    // null id.
    const QUuid id = QUuid::fromString(row.value(QStringLiteral("id")).toString());
    const QJsonObject json = configObject(row.value(QStringLiteral("config")));
    // The id reaches the settings and the saver before the signal, so a slot of
    // settingsJsonChanged finds both already set.
    d->settings()->setServiceId(id);
    d->serviceRowTime = row.value(QStringLiteral("date_time_mod"));
    d->dataSaver()->setServiceId(id);
    if (d->setSettingsJson(json))
        Q_EMIT settingsJsonChanged();
}

// Both logs and emits the error. loadLocalConfigJson() takes the false as no row, so
// preloadLocalData() then turns to the central database.
bool TarnLocalDatabaseManager::executeQuery(QSqlQuery *query, const QString &sql)
{
    if (query->exec(sql))
        return true;
    const QString errorText =
        tr("Ошибка выполнения запроса %1\n(%2)").arg(query->lastQuery(), query->lastError().text());
    qCWarning(lcManager).noquote() << errorText;
    Q_EMIT error(errorText);
    return false;
}

QJsonObject TarnLocalDatabaseManager::settingsJson() const
{
    return d->settings()->settingsJson();
}

QVariantList TarnLocalDatabaseManager::buildingIdList() const
{
    return d->settings()->buildingIdList();
}

QVariantList TarnLocalDatabaseManager::checkPointDeviceIdList() const
{
    return d->settings()->checkPointDeviceIdList();
}

void TarnLocalDatabaseManager::addNewSaveData(const QString &entityName, const QVariantHash &row)
{
    d->dataSaver()->addNewOwnSaveData(entityName, row);
}

bool TarnLocalDatabaseManager::saveNewLocalData(const QString &entityName, const QVariantHash &row,
                                                const QString &connectionName)
{
    return d->dataSaver()->saveNewOwnEntityData(entityName, row, connectionName);
}

// The rows are taken by value and moved on, so a caller that moves its list in pays for no copy
// here.
int TarnLocalDatabaseManager::saveNewLocalDataList(const QString &entityName,
                                                   QList<QVariantHash> rows,
                                                   const QString &connectionName)
{
    return d->dataSaver()->saveOwnEntityDataList(entityName, std::move(rows), connectionName);
}

int TarnLocalDatabaseManager::saveAppendedVisits(QList<QVariantHash> rows,
                                                 const QString &connectionName)
{
    return d->dataSaver()->saveAppendedVisits(std::move(rows), connectionName);
}

// Goes to the saver's path for central rows, not to the one for the service's own rows used by the
// calls above.
bool TarnLocalDatabaseManager::saveForeignEntityDataList(const QString &entityName,
                                                         const QList<QVariantHash> &rows,
                                                         const QString &connectionName)
{
    return d->dataSaver()->saveCentralEntityDataList(entityName, rows, connectionName);
}

void TarnLocalDatabaseManager::appendNewEntityForLoad(const QString &entityName)
{
    d->dataLoader()->appendNewEntityForLoad(entityName);
}

void TarnLocalDatabaseManager::appendNewEntityForFullReload(const QString &entityName)
{
    d->dataLoader()->appendNewEntityForFullReload(entityName);
}

std::chrono::milliseconds TarnLocalDatabaseManager::workerStopTimeout() const
{
    return d->workerStopTimeout;
}

void TarnLocalDatabaseManager::setWorkerStopTimeout(std::chrono::milliseconds timeout)
{
    d->workerStopTimeout = timeout;
}

std::chrono::milliseconds TarnLocalDatabaseManager::stopDrainTimeout() const
{
    return d->stopDrainTimeout;
}

// preloadData() replaces this value when the stop_drain_ms setting holds a valid one, so a value
// set before that call may not last.
void TarnLocalDatabaseManager::setStopDrainTimeout(std::chrono::milliseconds timeout)
{
    d->stopDrainTimeout = timeout;
}

#include "moc_tarnlocaldatabasemanager.cpp"
