// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include <sqldrivers/qtsqldriverloader.h>
#include <sqldrivers/wshostaddress.h>
#include <support/postgresaddress.h>

#include <QRegularExpression>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTest>

#include <memory>

// Tests the PSQLWEB driver together with the reader of its host texts and the loader of Qt's own
// drivers. The host-text and loader tests need no server. The others first pass m_server to
// TARN_REQUIRE_POSTGRES, then register a named connection through addServer or openServer and run
// real statements on it. Registered names collect in m_connections, and cleanup removes those
// connections after each run, so that the next test starts without them.
static const QString driverName = QStringLiteral("PSQLWEB");

class tst_PsqlWebDriver : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void readsHostText_data();
    void readsHostText();
    void rejectsHostText_data();
    void rejectsHostText();

    void loadsQtDriversByKey();
    void connectsThroughWsHost_data();
    void connectsThroughWsHost();
    void reportsQuerySize();
    void returnsInsertedRows();
    void runsSeveralStatementsInOneText();
    void runsTransactions();
    void forwardsNotifications();
    void failsCleanlyOnWrongPort();
    void failsCleanlyOnBadHostText();

private:
    // Opens a PSQLWEB connection to the test server; an invalid database after a failed test.
    QSqlDatabase openServer(const QString &name);
    // Registers a connection without opening it, so that a test can change its settings or expect
    // the open to fail. It reads the login from m_server, so TARN_REQUIRE_POSTGRES has to come
    // first.
    QSqlDatabase addServer(const QString &name, const QString &host, int port);

    TestSupport::PostgresAddress m_server;
    QStringList m_connections;
};

void tst_PsqlWebDriver::init()
{
    // Qt drops the pattern when a test function ends, so it is set again before each one. A test
    // that expects a warning has to announce it with ignoreMessage.
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
}

void tst_PsqlWebDriver::cleanup()
{
    // Qt warns when a connection is removed while a QSqlDatabase or QSqlQuery still uses it. The
    // tests hold theirs in local variables, which are gone by now.
    for (const QString &name : std::as_const(m_connections))
        QSqlDatabase::removeDatabase(name);
    m_connections.clear();
}

void tst_PsqlWebDriver::readsHostText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("expectedHost");
    QTest::addColumn<int>("expectedPort");

    QTest::addRow("ws: and host") << "ws:127.0.0.1" << 5432 << "127.0.0.1" << 5432;
    QTest::addRow("ws:// and host") << "ws://db.local" << 6000 << "db.local" << 6000;
    // Both ports are given and differ, so the result shows which one is used: 5433 from the text,
    // not 5432 from the setting.
    QTest::addRow("port in text wins") << "ws://127.0.0.1:5433" << 5432 << "127.0.0.1" << 5433;
    // -1 is what QSqlDatabase::port() returns when no port was set.
    QTest::addRow("ws: host and port") << "ws:127.0.0.1:5433" << -1 << "127.0.0.1" << 5433;
    QTest::addRow("path ignored") << "ws://10.0.0.5:8080/pg" << -1 << "10.0.0.5" << 8080;
    // The brackets only keep the colons of the address apart from the one before the port; they
    // are not part of the host.
    QTest::addRow("ipv6") << "ws://[::1]:5433" << 5432 << "::1" << 5433;
    QTest::addRow("no port anywhere") << "ws:127.0.0.1" << -1 << "127.0.0.1" << -1;
    QTest::addRow("plain host") << "127.0.0.1" << 5432 << "127.0.0.1" << 5432;
    // The prefix counts only in lower case, so the whole text, colon included, stays the host
    // name.
    QTest::addRow("upper case is a plain host") << "WS:x" << 5432 << "WS:x" << 5432;
    QTest::addRow("empty host") << "" << -1 << "" << -1;
}

void tst_PsqlWebDriver::readsHostText()
{
    QFETCH(QString, text);
    QFETCH(int, port);
    QFETCH(QString, expectedHost);
    QFETCH(int, expectedPort);

    WsHostAddress address;
    QString error;
    QVERIFY2(WsHostAddress::parse(text, port, &address, &error), qPrintable(error));
    QCOMPARE(address.host, expectedHost);
    QCOMPARE(address.port, expectedPort);
}

void tst_PsqlWebDriver::rejectsHostText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addRow("ws: alone") << "ws:";
    QTest::addRow("ws:// alone") << "ws://";
    // A port alone is not enough; the host must not be empty once a ws prefix is there.
    QTest::addRow("port only") << "ws://:5432";
    QTest::addRow("port not a number") << "ws://127.0.0.1:abc";
    // The highest TCP port is 65535.
    QTest::addRow("port too large") << "ws://127.0.0.1:70000";
}

