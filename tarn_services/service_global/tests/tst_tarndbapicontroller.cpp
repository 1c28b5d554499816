// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "testdbcontroller.h"

#include <service_global/tarndbapicontroller.h>

#include <krcore/configinfo.h>
#include <krcore/dataconnection.h>
#include <krcore/settingshandler.h>
#include <krcore/variantops.h>

#include <support/logcapture.h>
#include <support/postgresaddress.h>
#include <support/testclasses.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Checks TarnDbApiController from its settings to its SQL: which keys it reads, when it opens and
// closes named connections, how table names and JSON values are written, and what a failing
// statement leaves in the log. init() clears the stored settings and selects the local protocol,
// then a test sets up what it needs through useDatabase() and pointAt(). Tests that talk to the
// PostgreSQL server call TARN_REQUIRE_POSTGRES on m_pg before they use its address. Settings and
// Qt's list of connections are shared by the whole process, so a connection left behind would
// disturb the tests that compare that list.
const QString pgsqlGroup = QStringLiteral("database_pgsql");

// Each text strikes at another piece of syntax: the single quote ends an SQL literal, a trailing
// backslash can escape the closing quote, and braces, commas and double quotes are the syntax of
// PostgreSQL array literals. The texts are used both as single values and together as one array.
QJsonArray hostileTexts()
{
    return {QStringLiteral("O'Brien"),
            QStringLiteral("back\\slash\\"),
            QStringLiteral("'); DROP TABLE hostile;--"),
            QStringLiteral("{braces}"),
            QStringLiteral("a,b"),
            QStringLiteral("\"quoted\""),
            QStringLiteral("")};
}

} // namespace

// Qt Test calls initTestCase() once and init() before every test function and every data row, so
// no row sees the settings of the row before it.
class tst_TarnDbApiController : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();

    void readsTheCopiedKeysBeforeTheDefaults_data();
    void readsTheCopiedKeysBeforeTheDefaults();
    void builtInDefaultsOnlyWhenNothingIsConfigured();
    void opensOneNamedConnectionPerControllerUntilRun();
    void hostSelectsTheDriver_data();
    void hostSelectsTheDriver();

    void tableNames();
    void jsonValuesBecomeVariants_data();
    void jsonValuesBecomeVariants();
    void failingStatementIsLoggedCutAndMasked();
    void hostileValuesRoundTrip_data();
    void hostileValuesRoundTrip();

private:
    void useDatabase(const QString &protocol);
    void pointAt(const QString &host);
    // Holds config.ini and is the root given to pathInitialize(); it is deleted with the test
    // object.
    QTemporaryDir m_dir;
    TestSupport::PostgresAddress m_pg;
};

void tst_TarnDbApiController::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Must come before localdbPath(), whose answer depends on the folder set here.
    kr::config::Info::pathInitialize(m_dir.path());
    QVERIFY(QDir().mkpath(kr::config::Info::localdbPath()));
}

void tst_TarnDbApiController::init()
{
    // The file has to go before initialize() reads it. Otherwise keys written by an earlier test
    // would still count, and the test of the built-in defaults would find a configured group.
    QFile::remove(m_dir.filePath(QStringLiteral("config.ini")));
    SettingsHandler::initialize(m_dir.path());
    useDatabase(QStringLiteral("local"));
}

// The framework's default connection follows "protocol"; the controller reads its flag there.
void tst_TarnDbApiController::useDatabase(const QString &protocol)
{
    // The new protocol is stored before the connection is dropped: whoever asks for the default
    // connection next gets one made for the new value, while an existing one would still follow
    // the old.
    SettingsHandler::getInstance()->setValue(QStringLiteral("connection"),
                                             QStringLiteral("protocol"), protocol);
    kr::DataConnection::removeDatabase(QStringLiteral("default"));
}

