// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The wait of an API call for the client finder: answers given inside the search call, from
// another thread right after it, never, or for other searches; stops from another thread.
#include <offline_decision_server/localdbcontroller/clientsearchwaiter.h>
#include <tarnapihandler/tarnclientfinder.h>
#include <tarncore/tarnclientfindsettings.h>

#include <support/testclasses.h>

#include <QElapsedTimer>
#include <QJsonObject>
#include <QTest>
#include <QThread>
#include <QtConcurrent>

#include <atomic>

// Runs ClientSearchWaiter::wait against one shared finder whose clientFindFinished signal the
// tests emit themselves, so each case decides when, from which thread and for which query id an
// answer comes. The callback handed to wait gets the finder and the query id, and returns false
// when no answer is to be expected. Answers from outside the calling thread go through
// answerLater, which posts to an object living in a helper thread that runs from initTestCase to
// cleanupTestCase.
class TestClientSearchWaiter : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void answerInsideTheSearchCall();
    void declinedSearchDoesNotWait();
    void answersFromAnotherThreadRightAfterAllArrive();
    void concurrentWaitersGetTheirOwnAnswers();
    void neverAnsweredEndsAtTheBoundAndCancels();
    void stopFromAnotherThreadEndsTheWait();

private:
    // Emits the finder's answer in the helper thread.
    void answerLater(const QUuid &queryId, const QUuid &clientId);

    // Shared by all cases and by the concurrent waiters, so an answer to one query is emitted on
    // the same object that others listen to; only the query id tells them apart.
    TarnClientFinder m_finder;
    QThread m_answering;
    QObject *m_answerer = nullptr;
};

// Two minutes, a bound that a working wait should not come near. The timed cases demand less than
// half of it, 60000 ms, which leaves room for a slow machine.
static constexpr int longWaitMs = 120000;

void TestClientSearchWaiter::initTestCase()
{
    m_answering.start();
    // Has no parent, because moveToThread refuses an object that has one.
    m_answerer = new QObject;
    m_answerer->moveToThread(&m_answering);
}

void TestClientSearchWaiter::cleanupTestCase()
{
    // The object lives in the helper thread, so its deletion is requested through that thread's
    // event loop, before quit ends the loop.
    QMetaObject::invokeMethod(m_answerer, &QObject::deleteLater);
    m_answering.quit();
    // Destroying a QThread that is still running aborts the program, and m_answering goes away
    // with this object.
    m_answering.wait();
}

void TestClientSearchWaiter::answerLater(const QUuid &queryId, const QUuid &clientId)
{
    TarnClientFinder *finder = &m_finder;
    // The lambda captures by value, since it runs in the helper thread when this call may have
    // returned and its reference parameters may be gone.
    QMetaObject::invokeMethod(
        m_answerer,
        [finder, queryId, clientId] {
            // An answer for some other search first: it must not end the wait.
            Q_EMIT finder->clientFindFinished(true, QUuid::createUuid(), QUuid(),
                                              Tarn::CardIdentity, QUuid::createUuid(), {});
            Q_EMIT finder->clientFindFinished(true, clientId, QUuid(), Tarn::CardIdentity, queryId,
                                              {});
        },
        Qt::QueuedConnection);
}

void TestClientSearchWaiter::answerInsideTheSearchCall()
{
    // The answer comes before wait can block, so the waiter has to be listening before it runs the
    // callback.
    ClientSearchWaiter waiter(&m_finder, longWaitMs, {});
    const QUuid client = QUuid::createUuid();
    const QUuid identity = QUuid::createUuid();
    QElapsedTimer timer;
    timer.start();
    const ClientSearchWaiter::Answer answer =
        waiter.wait(Tarn::CardIdentity, [&](TarnClientFinder *finder, const QUuid &queryId) {
            // The identity type differs from the requested CardIdentity, so the last check shows
            // that it is taken from the answer.
            Q_EMIT finder->clientFindFinished(true, client, identity, Tarn::FingerprintIdentity,
                                              queryId, {});
            // A second answer for the same search changes nothing.
            Q_EMIT finder->clientFindFinished(true, QUuid::createUuid(), QUuid(),
                                              Tarn::CardIdentity, queryId, {});
            return true;
        });
    QVERIFY(timer.elapsed() < longWaitMs / 2);
    QVERIFY(answer.isFinished);
    QCOMPARE(answer.clientId, client);
    QCOMPARE(answer.identityId, identity);
    QCOMPARE(answer.identityType, Tarn::FingerprintIdentity);
}

void TestClientSearchWaiter::declinedSearchDoesNotWait()
{
    ClientSearchWaiter waiter(&m_finder, longWaitMs, {});
    QElapsedTimer timer;
    timer.start();
    const auto answer =
        waiter.wait(Tarn::CardIdentity, [](TarnClientFinder *, const QUuid &) { return false; });
    QVERIFY(timer.elapsed() < longWaitMs / 2);
    QVERIFY(!answer.isFinished);
    QVERIFY(answer.clientId.isNull());
    // Without an answer the type stays the requested one, while the client id stays null.
    QCOMPARE(answer.identityType, Tarn::CardIdentity);
}

