// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QHash>
#include <QHostAddress>
#include <QMutex>
#include <QString>

#include <functional>

class QTimer;

// Writes the lines of events that outside peers cause at will (messages refused by the
// incoming budget, connections) as at most one line per peer address a second: a host in a
// loop had thousands a second, each with its line, and pushed the log's history out. The first
// event of a peer is written at once with its own line; those that follow within the second
// are counted and written as one summary line when it is over, at the peer's next event or by
// flushDue(). Thread-safe: the network threads share one.
class PeerLogSummary
{
public:
    // Milliseconds of a steady clock.
    using Clock = std::function<qint64()>;
    // The line that sums up count events of peer over ms milliseconds; detail is the last one's.
    using Summary =
        std::function<QString(const QHostAddress &peer, int count, qint64 ms, qint64 detail)>;
    static constexpr qint64 intervalMs = 1000;

    // Lines are written as messages of type (info or warning).
    PeerLogSummary(QtMsgType type, Summary summary, Clock clock = Clock());

    // An event of peer, described by line when it is written on its own.
    void add(const QHostAddress &peer, const QString &line, qint64 detail = 0);
    // Writes the counts whose second is over; returns the milliseconds until the next one is
    // due, -1 when none is waiting.
    qint64 flushDue();

    // For a caller's single-shot timer, in the caller's thread: started after add() unless it
    // runs, and on its time-out flushDue(timer) writes what is due and starts it again while
    // counts wait.
    static void startFlush(QTimer *timer);
    void flushDue(QTimer *timer);

private:
    struct Peer
    {
        qint64 lastLineAt = 0;
        int counted = 0; // events since that line
        qint64 detail = 0;
    };
    void write(const QString &line) const;
    void forgetQuiet(qint64 now);

    QtMsgType m_type;
    Summary m_summary;
    Clock m_clock;
    QMutex m_mutex; // protects m_peers
    QHash<QHostAddress, Peer> m_peers;
};