// Keys as the daemon copies them from the service's own config.ini.
void tst_TarnDbApiController::pointAt(const QString &host)
{
    SettingsHandler *settings = SettingsHandler::getInstance();
    // Plain keys are enough because init() left no local ones; a local_hosts key would win over
    // this host.
    settings->setValue(pgsqlGroup, QStringLiteral("hosts"), host);
    settings->setValue(pgsqlGroup, QStringLiteral("port"), m_pg.port);
    settings->setValue(pgsqlGroup, QStringLiteral("databases"), m_pg.database);
    settings->setValue(pgsqlGroup, QStringLiteral("user"), m_pg.user);
    settings->setValue(pgsqlGroup, QStringLiteral("password"), m_pg.password);
}

void tst_TarnDbApiController::readsTheCopiedKeysBeforeTheDefaults_data()
{
    // Each row stores one key on top of a working base configuration. A port of -1 is what comes
    // back when no port is configured.
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");

    QTest::newRow("text list") << "hosts" << QVariant(QStringLiteral(" 10.0.0.1 ,  10.0.0.2"))
                               << "10.0.0.1" << -1;
    // A value stored as a list is not trimmed, so its first entry keeps the spaces around "a".
    QTest::newRow("list") << "hosts"
                          << QVariant(QStringList{QStringLiteral(" a "), QStringLiteral("b")})
                          << " a " << -1;
    QTest::newRow("local key wins")
        << "local_hosts" << QVariant(QStringLiteral("10.9.9.9")) << "10.9.9.9" << -1;
    // The host column is only a filler in the port rows, where the test does not compare it.
    QTest::newRow("port") << "port" << QVariant(QStringLiteral("5434")) << "" << 5434;
    // A port that is not a number gives 0, which keeps it apart from the -1 of a missing one.
    QTest::newRow("bad port") << "port" << QVariant(QStringLiteral("x")) << "" << 0;
}

void tst_TarnDbApiController::readsTheCopiedKeysBeforeTheDefaults()
{
    QFETCH(QString, key);
    QFETCH(QVariant, stored);
    QFETCH(QString, host);
    QFETCH(int, port);
    SettingsHandler *settings = SettingsHandler::getInstance();
    settings->setValue(pgsqlGroup, QStringLiteral("databases"), QStringLiteral("site"));
    settings->setValue(pgsqlGroup, QStringLiteral("hosts"), QStringLiteral("10.0.0.5"));
    settings->setValue(pgsqlGroup, key, stored);
    SettingsHandler::initialize(m_dir.path()); // read back from the file

    QString database, hostName, user, password, odbc;
    // 7 is expected by no row, so a port left untouched by the call would be noticed.
    int portNumber = 7;
    // The mixed case is deliberate: the values are stored under the lower-case group name and must
    // be found all the same.
    TarnDbApiController::fillSettingsParams(QStringLiteral("PgSQL"), database, hostName, user,
                                            password, portNumber, odbc);
    QCOMPARE(database, QStringLiteral("site"));
    if (!key.endsWith(QLatin1String("port")))
        QCOMPARE(hostName, host);
    QCOMPARE(portNumber, port);
    // A configured group gets no defaults.
    QVERIFY(user.isEmpty());
    QVERIFY(password.isEmpty());
}

void tst_TarnDbApiController::builtInDefaultsOnlyWhenNothingIsConfigured()
{
    // Capturing starts before the defaults are read, so the password check at the end covers that
    // step as well as the failed connection.
    TestSupport::LogCapture log;
    QString database, host, user, password, odbc;
    int port = 0;
    TarnDbApiController::fillSettingsParams(QStringLiteral("pgsql"), database, host, user, password,
                                            port, odbc);
    QCOMPARE(database, QStringLiteral("tvardo"));
    QCOMPARE(host, QStringLiteral("127.0.0.1"));
    QCOMPARE(port, 5432);
    QCOMPARE(user, QStringLiteral("ptguz_kvh"));
    QVERIFY(!password.isEmpty());
    // The call also writes to the settings: local_databases exists afterwards. init() removes it
    // again for the next test.
    QVERIFY(SettingsHandler::getInstance()
                ->value(pgsqlGroup, QStringLiteral("local_databases"))
                .isValid());
    // A connection that fails with them names no password either.
    QVERIFY(TarnDbApiController::newPSQLConnectionName(QString(), database, QStringLiteral("ws:"),
                                                       user, password, port)
                .isEmpty());
    // This relies on the check above that the password is not empty, since contains() finds an
    // empty text in any log.
    QVERIFY(!log.allText().contains(password));
}

