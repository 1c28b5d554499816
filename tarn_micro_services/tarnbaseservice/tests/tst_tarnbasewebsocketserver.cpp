// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include <tarnbaseservice/basecontrollers/servicestatecontroller.h>
#include <tarnbaseservice/basecontrollers/tarnapicontrollerscollection.h>
#include <tarnbaseservice/tarnbasewebsocketserver.h>

#include <support/frametesthelpers.h>

#include <support/logcapture.h>
#include <support/testclasses.h>
#include <tarnapihandler/jsonrpcmessage.h>
#include <tarnapihandler/tarnclientfinder.h>
#include <tarncore/tarnskudservices.h>
#include <tarncore/tarnskudservicescache.h>
#if __has_include(<tarncore/tarncheckpointcache.h>)
#include <tarncore/tarncheckpointcache.h>
#endif

#include <QJsonDocument>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>

namespace {

// Blocks on a gate so that tests can hold calls in the pool.
std::atomic<int> s_running{0};
// Highest s_running seen by GatedController since init(). StreamingController does not update it.
std::atomic<int> s_maxRunning{0};
// Starts without permits, so acquire() blocks until a test releases. One permit lets one held call
// finish.
QSemaphore s_gate;

// Occupies a pool thread until the gate opens, which lets a test look at the server while calls
// are under way.
class GatedController : public TarnBaseApiController
{
public:
    using TarnBaseApiController::TarnBaseApiController;
    QJsonObject makeResponceObject() override
    {
        // The value is taken from the increment itself: a separate load could already include
        // other threads.
        const int now = ++s_running;
        int seen = s_maxRunning.load();
        // Raises the maximum without a lock. A failed exchange reloads `seen`: with now = 5 and
        // seen = 3, another thread storing 4 leads to a second try, while one storing 6 ends the
        // loop. The weak form may also fail without cause, which costs one more turn.
        while (now > seen && !s_maxRunning.compare_exchange_weak(seen, now)) {
        }
        s_gate.acquire();
        // Counted down after the gate, so s_running includes the calls that still wait there.
        --s_running;
        return {{QStringLiteral("gated"), true}};
    }
};

// Sends a first result at once and the final one when the gate opens.
class StreamingController : public TarnBaseApiController
{
public:
    using TarnBaseApiController::TarnBaseApiController;
    QJsonObject makeResponceObject() override
    {
        ++s_running;
        // The last argument marks this result as not final: the server is expected to send it and
        // keep the call pending until the returned object comes.
        Q_EMIT responceObjectMaked(messageId(), {{QStringLiteral("step"), 1}}, false);
        s_gate.acquire();
        --s_running;
        return {{QStringLiteral("step"), 2}};
    }
};

// Returns an empty object, which stands for "no answer": the server should send nothing but still
// drop its record of the call.
class EmptySocketController : public TarnBaseApiController
{
public:
    using TarnBaseApiController::TarnBaseApiController;
    QJsonObject makeResponceObject() override { return {}; }
};

// Returns a result without the JSON-RPC envelope, which the server has to add together with the id
// of the request.
class BareController : public TarnBaseApiController
{
public:
    using TarnBaseApiController::TarnBaseApiController;
    QJsonObject makeResponceObject() override { return {{QStringLiteral("x"), 1}}; }
};

// Returns a whole JSON-RPC response with a foreign id. The answer must carry the id of the request
// instead, or null if the request had none.
class FullResponseController : public TarnBaseApiController
{
public:
    using TarnBaseApiController::TarnBaseApiController;
    QJsonObject makeResponceObject() override
    {
        return JsonRpcMessage::makeResponce(QJsonValue(QStringLiteral("done")),
                                            QJsonValue(QStringLiteral("other id")));
    }
};

// Joins the parts as raw JSON without escaping. `id` is therefore a JSON token: "5" gives the
// number 5, while a text id needs its own quotes, as in R"("abc")". frame("nosuch", "5") yields
// {"jsonrpc":"2.0","method":"nosuch","id":5,"params":{}}.
QByteArray frame(const QByteArray &method, const QByteArray &id, const QByteArray &params = "{}")
{
    return R"({"jsonrpc":"2.0","method":")" + method + R"(","id":)" + id + R"(,"params":)" +
           params + "}";
}

// Puts a service with fresh random ids into the global cache and returns the cached object, whose
// uuid and key the tests then use to register. cleanup() empties the records again.
std::shared_ptr<TarnSkudServices> addSocketService()
{
    const QUuid id = QUuid::createUuid();
    FrameTest::putServiceRecord({{QStringLiteral("id"), id},
                                 {QStringLiteral("service_uuid"), QUuid::createUuid()},
                                 {QStringLiteral("api_key"), QUuid::createUuid()},
                                 {QStringLiteral("name"), QStringLiteral("peer")}});
    return TarnSkudServicesCache::globalInstance()->serviceById(id);
}

// A service whose commands include those of the check point.
std::shared_ptr<TarnSkudServices> addServiceManaging(const QUuid &checkPoint)
{
#if __has_include(<tarncore/tarncheckpointcache.h>)
    // The check point lies in a zone of the service.
    const QUuid zone = QUuid::createUuid();
    // The zone ties the two together: the check point names it in zone_id, and the service record
    // below lists it in zones_id.
    TarnCheckPointCache *checkPoints = TarnCheckPointCache::globalInstance();
    checkPoints->setIsDatabaseConnection(false);
    checkPoints->processNotification(
        QStringLiteral("check_point_changed"),
        {{QStringLiteral("id"), checkPoint}, {QStringLiteral("zone_id"), zone}});
    const QUuid id = QUuid::createUuid();
    FrameTest::putServiceRecord({{QStringLiteral("id"), id},
                                 {QStringLiteral("service_uuid"), QUuid::createUuid()},
                                 {QStringLiteral("api_key"), QUuid::createUuid()},
                                 {QStringLiteral("zones_id"), QVariantList{zone}}});
    return TarnSkudServicesCache::globalInstance()->serviceById(id);
#else
    // Here the service holds the check point ids directly and no zone is needed. It is filled
    // before it goes into the cache; the uuid and key are needed later for register_session.
    auto service = std::make_shared<TarnSkudServices>(QUuid::createUuid());
    service->setServiceUuid(QUuid::createUuid());
    service->setApiKey(QUuid::createUuid());
    service->setManagedCheckPointIds({checkPoint});
    TarnSkudServicesCache::globalInstance()->insertService(service);
    return service;
#endif
}

// Reads error.data, where the server puts its own text. Missing parts turn into empty objects, so
// an answer without an error gives an empty string and does not crash.
QString socketErrorText(const QJsonObject &answer)
{
    return answer.value(QStringLiteral("error"))
        .toObject()
        .value(QStringLiteral("data"))
        .toString();
}

// Gives 0 if there is no error, the same value that the table of answers() uses for an expected
// result.
int errorCode(const QJsonObject &answer)
{
    return answer.value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toInt();
}

} // namespace

