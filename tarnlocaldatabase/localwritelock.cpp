// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "localwritelock.h"

#include <krcore/dataconnection.h>

#include <QDeadlineTimer>
#include <QMutex>
#include <QWaitCondition>

#include <atomic>

namespace {

// Counts the OwnRows writers that are blocked on the global query mutex, so that other writers can
// give way. lock() raises the count before it blocks and lowers it once it holds the mutex. The
// priority is cooperative: lock(OtherRows) takes the mutex without looking at the count.
struct OwnWriters
{
    QMutex mutex;
    QWaitCondition none;
    // Changed under mutex, so that a wait on none sees every change; read without it by a load
    // that only asks.
    std::atomic<int> waiting{0};
};

OwnWriters &ownWriters()
{
    static OwnWriters writers;
    return writers;
}

} // namespace

LocalWriteLock::LocalWriteLock(Writer writer)
{
    lock(writer);
}

LocalWriteLock::~LocalWriteLock()
{
    unlock();
}

void LocalWriteLock::lock(Writer writer)
{
    QRecursiveMutex &lock = kr::DataConnection::globalQueryMutex();
    if (writer != OwnRows) {
        lock.lock();
        return;
    }
    OwnWriters &writers = ownWriters();
    {
        QMutexLocker locker(&writers.mutex);
        writers.waiting.fetch_add(1, std::memory_order_relaxed);
    }
    // Taken with writers.mutex released; a writer blocked here would otherwise keep others from
    // registering or asking.
    lock.lock();
    QMutexLocker locker(&writers.mutex);
    // fetch_sub returns the old count: with two waiting, the first sees 2 and wakes nobody, the
    // second sees 1.
    if (writers.waiting.fetch_sub(1, std::memory_order_relaxed) == 1)
        writers.none.wakeAll();
}

void LocalWriteLock::unlock()
{
    kr::DataConnection::globalQueryMutex().unlock();
}

bool LocalWriteLock::isOwnWriterWaiting()
{
    return ownWriters().waiting.load(std::memory_order_relaxed) > 0;
}

void LocalWriteLock::waitForOwnWriters(int timeoutMs)
{
    OwnWriters &writers = ownWriters();
    const QDeadlineTimer deadline(timeoutMs);
    QMutexLocker locker(&writers.mutex);
    while (writers.waiting.load(std::memory_order_relaxed) > 0) {
        if (!writers.none.wait(&writers.mutex, deadline))
            return;
    }
}
