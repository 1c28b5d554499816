// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "websocketnetwork.h"

#include "tarnbasedaemonsettings.h"

#include <QDebug>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>

namespace {

// What a client may leave unread before it is dropped: a peer that stops reading must not
// grow the server's memory without end.
constexpr qint64 maxUnreadBytes = 64 * 1024 * 1024;

// handleConnection() gives the timer this name and onNewConnection() finds it by the name. If the
// two differed, the timer would outlive the handshake and close an established connection.
const QString handshakeTimerName = QStringLiteral("tarnHandshakeTimer");

} // namespace

// The budget is made a child of the server because the transports it looks up are the server's
// children. Everything created here descends from this object, so moving it to its thread takes
// them along. A count of 0 is raised to 1, since multiplying by 0 would give each client the same
// number.
WebSocketNetwork::WebSocketNetwork(const QString &serverName, QWebSocketServer::SslMode secureMode,
                                   WebSocketIncomingBudget::SharedUse incomingUsed, quint64 index,
                                   quint64 count, std::shared_ptr<PeerLogSummary> incomingRefusals,
                                   std::shared_ptr<PeerLogSummary> connections)
    : m_server(new QWebSocketServer(serverName, secureMode, this)),
      m_incoming(new WebSocketIncomingBudget(m_server, std::move(incomingUsed),
                                             std::move(incomingRefusals))),
      m_connections(connections ? std::move(connections) : connectionLog()),
      m_connectionFlush(new QTimer(this)), m_index(index), m_count(std::max<quint64>(count, 1)),
      m_maxIncomingMessageSize(TarnBaseDaemonSettings::defaultWebSocketMaxMessageSize)
{
    connect(m_server, &QWebSocketServer::newConnection, this, &WebSocketNetwork::onNewConnection);
    m_connectionFlush->setSingleShot(true);
    connect(m_connectionFlush, &QTimer::timeout, this,
            [this] { m_connections->flushDue(m_connectionFlush); });
}

std::shared_ptr<PeerLogSummary> WebSocketNetwork::connectionLog(PeerLogSummary::Clock clock)
{
    // The counted connections of one address become a single line with their number and time span;
    // the fourth argument is not used.
    return std::make_shared<PeerLogSummary>(
        QtInfoMsg,
        [](const QHostAddress &peer, int count, qint64 ms, qint64) {
            return QStringLiteral("web socket clients at %1: %2 more connected in %3 ms")
                .arg(peer.toString())
                .arg(count)
                .arg(ms);
        },
        std::move(clock));
}

WebSocketNetwork::~WebSocketNetwork()
{
    // Open sockets must not call back into this half-destroyed object.
    for (QWebSocket *socket : std::as_const(m_clients)) {
        // Deleting an open socket may emit disconnected, whose handler would remove the entry from
        // m_clients while this loop walks it. Clients still open here therefore get no
        // clientDisconnected signal.
        disconnect(socket, nullptr, this, nullptr);
        delete socket;
    }
}

void WebSocketNetwork::handleConnection(QTcpSocket *transport)
{
    // Deleted with the server below, or by it when the peer goes.
    transport->setParent(m_server);
    // The deadline is a child of the transport and dies with it, so it cannot fire on a deleted
    // socket. It is started before the server takes the transport, so the whole handshake falls
    // within the 10000 ms.
    auto *handshake = new QTimer(transport);
    handshake->setObjectName(handshakeTimerName);
    handshake->setSingleShot(true);
    connect(handshake, &QTimer::timeout, transport, [transport] { transport->close(); });
    handshake->start(handshakeTimeoutMs);
    m_server->handleConnection(transport);
}

