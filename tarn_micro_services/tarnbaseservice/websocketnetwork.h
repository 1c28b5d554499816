// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QWebSocketProtocol>
#include <QWebSocketServer>

#include "websocketincomingbudget.h"

class QTcpSocket;
class QTimer;
class QWebSocket;

// The clients' sockets of a WebSocket server, on a thread of their own: the handshake, the
// socket reads, unmasking and decoding of the frames, the incoming budget and the writes run
// there, so a large message costs the server's thread (where passages are decided) nothing
// until it is whole. A server may spread its clients over several such objects, each on its
// own thread, sharing one incoming budget. The server knows each client by a number that is
// never reused; the numbers of object index out of count leave index when divided by count.
// Calls naming a client that is gone do nothing. Every call but the constructor comes from
// the object's own thread.
class WebSocketNetwork : public QObject
{
    Q_OBJECT
public:
    // The socket still to shake hands when a connection goes, as Qt's own server does.
    static constexpr int handshakeTimeoutMs = 10000;

    WebSocketNetwork(const QString &serverName, QWebSocketServer::SslMode secureMode,
                     WebSocketIncomingBudget::SharedUse incomingUsed = nullptr, quint64 index = 0,
                     quint64 count = 1, std::shared_ptr<PeerLogSummary> incomingRefusals = nullptr,
                     std::shared_ptr<PeerLogSummary> connections = nullptr);
    // The log of the connections, for networks to share: a client connecting in a loop gets
    // one line a second.
    static std::shared_ptr<PeerLogSummary> connectionLog(PeerLogSummary::Clock clock = {});
    ~WebSocketNetwork() override;

    // A connection just accepted, already moved to this object's thread; it is owned here.
    void handleConnection(QTcpSocket *transport);
    // Writes a text message unless the client has left too much unread; such a client is cut
    // off.
    void send(quint64 client, const QString &text, bool flush);
    void close(quint64 client, QWebSocketProtocol::CloseCode code, const QString &reason);
    // The client has registered a session: see WebSocketIncomingBudget.
    void setRegistered(quint64 client);
    // The server has read a message: its share of the incoming budget goes back.
    void giveBack(qint64 bytes);
    // As the server's setters of the same names; they apply to sockets connected later.
    void setMaxIncomingMessageSize(qint64 bytes);
    void setIncomingBudget(qint64 bytes);
    void setIncomingStallMs(qint64 ms);

Q_SIGNALS:
    // In this order for each client: connected, its messages, disconnected.
    void clientConnected(quint64 client, const QHostAddress &address, quint16 port);
    // grant: the message's share of the incoming budget, to go back by giveBack().
    void messageReceived(quint64 client, const QString &message, qint64 grant);
    void clientDisconnected(quint64 client);

private:
    void onNewConnection();

    QWebSocketServer *m_server = nullptr;          // child; shakes hands, never listens
    WebSocketIncomingBudget *m_incoming = nullptr; // child of m_server, which holds the transports
    QHash<quint64, QWebSocket *> m_clients;        // children
    std::shared_ptr<PeerLogSummary> m_connections;
    QTimer *m_connectionFlush = nullptr; // child; writes the connections counted
    quint64 m_lastClient = 0;            // of this object's clients, counted alone
    quint64 m_index = 0;
    quint64 m_count = 1;
    qint64 m_maxIncomingMessageSize = 0;
};
