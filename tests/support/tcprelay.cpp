// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tcprelay.h"

#include <QHash>
#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtEndian>

#include <atomic>

namespace TestSupport {

// Relays TCP connections to a target server from a worker object in a thread of its own, while
// TcpRelay is the side that the test's thread calls. Each accepted client gets an upstream socket
// and two one-way pipes: client bytes may pass the log-in filter first, server bytes the search
// for the marker. The sockets, the marker and the hash tables are used in the relay's thread, so
// TcpRelay runs its commands there and waits for them. The atomic counters are the exception and
// are read directly.
class RelayWorker : public QObject
{
public:
    RelayWorker(const QString &host, quint16 port) : m_host(host), m_targetPort(port) {}

    bool listen(quint16 port)
    {
        // Made on the first call, which TcpRelay runs in the relay's thread, and kept after cut()
        // closes it, so a later listen() reuses it without connecting the signal twice.
        if (!m_server) {
            m_server = new QTcpServer(this);
            connect(m_server, &QTcpServer::pendingConnectionAvailable, this,
                    &RelayWorker::acceptAll);
        }
        return m_server->listen(QHostAddress::LocalHost, port);
    }
    quint16 port() const { return m_server ? m_server->serverPort() : 0; }

    void cut()
    {
        if (m_server)
            m_server->close();
        m_tails.clear();
        m_logins.clear();
        const auto sockets = findChildren<QTcpSocket *>();
        // abort() can emit disconnected and run a pipe's end handler at once. Deleting through
        // deleteLater() keeps the remaining pointers in this list valid meanwhile.
        for (QTcpSocket *socket : sockets) {
            socket->abort();
            socket->deleteLater();
        }
    }

    std::atomic<int> accepted{0};
    std::atomic<int> dropped{0};
    std::atomic<int> held{0};
    QByteArray marker;         // set and read in the relay's thread
    bool holdSessions = false; // likewise

private:
    void acceptAll()
    {
        while (QTcpSocket *client = m_server->nextPendingConnection()) {
            client->setParent(this);
            ++accepted;
            auto *upstream = new QTcpSocket(this);
            // passLogin() runs just for clients found in m_logins, so the entry must exist before
            // the first read; sessions accepted before the switch pass unfiltered.
            if (holdSessions)
                m_logins.insert(client, Login());
            pipe(client, upstream);
            pipe(upstream, client, true);
            // Comes after both pipes, so that a failed connection already has a handler that ends
            // the client too.
            upstream->connectToHost(m_host, m_targetPort);
        }
    }

    // Bytes from one side go to the other; an end on one side ends the other. The server's
    // side is looked at for the marker, across the ends of its reads.
    void pipe(QTcpSocket *from, QTcpSocket *to, bool fromServer = false)
    {
        // The end handler below has the worker as its context and can outlive the target, so it
        // needs a pointer that turns null.
        const QPointer<QTcpSocket> target(to);
        connect(from, &QTcpSocket::readyRead, to, [this, from, target, fromServer] {
            QByteArray bytes = from->readAll();
            if (const auto login = m_logins.find(from); login != m_logins.end())
                bytes = passLogin(from, *login, bytes);
            if (fromServer && !marker.isEmpty()) {
                QByteArray &tail = m_tails[from];
                if (QByteArray(tail + bytes).contains(marker)) {
                    // Cleared first, so one request cuts once and the same answer passes after
                    // restore(). cut() empties m_tails, so `tail` must not be touched after it.
                    marker.clear();
                    ++dropped;
                    cut();
                    return;
                }
                // For a marker of 6 bytes the last 5 of this read are kept, so a marker split
                // between this read and the next is still found.
                tail = bytes.right(marker.size() - 1);
            }
            if (target)
                target->write(bytes);
        });
        const auto end = [this, from, target] {
            m_tails.remove(from);
            m_logins.remove(from);
            from->deleteLater();
            if (target) {
                target->disconnectFromHost();
                target->deleteLater();
            }
        };
        connect(from, &QTcpSocket::disconnected, this, end);
        connect(from, &QTcpSocket::errorOccurred, this, end);
    }

    // What a held session's client has sent and not yet passed on.
    struct Login
    {
        QByteArray pending;
        bool started = false; // the start-up message has passed: typed messages follow
        bool held = false;
    };

