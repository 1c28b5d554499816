// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include <tarnapihandler/tarnwebsocketconnection.h>

#include <support/testclasses.h>

#include <QJsonDocument>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QWebSocket>
#include <QWebSocketServer>

using namespace std::chrono_literals;

// A fake application server on 127.0.0.1: records what arrives and answers
// "register_session" by the api key it expects.
class FakeApplicationServer : public QObject
{
    Q_OBJECT
public:
    FakeApplicationServer() : m_server(QStringLiteral("fake"), QWebSocketServer::NonSecureMode)
    {
        connect(&m_server, &QWebSocketServer::newConnection, this, [this] {
            while (QWebSocket *socket = m_server.nextPendingConnection()) {
                // A pending socket is a child of the QWebSocketServer; the new parent ties its
                // lifetime to this object instead.
                socket->setParent(this);
                // Holds the newest connection. After a reconnect, socket() and send() use the new
                // one.
                m_socket = socket;
                ++connections;
                // The lambda keeps its own socket, so a reply goes back over the connection the
                // message came from, even if a newer one has replaced m_socket.
                connect(socket, &QWebSocket::textMessageReceived, this,
                        [this, socket](const QString &text) { onText(socket, text); });
            }
        });
    }

    // Port 0 lets the system pick a free port; a fixed one is passed to come back under an address
    // the client already knows.
    bool listen(quint16 port = 0) { return m_server.listen(QHostAddress::LocalHost, port); }
    void close() { m_server.close(); }
    // Meaningful while listening: serverPort() is 0 otherwise, so take the address before close().
    QUrl url() const
    {
        return QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(m_server.serverPort()));
    }
    QWebSocket *socket() const { return m_socket; }
    // Needs a client that has connected, since m_socket is used without a check.
    void send(const QJsonObject &json)
    {
        m_socket->sendTextMessage(QString::fromUtf8(QJsonDocument(json).toJson()));
    }
    // Picks the event names out of all messages received so far, in order of arrival and with
    // repeats. That is how the tests can tell one subscription from a repeated one.
    QStringList subscribedEvents() const
    {
        QStringList events;
        for (const QJsonObject &message : received) {
            if (message.value(QStringLiteral("method")).toString() == QStringLiteral("subscribe"))
                events.append(message.value(QStringLiteral("params"))
                                  .toObject()
                                  .value(QStringLiteral("event"))
                                  .toString());
        }
        return events;
    }

    QUuid acceptedKey;
    // Counts accepted WebSocket connections, whether or not a session was registered on them.
    int connections = 0;
    int registrations = 0;
    QList<QJsonObject> received;

private:
    void onText(QWebSocket *socket, const QString &text)
    {
        const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
        received.append(message);
        // Other messages, such as "subscribe", are recorded and get no reply.
        if (message.value(QStringLiteral("method")).toString() !=
            QStringLiteral("register_session"))
            return;
        // Counted before the key is checked, so refused attempts are included.
        ++registrations;
        const QJsonObject params = message.value(QStringLiteral("params")).toObject();
        // Compared as QUuid values, so it does not matter whether the key is sent with or without
        // braces.
        const bool ok =
            QUuid::fromString(params.value(QStringLiteral("api_key")).toString()) == acceptedKey;
        QJsonObject result{{QStringLiteral("is_session_registered"), ok}};
        if (ok)
            result.insert(QStringLiteral("session_id"),
                          QUuid::createUuid().toString(QUuid::WithoutBraces));
        else
            result.insert(QStringLiteral("register_session_error"), QStringLiteral("refused"));
        // The reply repeats the request's id, by which JSON-RPC matches an answer to its request.
        socket->sendTextMessage(QString::fromUtf8(
            QJsonDocument(QJsonObject{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                                      {QStringLiteral("id"), message.value(QStringLiteral("id"))},
                                      {QStringLiteral("result"), result}})
                .toJson()));
    }

    QWebSocketServer m_server;
    QPointer<QWebSocket> m_socket;
};

