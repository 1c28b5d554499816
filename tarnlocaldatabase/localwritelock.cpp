// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "localwritelock.h"

#include <krcore/dataconnection.h>

#include <QDeadlineTimer>
#include <QMutex>
#include <QWaitCondition>

#include <atomic>

namespace {

struct OwnWriters
{
    QMutex mutex;
    QWaitCondition none;
    int waiting = 0; // under mutex
    std::atomic<int> seen{0};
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
        ++writers.waiting;
        writers.seen.store(writers.waiting, std::memory_order_relaxed);
    }
    lock.lock();
    QMutexLocker locker(&writers.mutex);
    --writers.waiting;
    writers.seen.store(writers.waiting, std::memory_order_relaxed);
    if (writers.waiting == 0)
        writers.none.wakeAll();
}

void LocalWriteLock::unlock()
{
    kr::DataConnection::globalQueryMutex().unlock();
}

bool LocalWriteLock::isOwnWriterWaiting()
{
    return ownWriters().seen.load(std::memory_order_relaxed) > 0;
}

void LocalWriteLock::waitForOwnWriters(int timeoutMs)
{
    OwnWriters &writers = ownWriters();
    const QDeadlineTimer deadline(timeoutMs);
    QMutexLocker locker(&writers.mutex);
    while (writers.waiting > 0) {
        if (!writers.none.wait(&writers.mutex, deadline))
            return;
    }
}
