// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include <tarnbaseservice/tarnbasedaemonsettings.h>
#include <tarnbaseservice/tarnbasewebsocketserver.h>

#include <support/frametesthelpers.h>

#include <krcore/configinfo.h>
#include <qtwebapp/httplistener.h>
#include <support/logcapture.h>
#include <support/testclasses.h>
#include <support/testfiles.h>
#include <tarnapihandler/jsonrpcmessage.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>
#include <vector>

// Hostile and slow clients against the frame's two servers, started from config.ini as a
// service starts them. After each, other clients must still be served in time: a stall of
// the kind these clients used to cause lasted about 30 s.
class tst_Frame_HostileClients : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void hostileClientLeavesOthersServed_data();
    void hostileClientLeavesOthersServed();
    void rejectedRequestLogIsCappedAndRedacted_data();
    void rejectedRequestLogIsCappedAndRedacted();
    void stalledGrantIsReturned();
    void networkThreadsShareTheIncomingBudget();
    void anonymousFloodLeavesTheRegisteredShare_data();
    void anonymousFloodLeavesTheRegisteredShare();
    void largeMessagesKeepEachClientsOrder();
    void clientGoneWhileItsMessageIsHandedOver();
    void serverGoesWithMessagesInFlight();

private:
    void checkOthersServed();

    QTemporaryDir m_dir;
    std::unique_ptr<FrameTest::TestServiceManager> m_manager;
    quint16 m_httpPort = 0;
    quint16 m_wsPort = 0;
};

namespace {

constexpr qint64 configuredMaxMessageSize = 4 * 1024 * 1024;
constexpr int servedInMs = 10000; // generous for a loaded machine, far below a 30 s stall
constexpr qsizetype bigIconBytes = 8 * 1024 * 1024;

enum class Hostile {
    OversizedFrame,
    OversizedFragmentedMessage,
    SlowIconReader,
    SubscriberReadingNothing
};

// A WebSocket client on a bare TCP socket that subscribes to an event and then reads nothing.
std::unique_ptr<QTcpSocket> startSilentSubscriber(quint16 port, const QByteArray &event)
{
    auto socket = FrameTest::openRawWebSocket(port, 1024);
    const QByteArray payload =
        R"({"jsonrpc":"2.0","method":"subscribe","id":1,"params":{"event":")" + event + R"("}})";
    socket->write(FrameTest::textFrameHeader(quint64(payload.size())) + payload);
    return socket;
}

// A JSON-RPC request of about fillerBytes, its filler in "params"; method null: no JSON at all.
QString largeRequest(const char *method, int id, qsizetype fillerBytes)
{
    const QString filler(fillerBytes, QLatin1Char('x'));
    if (!method)
        return QStringLiteral(R"({"jsonrpc":"2.0","id":%1,"params":{"x":%2}})").arg(id).arg(filler);
    return QStringLiteral(R"({"jsonrpc":"2.0","id":%1,"method":"%2","params":{"x":"%3"}})")
        .arg(id)
        .arg(QLatin1String(method), filler);
}

// Sockets whose close frame, read by peeking, has code 1013.
qsizetype triedLater(const std::vector<std::unique_ptr<QTcpSocket>> &sockets)
{
    return std::count_if(sockets.cbegin(), sockets.cend(), [](const auto &socket) {
        const QByteArray head = socket->peek(4);
        return head.size() == 4 && uchar(head.at(0)) == 0x88 &&
               ((uchar(head.at(2)) << 8) | uchar(head.at(3))) == 1013;
    });
}

// The count a refusal line of the incoming budget stands for; 0 for other lines.
int refusalsLogged(const TestSupport::LogRecord &record)
{
    static const QRegularExpression summary(
        QStringLiteral("^web socket clients at \\S+: (\\d+) more messages refused in "));
    if (record.text.contains(QStringLiteral("message refused, ")))
        return 1;
    const QRegularExpressionMatch match = summary.match(record.text);
    return match.hasMatch() ? match.captured(1).toInt() : 0;
}

} // namespace

