// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// A service on the base service manager (TarnBaseTestService), copied into a folder of its own,
// against a fake application server on 127.0.0.1.
#include <support/fakeapplicationserver.h>
#include <support/frametesthelpers.h>

#include <support/childprocess.h>
#include <support/testclasses.h>
#include <support/testfiles.h>
#include <support/testpaths.h>

#include <tarncore/tarncachefile.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <signal.h>

// Runs the service binary as a child process in a fresh temporary folder for each test and checks
// how it starts, serves and ends with or without cached data and an application server. A test
// calls prepare() to copy the binary, choose ports and write the config, may add
// writeCacheFiles(), and then calls start(). What the service does is read back through HTTP state
// requests, WebSocket notifications, the requests the fake server recorded, and the process's
// output and logs. The folder, ports and service UUID are members that prepare() and init() fill,
// so the other helpers depend on both having run.
static constexpr int managerServedInMs = 30000; // generous for a loaded machine

using FrameTest::FakeApplicationServer;

// The events the service subscribed to at the server.
static QStringList subscribedAt(const FakeApplicationServer &server)
{
    // One entry per recorded request, so a name subscribed twice appears twice and a request
    // without an event adds an empty string.
    QStringList events;
    const auto requests = server.requests(QStringLiteral("subscribe"));
    for (const QJsonObject &request : requests)
        events.append(request.value(QStringLiteral("params"))
                          .toObject()
                          .value(QStringLiteral("event"))
                          .toString());
    return events;
}

// Qt Test runs init() before and cleanup() after each test slot on the same object, so members
// keep their values from one test to the next unless something resets them.
class tst_System_TarnBaseServiceManager : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();
    void startsFromCacheFilesWhileTheServerIsDown();
    void endsWithoutCacheAndServer();
    void pauseAndResumeKeepTheApplicationServersNews();

private:
    // False when the binary can't be copied or the config can't be written. Without the server URL
    // the config has no application server address at all.
    bool prepare(bool withServerUrl);
    void writeCacheFiles();
    void start();
    // The count of the services cache as "state" reports it over HTTP; -1 without an answer.
    int servicesCount();
    bool serverConnected();
    bool outputContains(const QString &text) const;

    // Held by pointer so that init() can swap in a new folder; destroying the old QTemporaryDir
    // removes its files.
    std::unique_ptr<QTemporaryDir> m_dir;
    // One object serves all tests, so it must be back in NotRunning before the next start().
    QProcess m_process;
    QByteArray m_output;
    quint16 m_httpPort = 0;
    quint16 m_wsPort = 0;
    quint16 m_serverPort = 0;
    QUuid m_serviceUuid;
};

