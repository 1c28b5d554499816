// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnsupremacontroller_export.h"

#include <QDateTime>
#include <QTimeZone>

#include <limits>

// Local date-times of device event times (seconds since the epoch), for one read of an event
// log. A C-library local-time conversion checks the time-zone file on every call, so the
// zone's offset from UTC is looked up once per daylight-saving period of the system zone and
// the date-times carry that offset: each shows the same local date and time and stands for the
// same instant as QDateTime::fromSecsSinceEpoch. Where the system zone and the C library
// disagree about a period, its times are converted the C library's way, one by one.
//
// Not thread-safe: one object per read, on the reading thread.
class TARNSUPREMACONTROLLER_EXPORT SupremaEventTime
{
public:
    QDateTime toDateTime(qint64 secsSinceEpoch);
    // The same written into *target: within a period a copy of the period's date-time set to
    // the instant, cheaper than a date-time made anew.
    void setDateTime(qint64 secsSinceEpoch, QDateTime *target);

private:
    // Takes the period around secs when the system zone agrees with the C library's offset.
    bool takePeriod(qint64 secs, int offset);

    QTimeZone m_zone;
    bool m_zoneRead = false;
    qint64 m_periodStart = std::numeric_limits<qint64>::max(); // empty until the first time
    qint64 m_periodEnd = std::numeric_limits<qint64>::min();   // first second past the period
    QDateTime m_periodTime;                                    // carries the period's offset
};
