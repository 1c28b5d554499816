// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include <tarnbaseservice/basehandlers/tarnbaserequestmapper.h>
#include <tarnbaseservice/tarnbasedaemonsettings.h>
#include <tarnbaseservice/tarnbasewebsocketserver.h>

#include <support/frametesthelpers.h>
#include <support/testclasses.h>

#include <qtwebapp/httplistener.h>

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using Values = QMap<QString, QVariant>;

// Apart from emitsConnectionChangesOnce(), the slots get their manager from startManager() and
// then check it through its accessors or over real HTTP and WebSocket connections. The folder, the
// ports and the service uuid belong to the test object and outlive a single slot, so the config
// file is rebuilt at each start and the ports are taken afresh by the slot that needs them.
class tst_TarnAbstractServiceManager : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    // The config groups used below are Http and Wss followed by this name, so the name and the
    // group keys have to change together.
    void initTestCase() { QCoreApplication::setApplicationName(QStringLiteral("TestSvc")); }
    void createsConfiguredServers_data();
    void createsConfiguredServers();
    void pausesAndResumes();
    void notifiesSubscribers();
    void emitsConnectionChangesOnce();
    void reportsServiceRecord();
    void stopsTwice();

private:
    std::unique_ptr<FrameTest::TestServiceManager> startManager(const Values &extra);
    QTemporaryDir m_dir;
    quint16 m_httpPort = 0;
    quint16 m_wsPort = 0;
    QUuid m_serviceUuid = QUuid::createUuid();
};

// Writes a fresh config, loads it into a settings object and starts a manager on it. Null means
// that the config could not be written or read. A non-null result says nothing about the servers,
// so the caller checks those itself.
std::unique_ptr<FrameTest::TestServiceManager>
tst_TarnAbstractServiceManager::startManager(const Values &extra)
{
    // The slots and data rows share one folder. A WssTestSvc/port left from the "websocket only"
    // row could otherwise bring up a server in the "http only" row, which expects none.
    QFile::remove(m_dir.filePath(QStringLiteral("config.ini")));
    Values values{{QStringLiteral("service/service_uuid"), m_serviceUuid.toString()},
                  {QStringLiteral("service/api_key"), QUuid::createUuid().toString()},
                  {QStringLiteral("HttpTestSvc/host"), QStringLiteral("127.0.0.1")},
                  {QStringLiteral("WssTestSvc/host"), QStringLiteral("127.0.0.1")}};
    // QMap::insert() replaces the value of an existing key, so an entry in extra wins over the
    // default above. No port is among the defaults: a server is configured only when the caller
    // names its port.
    for (auto it = extra.constBegin(); it != extra.constEnd(); ++it)
        values.insert(it.key(), it.value());
    if (!FrameTest::writeConfig(m_dir.path(), values))
        return nullptr;
    auto settings = std::make_shared<TarnBaseDaemonSettings>();
    if (!settings->fillFromConfigIni(m_dir.path()))
        return nullptr;
    auto manager = std::make_unique<FrameTest::TestServiceManager>(QDateTime::currentDateTime());
    manager->setBaseDaemonSettings(settings);
    manager->start();
    return manager;
}

void tst_TarnAbstractServiceManager::createsConfiguredServers_data()
{
    QTest::addColumn<bool>("http");
    QTest::addColumn<bool>("ws");
    QTest::addRow("websocket only") << false << true;
    QTest::addRow("http only") << true << false;
    QTest::addRow("both") << true << true;
}

void tst_TarnAbstractServiceManager::createsConfiguredServers()
{
    QFETCH(bool, http);
    QFETCH(bool, ws);
    m_httpPort = FrameTest::freePort();
    m_wsPort = FrameTest::freePort();
    // The 10 is there to be overridden: after stop() the file is expected to hold 100 for this
    // key.
    Values ports{{QStringLiteral("HttpTestSvc/maxThreads"), 10}};
    if (http)
        ports.insert(QStringLiteral("HttpTestSvc/port"), m_httpPort);
    if (ws)
        ports.insert(QStringLiteral("WssTestSvc/port"), m_wsPort);
    auto manager = startManager(ports);
    QVERIFY(manager);
    // The port key alone decides whether a server exists. In the "websocket only" row the listener
    // and the mapper must be null and the cache path empty, while the WebSocket server is present.
    QCOMPARE(bool(manager->listener()), http);
    QCOMPARE(bool(manager->mapper()), http);
    QCOMPARE(bool(manager->webSocketServer()), ws);
    // The cache path must be filled whenever HTTP is on, although startManager() sets no
    // http_docroot/path.
    QCOMPARE(manager->localCachePath().isEmpty(), !http);
    if (ws)
        QCOMPARE(manager->webSocketServer()->serverPort(), m_wsPort);
    if (http) {
        QCOMPARE(manager->listener()->serverPort(), m_httpPort);
        manager->stop(); // releases the settings object, which writes the file
        QSettings ini(m_dir.filePath(QStringLiteral("config.ini")), QSettings::IniFormat);
        // maxThreads went in as 10 and must come back as 100. The other two keys were not passed
        // by the test at all, so 4 and 5000 have to come from the service.
        QCOMPARE(ini.value(QStringLiteral("HttpTestSvc/maxThreads")).toInt(), 100);
        QCOMPARE(ini.value(QStringLiteral("HttpTestSvc/minThreads")).toInt(), 4);
        QCOMPARE(ini.value(QStringLiteral("HttpTestSvc/cleanupInterval")).toInt(), 5000);
    }
}