// Each call makes a new random id, so rows from separate calls count as separate entries in the
// services cache.
static QJsonObject serviceRow(const QString &name)
{
    return {{QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
            {QStringLiteral("name"), name},
            {QStringLiteral("service_uuid"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
            {QStringLiteral("date_time_mod"),
             QDateTime::currentDateTime().toString(Qt::ISODateWithMs)}};
}

void tst_System_TarnBaseServiceManager::init()
{
    // Replacing the folder also discards the previous test's caches, settings and logs, which
    // would otherwise change how the next service starts.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_output.clear();
}

void tst_System_TarnBaseServiceManager::cleanup()
{
    if (QTest::currentTestFailed())
        qWarning().noquote() << "service output:" << QString::fromUtf8(m_output);
    // A failed check returns from the test early and leaves the service running. Waiting after the
    // kill lets the process end before its folder is replaced and m_process is started again.
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished();
    }
}

bool tst_System_TarnBaseServiceManager::prepare(bool withServerUrl)
{
    const QString binary = m_dir->filePath(QStringLiteral("TarnBaseTestService"));
    // QFile::copy refuses an existing target, so prepare() works once per folder.
    if (!QFile::copy(TestSupport::buildPath(BASE_SERVICE_BINARY), binary))
        return false;
    m_httpPort = FrameTest::freePort();
    m_wsPort = FrameTest::freePort();
    // Chosen even if no server listens yet, because the config must name the port before the
    // service starts.
    m_serverPort = FrameTest::freePort();
    m_serviceUuid = QUuid::createUuid();
    QMap<QString, QVariant> values{
        {QStringLiteral("service/service_uuid"), m_serviceUuid.toString()},
        {QStringLiteral("service/api_key"), QUuid::createUuid().toString()},
        {QStringLiteral("HttpTarnBaseTestService/host"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("HttpTarnBaseTestService/port"), m_httpPort},
        {QStringLiteral("WssTarnBaseTestService/host"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("WssTarnBaseTestService/port"), m_wsPort}};
    // Leaving the key out is what gives endsWithoutCacheAndServer() a service with no server to
    // reach.
    if (withServerUrl)
        values.insert(QStringLiteral("connection/application_service_wss"),
                      QStringLiteral("ws://127.0.0.1:%1").arg(m_serverPort));
    return FrameTest::writeConfig(m_dir->path(), values);
}

// What an earlier run left: the services cache with one row and the service's settings.
void tst_System_TarnBaseServiceManager::writeCacheFiles()
{
    QVERIFY(QDir().mkpath(m_dir->filePath(QStringLiteral("storage/entity_cache"))));
    QVERIFY(TarnCacheFile::write(
        m_dir->filePath(QStringLiteral("storage/entity_cache/skud_services.cache")),
        QStringLiteral("skud_services"),
        {serviceRow(QStringLiteral("Кэшированная служба")).toVariantHash()}));
    QVERIFY(QDir().mkpath(m_dir->filePath(QStringLiteral("cache"))));
    // The file name carries the service UUID without braces, although the config stores it with
    // them. prepare() must therefore have set m_serviceUuid first.
    QFile settings(m_dir->filePath(QStringLiteral("cache/service_settings_%1.json")
                                       .arg(m_serviceUuid.toString(QUuid::WithoutBraces))));
    QVERIFY(settings.open(QIODevice::WriteOnly));
    // The data is flushed when the QFile goes out of scope at the end of this method, so it is on
    // disk before start() launches the service.
    QVERIFY(settings.write(R"({"from_cache":true})") > 0);
}

void tst_System_TarnBaseServiceManager::start()
{
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.setWorkingDirectory(m_dir->path());
    // Drops the handler an earlier test connected; m_process outlives each test, and the
    // connections would otherwise pile up.
    m_process.disconnect(this);
    connect(&m_process, &QProcess::readyRead, this, [this] { m_output += m_process.readAll(); });
    m_process.start(m_dir->filePath(QStringLiteral("TarnBaseTestService")), {});
    QVERIFY(m_process.waitForStarted());
}

int tst_System_TarnBaseServiceManager::servicesCount()
{
    const auto reply =
        FrameTest::httpRequest(m_httpPort, "GET", "/api/1.0/state/cache/skud_services");
    // Returning -1 keeps "not serving yet" apart from an empty cache, which reports 0, so callers
    // can poll while the service starts.
    if (!reply || reply->status != 200)
        return -1;
    return reply->json().value(QStringLiteral("count")).toInt(-1);
}

bool tst_System_TarnBaseServiceManager::serverConnected()
{
    const auto reply = FrameTest::httpRequest(m_httpPort, "GET", "/api/1.0/state");
    // No reply and a missing field both give false, the same as a reported disconnection.
    return reply && reply->json().value(QStringLiteral("is_server_connected")).toBool();
}

// The process's output and its log files.
bool tst_System_TarnBaseServiceManager::outputContains(const QString &text) const
{
    if (QString::fromUtf8(m_output).contains(text))
        return true;
    const QDir logs(m_dir->filePath(QStringLiteral("logs")));
    // A missing logs folder gives an empty list, so the search then simply ends with false.
    const QStringList files = logs.entryList({QStringLiteral("*.log")}, QDir::Files);
    for (const QString &name : files) {
        QFile file(logs.filePath(name));
        if (file.open(QIODevice::ReadOnly) && QString::fromUtf8(file.readAll()).contains(text))
            return true;
    }
    return false;
}

// Cache files and settings of an earlier run: the service serves at once, and the server's
// first acceptance later refreshes the settings.
void tst_System_TarnBaseServiceManager::startsFromCacheFilesWhileTheServerIsDown()
{
    QVERIFY(prepare(true));
    writeCacheFiles();
    start();
    // Nothing listens on the server port yet, so the one row can only come from the file that
    // writeCacheFiles() wrote.
    QTRY_COMPARE_WITH_TIMEOUT(servicesCount(), 1, managerServedInMs);
    QVERIFY(!outputContains(QStringLiteral("Не удалось дождаться ответа от сервера приложений")));
    QVERIFY(!serverConnected());
    // A reload asks no database: the cache and its file stay as they were.
    const QString cacheFile =
        m_dir->filePath(QStringLiteral("storage/entity_cache/skud_services.cache"));
    // Taken before the reload so that the file can be compared byte for byte afterwards.
    const QByteArray cached = TestSupport::readFile(cacheFile);
    const auto reload = FrameTest::httpRequest(
        m_httpPort, "GET", "/api/1.0/state/cache/skud_services?reload_all=true");
    QVERIFY(reload);
    QVERIFY(reload->json().contains(QStringLiteral("refresh_started")));
    QTest::qWait(500); // time for a wrong reload to change them (its end shows nowhere)
    QCOMPARE(servicesCount(), 1);
    QCOMPARE(TestSupport::readFile(cacheFile), cached);

    // The server appears only now, on the port configured from the start, so the running service
    // has to connect without being restarted.
    FakeApplicationServer server;
    QVERIFY(server.listen(m_serverPort));
    QTRY_VERIFY_WITH_TIMEOUT(!server.requests(QStringLiteral("get_service_settings")).isEmpty(),
                             managerServedInMs);
    QCOMPARE(server.requests(QStringLiteral("register_session")).size(), 1);
    const QJsonObject asked = server.requests(QStringLiteral("get_service_settings")).first();
    QCOMPARE(asked.value(QStringLiteral("params")).toObject().value(QStringLiteral("service_uuid")),
             QJsonValue(m_serviceUuid.toString(QUuid::WithoutBraces)));
    // Polled separately, since the service may report the connection only some time after it has
    // asked for its settings.
    QTRY_VERIFY_WITH_TIMEOUT(serverConnected(), managerServedInMs);
    // The caches' names are subscribed at the server.
    const QStringList events = subscribedAt(server);
    QVERIFY2(events.contains(QStringLiteral("skud_services_changed")),
             qPrintable(events.join(u',')));
    // On Unix this sends SIGTERM; the exit code of 0 below shows that the service handles it and
    // ends in an orderly way.
    m_process.terminate();
    QVERIFY(m_process.waitForFinished(managerServedInMs));
    QCOMPARE(m_process.exitCode(), 0);
}

// Nothing cached and no application server: the service waits its 5 s and ends with code 0.
void tst_System_TarnBaseServiceManager::endsWithoutCacheAndServer()
{
    QVERIFY(prepare(false));
    QElapsedTimer timer;
    // Started before the launch, so the measured time includes process startup. The lower bound of
    // 4500 ms leaves 500 ms of tolerance below the 5000 ms wait.
    timer.start();
    start();
    QVERIFY(m_process.waitForFinished(60000));
    // Collects whatever is still unread after the exit, so that the message checks see the last
    // lines.
    m_output += m_process.readAll();
    QVERIFY2(timer.elapsed() >= 4500, qPrintable(QString::number(timer.elapsed())));
    // Checked before the exit code, which means nothing after a crash.
    QCOMPARE(m_process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_process.exitCode(), 0);
    QVERIFY2(outputContains(
                 QStringLiteral("Не удалось дождаться ответа от сервера приложений за 5000 мс!")),
             m_output.constData());
    QVERIFY(outputContains(
        QStringLiteral("Не установлено соединение с webSocket сервером приложений")));
    QVERIFY(outputContains(QStringLiteral("Нет соединения с сервером приложений, при этом не были "
                                          "ранее загружены данные настроек и коллекций. Работа "
                                          "службы прекращена!")));
}

// A local subscription reaches the server with no filter and no object; its notifications fill
// the cache and reach the local subscriber, also after a pause and a resume; and the
// connection's changes still reach the manager.
void tst_System_TarnBaseServiceManager::pauseAndResumeKeepTheApplicationServersNews()
{
    QVERIFY(prepare(true));
    FakeApplicationServer server;
    QVERIFY(server.listen(m_serverPort));
    start();
    QTRY_VERIFY_WITH_TIMEOUT(serverConnected(), managerServedInMs);
    // No cache files were written here, so the count starts at 0 and later rows must come from
    // notifications.
    QCOMPARE(servicesCount(), 0);
    const QString event = QStringLiteral("skud_services_changed");

    // Round 1 checks the notifications before the pause, round 2 repeats them after the resume
    // with a new local client.
    for (int round = 1; round <= 2; ++round) {
        FrameTest::WsClient client;
        QVERIFY(client.open(m_wsPort));
        // The name is pasted into the JSON unescaped, so it must not contain quotes or
        // backslashes.
        const auto subscribe = [&client](const QString &name) {
            return client.call(
                R"({"jsonrpc":"2.0","method":"subscribe","id":1,"params":{"event":")" +
                name.toUtf8() + R"("}})");
        };
        if (round == 1) {
            // A name no cache watches goes to the server as the local client asked for it.
            const QString operatorEvent = QStringLiteral("check_point_journal_event");
            QVERIFY(subscribe(operatorEvent));
            QTRY_VERIFY_WITH_TIMEOUT(subscribedAt(server).contains(operatorEvent),
                                     managerServedInMs);
            // Takes the newest subscribe request; the event comparison below confirms that it is
            // the one the local client caused.
            const QJsonObject params = server.requests(QStringLiteral("subscribe"))
                                           .constLast()
                                           .value(QStringLiteral("params"))
                                           .toObject();
            QCOMPARE(params.value(QStringLiteral("event")).toString(), operatorEvent);
            // An absent filter also reads as an empty string, and an absent object_id as a null
            // UUID, so both checks accept a missing field.
            QVERIFY(params.value(QStringLiteral("filter")).toString().isEmpty());
            QVERIFY(
                QUuid::fromString(params.value(QStringLiteral("object_id")).toString()).isNull());
        }
        // Must come before notify(), or the local client would not yet be subscribed when the row
        // is sent.
        QVERIFY(subscribe(event));
        const QJsonObject row = serviceRow(QStringLiteral("Служба %1").arg(round));
        server.notify(event, row);
        const auto notify = client.next(managerServedInMs);
        QVERIFY(notify);
        const QJsonObject params = notify->value(QStringLiteral("params")).toObject();
        QCOMPARE(params.value(QStringLiteral("payload")).toString(), event);
        // The random id ties the notification to this round's row.
        QCOMPARE(params.value(QStringLiteral("data")).toObject().value(QStringLiteral("id")),
                 row.value(QStringLiteral("id")));
        // Expects 1 and then 2: the second value shows that the first row survived the pause and
        // the new one was added to it.
        QTRY_COMPARE_WITH_TIMEOUT(servicesCount(), round, managerServedInMs);
        // Leaves before another pause, so the connection is still up for the drop that follows the
        // loop.
        if (round == 2)
            break;

        // Counted before the pause, so that any growth afterwards comes from the new connection
        // and not from the first one.
        const int sessions = int(server.requests(QStringLiteral("register_session")).size());
        const int asked = int(server.requests(QStringLiteral("get_service_settings")).size());
        ::kill(pid_t(m_process.processId()), SIGUSR1);
        // Waits for the pause to take effect before the resume signal is sent; otherwise the later
        // checks could pass on the old connection.
        QTRY_VERIFY_WITH_TIMEOUT(!serverConnected(), managerServedInMs);
        ::kill(pid_t(m_process.processId()), SIGUSR2);
        QTRY_VERIFY_WITH_TIMEOUT(server.requests(QStringLiteral("register_session")).size() >
                                     sessions,
                                 managerServedInMs);
        // A resumed service must ask for its settings again, not only register a new session.
        QTRY_VERIFY_WITH_TIMEOUT(server.requests(QStringLiteral("get_service_settings")).size() >
                                     asked,
                                 managerServedInMs);
        QTRY_VERIFY_WITH_TIMEOUT(serverConnected(), managerServedInMs);
    }
    // A connection lost after the resume is seen by the manager.
    server.dropClients();
    // The service was connected just before the drop, so the change to false shows that the
    // manager still follows the connection.
    QTRY_VERIFY_WITH_TIMEOUT(!serverConnected(), managerServedInMs);
}

// The moc include that follows is needed because the Q_OBJECT class is defined in this .cpp file
// and not in a header.
TARN_TEST_GUILESS_MAIN(tst_System_TarnBaseServiceManager)
#include "tst_system_tarnbaseservicemanager.moc"
