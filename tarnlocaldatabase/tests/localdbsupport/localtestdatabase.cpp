// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "localtestdatabase.h"
#include <support/testpaths.h>

#include <tarnlocaldatabase/exchangelocalinfo.h>
#include <tarnlocaldatabase/tarnlocaldatabaseinitializer.h>
#include <tarnlocaldatabase/tarnlocaldatabasemanagersettings.h>

#include <krcore/configinfo.h>
#include <krcore/dataconnection.h>
#include <krcore/kodbconnect.h>
#include <krcore/pluginscollection.h>
#include <krcore/settingshandler.h>
#include <krcore/variantops.h>

#include <QDeadlineTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

namespace LocalDbTest {

// Brings up a local database for a test and gives small SQL helpers to work on it.
// openLocalTestDatabase runs the steps of openAndInitialize, where a failed QVERIFY returns from
// that void function alone, so it asks QTest for a failure before it opens a second connection and
// hands out its name. The other helpers take that name and look the connection up again, so it
// must still be registered when they run.
static void openAndInitialize(const QString &configPath, std::shared_ptr<ExchangeLocalInfo> *plan)
{
    SettingsHandler::initialize(configPath);
    kr::config::Info::pathInitialize(configPath);
    kr::PluginsCollection::setPluginsPath(TestSupport::buildPath(TRANSPORT_PLUGIN_DIR));
    kr::PluginsCollection::instance()->reload();
    // defaultConnection() takes no arguments: the configuration folder and the reloaded transport
    // plug-in have to be in place before it is asked for.
    kr::DataConnection connection = kr::DataConnection::defaultConnection();
    QVERIFY2(connection.open(), qPrintable(connection.lastError().text()));
    QVERIFY2(
        connection.registerSession(TarnLocalDatabaseManagerSettings::defaultLocalSessionUserName(),
                                   TarnLocalDatabaseManagerSettings::defaultLocalSessionPassword()),
        qPrintable(connection.lastError().text()));
    // Without a plan the local tables are left alone; ManagerTestFixture::initialize relies on
    // this and lets a manager prepare them.
    if (!plan)
        return;
    *plan = std::make_shared<ExchangeLocalInfo>();
    // The caller's pointer is already set here, so after a failure it can be non-null and still
    // hold no usable plan.
    QVERIFY((*plan)->fillFromFile(QStringLiteral(":/exchange_settings.json")));
    TarnLocalDatabaseInitializer initializer;
    initializer.setSavingEntityList((*plan)->savingEntityMap().values());
    initializer.setIndexesList((*plan)->indexesList());
    initializer.setSystemSavedFieldName(TarnLocalDatabaseManagerSettings::systemSavedFieldName());
    initializer.setSystemNotUpdateFieldName(
        TarnLocalDatabaseManagerSettings::systemNotUpdateFieldName());
    initializer.start();
    QVERIFY(initializer.wait(QDeadlineTimer(240000)));
    // wait() tells only that the work ended within 240000 ms (four minutes), not that it
    // succeeded, hence the second check.
    QVERIFY(initializer.isInitialized());
}

QString openLocalTestDatabase(const QString &configPath, std::shared_ptr<ExchangeLocalInfo> *plan)
{
    openAndInitialize(configPath, plan);
    if (QTest::currentTestFailed())
        return {};
    return KoDbConnect::newLocalConnection().connectionName();
}

QVariant localValue(const QString &connection, const QString &sql)
{
    QSqlQuery query(QSqlDatabase::database(connection));
    // value(0) may be read only once next() has reached a row. A failed statement gives a null
    // variant, whose toInt() is 0, so a count cannot tell an error from no rows.
    return query.exec(sql) && query.next() ? query.value(0) : QVariant();
}

bool hasLocalRow(const QString &connection, const QString &table, const QUuid &id)
{
    // Looks for exactly the literal variantToSqliteSql writes; an id kept in another text form is
    // not found, unlike in ManagerTestFixture::hasLocalRow.
    return localValue(connection, QStringLiteral("SELECT count(*) FROM %1 WHERE id = %2")
                                      .arg(table, kr::variantops::variantToSqliteSql(id)))
               .toInt() == 1;
}

void clearLoadedRows(const QString &connection, const ExchangeLocalInfo &plan)
{
    QSqlQuery query(QSqlDatabase::database(connection));
    const QList<LoadingEntityInfo> entities = plan.loadingEntityList();
    for (const LoadingEntityInfo &info : entities)
        QVERIFY(query.exec(QStringLiteral("DELETE FROM %1").arg(info.localTableName())));
    // Comes after the entity tables: if one of their deletes fails, QVERIFY returns first and the
    // recorded load times stay.
    QVERIFY(query.exec(QStringLiteral("DELETE FROM config_load_entity_data_info_real")));
}

} // namespace LocalDbTest