void tst_Frame_HostileClients::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("TestSvc"));
    QVERIFY(m_dir.isValid());
    QVERIFY(TestSupport::writeFiles(
        m_dir.path(), {{QStringLiteral("images/big.png"), QByteArray(bigIconBytes, 'B')},
                       {QStringLiteral("images/small.png"), "SMALL"}}));
    kr::config::Info::pathInitialize(m_dir.path());
    m_httpPort = FrameTest::freePort();
    m_wsPort = FrameTest::freePort();
    QVERIFY(FrameTest::writeConfig(
        m_dir.path(), {{QStringLiteral("service/service_uuid"), QUuid::createUuid().toString()},
                       {QStringLiteral("service/api_key"), QUuid::createUuid().toString()},
                       {QStringLiteral("HttpTestSvc/host"), QStringLiteral("127.0.0.1")},
                       {QStringLiteral("HttpTestSvc/port"), m_httpPort},
                       {QStringLiteral("WssTestSvc/host"), QStringLiteral("localhost")},
                       {QStringLiteral("WssTestSvc/port"), m_wsPort},
                       {QStringLiteral("WssTestSvc/max_message_size"), configuredMaxMessageSize}}));
    auto settings = std::make_shared<TarnBaseDaemonSettings>();
    QVERIFY(settings->fillFromConfigIni(m_dir.path()));
    m_manager = std::make_unique<FrameTest::TestServiceManager>(QDateTime::currentDateTime());
    m_manager->setBaseDaemonSettings(settings);
    m_manager->start();
    QVERIFY(m_manager->listener() && m_manager->listener()->isListening());
    QVERIFY(m_manager->webSocketServer() && m_manager->webSocketServer()->isListening());
    // "localhost" is resolved, not taken for "any address".
    QCOMPARE(m_manager->webSocketServer()->serverAddress(), QHostAddress(QHostAddress::LocalHost));
}

void tst_Frame_HostileClients::cleanupTestCase()
{
    m_manager.reset();
    kr::config::Info::pathInitialize(QCoreApplication::applicationDirPath());
}

void tst_Frame_HostileClients::checkOthersServed()
{
    QElapsedTimer timer;
    timer.start();
    const auto icon = FrameTest::httpRequest(m_httpPort, "GET", "/icon/small.png");
    QVERIFY(icon);
    QCOMPARE(icon->body, QByteArray("SMALL"));
    const auto state = FrameTest::httpRequest(m_httpPort, "GET", "/api/1.0/state");
    QVERIFY(state);
    QCOMPARE(state->status, 200);
    FrameTest::WsClient client;
    QVERIFY(client.open(m_wsPort));
    const auto answer = client.call(R"({"jsonrpc":"2.0","method":"state","id":9})", servedInMs);
    QVERIFY(answer);
    QCOMPARE(answer->value(QStringLiteral("id")), QJsonValue(9));
    QVERIFY2(timer.elapsed() < servedInMs, qPrintable(QString::number(timer.elapsed())));
}

void tst_Frame_HostileClients::hostileClientLeavesOthersServed_data()
{
    QTest::addColumn<Hostile>("hostile");
    QTest::addRow("oversized websocket frame") << Hostile::OversizedFrame;
    QTest::addRow("oversized fragmented websocket message") << Hostile::OversizedFragmentedMessage;
    QTest::addRow("slow icon reader") << Hostile::SlowIconReader;
    QTest::addRow("subscriber reading nothing") << Hostile::SubscriberReadingNothing;
}

void tst_Frame_HostileClients::hostileClientLeavesOthersServed()
{
    QFETCH(Hostile, hostile);
    FrameTest::WsClient wsClient;
    std::unique_ptr<QTcpSocket> slowReader;
    switch (hostile) {
    case Hostile::OversizedFrame:
    case Hostile::OversizedFragmentedMessage: {
        QVERIFY(wsClient.open(m_wsPort));
        QWebSocket &socket = wsClient.socket();
        const qint64 size = configuredMaxMessageSize + 1024 * 1024;
        if (hostile == Hostile::OversizedFrame)
            socket.setOutgoingFrameSize(quint64(size));
        else
            socket.setOutgoingFrameSize(256 * 1024);
        const QString filler(size, QLatin1Char('x'));
        socket.sendTextMessage(R"({"jsonrpc":"2.0","method":"state","id":1,"params":{"x":")" +
                               filler + R"("}})");
        // RFC 6455: 1009, the message is too big to process.
        QTRY_COMPARE_WITH_TIMEOUT(socket.state(), QAbstractSocket::UnconnectedState, servedInMs);
        QCOMPARE(socket.closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
        QVERIFY(!wsClient.hasPending());
        break;
    }
    case Hostile::SlowIconReader:
        slowReader = FrameTest::startSlowReader(m_httpPort, "/icon/big.png");
        // Once the answer has begun, its writer is blocked on the full connection.
        QTRY_VERIFY_WITH_TIMEOUT(slowReader->bytesAvailable() > 0, servedInMs);
        QTest::qWait(200); // a writer not yet blocked only makes the checks below easier
        break;
    case Hostile::SubscriberReadingNothing: {
        TarnBaseWebSocketServer *server = m_manager->webSocketServer().get();
        QSignalSpy subscribed(server, &TarnBaseWebSocketServer::newSubscribeRequest);
        slowReader = startSilentSubscriber(m_wsPort, "flood");
        QTRY_VERIFY_WITH_TIMEOUT(!subscribed.isEmpty(), servedInMs);
        // Notifications pile up unsent until the server gives the client up, long before
        // they reach the 160 MB sent here.
        TestSupport::LogCapture log;
        const QHash<QString, QVariant> row{{QStringLiteral("x"), QString(4 * 1024 * 1024, 'n')}};
        for (int i = 0; i < 40 && !log.contains(QStringLiteral("reads nothing")); ++i) {
            server->processDatabaseNotification(QStringLiteral("flood"), row);
            QCoreApplication::processEvents();
        }
        QVERIFY(log.contains(QStringLiteral("reads nothing"), QtWarningMsg));
        break;
    }
    }
    checkOthersServed();
}