void TestClientSearchWaiter::answersFromAnotherThreadRightAfterAllArrive()
{
    // A lost wake-up would leave one of these waiting for the whole (long) limit.
    constexpr int calls = 10000;
    ClientSearchWaiter waiter(&m_finder, longWaitMs, {});
    for (int i = 0; i < calls; ++i) {
        const QUuid client = QUuid::createUuid();
        const auto answer =
            waiter.wait(Tarn::CardIdentity, [&](TarnClientFinder *, const QUuid &queryId) {
                // Posted before the callback returns, so the helper may answer while wait is still
                // on its way to blocking; the many rounds are there to hit that gap.
                answerLater(queryId, client);
                return true;
            });
        QVERIFY2(answer.isFinished, qPrintable(QString::number(i)));
        QCOMPARE(answer.clientId, client);
    }
}

void TestClientSearchWaiter::concurrentWaitersGetTheirOwnAnswers()
{
    constexpr int threads = 16;
    constexpr int rounds = 50;
    QThreadPool pool;
    // One thread per waiter, so that all 16 can wait at once instead of queuing for a thread.
    pool.setMaxThreadCount(threads);
    // Failures are counted and compared in the test's own thread, because a failing QVERIFY in the
    // lambda would only return from the lambda.
    std::atomic<int> wrong{0};
    std::atomic<int> unanswered{0};
    QList<QFuture<void>> futures;
    for (int t = 0; t < threads; ++t) {
        futures.append(QtConcurrent::run(&pool, [this, &wrong, &unanswered] {
            ClientSearchWaiter waiter(&m_finder, longWaitMs, {});
            for (int i = 0; i < rounds; ++i) {
                const QUuid client = QUuid::createUuid();
                const auto answer =
                    waiter.wait(Tarn::CardIdentity, [&](TarnClientFinder *, const QUuid &queryId) {
                        answerLater(queryId, client);
                        return true;
                    });
                if (!answer.isFinished)
                    ++unanswered;
                else if (answer.clientId != client)
                    ++wrong;
            }
        }));
    }
    // The tasks refer to the local counters, so they must be over before the counters are read.
    for (QFuture<void> &future : futures)
        future.waitForFinished();
    QCOMPARE(unanswered.load(), 0);
    QCOMPARE(wrong.load(), 0);
}

void TestClientSearchWaiter::neverAnsweredEndsAtTheBoundAndCancels()
{
    // A fingerprint search parked for outside services that nobody takes.
    auto settings = std::make_shared<TarnClientFindSettings>();
    settings->loadJson({{QStringLiteral("use_template_find"), true}});
    m_finder.setFindSettings(settings);
    ClientSearchWaiter waiter(&m_finder, 300, {});
    QUuid parked;
    const auto answer =
        waiter.wait(Tarn::FingerprintIdentity, [&](TarnClientFinder *finder, const QUuid &id) {
            // Kept so that the finder can be asked about this query after the wait has ended.
            parked = id;
            return finder->findClientByTemplate("template", Tarn::FingerprintIdentity,
                                                Tarn::IsoTemplate, 80, id, QUuid());
        });
    QVERIFY(!answer.isFinished);
    QVERIFY(answer.clientId.isNull());
    QVERIFY(!parked.isNull());
    // Reaching the 300 ms bound must also withdraw the query, or it would stay queued with nobody
    // left to take its answer.
    QVERIFY(!m_finder.hasQuery(parked));
    QCOMPARE(m_finder.queueLength(Tarn::FingerprintIdentity), 0);
}

void TestClientSearchWaiter::stopFromAnotherThreadEndsTheWait()
{
    std::atomic<bool> stopped{false};
    // Setting the flag wakes nobody by itself, so the waiter has to ask this predicate again while
    // it waits.
    ClientSearchWaiter waiter(&m_finder, longWaitMs, [&stopped] { return stopped.load(); });
    QElapsedTimer timer;
    timer.start();
    const auto answer = waiter.wait(Tarn::CardIdentity, [&](TarnClientFinder *, const QUuid &) {
        QThreadPool::globalInstance()->start([&stopped] {
            // The delay lets the wait begin first, so that the stop meets a wait in progress.
            QThread::msleep(100);
            stopped = true;
        });
        return true;
    });
    QVERIFY(!answer.isFinished);
    QVERIFY(timer.elapsed() < longWaitMs / 2);
    QThreadPool::globalInstance()->waitForDone();
}

TARN_TEST_GUILESS_MAIN(TestClientSearchWaiter)
#include "tst_clientsearchwaiter.moc"