// Drives a real server over loopback sockets. The server, the clients and the test share one
// thread, while controllers run on pool threads; answers therefore arrive while the test runs its
// event loop, in next(), call(), QTRY_COMPARE or qWait. init() and cleanup() give each test, and
// each data row, a new server, but the controller registry, the service cache and the gate are
// global and have to be left as they were found.
class tst_TarnBaseWebSocketServer : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void answers_data();
    void answers();
    void subscribeAndNotifyFromAnyThread();
    void registersSession();
    void refusedSessionClosesSocket();
    void callOfClosedSocketEndsWithoutBlocking();
    void callWithoutAnswerLeavesNoRecord();
    void sendsEachAnswerWhileTheCallRuns();
    void runsAtMostTenCallsAtOnce();
    void logsNoSecrets();
    void forwardsCheckPointCommands();
    void turnsClientFinderSignalsIntoNotifications();

private:
    // Declared before the server, which gets a raw pointer to it: members are destroyed in reverse
    // order, so the manager outlives the server.
    std::unique_ptr<FrameTest::TestServiceManager> m_manager;
    std::unique_ptr<TarnBaseWebSocketServer> m_server;
    quint16 m_port = 0;
};

// The registry is global, so the controllers are added once and not per test. The names are in
// lower case, while requests such as "StAtE" must still find them.
void tst_TarnBaseWebSocketServer::initTestCase()
{
    auto *registry = TarnApiControllersCollection::globalInstance();
    registry->appendApiController<ServiceStateController>(QStringLiteral("state"), {});
    registry->appendApiController<GatedController>(QStringLiteral("gated"), {});
    registry->appendApiController<EmptySocketController>(QStringLiteral("empty"), {});
    registry->appendApiController<StreamingController>(QStringLiteral("streaming"), {});
    registry->appendApiController<BareController>(QStringLiteral("bare"), {});
    registry->appendApiController<FullResponseController>(QStringLiteral("full"), {});
}