void tst_Frame_HostileClients::rejectedRequestLogIsCappedAndRedacted_data()
{
    QTest::addColumn<QByteArray>("head"); // the text before the filler
    QTest::addColumn<QByteArray>("tail");
    QTest::addColumn<qsizetype>("fillerBytes");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("logged");

    // Keys sort before the filler in the logged JSON, so the quote reaches their values.
    const QByteArray secrets =
        R"("Api-Key":"S3CR3T-1","apiKey":"S3CR3T-2","auth":"S3CR3T-3",)"
        R"("password":"S3CR3T-4","token":"S3CR3T-5","x_api_key":"S3CR3T-6",)";
    // The largest message the default limits let through: a larger one is refused before
    // anything reads it.
    QTest::addRow("unknown method of the largest message taken")
        << QByteArray(R"({"jsonrpc":"2.0","id":1,"method":"nosuch","params":{)" + secrets +
                      R"("zzz":")")
        << QByteArray(R"("}})")
        << qsizetype(TarnBaseDaemonSettings::defaultWebSocketMaxMessageSize - 1024) << -32600
        << QStringLiteral("Неизвестный метод: nosuch");
    QTest::addRow("unknown method with a 1 MB name")
        << QByteArray(R"({"jsonrpc":"2.0","id":1,"params":{)" + secrets + R"("z":0},"method":")")
        << QByteArray(R"("})") << qsizetype(1000 * 1000) << -32600
        << QStringLiteral("Неизвестный метод: xxx");
    QTest::addRow("invalid request")
        << QByteArray(R"({"jsonrpc":"1.0","id":1,)" + secrets + R"("zzz":")") << QByteArray(R"("})")
        << qsizetype(1000 * 1000) << -32600 << QString();
    QTest::addRow("single-quoted text")
        << QByteArray(R"({'method': 'x', 'Api-Key': 'S3CR3T-1', 'auth': 'S3CR3T-2', 'zzz': ')")
        << QByteArray("'}") << qsizetype(1000 * 1000) << -32700 << QString();
    QTest::addRow("broken JSON, secret cut by the cap")
        << QByteArray(R"({"method":"x","zzz":")" + QByteArray(4000, 'y') +
                      R"(","Api-Key":"S3CR3T-)")
        << QByteArray(R"(")") << qsizetype(1000 * 1000) << -32700 << QString();
}

