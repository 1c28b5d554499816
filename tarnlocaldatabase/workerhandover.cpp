// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "workerhandover.h"

#include <QDeadlineTimer>

#include <algorithm>
#include <utility>

// Parks a worker thread between runs: handOver sets a flag under the mutex, and awaitNextRun
// either consumes it or marks the thread as gone, so no request is lost between the two.
void WorkerHandover::beginThread()
{
    QMutexLocker locker(&m_mutex);
    m_running = true;
}

bool WorkerHandover::handOver()
{
    QMutexLocker locker(&m_mutex);
    if (!m_running)
        return false;
    // A flag, not a count: two calls before the worker takes it give one run.
    m_next = true;
    m_wake.wakeOne();
    return true;
}

bool WorkerHandover::awaitNextRun(const std::function<bool()> &shouldStop)
{
    QMutexLocker locker(&m_mutex);
    const QDeadlineTimer expiry(m_expiryMs);
    while (!m_next && !m_ending && !shouldStop() && !expiry.hasExpired()) {
        // With 30 ms left the wait is 30 ms, not 50; every condition is then checked again.
        m_wake.wait(&m_mutex,
                    QDeadlineTimer(std::min<qint64>(stopCheckMs, expiry.remainingTime())));
    }
    // A run handed over is taken even on a stop: it finds the stop and gives the queue back.
    if (std::exchange(m_next, false))
        return true;
    m_running = false;
    return false;
}

void WorkerHandover::setEnding(bool ending)
{
    QMutexLocker locker(&m_mutex);
    m_ending = ending;
    m_wake.wakeOne();
}

void WorkerHandover::setExpiry(int milliseconds)
{
    QMutexLocker locker(&m_mutex);
    m_expiryMs = milliseconds;
}
