// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "websocketrefusallog.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QMutexLocker>
#include <QStringList>

#include <algorithm>

static qint64 steadyMs()
{
    static const QElapsedTimer start = [] {
        QElapsedTimer timer;
        timer.start();
        return timer;
    }();
    return start.elapsed();
}

WebSocketRefusalLog::WebSocketRefusalLog(Clock clock)
    : m_clock(clock ? std::move(clock) : Clock(&steadyMs))
{
}

void WebSocketRefusalLog::refused(const QHostAddress &peer, quint16 port, qint64 wanted,
                                  qint64 budget)
{
    QString line;
    {
        QMutexLocker locker(&m_mutex);
        const qint64 now = m_clock();
        forgetQuiet(now);
        const auto it = m_peers.find(peer);
        if (it == m_peers.end()) {
            m_peers.insert(peer, {now, 0, budget});
            line = QStringLiteral("web socket client %1:%2: message refused, %3 more bytes would "
                                  "pass the incoming budget of %4 bytes")
                       .arg(peer.toString())
                       .arg(port)
                       .arg(wanted)
                       .arg(budget);
        } else {
            ++it->counted;
            it->budget = budget;
            if (now - it->lastLineAt < intervalMs)
                return;
            line = summary(peer, *it, now);
            it->lastLineAt = now;
            it->counted = 0;
        }
    }
    qWarning().noquote() << line;
}

qint64 WebSocketRefusalLog::flushDue()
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
            lines.append(summary(it.key(), *it, now));
            it->lastLineAt = now;
            it->counted = 0;
        }
        forgetQuiet(now);
    }
    for (const QString &line : std::as_const(lines))
        qWarning().noquote() << line;
    return next;
}

QString WebSocketRefusalLog::summary(const QHostAddress &peer, const Peer &counts, qint64 now)
{
    return QStringLiteral("web socket clients at %1: %2 more messages refused in %3 ms, the "
                          "incoming budget of %4 bytes exhausted")
        .arg(peer.toString())
        .arg(counts.counted)
        .arg(now - counts.lastLineAt)
        .arg(counts.budget);
}

// A peer with nothing counted whose second is over starts afresh with its next refusal.
void WebSocketRefusalLog::forgetQuiet(qint64 now)
{
    for (auto it = m_peers.begin(); it != m_peers.end();) {
        if (it->counted == 0 && now - it->lastLineAt >= intervalMs)
            it = m_peers.erase(it);
        else
            ++it;
    }
}
