// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "localcopy.h"

#include <tarnlocaldatabase/exchangelocalinfo.h>
#include <tarnlocaldatabase/tarnlocaldatabaseinitializer.h>
#include <tarnlocaldatabase/tarnlocaldatabasemanagersettings.h>
#include <tarnlocaldatabase/tarnlocaldatasaver.h>
#include <tarnlocaldatabase/tarnremotedataloader.h>

#include <tarncore/tarnlocaldatabasesettings.h>

#include <krcore/configinfo.h>
#include <krcore/dataconnection.h>
#include <krcore/kodbconnect.h>
#include <krcore/pluginscollection.h>
#include <krcore/settingshandler.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

// Builds a local database in a given folder, loads entities into it and runs SQL on it. open has
// to succeed before the other methods are used: it opens the default connection, has the tables
// initialised from the exchange plan, and joins a saver and a loader that share one plan and one
// settings object. load passes entity names to that loader, while exec, value and shape find their
// connection by the name kept in m_connection.
LocalCopy::LocalCopy() = default;

LocalCopy::~LocalCopy()
{
    // The loader was given the saver in open, so it is released first, and both go before the
    // connections are removed.
    m_loader.reset();
    m_saver.reset();
    // The name is still empty if open failed before reaching the local connection.
    if (!m_connection.isEmpty())
        QSqlDatabase::removeDatabase(m_connection);
    kr::DataConnection::removeDatabase(kr::DataConnection::defaultConnection().connectionName());
}

bool LocalCopy::open(const QString &folder, const QUuid &building, QString *error)
{
    SettingsHandler::initialize(folder);
    kr::config::Info::pathInitialize(folder);
    kr::PluginsCollection::setPluginsPath(QStringLiteral(TRANSPORT_PLUGIN_DIR));
    kr::PluginsCollection::instance()->reload();
    kr::DataConnection connection = kr::DataConnection::defaultConnection();
    if (!connection.open() ||
        !connection.registerSession(
            TarnLocalDatabaseManagerSettings::defaultLocalSessionUserName(),
            TarnLocalDatabaseManagerSettings::defaultLocalSessionPassword())) {
        *error = QStringLiteral("cannot open the local database in %1: %2")
                     .arg(folder, connection.lastError().text());
        return false;
    }
    m_plan = std::make_shared<ExchangeLocalInfo>();
    // The ":/" path is a Qt resource, so the plan must be built into the program.
    if (!m_plan->fillFromFile(QStringLiteral(":/exchange_settings.json"))) {
        *error = QStringLiteral("cannot read the shipped exchange plan");
        return false;
    }
    TarnLocalDatabaseInitializer initializer;
    initializer.setSavingEntityList(m_plan->savingEntityMap().values());
    initializer.setIndexesList(m_plan->indexesList());
    initializer.setSystemSavedFieldName(TarnLocalDatabaseManagerSettings::systemSavedFieldName());
    initializer.setSystemNotUpdateFieldName(
        TarnLocalDatabaseManagerSettings::systemNotUpdateFieldName());
    initializer.start();
    // Waits at most 600000 ms, which is ten minutes. A finished run may still have failed, hence
    // the second test.
    if (!initializer.wait(QDeadlineTimer(600000)) || !initializer.isInitialized()) {
        *error = QStringLiteral("the local database was not initialised");
        return false;
    }
    // Only the name is kept. Qt allows a connection to be used only in the thread that created it,
    // so the SQL methods belong to the thread that called open.
    m_connection = KoDbConnect::newLocalConnection().connectionName();

    m_settings = std::make_shared<TarnLocalDatabaseManagerSettings>();
    m_settings->setPhotoCashPath(QDir(folder).filePath(QStringLiteral("photo")));
    m_settings->setBuildingIdList({building});
    m_saver = std::make_shared<TarnLocalDataSaver>();
    m_saver->setExchangeInfo(m_plan);
    m_saver->setServiceSettings(m_settings);
    m_saver->setServiceId(QUuid::createUuid());
    m_loader = std::make_shared<TarnRemoteDataLoader>();
    m_loader->setExchangeInfo(m_plan);
    m_loader->setServiceSettings(m_settings);
    m_loader->setDataSaver(m_saver);
    return true;
}

int LocalCopy::portion() const
{
    return m_settings->localDatabaseSettings()->maxInsertInPocket();
}

bool LocalCopy::load(const QStringList &entities) const
{
    return m_loader->preloadData(entities);
}

bool LocalCopy::exec(const QString &sql, QString *error) const
{
    QSqlQuery query(QSqlDatabase::database(m_connection));
    if (query.exec(sql))
        return true;
    *error = query.lastError().text();
    return false;
}

QVariant LocalCopy::value(const QString &sql) const
{
    QSqlQuery query(QSqlDatabase::database(m_connection));
    // A failed query and an empty result both give an invalid QVariant, so the caller cannot tell
    // them apart.
    return query.exec(sql) && query.next() ? query.value(0) : QVariant();
}

// Both lists are appended to, so pass them empty; otherwise the check for a missing table at the
// end cannot work.
bool LocalCopy::shape(const QString &table, bool withTriggers, QStringList *statements,
                      QStringList *columns, QString *error) const
{
    // Indexes that SQLite makes itself for PRIMARY KEY and UNIQUE have a NULL sql and are left
    // out; CREATE TABLE brings them back.
    QSqlQuery query(QSqlDatabase::database(m_connection));
    // The table first, then its indexes, then its triggers.
    query.prepare(QStringLiteral(
        "SELECT sql FROM sqlite_master WHERE tbl_name = ? AND sql IS NOT NULL AND "
        "(type <> 'trigger' OR ?) ORDER BY CASE type WHEN 'table' THEN 0 WHEN 'index' THEN 1 "
        "ELSE 2 END, name"));
    query.addBindValue(table);
    // 0 leaves only the type test, which drops the triggers; 1 makes the condition true for every
    // row.
    query.addBindValue(withTriggers ? 1 : 0);
    if (!query.exec()) {
        *error = query.lastError().text();
        return false;
    }
    // sqlite_master keeps statements without the closing semicolon, so it is added here.
    while (query.next())
        statements->append(query.value(0).toString() + QLatin1Char(';'));
    if (!query.exec(QStringLiteral("PRAGMA table_info(%1)").arg(table))) {
        *error = query.lastError().text();
        return false;
    }
    while (query.next())
        columns->append(query.value(1).toString());
    // An unknown table is no SQL error in either query, just an empty result, so it is caught
    // here.
    if (statements->isEmpty() || columns->isEmpty()) {
        *error = QStringLiteral("no local table %1").arg(table);
        return false;
    }
    return true;
}
