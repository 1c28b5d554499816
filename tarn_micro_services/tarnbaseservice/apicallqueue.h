// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QHash>
#include <QMutex>
#include <QWaitCondition>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>

class QThreadPool;

// Runs queued calls on the threads of a pool, at most the pool's maximum at once and each call
// once. A thread that ends a call takes the next queued one. With nothing queued, one or two
// threads look out for the next call for a short while before they wait: waking a waiting
// thread is the dearest part of a short call (a cross-CPU interrupt, more so in a virtual
// machine), so calls that follow each other closely cost no wake-up. A caller wakes or starts
// a thread only when none is on its way, and a thread that takes a call does so for the calls
// left queued, so the caller (the server's event loop) seldom pays for a wake-up. An idle
// thread goes back to the pool after the pool's expiry time.
// Queued calls are taken in fair order between callers (start-time fair queuing on the time their
// calls have taken): a caller whose calls keep the threads long does not hold up a caller whose
// calls are short; one caller's calls start in the order they came. Thread-safe.
class ApiCallQueue
{
public:
    using Call = std::function<void()>;

    // The pool runs nothing else; it is not owned and must outlive the queue.
    explicit ApiCallQueue(QThreadPool *pool);
    // Stops and waits for the pool.
    ~ApiCallQueue();

    // caller tells callers apart (a connection); calls of one caller share its account.
    void enqueue(Call call, quintptr caller = 0);
    // Drops the calls that have not started and lets the waiting threads go; the pool's
    // waitForDone() then waits for the calls that run. enqueue() does nothing afterwards.
    void stop();

private:
    enum class Help { None, WakeWaiting, StartThread };

    Help helpNeeded();
    void give(Help help);
    void serve();
    void lookOut();
    // With the lock held: a call of the caller took cost nanoseconds.
    void finished(quintptr caller, qint64 tag, qint64 cost);

    struct Queued
    {
        Call call;
        quintptr caller = 0;
        qint64 tag = 0;
    };
    struct Caller
    {
        qint64 lastFinish = 0; // virtual time its last finished call ended at
        qint64 lastCost = 0;   // what that call took, the guess for its queued ones
        qint64 lastTag = 0;    // start tag of its newest call
        int pending = 0;       // queued or running
    };

    static constexpr int maxLookingOut = 2;
    static constexpr std::chrono::microseconds lookOutTime{500};
    // Accounts of callers with nothing pending are dropped once the queue has caught up.
    static constexpr int keptIdleCallers = 64;

    QThreadPool *m_pool;
    QMutex m_mutex; // protects the members below but m_queued
    QWaitCondition m_callQueued;
    std::map<std::pair<qint64, quint64>, Queued> m_calls; // by start tag, then arrival
    QHash<quintptr, Caller> m_callers;
    qint64 m_virtualTime = 0; // start tag of the latest call taken
    quint64 m_arrivals = 0;
    std::atomic<int> m_queued{0}; // size of m_calls, read without the lock while looking out
    int m_threads = 0;            // threads serving the queue
    int m_starting = 0;           // of them, started but not serving yet
    int m_lookingOut = 0;         // of them, watching m_queued
    int m_waiting = 0;            // of them, waiting on m_callQueued
    int m_wakes = 0;              // wake-ups given that no waiting thread has taken up yet
    bool m_isStopped = false;
};
