// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include <apicallqueue.h>

#include <QSemaphore>
#include <QTest>
#include <QThreadPool>

#include <atomic>

class tst_ApiCallQueue : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void runsEachCallOnceOnAtMostThePoolsThreads_data();
    void runsEachCallOnceOnAtMostThePoolsThreads();
    void burstsOfBlockingCallsRunSideBySide();
    void stopDropsCallsNotStarted();
    void servesAgainAfterItsThreadsWentBack();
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
    std::vector<std::atomic<int>> runs(calls);
    {
        ApiCallQueue queue(&pool);
        for (int i = 0; i < calls; ++i) {
            queue.enqueue([&, i] {
                const int now = ++running;
                int seen = maxRunning.load();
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
        gate.release(calls);
        QTRY_COMPARE(done.load(), calls);
    }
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
    QTRY_COMPARE(started.load(), 1);
    queue.stop();
    queue.enqueue([&] { ++started; });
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
        QTRY_COMPARE(pool.activeThreadCount(), 0);
    }
}

QTEST_GUILESS_MAIN(tst_ApiCallQueue)
#include "tst_apicallqueue.moc"