void tst_PsqlWebDriver::rejectsHostText()
{
    QFETCH(QString, text);
    WsHostAddress address;
    QString error;
    QVERIFY(!WsHostAddress::parse(text, 5432, &address, &error));
    // The message has to quote the rejected text, so that a wrong setting can be recognised from
    // it.
    QVERIFY(error.contains(text));
}

void tst_PsqlWebDriver::loadsQtDriversByKey()
{
    QString error;
    // The driver has no parent and belongs to the caller, so the test must delete it.
    const std::unique_ptr<QSqlDriver> psql(
        QtSqlDriverLoader::create(QStringLiteral("QPSQL"), &error));
    QVERIFY2(psql, qPrintable(error));
    // Qt's PostgreSQL driver supports notifications, so this also checks that a working driver
    // object came back and not just some pointer.
    QVERIFY(psql->hasFeature(QSqlDriver::EventNotifications));
    QVERIFY(!QtSqlDriverLoader::create(QStringLiteral("NO_SUCH_DRIVER"), &error));
    QVERIFY2(error.contains(QLatin1String("NO_SUCH_DRIVER")), qPrintable(error));
}

QSqlDatabase tst_PsqlWebDriver::addServer(const QString &name, const QString &host, int port)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(driverName, name);
    // Noted before any open, so cleanup also removes connections that never opened.
    m_connections << name;
    db.setHostName(host);
    db.setPort(port);
    db.setUserName(m_server.user);
    db.setPassword(m_server.password);
    db.setDatabaseName(m_server.database);
    // libpq takes this in seconds; it keeps an unreachable server from holding up the run for
    // long.
    db.setConnectOptions(QStringLiteral("connect_timeout=15"));
    return db;
}

QSqlDatabase tst_PsqlWebDriver::openServer(const QString &name)
{
    // The port in the text is the one that counts.
    const QString host = QStringLiteral("ws://%1:%2").arg(m_server.host).arg(m_server.port);
    // Port 1 is a deliberately wrong setting: the open reaches the server only if the port in the
    // text replaces it.
    QSqlDatabase db = addServer(name, host, 1);
    if (!db.open()) {
        // qFail records the failure but does not leave the calling test, so callers check isOpen()
        // and return by themselves.
        QTest::qFail(qPrintable(db.lastError().text()), __FILE__, __LINE__);
        return {};
    }
    return db;
}

void tst_PsqlWebDriver::connectsThroughWsHost_data()
{
    QTest::addColumn<QString>("hostForm");
    QTest::addColumn<bool>("portInText");
    QTest::addRow("ws:host, port set") << "ws:%1" << false;
    QTest::addRow("ws://host, port set") << "ws://%1" << false;
    QTest::addRow("ws://host:port") << "ws://%1" << true;
    QTest::addRow("plain host") << "%1" << false;
}

void tst_PsqlWebDriver::connectsThroughWsHost()
{
    QFETCH(QString, hostForm);
    QFETCH(bool, portInText);
    TARN_REQUIRE_POSTGRES(m_server);

    QString host = hostForm.arg(m_server.host);
    if (portInText)
        host += QLatin1Char(':') + QString::number(m_server.port);
    QSqlDatabase db = addServer(QStringLiteral("ws"), host, portInText ? 1 : m_server.port);
    QVERIFY2(db.open(), qPrintable(db.lastError().text()));
    QCOMPARE(db.driverName(), driverName);
    QCOMPARE(db.hostName(), host); // the connection keeps the text as it was given

    QSqlQuery query(db);
    // The Cyrillic literal travels to the server and back, so a wrong client encoding would show
    // in the comparison.
    QVERIFY2(query.exec(QStringLiteral("SELECT 'ёлка'::text, 42, current_database()")) &&
                 query.next(),
             qPrintable(query.lastError().text()));
    QCOMPARE(query.value(0).toString(), QStringLiteral("ёлка"));
    QCOMPARE(query.value(1).toInt(), 42);
    QCOMPARE(query.value(2).toString(), m_server.database);
}

void tst_PsqlWebDriver::reportsQuerySize()
{
    TARN_REQUIRE_POSTGRES(m_server);
    const QSqlDatabase db = openServer(QStringLiteral("size"));
    if (!db.isOpen())
        return;
    QVERIFY(db.driver()->hasFeature(QSqlDriver::QuerySize));
    QSqlQuery query(db);
    QVERIFY(query.exec(QStringLiteral("SELECT generate_series(1, 7)")));
    // The row count is known before the first next(); a driver without the QuerySize feature would
    // give -1.
    QCOMPARE(query.size(), 7);
}