void tst_TarnBaseWebSocketServer::init()
{
    m_manager = std::make_unique<FrameTest::TestServiceManager>(QDateTime::currentDateTime());
    m_server = std::make_unique<TarnBaseWebSocketServer>(
        QStringLiteral("test"), QWebSocketServer::NonSecureMode, m_manager.get());
    // Port 0 lets the system choose a free port, so parallel runs do not collide. Clients connect
    // to the port read back afterwards.
    QVERIFY(m_server->listen(QHostAddress::LocalHost, 0));
    m_port = m_server->serverPort();
    // A test that failed halfway may have left counts behind. The gate needs no reset here, as
    // cleanup() drains it.
    s_running = 0;
    s_maxRunning = 0;
}

void tst_TarnBaseWebSocketServer::cleanup()
{
    // Frees calls that are still held, for instance when a test failed before its own release. It
    // comes before the server goes, so that no pool thread stays blocked at the gate. 100 is well
    // above the 12 calls a test holds at most.
    s_gate.release(100);
    m_server.reset();
    // Takes back the permits nobody used. Left in the gate, they would let the gated calls of the
    // next test pass at once.
    s_gate.acquire(s_gate.available());
    // After the server, which was built with a pointer to the manager.
    m_manager.reset();
    FrameTest::clearServiceRecords();
}

void tst_TarnBaseWebSocketServer::answers_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<QJsonValue>("id");
    QTest::addColumn<int>("code");     // 0: a result is expected
    QTest::addColumn<QString>("text"); // error text, or the result's key / value

    // Nothing can be read from broken JSON, not even an id, so the answer carries null.
    QTest::addRow("not json") << QByteArray("{") << QJsonValue() << -32700
                              << QStringLiteral("Ошибка при разборе запроса (");
    // The request is refused, but its id was readable and must come back.
    QTest::addRow("no method") << QByteArray(R"({"jsonrpc":"2.0","id":4})") << QJsonValue(4)
                               << -32600 << QString();
    QTest::addRow("unknown method, number id") << frame("nosuch", "5") << QJsonValue(5) << -32600
                                               << QStringLiteral("Неизвестный метод: nosuch");
    // The error shows the name in lower case, as the server looked it up, while the text id comes
    // back unchanged.
    QTest::addRow("unknown method in capitals, text id")
        << frame("NoSuch", R"("abc")") << QJsonValue(QStringLiteral("abc")) << -32600
        << QStringLiteral("Неизвестный метод: nosuch");
    QTest::addRow("subscribe without event") << frame("subscribe", "3") << QJsonValue(3) << -32602
                                             << QStringLiteral("Не указано наименование события");
    QTest::addRow("bare result is wrapped")
        << frame("bare", "12") << QJsonValue(12) << 0 << QStringLiteral("x");
    QTest::addRow("full response gets the request id")
        << frame("full", R"("mine")") << QJsonValue(QStringLiteral("mine")) << 0
        << QStringLiteral("done");
    // JSON-RPC 2.0 clients match answers by "id": one without it gets null.
    QTest::addRow("no id, bare result") << QByteArray(R"({"jsonrpc":"2.0","method":"bare"})")
                                        << QJsonValue(QJsonValue::Null) << 0 << QStringLiteral("x");
    QTest::addRow("no id, full response")
        << QByteArray(R"({"jsonrpc":"2.0","method":"full"})") << QJsonValue(QJsonValue::Null) << 0
        << QStringLiteral("done");
    // JSON-RPC ids may be any number: 1.5 must not be rounded on its way through the server.
    QTest::addRow("state in mixed case")
        << frame("StAtE", "1.5") << QJsonValue(1.5) << 0 << QStringLiteral("version");
}

