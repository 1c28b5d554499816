// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QObject>
#include <QThread>

#include <atomic>

class QTcpSocket;
class QTimer;

// An anonymous client that opens WebSocket connections at a steady rate and closes each once
// its handshake is answered, on a thread of its own.
class ConnectionFlood : public QObject
{
    Q_OBJECT
public:
    ConnectionFlood(quint16 port, int perSecond);
    ~ConnectionFlood() override;

    void start();
    void stop();
    // Handshakes answered so far.
    int done() const { return m_done.load(); }

private:
    void launch();
    void open();

    QThread m_thread;
    quint16 m_port;
    int m_perSecond;
    QTimer *m_tick = nullptr; // lives in m_thread
    qint64 m_launched = 0;
    qint64 m_startNanos = 0;
    int m_inFlight = 0;
    std::atomic<int> m_done{0};
};