    // The client's bytes that may reach the server: the start-up message and the password
    // exchange ('p'); the first other message and all after it stay in `login`.
    QByteArray passLogin(QTcpSocket *client, Login &login, const QByteArray &bytes)
    {
        // Once the session is held, bytes still gather here but the loop no longer runs, and the
        // server gets nothing more.
        login.pending += bytes;
        QByteArray pass;
        while (!login.held) {
            // The start-up message has no type byte. The length counts its own 4 bytes but not the
            // type: a 'p' message of length 13 takes 14 bytes.
            const qsizetype typeBytes = login.started ? 1 : 0;
            if (login.pending.size() < typeBytes + 4)
                break;
            const char *data = login.pending.constData();
            const auto length = qsizetype(qFromBigEndian<quint32>(data + typeBytes));
            // A length below 4 cannot cover its own field, and a start-up length of 0 would remove
            // nothing and loop forever.
            if ((login.started && data[0] != 'p') || length < 4) {
                login.held = true;
                ++held;
                break;
            }
            if (login.pending.size() < typeBytes + length)
                break;
            // SSLRequest and GSSENCRequest: 'N' lets the client go on unencrypted.
            constexpr quint32 sslRequest = 80877103;
            constexpr quint32 gssRequest = 80877104;
            const quint32 code = length == 8 ? qFromBigEndian<quint32>(data + 4) : 0;
            if (!login.started && (code == sslRequest || code == gssRequest)) {
                client->write("N", 1);
            } else {
                pass += login.pending.left(typeBytes + length);
                login.started = true;
            }
            login.pending.remove(0, typeBytes + length);
        }
        return pass;
    }

    QString m_host;
    quint16 m_targetPort;
    QHash<QTcpSocket *, QByteArray> m_tails;
    QHash<QTcpSocket *, Login> m_logins;
    QTcpServer *m_server = nullptr;
};

// The worker has no parent, as moveToThread() requires. Its deferred deletion is carried out as
// the thread finishes.
TcpRelay::TcpRelay(const QString &targetHost, quint16 targetPort)
    : m_worker(new RelayWorker(targetHost, targetPort))
{
    m_worker->moveToThread(&m_thread);
    QObject::connect(&m_thread, &QThread::finished, m_worker, &QObject::deleteLater);
    m_thread.start();
}

// The sockets are closed in the thread that owns them while its event loop still runs; wait()
// keeps m_thread from being destroyed while running.
TcpRelay::~TcpRelay()
{
    QMetaObject::invokeMethod(
        m_worker, [this] { m_worker->cut(); }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

bool TcpRelay::start()
{
    // The blocking call keeps this local alive for the lambda and has m_port written before
    // start() returns. From the relay's own thread it would deadlock.
    bool listening = false;
    QMetaObject::invokeMethod(
        m_worker,
        [this, &listening] {
            // Port 0 lets the system choose; restore() needs the chosen number later.
            listening = m_worker->listen(0);
            m_port = m_worker->port();
        },
        Qt::BlockingQueuedConnection);
    return listening;
}

void TcpRelay::cut()
{
    QMetaObject::invokeMethod(
        m_worker, [this] { m_worker->cut(); }, Qt::BlockingQueuedConnection);
}

void TcpRelay::cutAtAnswer(const QByteArray &marker)
{
    QMetaObject::invokeMethod(
        m_worker, [this, marker] { m_worker->marker = marker; }, Qt::BlockingQueuedConnection);
}

int TcpRelay::droppedAnswers() const
{
    return m_worker->dropped;
}

void TcpRelay::holdNewSessionsAtFirstStatement()
{
    QMetaObject::invokeMethod(
        m_worker, [this] { m_worker->holdSessions = true; }, Qt::BlockingQueuedConnection);
}

int TcpRelay::heldSessions() const
{
    return m_worker->held;
}

bool TcpRelay::restore()
{
    bool listening = false;
    QMetaObject::invokeMethod(
        m_worker, [this, &listening] { listening = m_worker->listen(m_port); },
        Qt::BlockingQueuedConnection);
    return listening;
}

int TcpRelay::acceptedCount() const
{
    return m_worker->accepted;
}

} // namespace TestSupport