void tst_TarnBaseWebSocketServer::answers()
{
    QFETCH(QByteArray, request);
    QFETCH(QJsonValue, id);
    QFETCH(int, code);
    QFETCH(QString, text);

    FrameTest::WsClient client;
    QVERIFY(client.open(m_port));
    const auto answer = client.call(request);
    QVERIFY(answer);
    QCOMPARE(answer->value(QStringLiteral("id")), id);
    QCOMPARE(answer->value(QStringLiteral("jsonrpc")).toString(), QStringLiteral("2.0"));
    // Error rows end here. The text is compared as a prefix because a parser's message may follow,
    // as in the "not json" row.
    if (code != 0) {
        QCOMPARE(errorCode(*answer), code);
        QVERIFY2(socketErrorText(*answer).startsWith(text), qPrintable(socketErrorText(*answer)));
        return;
    }
    const QJsonValue result = answer->value(QStringLiteral("result"));
    // `text` serves two purposes: for a string result it is the whole value ("done"), for an
    // object it is a key that must be present ("x", "version").
    QVERIFY2(result.isString() ? result.toString() == text : result.toObject().contains(text),
             QJsonDocument(*answer).toJson().constData());
}

void tst_TarnBaseWebSocketServer::subscribeAndNotifyFromAnyThread()
{
    QSignalSpy subscribed(m_server.get(), &TarnBaseWebSocketServer::newSubscribeRequest);
    FrameTest::WsClient first;
    FrameTest::WsClient second;
    QVERIFY(first.open(m_port));
    QVERIFY(second.open(m_port));
    const QByteArray subscribe = frame("Subscribe", "1", R"({"event":"client_changed"})");
    // The same subscription twice: both are accepted, and the single delivery is checked further
    // down.
    for (int i = 0; i < 2; ++i) {
        const auto answer = first.call(subscribe);
        QVERIFY(answer);
        QCOMPARE(answer->value(QStringLiteral("result")), QJsonValue(true));
    }
    QVERIFY(second.call(frame("subscribe", "2", R"({"event":"cards_changed"})")));
    // The signal comes per request, also for the repeated one: 2 from the first client and 1 from
    // the second.
    QCOMPARE(subscribed.size(), 3);

    // A worker thread announces the change; the server writes in its own thread.
    const QVariantHash row{{QStringLiteral("id"), 42},
                           {QStringLiteral("name"), QStringLiteral("n")}};
    TarnBaseWebSocketServer *server = m_server.get();
    // Waiting here ends the worker's call but runs no event loop. The message itself goes out when
    // next() lets the server's thread work.
    QtConcurrent::run([server, row] {
        server->processDatabaseNotification(QStringLiteral("client_changed"), row);
    }).waitForFinished();

    const auto notify = first.next();
    QVERIFY(notify);
    QCOMPARE(notify->value(QStringLiteral("method")).toString(), QStringLiteral("notify"));
    const QJsonObject params = notify->value(QStringLiteral("params")).toObject();
    QCOMPARE(params.value(QStringLiteral("payload")).toString(), QStringLiteral("client_changed"));
    QCOMPARE(params.value(QStringLiteral("data")).toObject(), QJsonObject::fromVariantHash(row));
    QVERIFY(!first.next(300));  // delivered once despite two subscriptions
    QVERIFY(!second.next(100)); // other name
}

