// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include "peerlogsummary.h"

#include <atomic>
#include <memory>

class QTcpSocket;
class QWebSocket;

// Bounds the bytes that the incoming messages of all WebSocket clients together may occupy
// while they are being read. Each client's connection buffers at most baseBufferBytes on its
// own; a frame larger than that, and the frames of a message in several parts, are buffered
// only against a grant taken from the shared budget. A client whose message would need more
// than the budget has left is closed with 1013 (try again later) before more of it is read;
// the other clients are served. The grant of a message goes back when the server has handled
// it. A client that holds a grant and sends nothing for the stall time is closed with 1013 as
// well, and its grant goes back. Lives in the thread of the clients' sockets (its timer moves
// with it); every call comes from there. Budgets of several such threads share one count of
// the bytes granted. A share of the budget, room for one message of the largest size sent as
// one frame as far as the budget holds two, is kept from clients that have not registered a
// session: a registered service is served through any flood of anonymous clients.
class WebSocketIncomingBudget : public QObject
{
    Q_OBJECT
public:
    // What one connection buffers without a grant.
    static constexpr qint64 baseBufferBytes = 64 * 1024;

    // The bytes granted, counted together by the budgets that share it.
    using SharedUse = std::shared_ptr<std::atomic<qint64>>;

    // The parent is the WebSocket server: it holds the connections' TCP sockets. Without a
    // shared count the budget counts alone; without a shared log it logs its refusals alone.
    explicit WebSocketIncomingBudget(QObject *parent = nullptr, SharedUse used = nullptr,
                                     std::shared_ptr<PeerLogSummary> refusals = nullptr);
    // The log of the refusals, for budgets to share.
    static std::shared_ptr<PeerLogSummary> refusalLog(PeerLogSummary::Clock clock = {});

    qint64 limit() const { return m_limit; }
    void setLimit(qint64 bytes);
    // The largest message a client may send; no grant goes beyond it.
    void setMaxMessageSize(qint64 bytes);
    // What the clients without a registered session may hold together.
    qint64 anonymousLimit() const;
    // Bytes granted now, over every connection of the budgets sharing the count.
    qint64 used() const { return m_used->load(); }
    // How long a client holding a grant may send nothing, in milliseconds.
    qint64 stallMs() const { return m_stallMs; }
    void setStallMs(qint64 ms);

    // Starts bounding a connection just accepted (it is watched until it is destroyed). False
    // when its transport socket cannot be reached: it then keeps Qt's own limits only.
    bool watch(QWebSocket *socket);
    // The TCP socket under a WebSocket, among the children of holder; null when not there.
    static QTcpSocket *transportOf(const QObject *holder, const QWebSocket *socket);
    // The server has handled the connection's message: its grant goes back.
    void messageHandled(QWebSocket *socket);
    // The connection has registered a session: its messages may take the kept share.
    void setRegistered(QWebSocket *socket);
    // The connection's message is whole and handed on: its grant leaves the connection
    // (which may go on reading) and stays taken until giveBack() with the bytes returned.
    qint64 takeMessageGrant(QWebSocket *socket);
    void giveBack(qint64 bytes);

private:
    struct Reader
    {
        QPointer<QTcpSocket> transport;
        qint64 bufferGrant = 0;  // read buffer beyond baseBufferBytes
        qint64 partsGrant = 0;   // earlier parts of the message being read
        QElapsedTimer lastBytes; // since the last bytes arrived
        bool refused = false;
        bool registered = false;
    };
    void onBytesArrived(QWebSocket *socket);
    void onPartReceived(QWebSocket *socket, qint64 bytes, bool isLast);
    void discardUnread(QWebSocket *socket);
    bool take(qint64 bytes, const Reader &reader);
    void release(Reader *reader);
    void refuse(QWebSocket *socket, Reader *reader, qint64 wanted);
    void closeStalled();
    void watchStalls();
    void flushRefusals();

    QHash<QWebSocket *, Reader> m_readers;
    qint64 m_limit = 0;
    qint64 m_maxMessage = 0;
    SharedUse m_used;
    qint64 m_stallMs = 0;
    QTimer m_stallCheck; // child; runs while a connection holds a grant
    std::shared_ptr<PeerLogSummary> m_refusals;
    QTimer m_refusalFlush; // child; writes the refusals counted and not yet logged
};
