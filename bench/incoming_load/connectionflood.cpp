// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "connectionflood.h"

#include "benchmeasures.h"

#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

// Connections under way at most: a server that falls behind is not buried.
static constexpr int maxInFlight = 256;

ConnectionFlood::ConnectionFlood(quint16 port, int perSecond) : m_port(port), m_perSecond(perSecond)
{
    // m_thread is a member, not a child, so it stays with the creating thread while this object's
    // calls and child sockets belong to the new one.
    moveToThread(&m_thread);
}

ConnectionFlood::~ConnectionFlood()
{
    stop();
}

void ConnectionFlood::start()
{
    m_thread.start();
    // Queued until the thread's event loop runs; the timer has to be created in the thread that
    // fires it.
    QMetaObject::invokeMethod(this, [this] {
        m_tick = new QTimer(this);
        connect(m_tick, &QTimer::timeout, this, &ConnectionFlood::launch);
        m_startNanos = BenchMeasures::steadyNanos();
        m_tick->start(5);
    });
}

void ConnectionFlood::stop()
{
    // The destructor calls this again after an explicit stop, and a blocking call to a thread
    // without an event loop would never return.
    if (!m_thread.isRunning())
        return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            delete m_tick;
            m_tick = nullptr;
            const QList<QTcpSocket *> sockets = findChildren<QTcpSocket *>();
            for (QTcpSocket *socket : sockets) {
                // Deleting a socket that is still connected changes its state, which would run the
                // handler from open() during its destruction.
                socket->disconnect(this);
                delete socket;
            }
            m_thread.quit();
        },
        Qt::BlockingQueuedConnection);
    m_thread.wait();
}

// Keeps the connections started in step with the clock.
void ConnectionFlood::launch()
{
    // At 2000 a second, 5 ms after the start gives 5000000 * 2000 / 1000000000 = 10 connections
    // due.
    const qint64 due = (BenchMeasures::steadyNanos() - m_startNanos) * m_perSecond / 1000000000;
    while (m_launched < due && m_inFlight < maxInFlight) {
        ++m_launched;
        open();
    }
    // With 10000 due and 7000 launched at 2000 a second, the count jumps to 8000 and 1000
    // connections are skipped.
    m_launched = std::max(m_launched, due - m_perSecond); // no catching up beyond a second
}

void ConnectionFlood::open()
{
    auto *socket = new QTcpSocket(this);
    ++m_inFlight;
    connect(socket, &QTcpSocket::connected, socket, [socket] {
        socket->write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                      "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                      "Sec-WebSocket-Version: 13\r\n\r\n");
    });
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
        if (socket->readAll().startsWith("HTTP/1.1 101"))
            ++m_done;
        // The first data ends the connection whatever it says; the abort leads to the unconnected
        // state, handled below.
        socket->abort();
    });
    // Once unconnected, whether refused, closed or aborted.
    connect(socket, &QTcpSocket::stateChanged, this,
            [this, socket](QAbstractSocket::SocketState state) {
                if (state != QAbstractSocket::UnconnectedState)
                    return;
                // Cut off first, so that one socket lowers the count once; deletion waits because
                // the socket is still emitting this signal.
                socket->disconnect(this);
                --m_inFlight;
                socket->deleteLater();
            });
    socket->connectToHost(QHostAddress::LocalHost, m_port);
}

#include "moc_connectionflood.cpp"
