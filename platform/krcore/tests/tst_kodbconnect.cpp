// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include <krcore/configinfo.h>
#include <krcore/dbstructcollection.h>
#include <krcore/kodbconnect.h>
#include <krcore/settingshandler.h>

#include <support/logcapture.h>
#include <support/postgresaddress.h>
#include <support/testclasses.h>
#include <support/testpaths.h>

#include <algorithm>

#include <QDir>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

// Exercises KoDbConnect against a temporary SQLite directory and a PostgreSQL server, checking
// driver choice, connection names, session refusal and what reaches the log. Qt Test runs the
// private slots in declaration order on one object, so the directory, its public.db and the
// SettingsHandler values carry over from one test to the next. Tests that need the central
// database write its address into the settings first and then ask for a connection, because
// newPGSQLConnection takes no address. Each connection name is recorded in m_names so that cleanup
// can unregister it.
class tst_KoDbConnect : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();

    void opensUniquelyNamedLocalConnections();
    void attachesSeparateStorages();
    void opensCentralConnectionFromSettings();
    void choosesWebDriverForWsHost();
    void refusesSessionWithoutServerFunctions();
    void sessionFailuresNeverQuoteTheApiKey_data();
    void sessionFailuresNeverQuoteTheApiKey();
    void sayOnceThatTheCentralDatabaseIsAway();

private:
    // Holds the settings and the local databases for the whole run; it is deleted with the test
    // object.
    QTemporaryDir m_dir;
    // Names are stored rather than QSqlDatabase copies, since a live copy would keep the
    // connection in use when cleanup removes it.
    QStringList m_names;
};

void tst_KoDbConnect::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The model file and both paths are set before any test opens a connection. The local database
    // directory is then created, as SQLite creates a missing file but not a missing directory.
    kr::DbStructCollection::setModelFile(
        TestSupport::sourcePath("platform/krcore/tests/data/fixturemodel.json"));
    kr::config::Info::pathInitialize(m_dir.path());
    SettingsHandler::initialize(m_dir.path());
    QVERIFY(QDir().mkpath(kr::config::Info::localdbPath()));
}

// Qt Test calls this after each test function and each data row, also when a QVERIFY has returned
// early. That is why the tests record a name right after opening, before checking the result.
void tst_KoDbConnect::cleanup()
{
    for (const QString &name : std::as_const(m_names)) {
        // Passing false fetches the handle without reopening a connection that failed or was
        // closed. The temporary is gone by the next line, so removeDatabase finds no handle in
        // use.
        QSqlDatabase::database(name, false).close();
        QSqlDatabase::removeDatabase(name);
    }
    m_names.clear();
}

void tst_KoDbConnect::opensUniquelyNamedLocalConnections()
{
    QSqlDatabase first = KoDbConnect::newLocalConnection();
    QSqlDatabase second = KoDbConnect::newLocalConnection();
    m_names << first.connectionName() << second.connectionName();
    QVERIFY2(first.isOpen(), qPrintable(first.lastError().text()));
    QVERIFY(second.isOpen());
    QVERIFY(first.connectionName() != second.connectionName());
    QCOMPARE(first.driverName(), QStringLiteral("SQLITEXT"));
    QCOMPARE(first.databaseName(),
             QDir(kr::config::Info::localdbPath()).filePath(QStringLiteral("public.db")));
    // Both see one database.
    QSqlQuery write(first);
    // The table stays in public.db for the rest of the run, so another test cannot create one with
    // the same name there.
    QVERIFY(write.exec(QStringLiteral("CREATE TABLE shared (v TEXT)")));
    QVERIFY(write.exec(QStringLiteral("INSERT INTO shared VALUES ('x')")));
    QSqlQuery read(second);
    QVERIFY(read.exec(QStringLiteral("SELECT v FROM shared")));
    QVERIFY(read.next());

    QSqlDatabase named = KoDbConnect::newLocalConnection(QStringLiteral("mine"));
    m_names << named.connectionName();
    QCOMPARE(named.connectionName(), QStringLiteral("mine"));
    QVERIFY(named.isOpen());
}

