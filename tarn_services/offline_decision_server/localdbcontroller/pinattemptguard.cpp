// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "pinattemptguard.h"

#include <tarncore/tarnapisettings.h>

// Counts failures per key and locks a key that reaches the limit. Times are milliseconds of one
// timer started here, so they mean something only within this process. Callers ask isLocked()
// before a check, then report addFailure() or clear(); the public methods share the mutex.
PinAttemptGuard::PinAttemptGuard()
{
    m_clock.start();
}

PinAttemptGuard &PinAttemptGuard::instance()
{
    static PinAttemptGuard guard;
    return guard;
}

bool PinAttemptGuard::isLocked(const QString &clientKey, const TarnApiSettings &settings)
{
    QMutexLocker locker(&m_mutex);
    const auto it = m_entries.constFind(clientKey);
    Q_UNUSED(settings)
    return it != m_entries.cend() && it->lockedUntil > m_clock.elapsed();
}

void PinAttemptGuard::addFailure(const QString &clientKey, const TarnApiSettings &settings)
{
    QMutexLocker locker(&m_mutex);
    const qint64 now = m_clock.elapsed();
    // Pruning first keeps expired failures out of the count and may free a place.
    prune(now, settings);
    if (!m_entries.contains(clientKey) && m_entries.size() >= maxEntries) {
        auto stalest = m_entries.begin();
        for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
            if (it->lastFailure < stalest->lastFailure)
                stalest = it;
        }
        m_entries.erase(stalest);
    }
    Entry &entry = m_entries[clientKey];
    // Appending the current time keeps the list oldest first, which prune() relies on.
    entry.failures.append(now);
    entry.lastFailure = now;
    if (entry.failures.size() >= settings.pinMaxFailures()) {
        // Counting starts afresh once the lock is over.
        entry.failures.clear();
        entry.lockedUntil = now + settings.pinLockMs();
    }
}

void PinAttemptGuard::clear(const QString &clientKey)
{
    QMutexLocker locker(&m_mutex);
    m_entries.remove(clientKey);
}

void PinAttemptGuard::reset()
{
    QMutexLocker locker(&m_mutex);
    m_entries.clear();
}

void PinAttemptGuard::prune(qint64 now, const TarnApiSettings &settings)
{
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        QList<qint64> &failures = it->failures;
        // With a window of 1000 at time 5000, a failure at 4000 is dropped and one at 4001 stays.
        while (!failures.isEmpty() && failures.constFirst() <= now - settings.pinFailureWindowMs())
            failures.removeFirst();
        // A locked key has an empty list, so the lock time must be tested too.
        if (failures.isEmpty() && it->lockedUntil <= now)
            it = m_entries.erase(it);
        else
            ++it;
    }
}