void tst_PsqlWebDriver::returnsInsertedRows()
{
    TARN_REQUIRE_POSTGRES(m_server);
    const QSqlDatabase db = openServer(QStringLiteral("returning"));
    if (!db.isOpen())
        return;
    QSqlQuery query(db);
    // A temporary table is private to its session and vanishes with it, so repeated runs leave
    // nothing behind on the server.
    QVERIFY(query.exec(QStringLiteral(
        "CREATE TEMP TABLE items (id bigserial PRIMARY KEY, ladder uuid[], name text)")));
    // The array is bound as plain text, and the cast makes PostgreSQL read it as uuid[].
    QVERIFY(query.prepare(QStringLiteral(
        "INSERT INTO items (ladder, name) VALUES (?::uuid[], ?) RETURNING id, name")));
    query.addBindValue(QStringLiteral("{6ba7b810-9dad-11d1-80b4-00c04fd430c8}"));
    // An apostrophe, a backslash, double quotes and a line break are the characters that wrong
    // escaping would damage.
    query.addBindValue(QStringLiteral("it's \\ \"quoted\"\n"));
    QVERIFY2(query.exec() && query.next(), qPrintable(query.lastError().text()));
    // RETURNING makes the insert yield a row; the sequence of the new table starts at 1.
    QCOMPARE(query.value(0).toLongLong(), 1);
    QCOMPARE(query.value(1).toString(), QStringLiteral("it's \\ \"quoted\"\n"));
    // Finding the id with ANY shows that the bound text was stored as an array with a real uuid
    // element.
    QVERIFY(query.exec(QStringLiteral(
        "SELECT count(*) FROM items WHERE '6ba7b810-9dad-11d1-80b4-00c04fd430c8' = ANY(ladder)")));
    QVERIFY(query.next());
    QCOMPARE(query.value(0).toInt(), 1);
}

void tst_PsqlWebDriver::runsSeveralStatementsInOneText()
{
    TARN_REQUIRE_POSTGRES(m_server);
    const QSqlDatabase db = openServer(QStringLiteral("multi"));
    if (!db.isOpen())
        return;
    QSqlQuery query(db);
    QVERIFY2(query.exec(QStringLiteral("CREATE TEMP TABLE m (x int);\n"
                                       "INSERT INTO m VALUES (1), (2), (3);\n"
                                       "SELECT sum(x) FROM m;")),
             qPrintable(query.lastError().text()));
    // As with QPSQL, the query stands on the first statement's result; the others follow.
    QVERIFY(query.nextResult());
    // The first step leads from CREATE to INSERT, this one to SELECT, the only result with rows: 1
    // + 2 + 3 = 6.
    QVERIFY(query.nextResult());
    QVERIFY(query.next());
    QCOMPARE(query.value(0).toInt(), 6);
    QVERIFY(!query.nextResult());

    // A later statement that fails undoes the whole text, and its error comes with its result.
    QVERIFY(query.exec(QStringLiteral("INSERT INTO m VALUES (4); SELECT no_such_column FROM m;")));
    QVERIFY(!query.nextResult());
    QVERIFY(query.lastError().text().contains(QLatin1String("no_such_column")));
    QVERIFY(query.exec(QStringLiteral("SELECT count(*) FROM m")) && query.next());
    // Still the three rows from before: PostgreSQL runs a text of several statements as one
    // transaction, so the 4 is gone with the failed SELECT.
    QCOMPARE(query.value(0).toInt(), 3);
}

void tst_PsqlWebDriver::runsTransactions()
{
    TARN_REQUIRE_POSTGRES(m_server);
    QSqlDatabase db = openServer(QStringLiteral("tx"));
    if (!db.isOpen())
        return;
    QSqlQuery query(db);
    QVERIFY(query.exec(QStringLiteral("CREATE TEMP TABLE t (x int)")));
    QVERIFY(db.transaction());
    QVERIFY(query.exec(QStringLiteral("INSERT INTO t VALUES (1)")));
    QVERIFY(db.rollback());
    QVERIFY(db.transaction());
    QVERIFY(query.exec(QStringLiteral("INSERT INTO t VALUES (2)")));
    QVERIFY(db.commit());
    QVERIFY(query.exec(QStringLiteral("SELECT string_agg(x::text, ',') FROM t")) && query.next());
    // The 1 was rolled back and the 2 committed. Either call doing nothing would leave a different
    // list.
    QCOMPARE(query.value(0).toString(), QStringLiteral("2"));
}