void tst_TarnBaseWebSocketServer::registersSession()
{
    const auto service = addSocketService();

    FrameTest::WsClient client;
    QVERIFY(client.open(m_port));
    // The uuids are sent without braces, and fromString() below reads either form.
    const QByteArray params =
        R"({"service_uuid":")" + service->serviceUuid().toString(QUuid::WithoutBraces).toLatin1() +
        R"(","api_key":")" + service->apiKey().toString(QUuid::WithoutBraces).toLatin1() + "\"}";
    const auto answer = client.call(frame("register_session", "9", params));
    QVERIFY(answer);
    QCOMPARE(answer->value(QStringLiteral("id")), QJsonValue(9));
    const QJsonObject result = answer->value(QStringLiteral("result")).toObject();
    QCOMPARE(result.value(QStringLiteral("is_session_registered")), QJsonValue(true));
    QCOMPARE(QUuid::fromString(result.value(QStringLiteral("service_id")).toString()),
             service->id());
    QVERIFY(!QUuid::fromString(result.value(QStringLiteral("session_id")).toString()).isNull());
    QTest::qWait(100); // time for a wrong close to come
    QCOMPARE(client.socket().state(), QAbstractSocket::ConnectedState);
}

// The uuid belongs to a known service and just the key is wrong, so the refusal is due to the key.
void tst_TarnBaseWebSocketServer::refusedSessionClosesSocket()
{
    const auto service = addSocketService();

    FrameTest::WsClient client;
    QVERIFY(client.open(m_port));
    // Set up before the call, since the close may follow the answer at once.
    QSignalSpy closed(&client.socket(), &QWebSocket::disconnected);
    const QByteArray params =
        R"({"service_uuid":")" + service->serviceUuid().toString(QUuid::WithoutBraces).toLatin1() +
        R"(","api_key":")" + QUuid::createUuid().toString(QUuid::WithoutBraces).toLatin1() + "\"}";
    const auto answer = client.call(frame("register_session", "1", params));
    QVERIFY(answer);
    // The answer has to arrive ahead of the close, so that the client learns why it is being
    // dropped.
    const QJsonObject result = answer->value(QStringLiteral("result")).toObject();
    QCOMPARE(result.value(QStringLiteral("is_session_registered")), QJsonValue(false));
    QCOMPARE(result.value(QStringLiteral("register_session_error")).toString(),
             QStringLiteral("Не корректный serviceUuid или apiKey."));
    QTRY_COMPARE(closed.size(), 1);
    QCOMPARE(client.socket().closeCode(), QWebSocketProtocol::CloseCodeNormal);
}

void tst_TarnBaseWebSocketServer::callOfClosedSocketEndsWithoutBlocking()
{
    {
        FrameTest::WsClient client;
        QVERIFY(client.open(m_port));
        client.send(frame("gated", "1"));
        // Waits until the controller is at the gate. Closing earlier could catch the call still
        // queued, which is a different case.
        QTRY_COMPARE(s_running.load(), 1);
        QCOMPARE(m_server->pendingRequestCount(), 1);
        client.socket().close();
        // The server forgets the call while the controller still runs: it does not wait.
        QTRY_COMPARE(m_server->pendingRequestCount(), 0);
        // Proves that the record went because of the closed socket and not because the call had
        // ended.
        QCOMPARE(s_running.load(), 1);
    }
    s_gate.release();
    QTRY_COMPARE(s_running.load(), 0);
    QTest::qWait(50); // the finished task's hand-off reaches the server without a record
    QCOMPARE(m_server->pendingRequestCount(), 0);
}

void tst_TarnBaseWebSocketServer::callWithoutAnswerLeavesNoRecord()
{
    FrameTest::WsClient client;
    QVERIFY(client.open(m_port));
    for (int i = 0; i < 20; ++i)
        client.send(frame("empty", QByteArray::number(i)));
    QVERIFY(client.call(frame("bare", "99"))); // the socket is still served
    QTRY_COMPARE(m_server->pendingRequestCount(), 0);
    // None of the 20 empty calls may have produced a message, not even a late one after the answer
    // to "bare".
    QVERIFY(!client.hasPending());
}

