// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnlocaldbapicontroller_export.h"

#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QString>

class TarnApiSettings;

// Failed PIN checks, counted per key: a workstation service and the peer that calls for it.
// After the settings' number of failures within their window the key's PIN checks are
// refused, the right PIN too, until the lock time has passed since the last failure; other
// peers go on. Process-wide and thread-safe; at most maxEntries keys are tracked (the one
// with the oldest last failure is dropped first).
class TARNLOCALDBAPICONTROLLER_EXPORT PinAttemptGuard
{
public:
    static PinAttemptGuard &instance();

    bool isLocked(const QString &clientKey, const TarnApiSettings &settings);
    void addFailure(const QString &clientKey, const TarnApiSettings &settings);
    // A right PIN forgets the key's failures.
    void clear(const QString &clientKey);
    // Forgets everything (tests).
    void reset();

    static constexpr int maxEntries = 10000;

private:
    PinAttemptGuard();

    struct Entry
    {
        QList<qint64> failures; // ms of the clock, oldest first
        qint64 lastFailure = 0;
        qint64 lockedUntil = -1;
    };
    void prune(qint64 now, const TarnApiSettings &settings); // under mutex

    QMutex m_mutex;
    QElapsedTimer m_clock;
    QHash<QString, Entry> m_entries;
};
