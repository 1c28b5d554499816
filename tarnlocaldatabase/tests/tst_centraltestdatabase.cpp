// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include <localdbsupport/centraltestdatabase.h>

#include <krcore/dataconnection.h>
#include <krcore/settingshandler.h>

#include <support/testclasses.h>
#include <support/testpaths.h>

#include <QFile>
#include <QSignalSpy>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <memory>

// Checks a central PostgreSQL database made for tests: its tables, its deletion log, its change
// notifications and a simulated outage. initTestCase builds one database that the next four checks
// share, and Qt Test runs slots in declaration order, so rows and sessions left by one slot are
// visible to the following ones. m_central does the writing, while extra connections to its
// address act as other clients. The last slot builds databases of its own and changes the
// settings.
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
    void driverBuiltCopiesFollowTheSettings();

private:
    TestSupport::PostgresAddress m_server;
    // Holds the settings files; declared before m_central, so it is destroyed after it.
    QTemporaryDir m_config;
    std::unique_ptr<LocalDbTest::CentralTestDatabase> m_central;
    QString m_journalId;
};

void TestCentralTestDatabase::initTestCase()
{
    TARN_REQUIRE_POSTGRES(m_server);
    QVERIFY(m_config.isValid());
    // The settings go to the temporary folder before any database is built, so the password stored
    // by the last slot lands there.
    SettingsHandler::initialize(m_config.path());
    m_central = std::make_unique<LocalDbTest::CentralTestDatabase>();
    QString error;
    QVERIFY2(m_central->create(m_server, &error), qPrintable(error));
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
    // to_regclass gives NULL for an absent table instead of raising an error, so a missing table
    // shows up as false and not as a failed query.
    QCOMPARE(m_central->scalar(QStringLiteral("SELECT to_regclass('%1') IS NOT NULL").arg(table))
                 .toBool(),
             true);
}

void TestCentralTestDatabase::deletionIsLoggedAndFoundByTheRemovalSelect()
{
    m_journalId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QString error;
    // arg() replaces both occurrences of %1, so the row inserted is the very row deleted, and only
    // its log entry remains.
    QVERIFY2(m_central->exec(QStringLiteral("INSERT INTO skud.check_point_journal(id, event_date) "
                                            "VALUES ('%1', now()); "
                                            "DELETE FROM skud.check_point_journal WHERE id = '%1'")
                                 .arg(m_journalId),
                             &error),
             qPrintable(error));
    QSqlQuery query(m_central->database());
    // The left join with c.id IS NULL keeps only logged ids that have no live row now, so a row
    // deleted and then inserted again under its id would not be reported.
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
    // Exactly one row is expected, which holds only while no earlier slot deletes journal rows.
    QVERIFY(!query.next());
}

void TestCentralTestDatabase::changesAreAnnounced()
{
    QString connection = TestSupport::openPostgres(m_central->address());
    QVERIFY(!connection.isEmpty());
    {
        // The inner block destroys the spy before removeDatabase() drops the connection and the
        // driver it watches. Passing false fetches the connection without reopening it.
        QSqlDriver *driver = QSqlDatabase::database(connection, false).driver();
        QSignalSpy spy(driver, &QSqlDriver::notification);
        // Must come before the insert: PostgreSQL delivers a notification only to sessions already
        // listening when it is sent.
        QVERIFY(driver->subscribeToNotification(QStringLiteral("check_point_journal_changed")));
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        QVERIFY(
            m_central->exec(QStringLiteral("INSERT INTO skud.check_point_journal(id, event_date)"
                                           " VALUES ('%1', now())")
                                .arg(id)));
        QVERIFY(spy.wait(5000));
        QCOMPARE(spy.first().at(0).toString(), QStringLiteral("check_point_journal_changed"));
        // Argument 2 of the signal is the payload; it has to name the changed row.
        QVERIFY(spy.first().at(2).toString().contains(id));
    }
    QSqlDatabase::removeDatabase(connection);
}

void TestCentralTestDatabase::outageRefusesAndEndsSessions()
{
    const QString other = TestSupport::openPostgres(m_central->address());
    QVERIFY(!other.isEmpty());
    QVERIFY(m_central->setConnectionsAllowed(false));
    // The count covers just the session opened above, so a connection left open by an earlier slot
    // would make it 2. New connections are refused first, so an ended session cannot come back in
    // between.
    QCOMPARE(m_central->terminateOtherSessions(), 1);
    QString error;
    QVERIFY(TestSupport::openPostgres(m_central->address(), &error).isEmpty());
    // The Qt connection object still exists, but its server session is gone, so the query has to
    // fail.
    QVERIFY(!QSqlQuery(QSqlDatabase::database(other, false)).exec(QStringLiteral("SELECT 1")));
    QVERIFY(m_central->setConnectionsAllowed(true));
    const QString again = TestSupport::openPostgres(m_central->address(), &error);
    QVERIFY2(!again.isEmpty(), qPrintable(error));
    QSqlDatabase::removeDatabase(again);
    QSqlDatabase::removeDatabase(other);
    // The session of m_central itself must outlive the outage.
    QCOMPARE(m_central->scalar(QStringLiteral("SELECT 1")).toInt(), 1);
}

// Databases the driver builds are copies of one build per server; the administrator's password
// of the settings, which the driver writes, gives another build.
void TestCentralTestDatabase::driverBuiltCopiesFollowTheSettings()
{
    // Asks for a new database under the current settings and tells whether the administrator can
    // log in with the given password. A failure at any step logs its reason and yields false.
    const auto adminLogsIn = [this](const QString &password) {
        LocalDbTest::CentralTestDatabase central;
        QString error;
        if (!central.create(m_server, &error,
                            LocalDbTest::CentralTestDatabase::Tables::TransportDriver)) {
            qWarning().noquote() << error;
            return false;
        }
        // The server functions a central database gets after its set-up: a login records a
        // security event of their kinds.
        QFile functions(TestSupport::sourcePath(TARN_SERVER_FUNCTIONS_SQL));
        if (!functions.open(QIODevice::ReadOnly) ||
            !central.exec(QString::fromUtf8(functions.readAll()), &error)) {
            qWarning().noquote() << error;
            return false;
        }
        const QString name = QStringLiteral("driver_built_login");
        bool loggedIn = false;
        {
            // The block ends the life of the connection object before removeDatabase() is called
            // for its name.
            kr::DataConnection connection = kr::DataConnection::addDatabase(
                QStringLiteral("pgsql"), name,
                LocalDbTest::CentralTestDatabase::driverParameters(central.address()));
            loggedIn =
                connection.open() && connection.registerSession(QStringLiteral("admin"), password);
            if (!loggedIn)
                qWarning().noquote() << connection.lastError().text();
            connection.close();
        }
        kr::DataConnection::removeDatabase(name);
        return loggedIn;
    };
    // The driver's own default first, as most tests build it.
    QVERIFY(adminLogsIn(QStringLiteral("PLUMB")));
    // Non-Latin letters and spaces check that the text survives the way through the settings, the
    // build and the login.
    const QString password = QStringLiteral("Пароль администратора 7");
    SettingsHandler::getInstance()->setValue(QStringLiteral("central_database"),
                                             QStringLiteral("admin_password"), password);
    QVERIFY(adminLogsIn(password));
    // The repeat under unchanged settings shows that a further database for the same password
    // accepts it too.
    QVERIFY(adminLogsIn(password));
}

TARN_TEST_GUILESS_MAIN(TestCentralTestDatabase)
#include "tst_centraltestdatabase.moc"