void tst_TarnBaseWebSocketServer::sendsEachAnswerWhileTheCallRuns()
{
    FrameTest::WsClient client;
    QVERIFY(client.open(m_port));
    client.send(frame("streaming", "8"));
    const auto first = client.next();
    QVERIFY(first);
    // Shows that the first answer was not held back until the call ended.
    QCOMPARE(s_running.load(), 1); // the controller still waits at the gate
    QCOMPARE(first->value(QStringLiteral("id")), QJsonValue(8));
    QCOMPARE(first->value(QStringLiteral("result")).toObject().value(QStringLiteral("step")),
             QJsonValue(1));
    QCOMPARE(m_server->pendingRequestCount(), 1);

    // One permit lets the controller return, which sends the second and final answer.
    s_gate.release();
    const auto last = client.next();
    QVERIFY(last);
    QCOMPARE(last->value(QStringLiteral("id")), QJsonValue(8));
    QCOMPARE(last->value(QStringLiteral("result")).toObject().value(QStringLiteral("step")),
             QJsonValue(2));
    QTRY_COMPARE(m_server->pendingRequestCount(), 0);
    const auto next = client.call(frame("bare", "9"));
    QVERIFY(next);
    QCOMPARE(next->value(QStringLiteral("id")), QJsonValue(9)); // no third answer came first
}

// 12 calls against a limit of 10: ten reach the gate and two have to wait in the queue.
void tst_TarnBaseWebSocketServer::runsAtMostTenCallsAtOnce()
{
    FrameTest::WsClient client;
    QVERIFY(client.open(m_port));
    for (int i = 0; i < 12; ++i)
        client.send(frame("gated", QByteArray::number(i)));
    QTRY_COMPARE(s_running.load(), 10);
    QTest::qWait(100); // time for an eleventh call to start wrongly
    QCOMPARE(s_maxRunning.load(), 10);
    // 12 permits and not 10: the two queued calls start later and need one each.
    s_gate.release(12);
    // Counts the answers without looking at their ids, as the calls may finish in any order.
    for (int i = 0; i < 12; ++i)
        QVERIFY(client.next());
    QTRY_COMPARE(m_server->pendingRequestCount(), 0);
}

// Sends a secret through three ways of failing: an unknown method, a wrong protocol version and
// JSON that breaks off. Each may log something about the request, but the values must not appear.
void tst_TarnBaseWebSocketServer::logsNoSecrets()
{
    const QByteArray secret = "5f1c2b3a-aaaa-bbbb-cccc-0123456789ab";
    // Created before the client connects, so the whole exchange is captured.
    TestSupport::LogCapture log;
    FrameTest::WsClient client;
    QVERIFY(client.open(m_port));
    QVERIFY(client.call(
        frame("nosuch", "1", R"({"api_key":")" + secret + R"(","password":"pw-123"})")));
    QVERIFY(client.call(R"({"jsonrpc":"1.0","id":1,"api_key":")" + secret + "\"}"));
    QVERIFY(client.call(R"({"id":1,"api_key":")" + secret + "\", "));
    // A client's mistake: a warning, not a critical line.
    QVERIFY(log.contains(QStringLiteral("Неизвестный метод: nosuch"), QtWarningMsg));
    QVERIFY(!log.contains(QStringLiteral("Неизвестный метод: nosuch"), QtCriticalMsg));
    QVERIFY(!log.allText().contains(QString::fromLatin1(secret)));
    QVERIFY(!log.allText().contains(QStringLiteral("pw-123")));
}