void tst_KoDbConnect::attachesSeparateStorages()
{
    {
        // The inner block destroys the handle and the query before removeDatabase, which warns if
        // either still uses the connection.
        QSqlDatabase fias =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("make_fias"));
        fias.setDatabaseName(
            QDir(kr::config::Info::localdbPath()).filePath(QStringLiteral("fias.db")));
        QVERIFY(fias.open());
        QSqlQuery query(fias);
        QVERIFY(query.exec(QStringLiteral("CREATE TABLE oksm_real (id INTEGER)")));
        fias.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("make_fias"));
    QSqlDatabase db = KoDbConnect::newLocalConnection();
    m_names << db.connectionName();
    QSqlQuery query(db);
    // The fias. prefix resolves only if newLocalConnection has attached fias.db under that name.
    // The table is empty, but count(*) still succeeds, so success of the query is the whole check.
    QVERIFY2(query.exec(QStringLiteral("SELECT count(*) FROM fias.oksm_real")),
             qPrintable(query.lastError().text()));
}

// The host is a separate parameter and address.host is ignored, so a caller can add a prefix to
// it. The values stay in the shared settings until the next call.
static void pointSettingsAt(const QString &host, const TestSupport::PostgresAddress &address)
{
    SettingsHandler *settings = SettingsHandler::getInstance();
    const QString group = QStringLiteral("database_pgsql");
    settings->setValue(group, QStringLiteral("hosts"), host);
    settings->setValue(group, QStringLiteral("port"), address.port);
    settings->setValue(group, QStringLiteral("databases"), address.database);
    settings->setValue(group, QStringLiteral("user"), address.user);
    settings->setValue(group, QStringLiteral("password"), address.password);
}

void tst_KoDbConnect::opensCentralConnectionFromSettings()
{
    TestSupport::PostgresAddress address;
    TARN_REQUIRE_POSTGRES(address);
    pointSettingsAt(address.host, address);
    QSqlDatabase db = KoDbConnect::newPGSQLConnection();
    m_names << db.connectionName();
    QVERIFY2(db.isOpen(), qPrintable(db.lastError().text()));
    QCOMPARE(db.driverName(), QStringLiteral("QPSQL"));
    QSqlQuery query(db);
    QVERIFY(query.exec(QStringLiteral("SELECT 1")));
}

void tst_KoDbConnect::choosesWebDriverForWsHost()
{
    TestSupport::PostgresAddress address;
    TARN_REQUIRE_POSTGRES(address);
    pointSettingsAt(QStringLiteral("ws:%1").arg(address.host), address);
    QSqlDatabase db = KoDbConnect::newPGSQLConnection();
    m_names << db.connectionName();
    QCOMPARE(db.driverName(), QStringLiteral("PSQLWEB"));
    QVERIFY2(db.isOpen(), qPrintable(db.lastError().text()));
}

void tst_KoDbConnect::refusesSessionWithoutServerFunctions()
{
    TestSupport::PostgresAddress address;
    TARN_REQUIRE_POSTGRES(address);
    pointSettingsAt(address.host, address);
    QSqlDatabase db = KoDbConnect::newPGSQLConnection();
    m_names << db.connectionName();
    // Checked before and after the refusal, so a failed registration is shown to leave no session
    // behind.
    QVERIFY(KoDbConnect::psqlSession().isNull());
    // The warning gives the server's reason, not the driver's follow-up error.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("cannot register the service session.*"
                                                           "access_permissions_system")));
    QVERIFY(!KoDbConnect::registerSession(db.connectionName(),
                                          QUuid::createUuid().toString(QUuid::WithoutBraces),
                                          QStringLiteral("api-key")));
    QVERIFY(KoDbConnect::psqlSession().isNull());
}

void tst_KoDbConnect::sessionFailuresNeverQuoteTheApiKey_data()
{
    QTest::addColumn<QString>("function");
    // The server's own texts quote the values it was given.
    QTest::newRow("raises with the key")
        << QStringLiteral("BEGIN RAISE EXCEPTION 'no service % with key %', a, b; END");
    QTest::newRow("raises with the key's beginning")
        << QStringLiteral("BEGIN RAISE EXCEPTION 'bad key %...', left(b, 8); END");
    QTest::newRow("refuses with the key")
        << QStringLiteral("BEGIN RETURN QUERY SELECT NULL::uuid, 'key ' || b || ' unknown'; END");
}

