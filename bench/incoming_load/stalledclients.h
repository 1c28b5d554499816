// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QObject>

#include <memory>
#include <vector>

class QTcpSocket;

// Anonymous WebSocket clients that announce a large message, send part of it and stop: each
// holds its share of the server's incoming budget until the server closes it for stalling; it
// then connects again and stalls anew. Cheap enough for the bench's own thread.
class StalledClients : public QObject
{
    Q_OBJECT
public:
    StalledClients(quint16 port, int clients, qint64 messageBytes);
    ~StalledClients() override;

    void start();
    void stop();
    int closed() const { return m_closed; }

private:
    void open(QTcpSocket *socket);

    quint16 m_port;
    int m_count;
    qint64 m_messageBytes;
    bool m_running = false;
    int m_closed = 0;
    std::vector<std::unique_ptr<QTcpSocket>> m_sockets;
};