// Collects the connection's signals in the test thread (queued from the connection's thread).
class SignalLog : public QObject
{
    Q_OBJECT
public:
    explicit SignalLog(TarnWebSocketConnection *connection)
    {
        // The state is read when the queued call runs in the test's thread, not at the moment of
        // the signal.
        connect(connection, &TarnWebSocketConnection::isConnectedChanged, this,
                [this, connection] { connectedStates.append(connection->isConnected()); });
        connect(connection, &TarnWebSocketConnection::socketConnected, this,
                [this] { ++socketConnected; });
        connect(connection, &TarnWebSocketConnection::notification, this,
                [this](const QString &name, const QJsonObject &payload) {
                    notifications.append({name, payload});
                });
        connect(connection, &TarnWebSocketConnection::serverResponceResult, this,
                [this](const QJsonObject &json) { results.append(json); });
        connect(connection, &TarnWebSocketConnection::serverErrorResponce, this,
                [this](const QJsonObject &json) { errors.append(json); });
        connect(connection, &TarnWebSocketConnection::serverRequest, this,
                [this](const QJsonObject &json) { requests.append(json); });
    }

    // History of the reported states, empty until the first change. Comparing the whole list also
    // reveals extra or repeated changes.
    QList<bool> connectedStates;
    // Counts registered sessions rather than open sockets: it stays 0 when the server accepts the
    // connection but refuses the key.
    int socketConnected = 0;
    QList<QPair<QString, QJsonObject>> notifications;
    QList<QJsonObject> results;
    QList<QJsonObject> errors;
    QList<QJsonObject> requests;
};

class tst_TarnWebSocketConnection : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void registersSubscribesAndDeliversNotifications();
    void routesAnswersAndRequests();
    void reconnectsAfterTheServerDropsTheConnection();
    void refusedSessionIsNotConnected();
    void connectsOnceTheServerComesUp();
    void stopDisconnects();

private:
    // A failed check inside this helper returns from the helper alone, so callers must look at
    // QTest::currentTestFailed() before going on.
    void connectAndWait();

    std::unique_ptr<FakeApplicationServer> m_server;
    std::unique_ptr<TarnWebSocketConnection> m_connection;
    std::unique_ptr<SignalLog> m_log;
    QUuid m_serviceUuid;
    QUuid m_apiKey;
};

void tst_TarnWebSocketConnection::init()
{
    m_server = std::make_unique<FakeApplicationServer>();
    // The port is known once the server listens, so this has to come before url() is used below.
    QVERIFY(m_server->listen());
    m_serviceUuid = QUuid::createUuid();
    m_apiKey = QUuid::createUuid();
    m_server->acceptedKey = m_apiKey;
    m_connection = std::make_unique<TarnWebSocketConnection>();
    m_connection->setUrl(m_server->url());
    m_connection->setServiceUuid(m_serviceUuid);
    m_connection->setApiKey(m_apiKey);
    // Short, so that several attempts fit into the default wait of the QTRY macros.
    m_connection->setReconnectInterval(100ms);
    // Attached before any test calls start(), so the first signals are not missed.
    m_log = std::make_unique<SignalLog>(m_connection.get());
}

void tst_TarnWebSocketConnection::cleanup()
{
    // The connection is stopped first, then the log goes, because its queued calls use a plain
    // pointer to the connection. The server goes last, after its client.
    m_connection->stop();
    m_log.reset();
    m_connection.reset();
    m_server.reset();
}

void tst_TarnWebSocketConnection::connectAndWait()
{
    m_connection->start();
    QTRY_COMPARE(m_log->socketConnected, 1);
    QVERIFY(m_connection->isConnected());
    // Not waited for: the change to connected must be reported before socketConnected. Both are
    // queued to the same thread and arrive in the order they were emitted.
    QCOMPARE(m_log->connectedStates, QList<bool>{true});
}