void tst_PsqlWebDriver::forwardsNotifications()
{
    TARN_REQUIRE_POSTGRES(m_server);
    const QSqlDatabase listener = openServer(QStringLiteral("listener"));
    // Two connections are needed because a session that notifies itself would be reported as
    // SelfSource.
    const QSqlDatabase sender = openServer(QStringLiteral("sender"));
    if (!listener.isOpen() || !sender.isOpen())
        return;
    QSqlDriver *driver = listener.driver();
    QSignalSpy spy(driver, &QSqlDriver::notification);
    // The spy is invalid when it could not connect to the signal; without this check the wait
    // below would fail with no hint why.
    QVERIFY(spy.isValid());
    QVERIFY(driver->subscribeToNotification(QStringLiteral("tarn_events")));
    QCOMPARE(driver->subscribedToNotifications(), QStringList{QStringLiteral("tarn_events")});

    QSqlQuery query(sender);
    QVERIFY(query.exec(QStringLiteral("NOTIFY tarn_events, 'card 17'")));
    // The wait runs the event loop, which the driver needs to notice the incoming message. It ends
    // at the first signal, or after 10 seconds without one.
    QVERIFY(spy.wait(10000));
    QCOMPARE(spy.at(0).at(0).toString(), QStringLiteral("tarn_events"));
    // The signal carries the channel name, the source and the payload, in this order.
    QCOMPARE(spy.at(0).at(1).value<QSqlDriver::NotificationSource>(), QSqlDriver::OtherSource);
    QCOMPARE(spy.at(0).at(2).toString(), QStringLiteral("card 17"));

    QVERIFY(driver->unsubscribeFromNotification(QStringLiteral("tarn_events")));
    QVERIFY(driver->subscribedToNotifications().isEmpty());
}

void tst_PsqlWebDriver::failsCleanlyOnWrongPort()
{
    TARN_REQUIRE_POSTGRES(m_server);
    // A port that was free a moment ago: nothing listens there.
    QTcpServer probe;
    // Listening without a port lets the system choose a free one.
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();

    // The port setting is the server's real one, so an open that ignored the port in the text
    // could succeed and be noticed.
    QSqlDatabase db = addServer(QStringLiteral("wrong"),
                                QStringLiteral("ws://127.0.0.1:%1").arg(port), m_server.port);
    QVERIFY(!db.open());
    QVERIFY(!db.isOpen());
    QVERIFY(db.isOpenError());
    QCOMPARE(db.lastError().type(), QSqlError::ConnectionError);
    QVERIFY2(db.lastError().text().contains(QString::number(port)),
             qPrintable(db.lastError().text()));
    QSqlQuery query(db);
    // Without this the expected warning would fail the test through the pattern set in init. It
    // also demands that the warning really comes.
    QTest::ignoreMessage(QtWarningMsg, "QSqlQuery::exec: database not open");
    QVERIFY(!query.exec(QStringLiteral("SELECT 1")));
}

void tst_PsqlWebDriver::failsCleanlyOnBadHostText()
{
    TARN_REQUIRE_POSTGRES(m_server);
    // The host text has a prefix and nothing after it, so it is refused although login and port
    // are good.
    QSqlDatabase db = addServer(QStringLiteral("bad"), QStringLiteral("ws://"), m_server.port);
    QVERIFY(!db.open());
    QVERIFY(db.isOpenError());
    QCOMPARE(db.lastError().type(), QSqlError::ConnectionError);
    QVERIFY2(db.lastError().text().contains(QLatin1String("ws://")),
             qPrintable(db.lastError().text()));
    // A later open with a good host works on the same connection.
    db.setHostName(QStringLiteral("ws:") + m_server.host);
    // This host text has no port, so the setting made by addServer is used. The successful open
    // must also clear the earlier error.
    QVERIFY2(db.open(), qPrintable(db.lastError().text()));
    QVERIFY(!db.isOpenError());
    // A failed open of an open connection leaves it closed, not half open.
    db.setHostName(QStringLiteral("ws:"));
    // The connection is still open from the step above when this open is tried with a bad host
    // text.
    QVERIFY(!db.open());
    QVERIFY(!db.isOpen());
    QVERIFY(db.isOpenError());
}

// Gives the tests a QCoreApplication, whose event loop the notifications need, without requiring a
// display.
QTEST_GUILESS_MAIN(tst_PsqlWebDriver)
#include "tst_psqlwebdriver.moc"
