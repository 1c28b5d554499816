// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include <tarncore/sqltaskthread.h>

#include <support/logcapture.h>
#include <support/testclasses.h>

#include <QSemaphore>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>

using namespace std::chrono_literals;

// Loops until cancelled, as the data loaders do; each start clears the flag.
class Looper : public SqlTaskThread
{
public:
    void run() override
    {
        // The flag is cleared before the semaphore is released. A caller that waits for the
        // semaphore can then cancel without the clearing undoing it, which would leave the loop
        // running.
        resetCanceled();
        started.release();
        while (!isCanceled())
            QThread::msleep(1);
        ++rounds;
    }
    QSemaphore started;
    std::atomic_int rounds{0};
};

// Honours only an interruption request.
class Interruptible : public TaskThread
{
public:
    void run() override
    {
        while (!isInterruptionRequested())
            QThread::msleep(1);
    }
};

class tst_TaskThreads : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void cancelEndsTheLoopAndRestartClearsIt();
    void stopThreadEndsAnInterruptibleThread();
    void executeQuery_data();
    void executeQuery();
};

void tst_TaskThreads::cancelEndsTheLoopAndRestartClearsIt()
{
    Looper thread;
    QVERIFY(!thread.isCanceled());
    // The second round starts the same object with the flag still set from the first, so it passes
    // only if run() clears it.
    for (int round = 1; round <= 2; ++round) {
        thread.start();
        // Once the semaphore is taken, run() is past resetCanceled(), so the next check sees the
        // flag as this start left it.
        QVERIFY(thread.started.tryAcquire(1, 5000));
        QVERIFY(!thread.isCanceled());
        thread.cancel();
        QVERIFY(thread.wait(5000));
        QVERIFY(thread.isCanceled());
        QCOMPARE(thread.rounds.load(), round);
    }
}

void tst_TaskThreads::stopThreadEndsAnInterruptibleThread()
{
    Interruptible thread;
    QVERIFY(thread.stopThread(10ms)); // not running
    thread.start();
    QVERIFY(thread.stopThread(5s));
    QVERIFY(thread.isFinished());
}

void tst_TaskThreads::executeQuery_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<bool>("ok");
    QTest::newRow("valid") << "CREATE TABLE t (id INTEGER)" << true;
    QTest::newRow("syntax error") << "CREATE TABLE (" << false;
    QTest::newRow("missing table") << "SELECT * FROM nowhere" << false;
}

void tst_TaskThreads::executeQuery()
{
    QFETCH(QString, sql);
    QFETCH(bool, ok);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString name = QStringLiteral("tst_taskthreads");
    {
        // The inner block ends the query and the connection handle before removeDatabase(), which
        // warns about a connection still in use.
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", name);
        db.setDatabaseName(dir.filePath("t.db"));
        QVERIFY(db.open());
        QSqlQuery query(db);
        // The thread is not started: executeQuery() runs on the test's own thread, which also
        // opened the connection.
        Looper thread;
        TestSupport::LogCapture log;
        QCOMPARE(thread.executeQuery(&query, sql), ok);
        // A failed statement has to leave a warning that contains its SQL, and a good one must
        // leave none.
        QCOMPARE(log.contains(sql, QtWarningMsg), !ok);
        QVERIFY(!thread.executeQuery(nullptr, sql));
    }
    QSqlDatabase::removeDatabase(name);
}

TARN_TEST_GUILESS_MAIN(tst_TaskThreads)
#include "tst_taskthreads.moc"
