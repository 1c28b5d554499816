// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QThread>
#include <QWebSocket>

#include <memory>
#include <vector>

// WebSocket subscribers of one event name in a thread of their own, so that reading them does
// not take the server's thread. Each notification's "error_text" carries the emission time in
// steady nanoseconds; the pool keeps every latency and the last arrival.
class SubscriberPool : public QObject
{
    Q_OBJECT
public:
    SubscriberPool();
    ~SubscriberPool() override;

    // Opens count sockets to 127.0.0.1:port subscribed to event; false after the time-out.
    bool open(quint16 port, int count, const QString &event);
    void reset();
    // Rows every subscriber has received since reset().
    qint64 leastReceived() const;
    QList<double> latenciesMs() const;
    qint64 lastArrivalNanos() const;

private:
    void onMessage(int socket, const QString &text);

    QThread m_thread;
    std::vector<std::unique_ptr<QWebSocket>> m_sockets; // live in m_thread
    mutable QMutex m_mutex;                             // protects the three members below
    std::vector<qint64> m_received;
    QList<double> m_latencies;
    qint64 m_lastArrival = 0;
};