void tst_KoDbConnect::sessionFailuresNeverQuoteTheApiKey()
{
    QFETCH(QString, function);
    TestSupport::PostgresAddress address;
    TARN_REQUIRE_POSTGRES(address);
    pointSettingsAt(address.host, address);
    QSqlDatabase db = KoDbConnect::newPGSQLConnection();
    m_names << db.connectionName();
    QVERIFY2(db.isOpen(), qPrintable(db.lastError().text()));
    // A schema of its own name in the test database, dropped again below.
    QSqlQuery setup(db);
    QVERIFY2(setup.exec(QStringLiteral("CREATE SCHEMA IF NOT EXISTS access_permissions_system")),
             qPrintable(setup.lastError().text()));
    // The body sits between $f$ marks, so its single quotes need no escaping. The single arg call
    // replaces only %1 and does not rescan the inserted text, so the % signs of RAISE survive.
    QVERIFY2(
        setup.exec(QStringLiteral(
                       "CREATE OR REPLACE FUNCTION access_permissions_system.register_session("
                       "a varchar, b varchar, c varchar, d integer, e varchar) "
                       "RETURNS TABLE(user_id_out uuid, error text) LANGUAGE plpgsql AS $f$ %1 $f$")
                       .arg(function)),
        qPrintable(setup.lastError().text()));
    const QString apiKey = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Capture starts after the setup, so only the registration and the later drop can add to the
    // log.
    TestSupport::LogCapture log;
    QVERIFY(!KoDbConnect::registerSession(
        db.connectionName(), QUuid::createUuid().toString(QUuid::WithoutBraces), apiKey));
    // Dropped before the log is checked, so a failed log check does not leave the schema to
    // refusesSessionWithoutServerFunctions, which needs it absent.
    QVERIFY(setup.exec(QStringLiteral("DROP SCHEMA access_permissions_system CASCADE")));
    // Without this, an empty log would pass the next check.
    QVERIFY(log.contains(QStringLiteral("session")));
    // Eight characters match left(b, 8) in the second row. For a key starting 1b4e28ba-, finding
    // 1b4e28ba in any case fails the test, which covers the full key too.
    QVERIFY2(!log.allText().contains(apiKey.left(8), Qt::CaseInsensitive),
             qPrintable(log.allText()));
}

// Loaders retry every few seconds while the central database is away: one warning, not one per try.
void tst_KoDbConnect::sayOnceThatTheCentralDatabaseIsAway()
{
    TestSupport::PostgresAddress address;
    TARN_REQUIRE_POSTGRES(address);
    QTcpServer closed;
    // With no port given, the system picks a free one, which is read before the server closes.
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    TestSupport::PostgresAddress away = address;
    away.port = closed.serverPort();
    closed.close(); // nothing listens there now
    TestSupport::LogCapture log;
    // Counts over the whole log at each call, so the expected numbers are cumulative: 1 after the
    // first outage, 2 after the second.
    const auto warnings = [&log] {
        int count = 0;
        for (const auto &record : log.records())
            count += record.type == QtWarningMsg &&
                     record.text.contains(QStringLiteral("cannot open the central database"));
        return count;
    };
    pointSettingsAt(address.host, away);
    for (int attempt = 0; attempt < 3; ++attempt) {
        // Each try is a separate call, so whatever suppresses the repeats has to outlast a single
        // connection.
        QSqlDatabase db = KoDbConnect::newPGSQLConnection();
        m_names << db.connectionName();
        QVERIFY(!db.isOpen());
    }
    QCOMPARE(warnings(), 1);
    // The warning names the address tried.
    const QString tried = QStringLiteral("%1:%2").arg(address.host).arg(away.port);
    const auto records = log.records();
    QVERIFY2(std::any_of(records.cbegin(), records.cend(),
                         [&tried](const auto &record) { return record.text.contains(tried); }),
             qPrintable(tried));
    // Back, then away again: said again.
    pointSettingsAt(address.host, address);
    // The successful open ends the first outage; the failure after it must then add one warning, 1
    // + 1 = 2.
    QSqlDatabase back = KoDbConnect::newPGSQLConnection();
    m_names << back.connectionName();
    QVERIFY2(back.isOpen(), qPrintable(back.lastError().text()));
    pointSettingsAt(address.host, away);
    QSqlDatabase again = KoDbConnect::newPGSQLConnection();
    m_names << again.connectionName();
    QCOMPARE(warnings(), 2);
}

TARN_TEST_GUILESS_MAIN(tst_KoDbConnect)
#include "tst_kodbconnect.moc"