void tst_TarnDbApiController::opensOneNamedConnectionPerControllerUntilRun()
{
    TARN_REQUIRE_POSTGRES(m_pg);
    pointAt(m_pg.host);
    auto idle = makeController();
    // Taken after the controller is made, so a connection opened while making it belongs to the
    // baseline. run() on a controller that was never asked for a connection must change nothing.
    const QStringList before = QSqlDatabase::connectionNames();
    idle->run();
    QCOMPARE(QSqlDatabase::connectionNames(), before);

    auto controller = makeController();
    auto other = makeController();
    // The first call opens the connection and later calls return the same name. The second
    // controller gets its own, hence two more names than before.
    const QString name = controller->pgsqlConnectionName();
    QVERIFY(!name.isEmpty());
    QCOMPARE(controller->pgsqlConnectionName(), name);
    QVERIFY(other->pgsqlConnectionName() != name);
    QCOMPARE(QSqlDatabase::connectionNames().size(), before.size() + 2);
    {
        // The query lives in its own block because Qt wants no query left on a connection when it
        // is removed, which run() does below.
        QSqlQuery query(QSqlDatabase::database(name));
        QVERIFY(TarnDbApiController::executeQuery(
            &query, QStringLiteral("SELECT application_name FROM pg_stat_activity "
                                   "WHERE pid = pg_backend_pid()")));
        QVERIFY(query.next());
        // An application "a" started from the file "b" reports itself as "a-nix-b". PostgreSQL
        // cuts this name to 63 characters, so a much longer test name would fail the comparison.
        QCOMPARE(query.value(0).toString(),
                 QCoreApplication::applicationName() + QStringLiteral("-nix-") +
                     QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName());
    }
    controller->run();
    QVERIFY(!QSqlDatabase::contains(name));
    QCOMPARE(controller->pgsqlConnectionName().isEmpty(), false); // a new one on demand
    controller->closeConnections();
    // This controller never ran, so its destruction alone has to close its connection.
    other.reset();
    QCOMPARE(QSqlDatabase::connectionNames(), before);
}

void tst_TarnDbApiController::hostSelectsTheDriver_data()
{
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<QString>("driver");
    QTest::newRow("ws") << "ws:"
                        << "PSQLWEB";
    // The prefix is case-sensitive: only "ws:" selects PSQLWEB, and "WS:" stays part of the host
    // name.
    QTest::newRow("WS") << "WS:"
                        << "QPSQL";
    QTest::newRow("plain") << ""
                           << "QPSQL";
}

void tst_TarnDbApiController::hostSelectsTheDriver()
{
    QFETCH(QString, prefix);
    QFETCH(QString, driver);
    TARN_REQUIRE_POSTGRES(m_pg);
    const QString name = QStringLiteral("driver-check");
    TestSupport::LogCapture log;
    const QString opened = TarnDbApiController::newPSQLConnectionName(
        name, m_pg.database, prefix + m_pg.host, m_pg.user, m_pg.password, m_pg.port);
    if (driver == QLatin1String("QPSQL") && !prefix.isEmpty()) {
        // libpq takes "WS:127.0.0.1" for a host name it cannot resolve.
        QVERIFY(opened.isEmpty());
        // The warning gives the host exactly as passed, prefix included, and the failed connection
        // must not stay registered.
        QVERIFY(log.contains(QStringLiteral("Ошибка соединения с базой"), QtWarningMsg));
        QVERIFY(log.allText().contains(prefix + m_pg.host));
        QVERIFY(!QSqlDatabase::contains(name));
        return;
    }
    QCOMPARE(opened, name);
    // Passing false keeps Qt from opening the connection as a side effect of looking it up.
    QCOMPARE(QSqlDatabase::database(name, false).driverName(), driver);
    QSqlDatabase::database(name, false).close();
    QSqlDatabase::removeDatabase(name);
}

