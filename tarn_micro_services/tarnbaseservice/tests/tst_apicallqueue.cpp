// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include <apicallqueue.h>

#include <QMutex>
#include <QSemaphore>
#include <QStringList>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <atomic>

// Runs ApiCallQueue on a real QThreadPool and reads its behaviour from atomic counters that the
// queued calls update themselves. In the tests of concurrency, stopping and order, calls park on a
// semaphore, so the test decides when a thread becomes free. Each test builds its own pool and
// queue, and the calls capture the test's locals by reference, so those must outlive every call
// still running.
class tst_ApiCallQueue : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void runsEachCallOnceOnAtMostThePoolsThreads_data();
    void runsEachCallOnceOnAtMostThePoolsThreads();
    void burstsOfBlockingCallsRunSideBySide();
    void stopDropsCallsNotStarted();
    void servesAgainAfterItsThreadsWentBack();
    void longCallsOfOneCallerDoNotHoldUpAnother();
};

void tst_ApiCallQueue::runsEachCallOnceOnAtMostThePoolsThreads_data()
{
    QTest::addColumn<int>("maxThreads");
    QTest::addColumn<int>("calls");
    QTest::addRow("one thread") << 1 << 20;
    QTest::addRow("fewer calls than threads") << 10 << 4;
    QTest::addRow("more calls than threads") << 10 << 200;
}

void tst_ApiCallQueue::runsEachCallOnceOnAtMostThePoolsThreads()
{
    QFETCH(int, maxThreads);
    QFETCH(int, calls);
    QThreadPool pool;
    pool.setMaxThreadCount(maxThreads);
    QSemaphore gate;
    std::atomic<int> running{0};
    std::atomic<int> maxRunning{0};
    std::atomic<int> done{0};
    // Sized once here, as atomics can be neither copied nor moved.
    std::vector<std::atomic<int>> runs(calls);
    {
        ApiCallQueue queue(&pool);
        for (int i = 0; i < calls; ++i) {
            queue.enqueue([&, i] {
                const int now = ++running;
                int seen = maxRunning.load();
                // A failed exchange reloads seen, so the loop ends once another thread has stored
                // as much or more: with now 3 and seen 2, a concurrent 4 makes the exchange fail,
                // seen becomes 4 and the 4 stays.
                while (now > seen && !maxRunning.compare_exchange_weak(seen, now)) {
                }
                gate.acquire();
                --running;
                ++runs[i];
                ++done;
            });
        }
        // Blocked calls take a thread each, up to the pool's maximum.
        QTRY_COMPARE(running.load(), qMin(calls, maxThreads));
        // One permit for each call, started or not: with 10 threads and 200 calls, 10 are parked
        // and the other 190 find a permit waiting.
        gate.release(calls);
        QTRY_COMPARE(done.load(), calls);
    }
    // The peak over the whole run, which also catches an excess after the gate opened: 1, 4 and 10
    // for the three rows.
    QCOMPARE(maxRunning.load(), qMin(calls, maxThreads));
    for (int i = 0; i < calls; ++i)
        QCOMPARE(runs[i].load(), 1);
}

void tst_ApiCallQueue::burstsOfBlockingCallsRunSideBySide()
{
    // Later bursts find the threads looking out or waiting; each call still gets a thread.
    QThreadPool pool;
    pool.setMaxThreadCount(4);
    QSemaphore gate;
    std::atomic<int> running{0};
    std::atomic<int> done{0};
    ApiCallQueue queue(&pool);
    for (int round = 1; round <= 3; ++round) {
        for (int i = 0; i < 4; ++i) {
            queue.enqueue([&] {
                ++running;
                gate.acquire();
                // Drops before done rises, so once a round's calls are all done, running is back
                // at 0 and the next round counts only its own.
                --running;
                ++done;
            });
        }
        QTRY_COMPARE(running.load(), 4);
        gate.release(4);
        QTRY_COMPARE(done.load(), 4 * round);
    }
}

void tst_ApiCallQueue::stopDropsCallsNotStarted()
{
    QThreadPool pool;
    pool.setMaxThreadCount(1);
    QSemaphore gate;
    std::atomic<int> started{0};
    ApiCallQueue queue(&pool);
    for (int i = 0; i < 5; ++i) {
        queue.enqueue([&] {
            ++started;
            gate.acquire();
        });
    }
    // The only thread is now parked in the first call, so the other four are surely still queued
    // at the stop.
    QTRY_COMPARE(started.load(), 1);
    queue.stop();
    queue.enqueue([&] { ++started; });
    // Enough permits for all five, so a call wrongly kept would raise started rather than hang the
    // wait below.
    gate.release(5);
    pool.waitForDone();
    QCOMPARE(started.load(), 1);
}

void tst_ApiCallQueue::servesAgainAfterItsThreadsWentBack()
{
    QThreadPool pool;
    pool.setMaxThreadCount(2);
    pool.setExpiryTimeout(1); // ms: idle threads leave the queue at once
    ApiCallQueue queue(&pool);
    std::atomic<int> done{0};
    for (int round = 1; round <= 3; ++round) {
        queue.enqueue([&] { ++done; });
        queue.enqueue([&] { ++done; });
        QTRY_COMPARE(done.load(), 2 * round);
        // With no thread active, the next round's calls need the queue to take threads from the
        // pool anew.
        QTRY_COMPARE(pool.activeThreadCount(), 0);
    }
}

void tst_ApiCallQueue::longCallsOfOneCallerDoNotHoldUpAnother()
{
    // One thread. The heavy caller's calls have taken long; while its next call runs, two more
    // of its calls and then one of a caller new to the queue wait: the new caller goes first,
    // and the heavy caller's own calls keep their order.
    QThreadPool pool;
    pool.setMaxThreadCount(1);
    ApiCallQueue queue(&pool);
    constexpr quintptr heavy = 1;
    constexpr quintptr light = 2;
    std::atomic<int> done{0};
    queue.enqueue(
        [&] {
            QThread::msleep(30);
            ++done;
        },
        heavy);
    QTRY_COMPARE(done.load(), 1);
    QSemaphore gate;
    std::atomic<bool> started{false};
    queue.enqueue(
        [&] {
            started = true;
            gate.acquire();
            QThread::msleep(30);
            ++done;
        },
        heavy);
    // Without this wait the thread could still be choosing its next call when the three below
    // arrive.
    QTRY_VERIFY(started.load());
    QMutex orderMutex;
    QStringList order;
    const auto record = [&](const QString &name) {
        // The name is copied, as the parameter is gone by the time the call runs.
        return [&, name] {
            {
                QMutexLocker locker(&orderMutex);
                order << name;
            }
            ++done;
        };
    };
    queue.enqueue(record(QStringLiteral("heavy 3")), heavy);
    queue.enqueue(record(QStringLiteral("heavy 4")), heavy);
    queue.enqueue(record(QStringLiteral("light 1")), light);
    gate.release();
    // Two heavy calls and three recorded ones. Each recorded call appends before it raises done,
    // so order can then be read without the mutex.
    QTRY_COMPARE(done.load(), 5);
    QCOMPARE(order, QStringList({QStringLiteral("light 1"), QStringLiteral("heavy 3"),
                                 QStringLiteral("heavy 4")}));
}

QTEST_GUILESS_MAIN(tst_ApiCallQueue)
#include "tst_apicallqueue.moc"
