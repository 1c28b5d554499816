// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "managertestfixture.h"

#include <localdbsupport/localtestdatabase.h>

#include <tarnlocaldatabase/tarnlocaldatabasemanager.h>

#include <krcore/dataconnection.h>
#include <krcore/kodbconnect.h>
#include <krcore/variantops.h>

#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

namespace ManagerTest {

// Sets up a temporary local folder and a fresh central database, and runs managers between the
// two. initialize() has to succeed first; after it, tests write centrally, with or without
// announcements, and watch the result through the local connection named by m_local. That
// connection can be closed and reopened in the middle of a test, and cleanup() unregisters it
// together with the framework's default ones.
QString localLiteral(const QVariant &value)
{
    return kr::variantops::variantToSqliteSql(value, QStringLiteral("NULL"));
}

void ManagerTestFixture::initialize(LocalDbTest::CentralTestDatabase::Tables tables)
{
    QVERIFY(m_config.isValid());
    QLoggingCategory::setFilterRules(QStringLiteral("tarn.localdatabase.*.debug=false\n"
                                                    "tarn.localdatabase.localsaver.info=false"));
    TestSupport::PostgresAddress address;
    TARN_REQUIRE_POSTGRES(address);
    QString error;
    QVERIFY2(central.create(address, &error, tables), qPrintable(error));
    // Called without a plan, so this opens the connection and registers the session but builds no
    // tables. An empty name is how a failure in there shows here.
    m_local = LocalDbTest::openLocalTestDatabase(m_config.path());
    QVERIFY(!m_local.isEmpty());
    // Relies on SettingsHandler having been initialised on the temporary folder by
    // openLocalTestDatabase, so the two calls cannot change places.
    central.useAsFrameworkCentralDatabase();
    // The schema check of the manager itself prepares the local tables.
    TarnLocalDatabaseManager manager;
    QVERIFY(manager.initLocalDatabase());
}

void ManagerTestFixture::cleanup()
{
    // After closeLocalConnection() the name is empty and Qt ignores the call.
    QSqlDatabase::removeDatabase(m_local);
    kr::DataConnection::removeDatabase(kr::DataConnection::defaultConnection().connectionName());
    kr::DataConnection::removeDatabase(
        kr::DataConnection::defaultLocalConnection().connectionName());
}

std::unique_ptr<TarnLocalDatabaseManager> ManagerTestFixture::newManager()
{
    auto manager = std::make_unique<TarnLocalDatabaseManager>();
    manager->setServiceUuid(QUuid::createUuid());
    manager->setApiKey(QUuid::createUuid());
    return manager;
}

void ManagerTestFixture::startListening(TarnLocalDatabaseManager *manager)
{
    // The plan loads evacuation types last: once this row is local, the pass is over.
    static int lastId = QRandomGenerator::global()->bounded(1000, 1000000);
    // The counter is shared by all fixtures of the process, so a row from an earlier call cannot
    // end a later wait: a start of 5000 gives 5001, then 5002.
    const int id = ++lastId;
    // Inserted before listening starts and without an announcement, so the row reaches the local
    // table through the loading pass and not through a notification.
    QVERIFY(centralSilently(
        QStringLiteral("INSERT INTO skud.evacuation_type(id) VALUES (%1)").arg(id)));
    QVERIFY(manager->startListen());
    QTRY_VERIFY_WITH_TIMEOUT(manager->isServerConnected(), 30000);
    // A query that fails while polling counts as 0, so the wait goes on until the row appears or
    // 120 seconds have passed.
    QTRY_VERIFY_WITH_TIMEOUT(
        localValue(
            QStringLiteral("SELECT count(*) FROM skud_evacuation_type_real WHERE id = %1").arg(id))
                .toInt() == 1,
        120000);
}

bool ManagerTestFixture::centralSilently(const QString &sql) const
{
    // In the replica role PostgreSQL skips ordinary triggers, including those that check foreign
    // keys, so rows may refer to missing ones. The role belongs to the session and is set back for
    // later statements. Joining with % instead of arg() leaves any %1 inside sql untouched.
    return central.exec(QStringLiteral("SET session_replication_role = replica; ") % sql %
                        QStringLiteral("; SET session_replication_role = DEFAULT"));
}

QUuid ManagerTestFixture::insertCentralSilently(const QString &table) const
{
    const QUuid id = QUuid::createUuid();
    const bool inserted = centralSilently(QStringLiteral("INSERT INTO %1(id) VALUES ('%2')")
                                              .arg(table, id.toString(QUuid::WithoutBraces)));
    // A table with another required column and no default refuses the row, and the caller gets a
    // null id.
    return inserted ? id : QUuid();
}

// toString() gives lower case, so a stored '{0D3E...}' is lowered and stripped to match '0d3e...'.
// More than one match is accepted, as the same id may be kept in two forms.
bool ManagerTestFixture::hasLocalRow(const QString &table, const QUuid &id) const
{
    // Compared as text without braces, whatever form the table keeps.
    return localValue(QStringLiteral("SELECT count(*) FROM %1 WHERE lower(trim(id, '{}')) = '%2'")
                          .arg(table, id.toString(QUuid::WithoutBraces)))
               .toInt() > 0;
}

QVariant ManagerTestFixture::localValue(const QString &sql) const
{
    QSqlQuery query(QSqlDatabase::database(m_local));
    return query.exec(sql) && query.next() ? query.value(0) : QVariant();
}

void ManagerTestFixture::closeLocalConnection()
{
    QSqlDatabase::removeDatabase(m_local);
    // The empty name is what makes reopenLocalConnection() open a new connection.
    m_local.clear();
}

void ManagerTestFixture::reopenLocalConnection()
{
    // Does nothing while a connection is still named. After a real reopening, callers should ask
    // localConnection() again instead of keeping the old name.
    if (m_local.isEmpty())
        m_local = KoDbConnect::newLocalConnection().connectionName();
}

} // namespace ManagerTest
