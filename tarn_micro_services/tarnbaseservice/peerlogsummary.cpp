// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "peerlogsummary.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QMutexLocker>
#include <QStringList>
#include <QTimer>

#include <algorithm>

// Condenses the events of many peers into log lines. add() and flushDue() share one map entry for
// a peer, update it and build the text under the mutex, and write to the log after unlocking.
// forgetQuiet() drops entries with nothing counted whose interval is over, so the map does not
// keep addresses that went silent.
static qint64 steadyMs()
{
    static const QElapsedTimer start = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return start.elapsed();
}

PeerLogSummary::PeerLogSummary(QtMsgType type, Summary summary, Clock clock)
    : m_type(type), m_summary(std::move(summary)),
      m_clock(clock ? std::move(clock) : Clock(&steadyMs))
{
}

void PeerLogSummary::add(const QHostAddress &peer, const QString &line, qint64 detail)
{
    QString written;
    {
        // m_clock and m_summary run under this non-recursive mutex, so neither may call back into
        // the same object.
        QMutexLocker locker(&m_mutex);
        const qint64 now = m_clock();
        forgetQuiet(now);
        const auto it = m_peers.find(peer);
        if (it == m_peers.end()) {
            m_peers.insert(peer, {now, 0, detail});
            written = line;
        } else {
            ++it->counted;
            it->detail = detail;
            if (now - it->lastLineAt < intervalMs)
                return;
            // A line at 0 ms and events at 300, 600 and 1200 ms give a count of 3 over 1200 ms
            // here.
            written = m_summary(peer, it->counted, now - it->lastLineAt, it->detail);
            it->lastLineAt = now;
            it->counted = 0;
        }
    }
    write(written);
}

qint64 PeerLogSummary::flushDue()
{
    QStringList lines;
    qint64 next = -1;
    {
        QMutexLocker locker(&m_mutex);
        const qint64 now = m_clock();
        for (auto it = m_peers.begin(); it != m_peers.end(); ++it) {
            if (it->counted == 0)
                continue;
            const qint64 due = it->lastLineAt + intervalMs;
            if (now < due) {
                next = next < 0 ? due - now : std::min(next, due - now);
                continue;
            }
            lines.append(m_summary(it.key(), it->counted, now - it->lastLineAt, it->detail));
            it->lastLineAt = now;
            it->counted = 0;
        }
        // A peer summed up just now has lastLineAt equal to now, so it stays and holds its next
        // events back.
        forgetQuiet(now);
    }
    for (const QString &line : std::as_const(lines))
        write(line);
    return next;
}

void PeerLogSummary::startFlush(QTimer *timer)
{
    // Restarting a running timer at each event would put its time-out off for as long as events
    // keep coming.
    if (!timer->isActive())
        timer->start(int(intervalMs));
}

void PeerLogSummary::flushDue(QTimer *timer)
{
    const qint64 next = flushDue();
    if (next >= 0)
        timer->start(int(next));
}

void PeerLogSummary::write(const QString &line) const
{
    if (m_type == QtInfoMsg)
        qInfo().noquote() << line;
    else
        qWarning().noquote() << line;
}

// A peer with nothing counted whose second is over starts afresh with its next event.
void PeerLogSummary::forgetQuiet(qint64 now)
{
    for (auto it = m_peers.begin(); it != m_peers.end();) {
        if (it->counted == 0 && now - it->lastLineAt >= intervalMs)
            it = m_peers.erase(it);
        else
            ++it;
    }
}