void tst_TarnDbApiController::tableNames()
{
    // The static overload takes the local flag as its first argument; the member overload used
    // further down takes it from the controller.
    QCOMPARE(
        TarnDbApiController::realTableName(false, QStringLiteral("skud"), QStringLiteral("cards")),
        QStringLiteral("skud.cards"));
    // A table the model does not hold is stored joined.
    QCOMPARE(
        TarnDbApiController::realTableName(true, QStringLiteral("skud"), QStringLiteral("cards")),
        QStringLiteral("skud_cards_real"));
    QVERIFY(makeController()->isLocalConnection());
    // The controller is made after the switch because it reads its flag from the default
    // connection. No server is required here, so the flag must be right without one.
    useDatabase(QStringLiteral("pgsql"));
    auto central = makeController();
    QVERIFY(!central->isLocalConnection());
    QCOMPARE(central->realTableName(QStringLiteral("skud"), QStringLiteral("cards")),
             QStringLiteral("skud.cards"));
}

void tst_TarnDbApiController::jsonValuesBecomeVariants_data()
{
    QTest::addColumn<QJsonValue>("json");
    QTest::addColumn<QVariant>("expected");
    QTest::newRow("number") << QJsonValue(5) << QVariant(5.0);
    QTest::newRow("bool") << QJsonValue(true) << QVariant(true);
    // Null and undefined both become an invalid QVariant.
    QTest::newRow("null") << QJsonValue() << QVariant();
    QTest::newRow("undefined") << QJsonValue(QJsonValue::Undefined) << QVariant();
    const QJsonObject object{{QStringLiteral("a"), 1}};
    // Arrays are converted at every depth, so the inner 1 becomes 1.0, while an object stays a
    // QJsonObject and does not become a map.
    QTest::newRow("nested") << QJsonValue(QJsonArray{QJsonArray{1, QStringLiteral("x")}, object})
                            << QVariant(QVariantList{QVariantList{1.0, QStringLiteral("x")},
                                                     QVariant(object)});
}

void tst_TarnDbApiController::jsonValuesBecomeVariants()
{
    QFETCH(QJsonValue, json);
    QFETCH(QVariant, expected);
    const QVariant value = TarnDbApiController::jsonValueToVariant(json);
    QCOMPARE(value, expected);
    // Comparing QVariants converts between number types, so an integer 5 would equal 5.0; the type
    // needs a check of its own.
    if (json.isDouble())
        QCOMPARE(value.typeId(), QMetaType::Double);
    if (json.isNull() || json.isUndefined())
        QCOMPARE(makeController()->jsonValueToSql(json, QStringLiteral("NULL")),
                 QStringLiteral("NULL"));
}

void tst_TarnDbApiController::failingStatementIsLoggedCutAndMasked()
{
    QSqlDatabase database =
        QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("failing"));
    // An in-memory SQLite database makes statements fail for real without needing a server.
    database.setDatabaseName(QStringLiteral(":memory:"));
    QVERIFY(database.open());
    {
        TestSupport::LogCapture log;
        QSqlQuery query(database);
        QVERIFY(TarnDbApiController::executeQuery(&query, QStringLiteral("SELECT 1")));
        QVERIFY(log.records().isEmpty());
        // The value alone has 100000 characters. The logged line must stay below 10000 and still
        // end up with the database's error text, so only the statement may be shortened.
        const QString huge = QStringLiteral("SELECT * FROM missing WHERE a = '%1'")
                                 .arg(QString(100000, QLatin1Char('x')));
        QVERIFY(!TarnDbApiController::executeQuery(&query, huge));
        QCOMPARE(log.records().size(), 1);
        const QString line = log.records().first().text;
        QVERIFY(line.startsWith(QStringLiteral("Ошибка выполнения запроса SELECT * FROM missing")));
        QVERIFY(line.contains(QStringLiteral("\n(")));
        QVERIFY(line.contains(QStringLiteral("no such table")));
        QVERIFY(line.size() < 10000);
        // It fails because the table does not exist. The start of the statement must stay readable
        // in the log while the quoted password is hidden.
        QVERIFY(!TarnDbApiController::executeQuery(
            &query, QStringLiteral("UPDATE missing SET password = 'Secr3tValue' WHERE id = 1")));
        QVERIFY(log.contains(QStringLiteral("UPDATE missing SET"), QtWarningMsg));
        QVERIFY(!log.allText().contains(QStringLiteral("Secr3tValue")));
    }
    // This handle still refers to the connection and has to let go before removeDatabase(); the
    // query went with the block above.
    database = QSqlDatabase();
    QSqlDatabase::removeDatabase(QStringLiteral("failing"));
}

