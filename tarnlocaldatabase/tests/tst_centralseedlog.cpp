// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// A central database set up by the "pgsql" driver's open (its seed) and the model's restore:
// a user deleted centrally is logged by the seed's own trigger of the users table, and the
// local database's central load removes the user from the local copy.
#include <localdbsupport/centralload.h>
#include <localdbsupport/centraltestdatabase.h>
#include <localdbsupport/localtestdatabase.h>

#include <tarnlocaldatabase/exchangelocalinfo.h>

#include <krcore/dataconnection.h>
#include <krcore/variantops.h>

#include <support/testclasses.h>

#include <QDate>
#include <QLoggingCategory>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <memory>

// Checks that a user deleted on the central PostgreSQL server also disappears from the local
// SQLite copy. Set-up opens the local database, which yields the exchange plan, then creates the
// central one and builds a loader on that plan. The test inserts a user centrally, loads, deletes
// it, confirms the log row the deletion left, and loads again. Both loads go through the same
// loader object, and the local table is looked at only through its own connection.
class TestCentralSeedLog : public QObject
{
    Q_OBJECT

private:
    // Counts the rows with this key and wants exactly one. A statement that fails also gives
    // false, so an absent user means something only after the same check has found that user
    // present. The query object ends with the call, which leaves nothing open on the connection
    // when clean-up removes it.
    bool hasLocalUser(const QUuid &id) const
    {
        QSqlQuery query(QSqlDatabase::database(m_local));
        return query.exec(QStringLiteral("SELECT count(*) FROM %1 WHERE id = %2")
                              .arg(m_usersTable, kr::variantops::variantToSqliteSql(id))) &&
               query.next() && query.value(0).toInt() == 1;
    }

private Q_SLOTS:
    void initTestCase()
    {
        TARN_REQUIRE_POSTGRES(m_server);
        QVERIFY(m_config.isValid());
        QLoggingCategory::setFilterRules(QStringLiteral("tarn.localdatabase.*.debug=false"));
        m_local = LocalDbTest::openLocalTestDatabase(m_config.path(), &m_plan);
        QVERIFY(!m_local.isEmpty());
        // The local table's name comes from the plan, so the checks query the table the plan names
        // for users.
        m_usersTable = m_plan->loadingEntityInfo(QStringLiteral("users")).localTableName();
        QVERIFY(!m_usersTable.isEmpty());
        m_central = std::make_unique<LocalDbTest::CentralTestDatabase>();
        QString error;
        QVERIFY2(m_central->create(m_server, &error,
                                   LocalDbTest::CentralTestDatabase::Tables::TransportDriver),
                 qPrintable(error));
        m_central->useAsFrameworkCentralDatabase();

        m_load = std::make_unique<LocalDbTest::CentralLoad>(m_plan);
    }

    void cleanupTestCase()
    {
        // The loader goes before the central database it reads, and the connections are removed by
        // name last.
        m_load.reset();
        m_central.reset();
        QSqlDatabase::removeDatabase(m_local);
        kr::DataConnection::removeDatabase(
            kr::DataConnection::defaultConnection().connectionName());
    }

    void centralDeletionReachesTheLocalCopy()
    {
        const QUuid gone = QUuid::createUuid();
        QString error;
        QVERIFY2(
            m_central->exec(
                QStringLiteral(
                    "INSERT INTO access_permissions_system.users (id, surname, name, birthday, "
                    "login, password) VALUES ('%1', 'Уволенный', 'Иван', '1980-01-01', 'leaver', "
                    "'!')")
                    .arg(gone.toString(QUuid::WithoutBraces)),
                &error),
            qPrintable(error));
        // This first load must bring the user in: without a local row, its absence at the end
        // would prove nothing.
        m_load->loadEntity(QStringLiteral("users"));
        QVERIFY(hasLocalUser(gone));
        // The seeded administrator came along, from the driver's set-up.
        QVERIFY(hasLocalUser(
            QUuid::fromString(QStringLiteral("67a0bf19-9f85-87d1-3728-e49f8885e162"))));

        QVERIFY2(m_central->exec(QStringLiteral("DELETE FROM access_permissions_system.users "
                                                "WHERE id = '%1'")
                                     .arg(gone.toString(QUuid::WithoutBraces)),
                                 &error),
                 qPrintable(error));
        // Logged by the seed's trigger into this month's table under logs.users.
        const QString month = QDate::currentDate().toString(QStringLiteral("yyyy_MM"));
        // The month is the table's suffix: in March 2024 the row is sought in logs.users_2024_03.
        // The deleted key stands in old_id, and exactly one row must match, so a change logged
        // twice fails too.
        QCOMPARE(
            m_central
                ->scalar(QStringLiteral("SELECT count(*) FROM logs.users_%1 WHERE flag_mod = 1 "
                                        "AND old_id = '%2' AND object_schema = "
                                        "'access_permissions_system' AND object_name = "
                                        "'users'")
                             .arg(month, gone.toString(QUuid::WithoutBraces)))
                .toInt(),
            1);
        m_load->loadEntity(QStringLiteral("users"));
        QVERIFY(!hasLocalUser(gone));
    }

private:
    // Declared first and so destroyed last, which keeps the directory until the other members are
    // gone.
    QTemporaryDir m_config;
    TestSupport::PostgresAddress m_server;
    // A connection name, not a path: each use looks the connection up by it.
    QString m_local;
    QString m_usersTable;
    std::shared_ptr<ExchangeLocalInfo> m_plan;
    std::unique_ptr<LocalDbTest::CentralTestDatabase> m_central;
    std::unique_ptr<LocalDbTest::CentralLoad> m_load;
};

TARN_TEST_GUILESS_MAIN(TestCentralSeedLog)
#include "tst_centralseedlog.moc"
