// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "stalledclients.h"

#include <QTcpSocket>
#include <QTimer>

// Opens a fixed number of raw TCP connections to a local WebSocket server, does the upgrade by
// hand on each, announces one large frame and sends only half of it. start() builds and wires the
// sockets and open() connects them. A closed connection is counted and opened again through the
// same handlers until stop().
StalledClients::StalledClients(quint16 port, int clients, qint64 messageBytes)
    : m_port(port), m_count(clients), m_messageBytes(messageBytes)
{
}

StalledClients::~StalledClients()
{
    stop();
}

void StalledClients::start()
{
    m_running = true;
    for (int i = 0; i < m_count; ++i) {
        auto socket = std::make_unique<QTcpSocket>();
        QTcpSocket *raw = socket.get();
        connect(raw, &QTcpSocket::connected, this, [raw] {
            raw->write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\n"
                       "Connection: Upgrade\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                       "Sec-WebSocket-Version: 13\r\n\r\n");
        });
        connect(raw, &QTcpSocket::readyRead, this, [this, raw] {
            const QByteArray answer = raw->readAll();
            if (!answer.startsWith("HTTP/1.1 101"))
                return;
            // A masked text frame (zero key) of the whole size; half of its payload follows.
            QByteArray frame("\x81\xff", 2);
            // The 64-bit length goes in network byte order: 65536 gives the bytes 00 00 00 00 00
            // 01 00 00.
            for (int shift = 56; shift >= 0; shift -= 8)
                frame.append(char((m_messageBytes >> shift) & 0xff));
            frame.append(QByteArray(4, '\0'));
            frame.append(QByteArray(qsizetype(m_messageBytes / 2), 'x'));
            raw->write(frame);
        });
        connect(raw, &QTcpSocket::disconnected, this, [this, raw] {
            ++m_closed;
            if (m_running)
                QTimer::singleShot(100, raw, [this, raw] { open(raw); });
        });
        m_sockets.push_back(std::move(socket));
        open(raw);
    }
}

void StalledClients::stop()
{
    m_running = false;
    // Disconnected first, so that destroying an open socket neither counts as a close nor
    // schedules a reconnect; a reconnect already pending has the socket as its context and goes
    // with it.
    for (auto &socket : m_sockets)
        socket->disconnect(this);
    m_sockets.clear();
}

void StalledClients::open(QTcpSocket *socket)
{
    if (m_running)
        socket->connectToHost(QHostAddress::LocalHost, m_port);
}

#include "moc_stalledclients.cpp"
