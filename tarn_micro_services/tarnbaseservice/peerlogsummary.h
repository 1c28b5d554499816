// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QHash>
#include <QHostAddress>
#include <QMutex>

#include <functional>

// Writes the incoming budget's refusals to the log as at most one line per peer address a
// second: a host flooding large messages had dozens a second refused, each with its line. The
// first refusal of a peer is written at once; those that follow within the second are counted
// and written as one line when it is over, at the peer's next refusal or by flushDue().
// Thread-safe: the network threads share one.
class WebSocketRefusalLog
{
public:
    // Milliseconds of a steady clock.
    using Clock = std::function<qint64()>;
    static constexpr qint64 intervalMs = 1000;

    explicit WebSocketRefusalLog(Clock clock = Clock());

    // A message of peer:port was refused: wanted more bytes would have passed the budget.
    void refused(const QHostAddress &peer, quint16 port, qint64 wanted, qint64 budget);
    // Writes the counts whose second is over; returns the milliseconds until the next one is
    // due, -1 when none is waiting.
    qint64 flushDue();

private:
    struct Peer
    {
        qint64 lastLineAt = 0;
        int counted = 0; // refused since that line
        qint64 budget = 0;
    };
    static QString summary(const QHostAddress &peer, const Peer &counts, qint64 now);
    void forgetQuiet(qint64 now);

    Clock m_clock;
    QMutex m_mutex; // protects m_peers
    QHash<QHostAddress, Peer> m_peers;
};