void tst_TarnDbApiController::hostileValuesRoundTrip_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::newRow("local SQLite") << "local";
    QTest::newRow("PostgreSQL") << "pgsql";
}

void tst_TarnDbApiController::hostileValuesRoundTrip()
{
    QFETCH(QString, protocol);
    const bool local = protocol == QLatin1String("local");
    if (!local) {
        TARN_REQUIRE_POSTGRES(m_pg);
        // The address must be stored before useDatabase() drops the default connection, so that
        // the next one is opened with it.
        pointAt(m_pg.host);
    }
    useDatabase(protocol);
    auto controller = makeController();
    QCOMPARE(controller->isLocalConnection(), local);
    const QString name = controller->sqlConnectionName();
    QVERIFY(!name.isEmpty());
    QSqlQuery query(QSqlDatabase::database(name));
    // SQLite has no array type, so there the array is kept as text.
    const QString arrayType = local ? QStringLiteral("text") : QStringLiteral("text[]");
    // A run that stopped halfway may have left the table on the server.
    QVERIFY(controller->executeQuery(&query, QStringLiteral("DROP TABLE IF EXISTS hostile")));
    QVERIFY(controller->executeQuery(
        &query,
        QStringLiteral("CREATE TABLE hostile (id integer, txt text, arr %1)").arg(arrayType)));

    const QJsonArray texts = hostileTexts();
    int id = 0;
    for (const QJsonValue &text : texts) {
        // Both values go into one arg() call, which replaces in a single pass; in chained calls a
        // "%3" inside the first value would be replaced too.
        QVERIFY(controller->executeQuery(
            &query, QStringLiteral("INSERT INTO hostile VALUES (%1, %2, %3)")
                        .arg(++id)
                        .arg(controller->jsonValueToSql(text, QStringLiteral("NULL")),
                             controller->jsonValueToSql(texts, QStringLiteral("NULL")))));
        // Every text is stored twice: the third as a literal under id 3 and as a bound value under
        // id -3. The bound rows leave arr empty.
        QVERIFY(controller->executeQuery(
            &query, QStringLiteral("INSERT INTO hostile (id, txt) VALUES (?, ?)"),
            {-id, text.toVariant()}));
    }
    QVERIFY(controller->executeQuery(
        &query, QStringLiteral("SELECT id, txt, arr FROM hostile WHERE id > 0 ORDER BY id")));
    QStringList expected;
    for (const QJsonValue &text : texts)
        expected << text.toString();
    // Ordering by id brings the rows back in the order of the list. Each row must give its own
    // text and, from arr, the whole list.
    for (const QString &text : std::as_const(expected)) {
        QVERIFY(query.next());
        QCOMPARE(query.value(1).toString(), text);
        QCOMPARE(kr::variantops::parseStringToArray(query.value(2)), expected);
    }
    QVERIFY(!query.next());
    // Bound rows hold the same texts; the IN list of them finds every row.
    QVERIFY(controller->executeQuery(
        &query, QStringLiteral("SELECT count(*) FROM hostile WHERE id < 0 AND txt IN %1")
                    .arg(controller->jsonValueToSqlForExp(texts, QStringLiteral("NULL")))));
    QVERIFY(query.next());
    // Seven texts were bound, so seven rows must match; a text quoted differently in the list than
    // it was bound would lower the count.
    QCOMPARE(query.value(0).toInt(), texts.size());
    QVERIFY(controller->executeQuery(&query, QStringLiteral("DROP TABLE hostile")));
    // Releases the connection before closeConnections() removes it.
    query = QSqlQuery();
    controller->closeConnections();
    QVERIFY(!QSqlDatabase::contains(name));
}

TARN_TEST_GUILESS_MAIN(tst_TarnDbApiController)
#include "tst_tarndbapicontroller.moc"