void tst_TarnAbstractServiceManager::pausesAndResumes()
{
    m_httpPort = FrameTest::freePort();
    m_wsPort = FrameTest::freePort();
    auto manager = startManager({{QStringLiteral("HttpTestSvc/port"), m_httpPort},
                                 {QStringLiteral("WssTestSvc/port"), m_wsPort}});
    QVERIFY(manager);
    // Shows that the server answers before the pause, so that the failed request further down can
    // be put down to pause().
    QVERIFY(FrameTest::httpRequest(m_httpPort, "GET", "/api/1.0/state"));
    manager->pause();
    // Both server objects are used after pause(), so pausing has to stop the listening without
    // destroying them.
    QVERIFY(!manager->listener()->isListening());
    QVERIFY(!manager->webSocketServer()->isListening());
    QVERIFY(!FrameTest::httpRequest(m_httpPort, "GET", "/api/1.0/state"));
    FrameTest::WsClient refused;
    QVERIFY(!refused.open(m_wsPort));
    // The same port numbers are used again below, so resume() must reopen the servers where they
    // were. A new client is used because the first one was refused.
    manager->resume();
    const auto reply = FrameTest::httpRequest(m_httpPort, "GET", "/api/1.0/state");
    QVERIFY(reply);
    QCOMPARE(reply->status, 200);
    FrameTest::WsClient client;
    QVERIFY(client.open(m_wsPort));
}

void tst_TarnAbstractServiceManager::notifiesSubscribers()
{
    m_wsPort = FrameTest::freePort();
    auto manager = startManager({{QStringLiteral("WssTestSvc/port"), m_wsPort}});
    QVERIFY(manager);
    FrameTest::WsClient client;
    QVERIFY(client.open(m_wsPort));
    // The subscription has to be answered before processNotification() runs, otherwise the client
    // might not yet be on the list for card_changed.
    QVERIFY(client.call(
        R"({"jsonrpc":"2.0","method":"subscribe","id":1,"params":{"event":"card_changed"}})"));
    QCOMPARE(manager->subscribed, QStringList{QStringLiteral("card_changed")});
    manager->processNotification(QStringLiteral("card_changed"), {{QStringLiteral("id"), 5}});
    const auto notify = client.next();
    QVERIFY(notify);
    // The event name is expected under params.payload. The id 5 passed with the notification is
    // not checked here.
    QCOMPARE(notify->value(QStringLiteral("params"))
                 .toObject()
                 .value(QStringLiteral("payload"))
                 .toString(),
             QStringLiteral("card_changed"));
}

void tst_TarnAbstractServiceManager::emitsConnectionChangesOnce()
{
    // No settings are given and start() is not called: the connection state and its signals have
    // to work on a bare manager.
    FrameTest::TestServiceManager manager(QDateTime::currentDateTime());
    QSignalSpy changed(&manager, &TarnAbstractServiceManager::isConnectedChanged);
    QSignalSpy connected(&manager, &TarnAbstractServiceManager::connected);
    QSignalSpy disconnected(&manager, &TarnAbstractServiceManager::disconnected);
    manager.setIsConnected(true);
    // Repeats the current value, so it must emit nothing. Over true, true, false the change signal
    // counts 1, 1, 2, while connected and disconnected come once each.
    manager.setIsConnected(true);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(connected.size(), 1);
    manager.setIsConnected(false);
    QCOMPARE(changed.size(), 2);
    QCOMPARE(disconnected.size(), 1);
    QCOMPARE(manager.makeStateObject().value(QStringLiteral("is_server_connected")),
             QJsonValue(false));
}

void tst_TarnAbstractServiceManager::reportsServiceRecord()
{
    const QUuid recordId = QUuid::createUuid();
    // The record has to exist before the manager starts. It is tied to this service by
    // service_uuid, and its own id is a different uuid, so mixing up the two in the state object
    // would show.
    FrameTest::putServiceRecord({{QStringLiteral("id"), recordId},
                                 {QStringLiteral("service_uuid"), m_serviceUuid},
                                 {QStringLiteral("name"), QStringLiteral("Frame")},
                                 {QStringLiteral("service_type_id"), 5}});
    m_wsPort = FrameTest::freePort();
    auto manager = startManager({{QStringLiteral("WssTestSvc/port"), m_wsPort}});
    QVERIFY(manager);
    const QJsonObject info =
        manager->makeStateObject().value(QStringLiteral("service_info")).toObject();
    // Cleared before the comparisons because a failing QCOMPARE leaves the slot at once, and the
    // record would then remain for the next one. The info object is already held locally.
    FrameTest::clearServiceRecords();
    QCOMPARE(info.value(QStringLiteral("service_id")).toString(),
             recordId.toString(QUuid::WithoutBraces));
    QCOMPARE(info.value(QStringLiteral("service_name")).toString(), QStringLiteral("Frame"));
    QCOMPARE(info.value(QStringLiteral("service_type")).toInt(), 5);
    QCOMPARE(info.value(QStringLiteral("service_uuid")).toString(),
             m_serviceUuid.toString(QUuid::WithoutBraces));
}

void tst_TarnAbstractServiceManager::stopsTwice()
{
    m_httpPort = FrameTest::freePort();
    auto manager = startManager({{QStringLiteral("HttpTestSvc/port"), m_httpPort}});
    QVERIFY(manager);
    manager->stop();
    QVERIFY(!manager->listener());
    QVERIFY(!manager->mapper());
    // The listener and the mapper are already gone here, so the second stop() has to cope with
    // null members.
    manager->stop();
    QVERIFY(!FrameTest::httpRequest(m_httpPort, "GET", "/api/1.0/state"));
}

TARN_TEST_GUILESS_MAIN(tst_TarnAbstractServiceManager)
#include "tst_tarnabstractservicemanager.moc"