void tst_Frame_HostileClients::rejectedRequestLogIsCappedAndRedacted()
{
    QFETCH(QByteArray, head);
    QFETCH(QByteArray, tail);
    QFETCH(qsizetype, fillerBytes);
    QFETCH(int, code);
    QFETCH(QString, logged);

    // Its own server with the default limits: the request is far above the configured
    // message size.
    TarnBaseWebSocketServer server(QStringLiteral("log"), QWebSocketServer::NonSecureMode,
                                   m_manager.get());
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    FrameTest::WsClient client;
    QVERIFY(client.open(server.serverPort()));
    TestSupport::LogCapture log;
    {
        QString message = QString::fromUtf8(head);
        message.append(QString(fillerBytes, QLatin1Char('x')));
        message.append(QString::fromUtf8(tail));
        client.socket().sendTextMessage(message);
    }
    // Parsing 32 MB under the sanitizers on a busy machine takes its time; only the answer
    // counts here, not how soon it comes.
    const auto answer = client.next(600000);
    QVERIFY(answer);
    QCOMPARE(answer->value(QStringLiteral("error")).toObject().value(QStringLiteral("code")),
             QJsonValue(code));

    // An unknown method is a client's mistake that a flood repeats: a warning with a short
    // quote. The other refusals are critical lines with a longer one.
    const bool unknownMethod = !logged.isEmpty();
    bool sawRequest = false;
    const QList<TestSupport::LogRecord> records = log.records();
    for (const TestSupport::LogRecord &record : records) {
        // A few KB of the request (a line may quote the method and the request) and a short
        // note of the size, never the whole of it.
        QVERIFY2(record.text.toUtf8().size() < 3 * JsonRpcMessage::maxLogQuoteBytes,
                 qPrintable(record.text.left(200)));
        QVERIFY2(!record.text.contains(QStringLiteral("S3CR3T")), qPrintable(record.text));
        if ((record.type == QtCriticalMsg || record.type == QtWarningMsg) &&
            record.text.contains(QStringLiteral("request json"))) {
            QCOMPARE(record.type, unknownMethod ? QtWarningMsg : QtCriticalMsg);
            if (unknownMethod) {
                QVERIFY2(record.text.toUtf8().size() < 3 * JsonRpcMessage::shortLogQuoteBytes,
                         qPrintable(record.text));
            }
            sawRequest = true;
            QVERIFY2(record.text.contains(QStringLiteral(" bytes in all)")),
                     qPrintable(record.text.right(200)));
            if (!logged.isEmpty())
                QVERIFY2(record.text.contains(logged), qPrintable(record.text.left(200)));
        }
    }
    QVERIFY(sawRequest);
    checkOthersServed();
}

void tst_Frame_HostileClients::stalledGrantIsReturned()
{
    // A budget for about one large message at a time.
    TarnBaseWebSocketServer server(QStringLiteral("stall"), QWebSocketServer::NonSecureMode,
                                   m_manager.get());
    server.setMaxIncomingMessageSize(1024 * 1024);
    server.setIncomingBudget(1024 * 1024);
    server.setIncomingStallMs(300);
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));

    // One byte short of a 300 KB frame: its buffer holds a grant of 448 KB.
    auto stalled = FrameTest::openRawWebSocket(server.serverPort());
    const quint64 payloadBytes = 300 * 1024;
    stalled->write(FrameTest::textFrameHeader(payloadBytes) +
                   QByteArray(qsizetype(payloadBytes) - 1, ' '));
    const FrameTest::CloseFrame closed = FrameTest::readCloseFrame(stalled.get(), servedInMs);
    QCOMPARE(closed.code, 1013);
    QCOMPARE(closed.reason, QByteArray("incoming message stalled"));

    // Its grant is back: a message that needs nearly the whole budget is served.
    FrameTest::WsClient client;
    QVERIFY(client.open(server.serverPort()));
    client.socket().setOutgoingFrameSize(1024 * 1024); // one frame: no parts held as text
    client.send(largeRequest("nosuch", 7, 700 * 1024).toUtf8());
    const auto answer = client.next(servedInMs);
    QVERIFY(answer);
    QCOMPARE(answer->value(QStringLiteral("id")), QJsonValue(7));
    QCOMPARE(client.socket().state(), QAbstractSocket::ConnectedState);
}

// The clients are spread over several network threads; together they hold no more of the
// incoming budget than one thread's clients could.
void tst_Frame_HostileClients::networkThreadsShareTheIncomingBudget()
{
    TarnBaseWebSocketServer server(QStringLiteral("shared"), QWebSocketServer::NonSecureMode,
                                   m_manager.get());
    server.setMaxIncomingMessageSize(1024 * 1024);
    server.setIncomingBudget(1024 * 1024);
    server.setIncomingStallMs(600000); // none goes for stalling here
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));

    // Each one byte short of a 300 KB frame, which holds a grant of 448 KB: two fit the budget.
    constexpr int clients = 8;
    const quint64 payloadBytes = 300 * 1024;
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    for (int i = 0; i < clients; ++i) {
        sockets.push_back(FrameTest::openRawWebSocket(server.serverPort()));
        QVERIFY(sockets.back());
        sockets.back()->write(FrameTest::textFrameHeader(payloadBytes) +
                              QByteArray(qsizetype(payloadBytes) - 1, ' '));
    }
    QTRY_VERIFY_WITH_TIMEOUT(triedLater(sockets) >= clients - 2, servedInMs);
    for (const auto &socket : sockets) {
        if (socket->bytesAvailable() > 0)
            QCOMPARE(FrameTest::readCloseFrame(socket.get(), servedInMs).reason,
                     QByteArray("incoming budget exhausted"));
    }
}

