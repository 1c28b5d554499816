// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "apicallqueue.h"

#include <QMutexLocker>
#include <QThread>
#include <QThreadPool>

#include <algorithm>

ApiCallQueue::ApiCallQueue(QThreadPool *pool) : m_pool(pool) {}

ApiCallQueue::~ApiCallQueue()
{
    stop();
    // Threads woken by stop() still use the lock and the wait condition on their way out.
    m_pool->waitForDone();
}

void ApiCallQueue::enqueue(Call call, quintptr caller)
{
    QMutexLocker locker(&m_mutex);
    if (m_isStopped)
        return;
    Caller &account = m_callers[caller];
    const qint64 tag = std::max(
        {m_virtualTime, account.lastTag, account.lastFinish + account.pending * account.lastCost});
    account.lastTag = tag;
    ++account.pending;
    m_calls.emplace(std::make_pair(tag, m_arrivals++), Queued{std::move(call), caller, tag});
    m_queued.store(int(m_calls.size()), std::memory_order_release);
    const Help help = helpNeeded();
    locker.unlock();
    give(help);
}

void ApiCallQueue::stop()
{
    std::map<std::pair<qint64, quint64>, Queued> dropped;
    {
        QMutexLocker locker(&m_mutex);
        m_isStopped = true;
        dropped.swap(m_calls);
        m_callers.clear();
        m_queued.store(0, std::memory_order_release);
    }
    m_callQueued.wakeAll();
}

// With the lock held: whether the queued calls need another thread. One thread on its way
// (looking out, woken or starting) is enough: taking a call, it asks again for the rest.
ApiCallQueue::Help ApiCallQueue::helpNeeded()
{
    if (m_calls.empty() || m_lookingOut + m_wakes + m_starting > 0)
        return Help::None;
    if (m_waiting > m_wakes) {
        ++m_wakes;
        return Help::WakeWaiting;
    }
    if (m_threads < m_pool->maxThreadCount()) {
        ++m_threads;
        ++m_starting;
        return Help::StartThread;
    }
    return Help::None; // every thread runs a call and takes the next when it ends
}

// Without the lock, so that the thread woken does not block at once on it.
void ApiCallQueue::give(Help help)
{
    if (help == Help::WakeWaiting)
        m_callQueued.wakeOne();
    else if (help == Help::StartThread)
        m_pool->start([this] { serve(); });
}

void ApiCallQueue::serve()
{
    QMutexLocker locker(&m_mutex);
    --m_starting;
    bool hasLookedOut = false;
    for (;;) {
        if (!m_calls.empty()) {
            quintptr caller = 0;
            qint64 tag = 0;
            qint64 cost = 0;
            {
                Queued queued = std::move(m_calls.begin()->second);
                m_calls.erase(m_calls.begin());
                m_queued.store(int(m_calls.size()), std::memory_order_release);
                m_virtualTime = std::max(m_virtualTime, queued.tag);
                caller = queued.caller;
                tag = queued.tag;
                const Help help = helpNeeded();
                locker.unlock();
                give(help);
                const auto start = std::chrono::steady_clock::now();
                queued.call();
                cost = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::steady_clock::now() - start)
                           .count();
            } // what the call holds is released before the lock is taken again
            locker.relock();
            finished(caller, tag, cost);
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
        // Whichever waiting thread leaves first stands for the one a caller woke.
        if (m_wakes > 0)
            --m_wakes;
        if (!isWoken && m_calls.empty())
            break;
    }
    --m_threads;
}

void ApiCallQueue::finished(quintptr caller, qint64 tag, qint64 cost)
{
    const auto account = m_callers.find(caller);
    if (account == m_callers.end())
        return; // stopped meanwhile
    --account->pending;
    account->lastCost = cost;
    account->lastFinish = std::max(account->lastFinish, tag + cost);
    if (m_callers.size() <= keptIdleCallers)
        return;
    for (auto it = m_callers.begin(); it != m_callers.end();) {
        if (it->pending == 0 && it->lastFinish <= m_virtualTime)
            it = m_callers.erase(it);
        else
            ++it;
    }
}

// Returns when a call is queued or the look-out time is over; yields the processor meanwhile.
void ApiCallQueue::lookOut()
{
    const auto end = std::chrono::steady_clock::now() + lookOutTime;
    while (m_queued.load(std::memory_order_acquire) == 0 && std::chrono::steady_clock::now() < end)
        QThread::yieldCurrentThread();
}
