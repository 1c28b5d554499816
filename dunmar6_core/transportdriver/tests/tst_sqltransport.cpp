// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The PostgreSQL driver's connection on the test server: connection names, the Qt driver a host
// chooses, connection options, a missing Qt driver, table names and the truncation of a table.
#include "pgtestdatabase.h"
#include "sqltransport/sqltransport.h"
#include "testmodel.h"

#include <support/childprocess.h>
#include <support/logcapture.h>

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using TestModel::field;

// Set only in the environment of the child process that openWithoutPostgresDriver() starts. Its
// presence alone is tested, so the value does not matter.
static const char childMark[] = "TARN_SQLTRANSPORT_NO_SQL_PLUGINS";

// Opens the PostgreSQL driver against one test database and checks the connection it sets up, the
// errors it reports and the statements it runs for tables, sessions and views. openDriver() gives
// each test its own driver, while m_database watches from outside over its own connection.
// initTestCase() must install the model and create the database first. The exception is the child
// process, which runs a single test and needs neither.
class tst_SqlTransport : public QObject
{
    Q_OBJECT

private:
    // The result of open() is dropped on purpose of the failing cases: a driver that could not
    // connect is returned too, and the caller looks at isOpen() and lastError(). The host is a
    // separate argument so that a prefix such as "ws:" can be put before it.
    std::unique_ptr<kr::SqlTransport> openDriver(const QString &host, const QString &options)
    {
        auto driver = std::make_unique<kr::SqlTransport>();
        const TestSupport::PostgresAddress address = m_database.address();
        driver->open(address.database, address.user, address.password, host, address.port, options);
        return driver;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // The child that runs without SQL plug-ins must not load any before its test.
        if (qEnvironmentVariableIsSet(childMark))
            return;
        QVERIFY(m_dir.isValid());
        const QJsonArray fields = TestModel::systemFields(QStringLiteral("gadget"));
        QJsonArray withName = fields;
        withName.append(field(QStringLiteral("name"), QStringLiteral("varchar")));
        // The model maps the entity gadget to the table stock.gadget. Only the mapping exists at
        // this point; truncateTable() creates the table itself.
        TestModel::install(m_dir.filePath(QStringLiteral("model.json")),
                           {TestModel::entity(QStringLiteral("gadget"), QStringLiteral("stock"),
                                              QStringLiteral("gadget"), withName)});
        TARN_REQUIRE_POSTGRES(m_server);
        QString error;
        QVERIFY2(m_database.create(m_server, &error), qPrintable(error));
    }