void tst_Frame_HostileClients::anonymousFloodLeavesTheRegisteredShare_data()
{
    QTest::addColumn<bool>("registered");
    QTest::addRow("registered session") << true;
    QTest::addRow("anonymous client") << false;
}

// Anonymous clients each send a large message and stop one byte short of its end, holding
// their grants: the most of the budget a flood can hold. A registered session's message of the
// largest size is served all the same; an anonymous one is refused. The refusals come as a
// line per second at most, which counts them all.
void tst_Frame_HostileClients::anonymousFloodLeavesTheRegisteredShare()
{
    QFETCH(bool, registered);
    constexpr qint64 maxMessage = 1024 * 1024;
    TarnBaseWebSocketServer server(QStringLiteral("share"), QWebSocketServer::NonSecureMode,
                                   m_manager.get());
    server.setMaxIncomingMessageSize(maxMessage);
    server.setIncomingBudget(4 * maxMessage);
    server.setIncomingStallMs(600000); // none goes for stalling here
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    const QUuid serviceUuid = QUuid::createUuid();
    const QUuid apiKey = QUuid::createUuid();
    FrameTest::putServiceRecord({{QStringLiteral("id"), QUuid::createUuid()},
                                 {QStringLiteral("service_uuid"), serviceUuid},
                                 {QStringLiteral("api_key"), apiKey},
                                 {QStringLiteral("name"), QStringLiteral("peer")}});
    FrameTest::WsClient client;
    QVERIFY(client.open(server.serverPort()));
    if (registered) {
        const auto registration = client.call(
            R"({"jsonrpc":"2.0","method":"register_session","id":1,"params":{"service_uuid":")" +
            serviceUuid.toString(QUuid::WithoutBraces).toLatin1() + R"(","api_key":")" +
            apiKey.toString(QUuid::WithoutBraces).toLatin1() + "\"}}");
        QVERIFY(registration);
        QVERIFY2(!registration->contains(QStringLiteral("error")),
                 QJsonDocument(*registration).toJson().constData());
    }

    TestSupport::LogCapture log;
    QElapsedTimer flood;
    flood.start();
    // Each holds a grant of 960 KiB: four would take the budget, three take the share of the
    // anonymous clients.
    constexpr int clients = 30;
    const quint64 payloadBytes = 1000 * 1024;
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    for (int i = 0; i < clients; ++i) {
        sockets.push_back(FrameTest::openRawWebSocket(server.serverPort()));
        QVERIFY(sockets.back());
        sockets.back()->write(FrameTest::textFrameHeader(payloadBytes) +
                              QByteArray(qsizetype(payloadBytes) - 1, ' '));
    }
    // With this many refused, the holders have taken all but the grant of one frame step.
    QTRY_VERIFY_WITH_TIMEOUT(triedLater(sockets) >= clients - 4, servedInMs);

    client.socket().setOutgoingFrameSize(quint64(maxMessage)); // one frame: no parts as text
    const QString request = largeRequest("nosuch", 7, maxMessage - 100);
    QVERIFY(request.size() <= maxMessage);
    client.send(request.toUtf8());
    if (registered) {
        const auto answer = client.next(servedInMs);
        QVERIFY(answer);
        QCOMPARE(answer->value(QStringLiteral("id")), QJsonValue(7));
        QCOMPARE(client.socket().state(), QAbstractSocket::ConnectedState);
    } else {
        // Closed while it still sends: Qt's client does not always read the close frame. The
        // refusal is in the log, counted below.
        QTRY_COMPARE_WITH_TIMEOUT(client.socket().state(), QAbstractSocket::UnconnectedState,
                                  servedInMs);
        QVERIFY(!client.hasPending());
    }

    // Every refusal is counted, the later ones in a line written a second after the first.
    const auto refused = [&] { return triedLater(sockets) + (registered ? 0 : 1); };
    const auto logged = [&log] {
        qsizetype count = 0;
        const QList<TestSupport::LogRecord> records = log.records();
        for (const TestSupport::LogRecord &record : records)
            count += refusalsLogged(record);
        return count;
    };
    QTRY_VERIFY_WITH_TIMEOUT(logged() == refused(), servedInMs);
    const qint64 seconds = flood.elapsed() / 1000;
    qsizetype lines = 0;
    const QList<TestSupport::LogRecord> records = log.records();
    for (const TestSupport::LogRecord &record : records)
        lines += refusalsLogged(record) > 0;
    QVERIFY2(
        lines <= 2 + seconds,
        qPrintable(
            QStringLiteral("%1 lines in %2 s, %3 refused").arg(lines).arg(seconds).arg(refused())));
    FrameTest::clearServiceRecords();
}