void WebSocketNetwork::onNewConnection()
{
    // Takes every connection waiting, until the server returns null, so one signal can serve
    // several.
    while (QWebSocket *socket = m_server->nextPendingConnection()) {
        socket->setParent(this); // sockets still open when this goes are deleted with it
        // The handshake is done, so its deadline must go, or it would close a working client.
        if (QTcpSocket *transport = WebSocketIncomingBudget::transportOf(m_server, socket)) {
            delete transport->findChild<QTimer *>(handshakeTimerName, Qt::FindDirectChildrenOnly);
        }
        // Beyond these the socket closes with 1009 before the payload is buffered.
        socket->setMaxAllowedIncomingMessageSize(quint64(m_maxIncomingMessageSize));
        // Both limits are needed: one bounds a single frame, the other the sum of the frames of a
        // message.
        socket->setMaxAllowedIncomingFrameSize(quint64(m_maxIncomingMessageSize));
        if (!m_incoming->watch(socket))
            qWarning().noquote()
                << "web socket transport not reachable: incoming budget not applied";
        m_connections->add(socket->peerAddress(),
                           "new web socket connected from " + socket->peerAddress().toString() +
                               QLatin1Char(':') + QString::number(socket->peerPort()));
        PeerLogSummary::startFlush(m_connectionFlush);
        // The counter is raised first, so numbering starts at count + index and never gives 0.
        // With index 1 of count 3 the clients are 4, 7, 10, and each leaves 1 when divided by 3.
        const quint64 client = ++m_lastClient * m_count + m_index;
        m_clients.insert(client, socket);
        // The socket is already in m_clients, so a slot run directly by this signal can answer the
        // client. The message handler is connected only afterwards, which keeps clientConnected
        // first.
        Q_EMIT clientConnected(client, socket->peerAddress(), socket->peerPort());
        // After the budget's own handlers: the message's share leaves the connection here.
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this, client, socket](const QString &message) {
                    // The grant is taken before the signal goes out, and whoever receives it has
                    // to return exactly that amount through giveBack().
                    Q_EMIT messageReceived(client, message, m_incoming->takeMessageGrant(socket));
                });
        connect(socket, &QWebSocket::disconnected, this, [this, client, socket] {
            // The entry goes before the signal, so a send() or close() made in response finds no
            // client. The socket is still emitting, hence deleteLater() and not delete.
            m_clients.remove(client);
            Q_EMIT clientDisconnected(client);
            socket->deleteLater();
        });
    }
}

void WebSocketNetwork::send(quint64 client, const QString &text, bool flush)
{
    QWebSocket *socket = m_clients.value(client);
    if (!socket)
        return;
    // Measured before the new text is queued: exactly 67108864 unsent bytes still let one more
    // message in, one byte more cuts the client off. The queue can thus pass the bound by one
    // message.
    const qint64 unread = socket->bytesToWrite();
    if (unread > maxUnreadBytes) {
        qWarning().noquote() << QStringLiteral("web socket client %1:%2 reads nothing (%3 bytes "
                                               "unsent), connection closed")
                                    .arg(socket->peerAddress().toString())
                                    .arg(socket->peerPort())
                                    .arg(unread);
        // A normal close would have to wait behind data the peer does not read; abort() drops the
        // unsent bytes at once.
        socket->abort();
        return;
    }
    socket->sendTextMessage(text);
    if (flush)
        socket->flush();
}

// The client stays in m_clients until its socket reports disconnected, and clientDisconnected is
// emitted then, not by this call itself.
void WebSocketNetwork::close(quint64 client, QWebSocketProtocol::CloseCode code,
                             const QString &reason)
{
    if (QWebSocket *socket = m_clients.value(client))
        socket->close(code, reason);
}

void WebSocketNetwork::setRegistered(quint64 client)
{
    if (QWebSocket *socket = m_clients.value(client)) {
        m_incoming->setRegistered(socket);
        // Its connection line may have gone into a count.
        qInfo().noquote() << QStringLiteral("web socket client %1:%2 registered its session")
                                 .arg(socket->peerAddress().toString())
                                 .arg(socket->peerPort());
    }
}

// Takes no client number, so the grant of a message can be returned after its client has gone.
void WebSocketNetwork::giveBack(qint64 bytes)
{
    m_incoming->giveBack(bytes);
}

void WebSocketNetwork::setMaxIncomingMessageSize(qint64 bytes)
{
    // Kept for sockets accepted from now on, while the budget gets the new size at once.
    m_maxIncomingMessageSize = bytes;
    m_incoming->setMaxMessageSize(bytes);
}

void WebSocketNetwork::setIncomingBudget(qint64 bytes)
{
    m_incoming->setLimit(bytes);
}

void WebSocketNetwork::setIncomingStallMs(qint64 ms)
{
    m_incoming->setStallMs(ms);
}

#include "moc_websocketnetwork.cpp"
