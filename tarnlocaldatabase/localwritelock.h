// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnlocaldatabase_export.h"

// The process-wide local write lock (kr::DataConnection::globalQueryMutex()), taken so that the
// service's own rows go first. Copies of central rows are many when several sites share a
// building: a load of them held the lock long enough that a door's journal row, and the sender
// clearing what went out, waited for it. An own writer is known while it waits; a central load
// does not take the lock while one waits (for a bounded time) and gives it up between slices of
// its rows.
class TARNLOCALDATABASE_EXPORT LocalWriteLock
{
public:
    enum Writer {
        OwnRows,   // rows made here: journal rows, their marks
        OtherRows, // everything else, also a central save inside a load that holds the lock
    };

    explicit LocalWriteLock(Writer writer);
    ~LocalWriteLock();
    LocalWriteLock(const LocalWriteLock &) = delete;
    LocalWriteLock &operator=(const LocalWriteLock &) = delete;

    static void lock(Writer writer);
    static void unlock();
    // Whether an own writer waits for the lock now.
    static bool isOwnWriterWaiting();
    // Waits until no own writer waits, at most timeoutMs; never while holding the lock.
    static void waitForOwnWriters(int timeoutMs);
};
