// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QObject>
#include <QThread>

#include <atomic>
#include <memory>
#include <vector>

class QWebSocket;

// Anonymous WebSocket clients on a thread of their own, each sending one large message naming
// an unknown method, waiting for its answer and sending the next; one closed by the server
// (its budget full) connects again after a short pause. The bench's own thread, which times
// the cards, does none of their work.
class LoadClients : public QObject
{
    Q_OBJECT
public:
    LoadClients(quint16 port, int clients, qsizetype messageBytes);
    ~LoadClients() override;

    void start();
    void stop();
    int answered() const { return m_answered.load(); }
    int closed() const { return m_closed.load(); }

private:
    void open(QWebSocket *socket);
    void sendNext(QWebSocket *socket);

    QThread m_thread;
    quint16 m_port;
    int m_count;
    QString m_message;
    std::vector<std::unique_ptr<QWebSocket>> m_sockets; // live in m_thread
    std::atomic<int> m_answered{0};
    std::atomic<int> m_closed{0};
};
