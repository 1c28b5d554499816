// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "apicallqueue.h"

#include <QMutexLocker>
#include <QThread>
#include <QThreadPool>

ApiCallQueue::ApiCallQueue(QThreadPool *pool) : m_pool(pool) {}

ApiCallQueue::~ApiCallQueue()
{
    stop();
}

void ApiCallQueue::enqueue(Call call)
{
    QMutexLocker locker(&m_mutex);
    if (m_isStopped)
        return;
    m_calls.push_back(std::move(call));
    const int queued = int(m_calls.size());
    m_queued.store(queued, std::memory_order_release);
    // Each queued call needs a thread of its own: one looking out takes it unasked, else a
    // waiting one is woken, else a new one starts if the pool allows.
    const bool wakeWaiting = queued > m_lookingOut && queued <= m_lookingOut + m_waiting;
    const bool startThread =
        queued > m_lookingOut + m_waiting && m_threads < m_pool->maxThreadCount();
    if (startThread)
        ++m_threads;
    locker.unlock();
    // Woken after the unlock, the thread does not block at once on the queue's lock.
    if (wakeWaiting)
        m_callQueued.wakeOne();
    else if (startThread)
        m_pool->start([this] { serve(); });
}

void ApiCallQueue::stop()
{
    std::deque<Call> dropped;
    {
        QMutexLocker locker(&m_mutex);
        m_isStopped = true;
        dropped.swap(m_calls);
        m_queued.store(0, std::memory_order_release);
    }
    m_callQueued.wakeAll();
}

void ApiCallQueue::serve()
{
    QMutexLocker locker(&m_mutex);
    bool hasLookedOut = false;
    for (;;) {
        if (!m_calls.empty()) {
            {
                Call call = std::move(m_calls.front());
                m_calls.pop_front();
                m_queued.store(int(m_calls.size()), std::memory_order_release);
                locker.unlock();
                call();
            } // what the call holds is released before the lock is taken again
            locker.relock();
            hasLookedOut = false;
            continue;
        }
        if (m_isStopped)
            break;
        if (!hasLookedOut && m_lookingOut < maxLookingOut) {
            ++m_lookingOut;
            locker.unlock();
            lookOut();
            locker.relock();
            --m_lookingOut;
            hasLookedOut = true;
            continue;
        }
        ++m_waiting;
        const bool isWoken = m_callQueued.wait(&m_mutex, m_pool->expiryTimeout());
        --m_waiting;
        if (!isWoken && m_calls.empty())
            break;
    }
    --m_threads;
}

// Returns when a call is queued or the look-out time is over; yields the processor meanwhile.
void ApiCallQueue::lookOut()
{
    const auto end = std::chrono::steady_clock::now() + lookOutTime;
    while (m_queued.load(std::memory_order_acquire) == 0 && std::chrono::steady_clock::now() < end)
        QThread::yieldCurrentThread();
}
