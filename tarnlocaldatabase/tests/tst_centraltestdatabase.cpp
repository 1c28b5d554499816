// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include <localdbsupport/centraltestdatabase.h>

#include <support/testclasses.h>

#include <QSignalSpy>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <memory>

class TestCentralTestDatabase : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void modelTablesExist_data();
    void modelTablesExist();
    void deletionIsLoggedAndFoundByTheRemovalSelect();
    void changesAreAnnounced();
    void outageRefusesAndEndsSessions();

private:
    std::unique_ptr<LocalDbTest::CentralTestDatabase> m_central;
    QString m_journalId;
};

void TestCentralTestDatabase::initTestCase()
{
    TestSupport::PostgresAddress server;
    TARN_REQUIRE_POSTGRES(server);
    m_central = std::make_unique<LocalDbTest::CentralTestDatabase>();
    QString error;
    QVERIFY2(m_central->create(server, &error), qPrintable(error));
}

void TestCentralTestDatabase::modelTablesExist_data()
{
    QTest::addColumn<QString>("table");
    QTest::newRow("journal") << "skud.check_point_journal";
    QTest::newRow("photo") << "skud.photo";
    QTest::newRow("journal deletion log") << "logs.check_point_journal";
    QTest::newRow("client deletion log") << "logs.client";
}

void TestCentralTestDatabase::modelTablesExist()
{
    QFETCH(QString, table);
    QCOMPARE(m_central->scalar(QStringLiteral("SELECT to_regclass('%1') IS NOT NULL").arg(table))
                 .toBool(),
             true);
}

void TestCentralTestDatabase::deletionIsLoggedAndFoundByTheRemovalSelect()
{
    m_journalId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QString error;
    QVERIFY2(m_central->exec(QStringLiteral("INSERT INTO skud.check_point_journal(id, event_date) "
                                            "VALUES ('%1', now()); "
                                            "DELETE FROM skud.check_point_journal WHERE id = '%1'")
                                 .arg(m_journalId),
                             &error),
             qPrintable(error));
    QSqlQuery query(m_central->database());
    QVERIFY(query.exec(
        QStringLiteral("SELECT DISTINCT l.old_id::uuid as old_id, l.hstore_value->'id' as id "
                       "FROM logs.check_point_journal l\n"
                       "    LEFT JOIN skud.check_point_journal c ON c.id = l.old_id::uuid\n"
                       "    WHERE l.date_time_mod >= '2000-01-01T00:00:00' AND l.flag_mod = 1 "
                       "AND c.id IS NULL AND l.object_schema = 'skud' "
                       "AND l.object_name = 'check_point_journal'\n")));
    QVERIFY(query.next());
    QCOMPARE(query.value(0).toString(), m_journalId);
    QCOMPARE(query.value(1).toString(), m_journalId);
    QVERIFY(!query.next());
}

void TestCentralTestDatabase::changesAreAnnounced()
{
    QString connection = TestSupport::openPostgres(m_central->address());
    QVERIFY(!connection.isEmpty());
    {
        QSqlDriver *driver = QSqlDatabase::database(connection, false).driver();
        QSignalSpy spy(driver, &QSqlDriver::notification);
        QVERIFY(driver->subscribeToNotification(QStringLiteral("check_point_journal_changed")));
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        QVERIFY(
            m_central->exec(QStringLiteral("INSERT INTO skud.check_point_journal(id, event_date)"
                                           " VALUES ('%1', now())")
                                .arg(id)));
        QVERIFY(spy.wait(5000));
        QCOMPARE(spy.first().at(0).toString(), QStringLiteral("check_point_journal_changed"));
        QVERIFY(spy.first().at(2).toString().contains(id));
    }
    QSqlDatabase::removeDatabase(connection);
}

void TestCentralTestDatabase::outageRefusesAndEndsSessions()
{
    const QString other = TestSupport::openPostgres(m_central->address());
    QVERIFY(!other.isEmpty());
    QVERIFY(m_central->setConnectionsAllowed(false));
    QCOMPARE(m_central->terminateOtherSessions(), 1);
    QString error;
    QVERIFY(TestSupport::openPostgres(m_central->address(), &error).isEmpty());
    QVERIFY(!QSqlQuery(QSqlDatabase::database(other, false)).exec(QStringLiteral("SELECT 1")));
    QVERIFY(m_central->setConnectionsAllowed(true));
    const QString again = TestSupport::openPostgres(m_central->address(), &error);
    QVERIFY2(!again.isEmpty(), qPrintable(error));
    QSqlDatabase::removeDatabase(again);
    QSqlDatabase::removeDatabase(other);
    QCOMPARE(m_central->scalar(QStringLiteral("SELECT 1")).toInt(), 1);
}

TARN_TEST_GUILESS_MAIN(TestCentralTestDatabase)
#include "tst_centraltestdatabase.moc"
