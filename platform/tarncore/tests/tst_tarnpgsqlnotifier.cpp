// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include <tarncore/tarnpgsqlnotifier.h>

#include <krcore/settingshandler.h>
#include <support/logcapture.h>
#include <support/postgresaddress.h>
#include <support/testclasses.h>

#include <QScopeGuard>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

using namespace std::chrono_literals;

// Runs a real notifier thread against a PostgreSQL server and checks what it signals. The test
// case keeps its own SQL connection, through which notify() sends messages, while signal spies
// collect what the notifier's thread emits. init() writes the server's address into the settings
// and builds a notifier that is not yet started; a test then sets its channels, attaches the spies
// and calls start(). The thread has to end before the spies are destroyed, so tests that start it
// hold a scope guard declared after them.
class tst_TarnPgsqlNotifier : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void channelNames_data();
    void channelNames();
    void receivesNotifications();
    void listensToChannelsAddedWhileRunning();
    void reconnectsAfterTheBackendIsTerminated();
    void staysDisconnectedWithoutServer();

private:
    bool notify(const QString &channel, const QString &payload);
    void pointSettingsAt(int port);
    // The return type is deduced, so the definition has to stand above the tests that call it.
    auto stopNotifierAtExit();

    TestSupport::PostgresAddress m_address;
    // Name of the Qt connection used for sending. It stays empty if the server could not be
    // opened.
    QString m_connection;
    QTemporaryDir m_dir;
    // Exists from init() until the guard or cleanup() resets it, whichever comes first; a second
    // reset does nothing.
    std::unique_ptr<TarnPgsqlNotifier> m_notifier;
};

void tst_TarnPgsqlNotifier::initTestCase()
{
    TARN_REQUIRE_POSTGRES(m_address);
    QString error;
    m_connection = TestSupport::openPostgres(m_address, &error);
    QVERIFY2(!m_connection.isEmpty(), qPrintable(error));
    QVERIFY(m_dir.isValid());
    // Has to precede the first init(), which writes through the settings instance. The temporary
    // directory is a member, so it lasts as long as the tests need it.
    SettingsHandler::initialize(m_dir.path());
}

void tst_TarnPgsqlNotifier::cleanupTestCase()
{
    // Qt calls this function even when initTestCase() failed or skipped, so there may be no
    // connection to remove.
    if (!m_connection.isEmpty())
        QSqlDatabase::removeDatabase(m_connection);
}

void tst_TarnPgsqlNotifier::pointSettingsAt(int port)
{
    // The port is a parameter, apart from the rest of the address, so that a test can aim at a
    // port without a server.
    SettingsHandler *settings = SettingsHandler::getInstance();
    settings->setValue("database_pgsql", "hosts", m_address.host);
    settings->setValue("database_pgsql", "port", port);
    settings->setValue("database_pgsql", "databases", m_address.database);
    settings->setValue("database_pgsql", "user", m_address.user);
    settings->setValue("database_pgsql", "password", m_address.password);
}

// The notifier thread emits straight into the spies, so it must be gone before they are.
auto tst_TarnPgsqlNotifier::stopNotifierAtExit()
{
    // Locals are destroyed in reverse order, so the guard must be stored in a variable declared
    // after the spies to run before them.
    return qScopeGuard([this] { m_notifier.reset(); });
}

void tst_TarnPgsqlNotifier::init()
{
    // Written anew for each test, because staysDisconnectedWithoutServer() leaves a different port
    // behind.
    pointSettingsAt(m_address.port);
    m_notifier = std::make_unique<TarnPgsqlNotifier>();
    // Short intervals let several ticks and reconnection attempts fit into the default five-second
    // wait of the QTRY macros.
    m_notifier->setCheckInterval(100ms);
    m_notifier->setReconnectInterval(100ms);
}

void tst_TarnPgsqlNotifier::cleanup()
{
    m_notifier.reset();
}

bool tst_TarnPgsqlNotifier::notify(const QString &channel, const QString &payload)
{
    QSqlQuery query(QSqlDatabase::database(m_connection));
    // pg_notify() takes the channel as a text value, so capitals, blanks and hyphens arrive
    // unchanged without quoting. Success means the server accepted the call, not that a listener
    // has received it.
    query.prepare("SELECT pg_notify(?, ?)");
    query.addBindValue(channel);
    query.addBindValue(payload);
    return query.exec();
}

void tst_TarnPgsqlNotifier::channelNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("valid");
    QTest::newRow("entity change") << "client_changed" << true;
    QTest::newRow("mixed case and blanks") << "Client Changed-2" << true;
    // This row and the next sit on either side of PostgreSQL's usual limit of 63 bytes for an
    // identifier.
    QTest::newRow("63 bytes") << QString(63, 'a') << true;
    QTest::newRow("64 bytes, cut by the server") << QString(64, 'a') << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("quoted, would be passed as is") << "\"x\"; DROP TABLE t; --\"" << false;
    QTest::newRow("dot, would split") << "a.b" << false;
}

void tst_TarnPgsqlNotifier::channelNames()
{
    QFETCH(QString, name);
    QFETCH(bool, valid);
    QCOMPARE(TarnPgsqlNotifier::isValidChannelName(name), valid);
}