    // Expects numbers 0 and 1 to be free, so it comes before the other tests that open drivers.
    void connectionNames()
    {
        const QString host = m_server.host;
        auto first = openDriver(host, QString());
        auto second = openDriver(host, QString());
        QVERIFY2(first->isOpen(), qPrintable(first->lastError().text()));
        QVERIFY(second->isOpen());
        QCOMPARE(first->connectionName(), QStringLiteral("pgsql_0"));
        QCOMPARE(second->connectionName(), QStringLiteral("pgsql_1"));
        QCOMPARE(first->type(), QStringLiteral("pgsql"));
        QCOMPARE(kr::SqlTransport::name(), QStringLiteral("Postgres"));

        // A second open of one driver keeps one connection and one server session.
        const TestSupport::PostgresAddress address = m_database.address();
        QVERIFY(first->open(address.database, address.user, address.password, host, address.port,
                            QString()));
        QCOMPARE(first->connectionName(), QStringLiteral("pgsql_0"));
        // The second open() must not take the next number.
        QVERIFY(!QSqlDatabase::contains(QStringLiteral("pgsql_2")));
        // A session that ends stays in pg_stat_activity until its backend has exited: wait for
        // the count to settle; a leaked session never leaves.
        QTRY_COMPARE_WITH_TIMEOUT(
            m_database
                .scalar(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE "
                                       "application_name = 'dunmar5-nix' AND datname = '%1'")
                            .arg(address.database))
                .toInt(),
            2, 30000);
        // Destroying a driver must also remove its named connection from Qt's list, or the names
        // would pile up.
        first.reset();
        second.reset();
        QVERIFY(!QSqlDatabase::contains(QStringLiteral("pgsql_0")));
        QVERIFY(!QSqlDatabase::contains(QStringLiteral("pgsql_1")));
    }

    // Only the exact lower-case "ws:" selects PSQLWEB. "WS:" and "wss:" are taken as part of an
    // ordinary host name, so QPSQL is used and the connection fails.
    void hostChoosesDriver_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("driver");
        QTest::addColumn<bool>("opens");
        QTest::addRow("plain host") << QString() << QStringLiteral("QPSQL") << true;
        QTest::addRow("ws:") << QStringLiteral("ws:") << QStringLiteral("PSQLWEB") << true;
        QTest::addRow("WS: (case)") << QStringLiteral("WS:") << QStringLiteral("QPSQL") << false;
        QTest::addRow("wss:") << QStringLiteral("wss:") << QStringLiteral("QPSQL") << false;
    }

    void hostChoosesDriver()
    {
        QFETCH(QString, prefix);
        QFETCH(QString, driver);
        QFETCH(bool, opens);
        auto transport = openDriver(prefix + m_server.host, QString());
        // The false matters: by default QSqlDatabase::database() opens a closed connection, and
        // the test would then look at its own attempt instead of the driver's.
        const QSqlDatabase db = QSqlDatabase::database(transport->connectionName(), false);
        QCOMPARE(db.driverName(), driver);
        // The prefix stays in the host name in each case, also when it has chosen PSQLWEB.
        QCOMPARE(db.hostName(), prefix + m_server.host);
        QCOMPARE(transport->isOpen(), opens);
        if (!opens)
            QVERIFY(!transport->lastError().text().isEmpty());
    }

    // The defaults are added after the caller's options, separated by a space: "sslmode=disable"
    // becomes "sslmode=disable application_name=dunmar5-nix connect_timeout=15". A caller's own
    // application_name suppresses both defaults, the timeout included.
    void connectOptions_data()
    {
        QTest::addColumn<QString>("options");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("applicationName");
        const QString defaults = QStringLiteral("application_name=dunmar5-nix connect_timeout=15");
        QTest::addRow("empty") << QString() << defaults << QStringLiteral("dunmar5-nix");
        QTest::addRow("other option")
            << QStringLiteral("sslmode=disable") << QStringLiteral("sslmode=disable ") + defaults
            << QStringLiteral("dunmar5-nix");
        QTest::addRow("own application_name")
            << QStringLiteral("application_name=board") << QStringLiteral("application_name=board")
            << QStringLiteral("board");
    }

    void connectOptions()
    {
        QFETCH(QString, options);
        QFETCH(QString, expected);
        QFETCH(QString, applicationName);
        auto transport = openDriver(m_server.host, options);
        QVERIFY2(transport->isOpen(), qPrintable(transport->lastError().text()));
        QCOMPARE(QSqlDatabase::database(transport->connectionName(), false).connectOptions(),
                 expected);
        // The string above is only what Qt was given; asking the server shows that the option was
        // understood and took effect.
        QSqlQuery query(transport->connection());
        QVERIFY(query.exec(QStringLiteral("SHOW application_name")) && query.next());
        QCOMPARE(query.value(0).toString(), applicationName);
    }

    // Calls open() directly because openDriver() always passes the right password. The server must
    // really ask for one: under trust authentication the connection would succeed.
    void refusedConnection()
    {
        auto transport = std::make_unique<kr::SqlTransport>();
        QVERIFY(!transport->open(m_database.address().database, m_server.user,
                                 QStringLiteral("wrong password"), m_server.host, m_server.port,
                                 QString()));
        QVERIFY(!transport->isOpen());
        QVERIFY(transport->lastError().text().contains(QLatin1String("password")));
    }

    // Run in a child whose Qt plug-in path is empty, so that no SQL driver can load.
    void openWithoutPostgresDriver()
    {
        // The parent starts this same program again with only this test named. The child finds the
        // mark set, skips this block and runs the real checks below.
        if (!qEnvironmentVariableIsSet(childMark)) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QLatin1String(childMark), QStringLiteral("1"));
            const TestSupport::ProcessResult result = TestSupport::runProcess(
                QCoreApplication::applicationFilePath(),
                {QStringLiteral("openWithoutPostgresDriver")}, QString(), 60000, environment);
            QVERIFY2(result.finished && result.exitCode == 0, result.standardOutput.constData());
            // A skipped test also ends with exit code 0, so the PASS line is needed to show that
            // the checks ran.
            QVERIFY(result.standardOutput.contains(
                "PASS   : tst_SqlTransport::openWithoutPostgresDriver"));
            return;
        }
        // The paths are emptied before this process first uses QSqlDatabase, since a driver
        // already loaded would stay available. The next line confirms that QPSQL is absent.
        QCoreApplication::setLibraryPaths({});
        QVERIFY(!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL")));
        // The capture must exist before the driver, whose constructor already logs the list of SQL
        // drivers.
        TestSupport::LogCapture log;
        kr::SqlTransport transport;
        QVERIFY(log.contains(QStringLiteral("List avaliable sql drivers: ")));
        // The missing Qt driver is found before any connection is tried, so no server needs to
        // listen at this address.
        QVERIFY(!transport.open(QStringLiteral("db"), QStringLiteral("u"), QStringLiteral("p"),
                                QStringLiteral("127.0.0.1"), 5432, QString()));
        QCOMPARE(transport.lastError().basicText(), QStringLiteral("open database failed"));
        QCOMPARE(transport.lastError().driverText(),
                 QStringLiteral("SqlTransport::open:error QPGSQL not load"));
        // 1 is QSqlError::ConnectionError.
        QCOMPARE(transport.lastError().type(), 1);
        QVERIFY(log.contains(QStringLiteral(" error QPGSQL not load"), QtCriticalMsg));
        // With the "ws:" prefix the same check is made for the other Qt driver, and the message
        // names that one.
        QVERIFY(!transport.open(QStringLiteral("db"), QStringLiteral("u"), QStringLiteral("p"),
                                QStringLiteral("ws:127.0.0.1"), 5432, QString()));
        QCOMPARE(transport.lastError().driverText(),
                 QStringLiteral("SqlTransport::open:error PSQLWEB not load"));
    }

    // The schema is added only when it is asked for and not empty, so an empty one never leaves a
    // leading dot: "t" with "" gives plain t. Quoting wraps each part by itself, giving "s"."t"
    // and not "s.t".
    void tableNames_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("schema");
        QTest::addColumn<bool>("quoted");
        QTest::addColumn<bool>("withSchema");
        QTest::addColumn<QString>("expected");
        auto row = [](const char *name, const char *table, const char *schema, bool quoted,
                      bool withSchema, const char *expected) {
            QTest::addRow("%s", name) << QString::fromUtf8(table) << QString::fromUtf8(schema)
                                      << quoted << withSchema << QString::fromUtf8(expected);
        };
        row("bare", "t", "s", false, false, "t");
        row("quoted", "t", "s", true, false, "\"t\"");
        row("quoted with schema", "t", "s", true, true, "\"s\".\"t\"");
        row("quoted, empty schema", "t", "", true, true, "\"t\"");
        row("dotted", "t", "s", false, true, "s.t");
        row("dotted, empty schema", "t", "", false, true, "t");
        // A quote inside a name is doubled: it cannot end the identifier.
        row("quote in name", "a\"b", "s", true, true, "\"s\".\"a\"\"b\"");
    }

    void tableNames()
    {
        QFETCH(QString, table);
        QFETCH(QString, schema);
        QFETCH(bool, quoted);
        QFETCH(bool, withSchema);
        QFETCH(QString, expected);
        // The driver is never opened: building a name needs no connection.
        const kr::SqlTransport transport;
        QCOMPARE(transport.convTableName(table, schema, quoted, withSchema), expected);
        QCOMPARE(transport.convTableRealName(table, schema, quoted, withSchema), expected);
    }

    // Covers three outcomes in order: a table that is emptied, an entity the model does not know,
    // and a known entity whose table is gone.
    void truncateTable()
    {
        QString error;
        QVERIFY2(m_database.exec(QStringLiteral("CREATE SCHEMA stock; CREATE TABLE stock.gadget"
                                                "(id int); INSERT INTO stock.gadget VALUES (1)"),
                                 &error),
                 qPrintable(error));
        auto transport = openDriver(m_server.host, QString());
        QVERIFY(transport->truncateTable(QStringLiteral("gadget")));
        // Counted over the other connection, which sees the empty table only if the truncation was
        // committed.
        QCOMPARE(m_database.scalar(QStringLiteral("SELECT count(*) FROM stock.gadget")).toInt(), 0);

        TestSupport::LogCapture log;
        // The name is not in the model, so the error comes from the driver's own lookup and not
        // from the server.
        QVERIFY(!transport->truncateTable(QStringLiteral("no_such_entity")));
        QCOMPARE(transport->lastError().text(), QStringLiteral("entity no_such_entity no found"));
        // The model still knows gadget, so the lookup succeeds and this time the statement itself
        // fails on the server.
        QVERIFY(m_database.exec(QStringLiteral("DROP TABLE stock.gadget")));
        QVERIFY(!transport->truncateTable(QStringLiteral("gadget")));
        QVERIFY(log.contains(QStringLiteral("Can`t truncate table gadget"), QtCriticalMsg));
        QVERIFY(transport->lastError().text().contains(QLatin1String("gadget")));
    }

    // A failure inside a transaction is reported as it is: the connection is not re-opened
    // and the statement not run again outside the transaction.
    void failureInsideTransaction()
    {
        auto transport = openDriver(m_server.host, QString());
        QSqlDatabase db = transport->connection();
        QSqlQuery query(db);
        QVERIFY(query.exec(QStringLiteral("SELECT pg_backend_pid()")) && query.next());
        // The backend's process id identifies the server session; a connection opened again would
        // have another one.
        const int pid = query.value(0).toInt();
        QVERIFY(db.transaction());
        QVERIFY(query.exec(QStringLiteral("CREATE TEMP TABLE once(v int UNIQUE)")));
        // The first 1 is accepted, so the same INSERT below breaks the UNIQUE rule.
        QVERIFY(query.exec(QStringLiteral("INSERT INTO once VALUES (1)")));
        TestSupport::LogCapture log;
        QVERIFY(!transport->execQuery(&query, QStringLiteral("INSERT INTO once VALUES (1)"), true));
        QVERIFY(!transport->lastError().text().isEmpty());
        // After an error PostgreSQL refuses every statement until the rollback. A harmless SELECT
        // 1 would succeed only if the driver had left the transaction or connected anew.
        QVERIFY(!transport->execQuery(&query, QStringLiteral("SELECT 1"), true));
        QVERIFY(db.rollback());
        QVERIFY(query.exec(QStringLiteral("SELECT pg_backend_pid()")) && query.next());
        // The same process id as at the start: the session lived through the failure and the
        // rollback.
        QCOMPARE(query.value(0).toInt(), pid);
    }

    // Only this program's own idle sessions of the same user may be ended.
    void killIdleSessionsSparesOtherPrograms()
    {
        auto other = openDriver(m_server.host, QStringLiteral("application_name=other_program"));
        QSqlQuery otherQuery(other->connection());
        // Once this has run, the other session sits idle, so only its program name keeps it from
        // being ended.
        QVERIFY(otherQuery.exec(QStringLiteral("SELECT pg_backend_pid()")) && otherQuery.next());
        const int otherPid = otherQuery.value(0).toInt();
        auto transport = openDriver(m_server.host, QString());
        transport->killIdleSessions();
        QCOMPARE(m_database
                     .scalar(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE pid = %1")
                                 .arg(otherPid))
                     .toInt(),
                 1);
        // Using the session is the stronger check: a backend told to stop may still be listed for
        // a moment.
        QVERIFY(otherQuery.exec(QStringLiteral("SELECT 1")));
    }

    // A view that another view depends on goes on both drivers.
    void dropTempViewsCascades_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::addRow("QPSQL") << QString();
        QTest::addRow("PSQLWEB") << QStringLiteral("ws:");
    }

    void dropTempViewsCascades()
    {
        // An empty prefix gives QPSQL and "ws:" gives PSQLWEB, the same choice as in
        // hostChoosesDriver().
        QFETCH(QString, prefix);
        auto transport = openDriver(prefix + m_server.host, QString());
        QVERIFY2(transport->isOpen(), qPrintable(transport->lastError().text()));
        // Temporary views exist only in the session that made them, so everything here goes
        // through the driver's own connection.
        QSqlQuery query(transport->connection());
        QVERIFY(query.exec(QStringLiteral("CREATE TEMP VIEW base_view AS SELECT 1 AS one")));
        QVERIFY(
            query.exec(QStringLiteral("CREATE TEMP VIEW upper_view AS SELECT * FROM base_view")));
        // Only base_view is named. PostgreSQL refuses to drop a view that another depends on
        // unless CASCADE is given, so the failing SELECT shows that upper_view went with it.
        transport->dropTempViews({QStringLiteral("base_view")});
        QVERIFY(!query.exec(QStringLiteral("SELECT * FROM upper_view")));
    }

private:
    QTemporaryDir m_dir;
    TestSupport::PostgresAddress m_server;
    // One database serves all the tests, so what a test leaves behind, such as the schema stock,
    // is still there for the later ones.
    PgTestDatabase m_database;
};

QTEST_GUILESS_MAIN(tst_SqlTransport)

#include "tst_sqltransport.moc"
