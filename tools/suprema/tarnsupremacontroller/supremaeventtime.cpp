// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "supremaeventtime.h"

#include <QtNumeric>

// The C library's offset at an instant, from the wall time it shows: a local date-time's own
// offset can be that of the other side of an hour that a change of offset repeats.
static bool libraryOffset(qint64 secs, int *offset)
{
    const QDateTime local = QDateTime::fromSecsSinceEpoch(secs);
    if (!local.isValid())
        return false;
    *offset = int(QDateTime(local.date(), local.time(), Qt::UTC).toSecsSinceEpoch() - secs);
    return true;
}

QDateTime SupremaEventTime::toDateTime(qint64 secsSinceEpoch)
{
    QDateTime result;
    setDateTime(secsSinceEpoch, &result);
    return result;
}

void SupremaEventTime::setDateTime(qint64 secsSinceEpoch, QDateTime *target)
{
    qint64 msecs = 0;
    if (qMulOverflow(secsSinceEpoch, qint64(1000), &msecs)) {
        *target = QDateTime::fromSecsSinceEpoch(secsSinceEpoch);
        return;
    }
    if (secsSinceEpoch < m_periodStart || secsSinceEpoch >= m_periodEnd) {
        int offset = 0;
        if (!libraryOffset(secsSinceEpoch, &offset)) {
            *target = QDateTime::fromSecsSinceEpoch(secsSinceEpoch);
            return;
        }
        if (!takePeriod(secsSinceEpoch, offset)) {
            *target = QDateTime::fromSecsSinceEpoch(secsSinceEpoch, Qt::OffsetFromUTC, offset);
            return;
        }
    }
    *target = m_periodTime;
    target->setMSecsSinceEpoch(msecs);
}

bool SupremaEventTime::takePeriod(qint64 secs, int offset)
{
    if (!m_zoneRead) {
        m_zone = QTimeZone::systemTimeZone();
        m_zoneRead = true;
    }
    const QDateTime at = QDateTime::fromSecsSinceEpoch(secs, Qt::UTC);
    if (!m_zone.isValid() || m_zone.offsetFromUtc(at) != offset)
        return false;
    qint64 start = std::numeric_limits<qint64>::min();
    qint64 end = std::numeric_limits<qint64>::max();
    if (m_zone.hasTransitions()) {
        const QDateTime before = m_zone.previousTransition(at.addSecs(1)).atUtc;
        const QDateTime after = m_zone.nextTransition(at).atUtc;
        if (before.isValid())
            start = before.toSecsSinceEpoch();
        if (after.isValid())
            end = after.toSecsSinceEpoch();
    }
    // The C library decides; its offset must hold at both ends of the period.
    const auto holds = [offset](qint64 edge) {
        int found = 0;
        return libraryOffset(edge, &found) && found == offset;
    };
    if ((start != std::numeric_limits<qint64>::min() && !holds(start)) ||
        (end != std::numeric_limits<qint64>::max() && !holds(end - 1))) {
        return false;
    }
    m_periodStart = start;
    m_periodEnd = end;
    m_periodTime = QDateTime::fromSecsSinceEpoch(secs, Qt::OffsetFromUTC, offset);
    return true;
}