void tst_TarnPgsqlNotifier::receivesNotifications()
{
    // One odd name among the channels must not keep the two ordinary ones from being served.
    m_notifier->setNotifyList({"client_changed", "Client Changed-2", "\"x\"; SELECT 1; --\""});
    QSignalSpy json(m_notifier.get(), &TarnPgsqlNotifier::jsonNotification);
    QSignalSpy raw(m_notifier.get(), &TarnPgsqlNotifier::notification);
    QSignalSpy connected(m_notifier.get(), &TarnPgsqlNotifier::isConnectedChanged);
    const auto stopFirst = stopNotifierAtExit();
    m_notifier->start();
    QTRY_VERIFY(m_notifier->isConnected());
    // The flag is set in the notifier's thread just before the signal.
    QTRY_COMPARE(connected.count(), 1);

    // Each message is sent once, so the test relies on LISTEN being in force for the preset
    // channels once the connection has been signalled.
    QVERIFY(notify("client_changed", R"({"id":"7"})"));
    QVERIFY(notify("Client Changed-2", "not json"));
    QTRY_COMPARE(json.count(), 2);
    QCOMPARE(json.at(0).at(0).toString(), "client_changed");
    QCOMPARE(json.at(0).at(1).toJsonObject().value("id").toString(), "7");
    QCOMPARE(json.at(1).at(0).toString(), "Client Changed-2");
    // Text that is not JSON still gives a jsonNotification, with an empty object; the raw signal
    // keeps the text itself.
    QVERIFY(json.at(1).at(1).toJsonObject().isEmpty());
    QCOMPARE(raw.at(1).at(1).toString(), "not json");

    QVERIFY(m_notifier->stopThread(5s));
    QVERIFY(!m_notifier->isConnected());
}

void tst_TarnPgsqlNotifier::listensToChannelsAddedWhileRunning()
{
    QSignalSpy json(m_notifier.get(), &TarnPgsqlNotifier::jsonNotification);
    const auto stopFirst = stopNotifierAtExit();
    m_notifier->start();
    QTRY_VERIFY(m_notifier->isConnected());
    // The notifier was started without a channel list, so this name can only be picked up by the
    // running thread.
    m_notifier->appendNotify("cards_removed");
    // The LISTEN follows within a tick; until then a notification is not delivered.
    QTRY_VERIFY((notify("cards_removed", "{}"), json.count() > 0));
    // The spy is filled on the notifier's thread, and more of the notifications sent may still
    // come: it is read once that thread has ended.
    QVERIFY(m_notifier->stopThread(5s));
    QCOMPARE(json.first().at(0).toString(), "cards_removed");
}

void tst_TarnPgsqlNotifier::reconnectsAfterTheBackendIsTerminated()
{
    m_notifier->setNotifyList({"zones_changed"});
    QSignalSpy json(m_notifier.get(), &TarnPgsqlNotifier::jsonNotification);
    QSignalSpy connected(m_notifier.get(), &TarnPgsqlNotifier::isConnectedChanged);
    const auto stopFirst = stopNotifierAtExit();
    m_notifier->start();
    QTRY_VERIFY(m_notifier->isConnected());

    QSqlQuery query(QSqlDatabase::database(m_connection));
    // The notifier's session is recognised by its last statement. Comparing pids spares the
    // connection running this query, and the database name leaves sessions in other databases
    // alone.
    QVERIFY2(query.exec("SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                        "WHERE pid <> pg_backend_pid() AND datname = current_database() "
                        "AND (query ILIKE 'LISTEN%' OR query = 'SELECT 1')"),
             qPrintable(query.lastError().text()));
    // Without a row no session was found, and the rest of the test would wait for a loss that
    // cannot come.
    QVERIFY(query.next());
    QVERIFY(query.value(0).toBool());
    // The first change is the initial connection and the second the loss. A quick reconnection may
    // already have added a third, so the count is not compared exactly.
    QTRY_VERIFY(connected.count() >= 2);    // lost
    QTRY_VERIFY(m_notifier->isConnected()); // and back, listening again
    // The comma expression sends a new message at each poll, since one sent before LISTEN is
    // restored would be lost.
    QTRY_VERIFY((notify("zones_changed", R"({"id":"1"})"), json.count() > 0));
    QCOMPARE(json.first().at(0).toString(), "zones_changed");
}

void tst_TarnPgsqlNotifier::staysDisconnectedWithoutServer()
{
    // Replaces the port set by init(). The notifier already exists, so the test relies on the
    // settings being read after this point.
    pointSettingsAt(1); // nothing listens on port 1
    TestSupport::LogCapture log;
    QSignalSpy connected(m_notifier.get(), &TarnPgsqlNotifier::isConnectedChanged);
    const auto stopFirst = stopNotifierAtExit();
    m_notifier->start();
    // The warning proves that a connection was tried; without this wait the next check would pass
    // before the thread had done anything.
    QTRY_VERIFY(log.contains("cannot connect to the central database", QtWarningMsg));
    QVERIFY(!m_notifier->isConnected());
    QVERIFY(m_notifier->stopThread(5s));
    QCOMPARE(connected.count(), 0);
}

TARN_TEST_GUILESS_MAIN(tst_TarnPgsqlNotifier)
#include "tst_tarnpgsqlnotifier.moc"
