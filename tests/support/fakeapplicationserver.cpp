// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "fakeapplicationserver.h"

#include <QJsonDocument>
#include <QUuid>

namespace FrameTest {

namespace {

// Plays the JSON-RPC peer of a service under test over WebSocket on the loopback address. Sockets
// accepted in the constructor join m_sockets, and each text message they deliver goes through
// answer(), which records it for requests() and replies to its sender alone. What a test pushes
// itself passes through send(), which reaches every connected client. All of it is driven by
// signals, so listen() must have succeeded and the event loop must run.
QString compact(const QJsonObject &json)
{
    return QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact));
}

} // namespace

FakeApplicationServer::FakeApplicationServer()
    : m_server(QStringLiteral("application"), QWebSocketServer::NonSecureMode)
{
    connect(&m_server, &QWebSocketServer::newConnection, this, [this] {
        // One signal may stand for several waiting connections, so take them until null.
        while (QWebSocket *socket = m_server.nextPendingConnection()) {
            // Takes ownership over from m_server, which is the parent until then.
            socket->setParent(this);
            m_sockets.append(socket);
            connect(socket, &QWebSocket::textMessageReceived, this,
                    [this, socket](const QString &text) { answer(socket, text); });
        }
    });
}

bool FakeApplicationServer::listen(quint16 port)
{
    // Port 0 lets the system choose; serverPort() then tells which.
    return m_server.listen(QHostAddress::LocalHost, port);
}

QList<QJsonObject> FakeApplicationServer::requests(const QString &method) const
{
    QList<QJsonObject> found;
    for (const QJsonObject &request : m_received) {
        if (request.value(QStringLiteral("method")).toString() == method)
            found.append(request);
    }
    return found;
}

bool FakeApplicationServer::hasClient() const
{
    for (const QPointer<QWebSocket> &socket : m_sockets) {
        // Closed sockets stay in the list, so both a deleted one and one no longer connected have
        // to be ruled out.
        if (socket && socket->state() == QAbstractSocket::ConnectedState)
            return true;
    }
    return false;
}

// The message carries no id, which in JSON-RPC means that no answer is expected.
void FakeApplicationServer::notify(const QString &name, const QJsonObject &row)
{
    send(QJsonObject{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                     {QStringLiteral("method"), QStringLiteral("notify")},
                     {QStringLiteral("params"), QJsonObject{{QStringLiteral("payload"), name},
                                                            {QStringLiteral("data"), row}}}});
}

void FakeApplicationServer::sendError(const QString &id, int code, const QString &message,
                                      const QString &data)
{
    send(QJsonObject{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                     {QStringLiteral("id"), id},
                     {QStringLiteral("error"), QJsonObject{{QStringLiteral("code"), code},
                                                           {QStringLiteral("message"), message},
                                                           {QStringLiteral("data"), data}}}});
}

void FakeApplicationServer::send(const QJsonObject &json)
{
    const QString text = compact(json);
    for (const QPointer<QWebSocket> &socket : std::as_const(m_sockets)) {
        if (socket && socket->state() == QAbstractSocket::ConnectedState)
            socket->sendTextMessage(text);
    }
}

// abort() ends a connection at once, without a closing hand-shake. The entries stay in m_sockets,
// where send() and hasClient() pass over them by their state.
void FakeApplicationServer::dropClients()
{
    for (const QPointer<QWebSocket> &socket : std::as_const(m_sockets)) {
        if (socket)
            socket->abort();
    }
}

void FakeApplicationServer::answer(QWebSocket *socket, const QString &text)
{
    const QJsonObject request = QJsonDocument::fromJson(text.toUtf8()).object();
    // Recorded before the reply goes out, so a test that has seen the answer also finds the
    // request. Text that is not a JSON object is recorded as an empty one.
    m_received.append(request);
    const QString method = request.value(QStringLiteral("method")).toString();
    QJsonValue result = true;
    if (method == QLatin1String("register_session"))
        result = QJsonObject{
            {QStringLiteral("is_session_registered"), true},
            {QStringLiteral("session_id"), QUuid::createUuid().toString(QUuid::WithoutBraces)}};
    else if (method == QLatin1String("get_service_settings"))
        result = settings;
    socket->sendTextMessage(compact({{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                                     {QStringLiteral("id"), request.value(QStringLiteral("id"))},
                                     {QStringLiteral("result"), result}}));
}

} // namespace FrameTest

#include "moc_fakeapplicationserver.cpp"