// Goes through the three states in order: no service for the check point, a service without a
// session, and a service with a registered socket. The two errors differ so that a caller can tell
// a missing service from one that is offline.
void tst_TarnBaseWebSocketServer::forwardsCheckPointCommands()
{
    const QUuid checkPoint = QUuid::createUuid();
    const QByteArray command = frame("open_check_point", "77");
    const QJsonObject commandJson = QJsonDocument::fromJson(command).object();
    QCOMPARE(
        socketErrorText(m_server->makeRedirectManageCheckPointResponce(checkPoint, commandJson)),
        QStringLiteral("Не найдена служба для проходной %1")
            .arg(checkPoint.toString(QUuid::WithoutBraces)));

    const auto service = addServiceManaging(checkPoint);
    QCOMPARE(
        socketErrorText(m_server->makeRedirectManageCheckPointResponce(checkPoint, commandJson)),
        QStringLiteral("Не найдена активная служба для проходной %1")
            .arg(checkPoint.toString(QUuid::WithoutBraces)));

    FrameTest::WsClient peer;
    QVERIFY(peer.open(m_port));
    const QByteArray params =
        R"({"service_uuid":")" + service->serviceUuid().toString(QUuid::WithoutBraces).toLatin1() +
        R"(","api_key":")" + service->apiKey().toString(QUuid::WithoutBraces).toLatin1() + "\"}";
    // Registration is what makes the service active; an open socket alone does not tie it to the
    // service.
    QVERIFY(peer.call(frame("register_session", "1", params)));

    // Called by a controller on a pool thread.
    TarnBaseWebSocketServer *server = m_server.get();
    // result() blocks the test's thread, which is also the server's. The call must therefore
    // return without waiting for that thread, or both would hang here.
    const QJsonObject answer =
        QtConcurrent::run([server, checkPoint, commandJson] {
            return server->makeRedirectManageCheckPointResponce(checkPoint, commandJson);
        }).result();
    QVERIFY2(!answer.contains(QStringLiteral("error")), QJsonDocument(answer).toJson().constData());
    // The command is read after the pool call has returned, when next() runs the event loop again.
    const auto forwarded = peer.next();
    QVERIFY(forwarded);
    QCOMPARE(forwarded->value(QStringLiteral("method")).toString(),
             QStringLiteral("open_check_point"));
    // The command reaches the peer with the id of the original request, not with a new one.
    QCOMPARE(forwarded->value(QStringLiteral("id")), QJsonValue(77));
}

void tst_TarnBaseWebSocketServer::turnsClientFinderSignalsIntoNotifications()
{
    FrameTest::WsClient client;
    QVERIFY(client.open(m_port));
    QVERIFY(client.call(frame("subscribe", "1", R"({"event":"stop_client_search"})")));
    QVERIFY(client.call(frame("subscribe", "2", R"({"event":"long_search_queue_accumulated"})")));
    // A global object: flags set on it outlive this test.
    TarnClientFinder *finder = TarnClientFinder::instance();

    const QUuid serviceId = QUuid::createUuid();
    const QUuid queryId = QUuid::createUuid();
    Q_EMIT finder->canStopExternalSearch(serviceId, queryId);
    auto notify = client.next();
    QVERIFY(notify);
    QJsonObject data =
        notify->value(QStringLiteral("params")).toObject().value(QStringLiteral("data")).toObject();
    QCOMPARE(QUuid::fromString(data.value(QStringLiteral("service_id")).toString()), serviceId);
    QCOMPARE(QUuid::fromString(data.value(QStringLiteral("query_id")).toString()), queryId);

    // Without the flag the same signal must stay silent. The flag is then turned on and the signal
    // repeated, so the flag is the one difference between the two cases.
    finder->setHasFindInfoForExternalSearch(Tarn::CardIdentity, false);
    Q_EMIT finder->longSearchQueueAccumulated(Tarn::CardIdentity);
    QVERIFY(!client.next(200));
    finder->setHasFindInfoForExternalSearch(Tarn::CardIdentity, true);
    Q_EMIT finder->longSearchQueueAccumulated(Tarn::CardIdentity);
    notify = client.next();
    QVERIFY(notify);
    data =
        notify->value(QStringLiteral("params")).toObject().value(QStringLiteral("data")).toObject();
    QCOMPARE(data.value(QStringLiteral("identity_type")).toInt(), int(Tarn::CardIdentity));
    // Puts the shared flag back, so the finder does not carry it into later tests.
    finder->setHasFindInfoForExternalSearch(Tarn::CardIdentity, false);
}

TARN_TEST_GUILESS_MAIN(tst_TarnBaseWebSocketServer)
#include "tst_tarnbasewebsocketserver.moc"