void tst_Frame_HostileClients::largeMessagesKeepEachClientsOrder()
{
    // Answers given at once, large and small messages mixed: they come in the order sent.
    FrameTest::WsClient client;
    QVERIFY(client.open(m_wsPort));
    const qsizetype large = 1024 * 1024;
    client.send(largeRequest(nullptr, 1, large).toUtf8());
    client.send(R"({"jsonrpc":"2.0","method":"nosuch","id":2})");
    client.send(largeRequest("nosuch", 3, large).toUtf8());
    client.send(R"({"jsonrpc":"1.0","method":"state","id":4})");
    client.send(largeRequest("subscribe", 5, large).toUtf8());
    client.send(R"({"jsonrpc":"2.0","method":"nosuch","id":6})");
    const QList<QJsonValue> ids{QJsonValue(QJsonValue::Null), 2, 3, 4, 5, 6};
    for (const QJsonValue &id : ids) {
        const auto answer = client.next(servedInMs);
        QVERIFY(answer);
        QCOMPARE(answer->value(QStringLiteral("id")), id);
    }
    checkOthersServed();
}

void tst_Frame_HostileClients::clientGoneWhileItsMessageIsHandedOver()
{
    // Clients that go right after a large message, while it is on its way from the sockets'
    // thread to the server's: dropped there, and the next client is served.
    TarnBaseWebSocketServer server(QStringLiteral("gone"), QWebSocketServer::NonSecureMode,
                                   m_manager.get());
    server.setMaxIncomingMessageSize(1024 * 1024);
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    for (int id = 1; id <= 3; ++id) {
        FrameTest::WsClient gone;
        QVERIFY(gone.open(server.serverPort()));
        gone.send(largeRequest("nosuch", id, 700 * 1024).toUtf8());
        gone.socket().flush();
        gone.socket().abort();
    }
    FrameTest::WsClient client;
    QVERIFY(client.open(server.serverPort()));
    client.send(largeRequest("nosuch", 7, 700 * 1024).toUtf8());
    const auto answer = client.next(servedInMs);
    QVERIFY(answer);
    QCOMPARE(answer->value(QStringLiteral("id")), QJsonValue(7));
    QTRY_COMPARE_WITH_TIMEOUT(server.pendingRequestCount(), 0, servedInMs);
}

void tst_Frame_HostileClients::serverGoesWithMessagesInFlight()
{
    // The sockets live on a thread of the server's own: a server destroyed with a message
    // part way in, a large one being read and a connection not yet upgraded lets every
    // client go (the sanitizers watch for what is left or touched afterwards).
    auto server = std::make_unique<TarnBaseWebSocketServer>(
        QStringLiteral("going"), QWebSocketServer::NonSecureMode, m_manager.get());
    QVERIFY(server->listen(QHostAddress::LocalHost, 0));
    const quint16 port = server->serverPort();
    auto partial = FrameTest::openRawWebSocket(port);
    partial->write(FrameTest::textFrameHeader(300 * 1024) + QByteArray(100 * 1024, ' '));
    FrameTest::WsClient reading;
    QVERIFY(reading.open(port));
    reading.send(largeRequest("nosuch", 1, 1024 * 1024).toUtf8());
    reading.socket().flush();
    QTcpSocket bare;
    bare.connectToHost(QHostAddress::LocalHost, port);
    QVERIFY(bare.waitForConnected(servedInMs));
    QCoreApplication::processEvents();
    server.reset();
    QTRY_COMPARE_WITH_TIMEOUT(reading.socket().state(), QAbstractSocket::UnconnectedState,
                              servedInMs);
    QTRY_COMPARE_WITH_TIMEOUT(partial->state(), QAbstractSocket::UnconnectedState, servedInMs);
    QTRY_COMPARE_WITH_TIMEOUT(bare.state(), QAbstractSocket::UnconnectedState, servedInMs);
}

TARN_TEST_GUILESS_MAIN(tst_Frame_HostileClients)
#include "tst_frame_hostileclients.moc"