void tst_TarnWebSocketConnection::registersSubscribesAndDeliversNotifications()
{
    // Subscribed twice and before start(): the connection must keep the request until a session
    // exists and then send it once.
    m_connection->subscribeToNotification(
        TarnWatcherNotificationInfo(QStringLiteral("client_changed"), QString(), QUuid()));
    m_connection->subscribeToNotification(
        TarnWatcherNotificationInfo(QStringLiteral("client_changed"), QString(), QUuid()));
    connectAndWait();
    if (QTest::currentTestFailed())
        return;

    // Registration has to be the first message on the connection, ahead of the stored
    // subscription.
    const QJsonObject registration = m_server->received.first();
    QCOMPARE(registration.value(QStringLiteral("method")).toString(),
             QStringLiteral("register_session"));
    const QJsonObject params = registration.value(QStringLiteral("params")).toObject();
    QCOMPARE(QUuid::fromString(params.value(QStringLiteral("service_uuid")).toString()),
             m_serviceUuid);
    QTRY_COMPARE(m_server->subscribedEvents(), QStringList{QStringLiteral("client_changed")});

    // On a live session a new subscription is sent right away, and the earlier one is not sent
    // again.
    m_connection->subscribeToNotification(
        TarnWatcherNotificationInfo(QStringLiteral("cards_removed"), QString(), QUuid()));
    QTRY_COMPARE(m_server->subscribedEvents(),
                 (QStringList{QStringLiteral("client_changed"), QStringLiteral("cards_removed")}));

    const QJsonObject row{{QStringLiteral("id"), QStringLiteral("r1")}};
    // In a "notify" message "payload" holds the event name and "data" the content; the
    // notification signal delivers them as name and object.
    m_server->send(
        QJsonObject{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                    {QStringLiteral("method"), QStringLiteral("notify")},
                    {QStringLiteral("params"),
                     QJsonObject{{QStringLiteral("payload"), QStringLiteral("client_changed")},
                                 {QStringLiteral("data"), row}}}});
    QTRY_COMPARE(m_log->notifications.size(), 1);
    QCOMPARE(m_log->notifications.first().first, QStringLiteral("client_changed"));
    QCOMPARE(m_log->notifications.first().second, row);
}

void tst_TarnWebSocketConnection::routesAnswersAndRequests()
{
    connectAndWait();
    if (QTest::currentTestFailed())
        return;
    const QJsonObject request{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                              {QStringLiteral("method"), QStringLiteral("settings")},
                              {QStringLiteral("id"), 9}};
    QVERIFY(m_connection->sendRequest(request));
    // Compared as a whole object, so the request must arrive with nothing added or changed.
    QTRY_VERIFY(m_server->received.contains(request));

    // Three messages, told apart by their fields: "result" goes to serverResponceResult, "error"
    // to serverErrorResponce, and "method" together with an id to serverRequest.
    m_server->send(QJsonObject{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                               {QStringLiteral("result"), 1},
                               {QStringLiteral("id"), 9}});
    m_server->send(
        QJsonObject{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                    {QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), -32600}}},
                    {QStringLiteral("id"), 10}});
    m_server->send(QJsonObject{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                               {QStringLiteral("method"), QStringLiteral("exit_check_point")},
                               {QStringLiteral("id"), 11}});
    // The request was sent last and messages keep their order, so once it is logged the result and
    // the error must be there already.
    QTRY_COMPARE(m_log->requests.size(), 1);
    QCOMPARE(m_log->results.size(), 1);
    QCOMPARE(m_log->results.first().value(QStringLiteral("id")).toInt(), 9);
    QCOMPARE(m_log->errors.size(), 1);
    QCOMPARE(m_log->requests.first().value(QStringLiteral("method")).toString(),
             QStringLiteral("exit_check_point"));
}

void tst_TarnWebSocketConnection::reconnectsAfterTheServerDropsTheConnection()
{
    m_connection->subscribeToNotification(
        TarnWatcherNotificationInfo(QStringLiteral("a"), QString(), QUuid()));
    connectAndWait();
    if (QTest::currentTestFailed())
        return;
    // Wait until the first subscription has arrived, so that the second one seen later can come
    // from the new connection alone.
    QTRY_COMPARE(m_server->subscribedEvents().size(), 1);

    // Closed from the server's side; the client was not told to stop and has to come back by
    // itself.
    m_server->socket()->close();
    QTRY_COMPARE(m_log->connectedStates, (QList<bool>{true, false}));
    QTRY_COMPARE(m_log->socketConnected, 2);
    QCOMPARE(m_log->connectedStates, (QList<bool>{true, false, true}));
    // One new connection with one new registration: the session of the lost connection is not
    // carried over.
    QCOMPARE(m_server->connections, 2);
    QCOMPARE(m_server->registrations, 2);
    // The subscriptions are sent again on the new connection.
    QTRY_COMPARE(m_server->subscribedEvents(),
                 (QStringList{QStringLiteral("a"), QStringLiteral("a")}));
}

void tst_TarnWebSocketConnection::refusedSessionIsNotConnected()
{
    // The server now expects another key than the one the connection was given in init(), so each
    // registration is refused.
    m_server->acceptedKey = QUuid::createUuid();
    m_connection->subscribeToNotification(
        TarnWatcherNotificationInfo(QStringLiteral("a"), QString(), QUuid()));
    m_connection->start();
    // Refused, closed and tried again.
    QTRY_VERIFY(m_server->registrations >= 2);
    // The socket did open, but without a registered session the connection reports no connected
    // state, holds back its subscriptions and turns requests down.
    QVERIFY(!m_connection->isConnected());
    QCOMPARE(m_log->socketConnected, 0);
    QVERIFY(m_log->connectedStates.isEmpty());
    QVERIFY(m_server->subscribedEvents().isEmpty());
    QVERIFY(
        !m_connection->sendRequest(QJsonObject{{QStringLiteral("method"), QStringLiteral("x")}}));
}

void tst_TarnWebSocketConnection::connectsOnceTheServerComesUp()
{
    // Read before close(), since the port is lost once the server stops listening.
    const QUrl url = m_server->url();
    m_server->close();
    // Something that is no WebSocket server answers first and hangs up at once.
    QTcpServer rejecting;
    // Takes over the same port, so the client's attempts end up here.
    QVERIFY(rejecting.listen(QHostAddress::LocalHost, quint16(url.port())));
    int rejected = 0;
    connect(&rejecting, &QTcpServer::newConnection, this, [&rejecting, &rejected] {
        while (QTcpSocket *socket = rejecting.nextPendingConnection()) {
            ++rejected;
            // Dropped before any WebSocket handshake is answered, so the client sees a failed
            // attempt rather than a closed session.
            socket->abort();
            socket->deleteLater();
        }
    });
    m_connection->start();
    // A second attempt shows that a failed handshake leads to another try. More may follow before
    // the check, hence no exact count.
    QTRY_VERIFY(rejected >= 2);
    QVERIFY(!m_connection->isConnected());
    // Frees the port, which m_server needs for listening again under the same address.
    rejecting.close();

    QVERIFY(m_server->listen(quint16(url.port())));
    QTRY_COMPARE(m_log->socketConnected, 1);
    // The failed attempts left no entry: just the one change to connected is reported.
    QCOMPARE(m_log->connectedStates, QList<bool>{true});
}

void tst_TarnWebSocketConnection::stopDisconnects()
{
    connectAndWait();
    if (QTest::currentTestFailed())
        return;
    m_connection->stop();
    // Checked without waiting, so stop() must have finished its work by the time it returns. The
    // log below does need a wait, because its calls are queued.
    QVERIFY(!m_connection->isRunning());
    QVERIFY(!m_connection->isConnected());
    QTRY_COMPARE(m_log->connectedStates, (QList<bool>{true, false}));

    // A stopped connection starts again.
    m_connection->start();
    // The count runs on from the first start, so 2 means one more registered session.
    QTRY_COMPARE(m_log->socketConnected, 2);
}

TARN_TEST_GUILESS_MAIN(tst_TarnWebSocketConnection)
#include "tst_tarnwebsocketconnection.moc"
