// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include <support/childprocess.h>
#include <support/logcapture.h>
#include <support/postgresaddress.h>

#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>
#include <QThread>

#include <atomic>

// Tests the test helpers themselves: capturing log messages, running child processes and opening a
// PostgreSQL connection. The slots share no state and can run in any order. The category declared
// here marks the sample messages, so that a test can check that it is recorded with them.
Q_LOGGING_CATEGORY(lcSample, "tarn.sample")

class tst_TestSupport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void capturesMessagesFromOtherThreads();
    void captureEndsWhileAnotherThreadLogs();
    void runsChildProcess();
    void reachesThrowawayPostgres();
};

void tst_TestSupport::capturesMessagesFromOtherThreads()
{
    TestSupport::LogCapture capture;
    qCWarning(lcSample) << "from main";
    QThread *thread = QThread::create([] { qCritical("from worker"); });
    thread->start();
    // The worker must have ended before the checks, or its message might not be recorded yet.
    QVERIFY(thread->wait(5000));
    delete thread;
    QVERIFY(capture.contains(QStringLiteral("from main"), QtWarningMsg));
    QVERIFY(capture.contains(QStringLiteral("from worker"), QtCriticalMsg));
    QVERIFY(!capture.contains(QStringLiteral("from main"), QtCriticalMsg));
    // The main thread logged before the worker was started, so its record comes first.
    QCOMPARE(capture.records().first().category, QStringLiteral("tarn.sample"));
}

// A controller's thread may still log while the test that captured its messages ends: the
// capture's end must wait for a message being appended, not free the list under it.
void tst_TestSupport::captureEndsWhileAnotherThreadLogs()
{
    // Discards what the worker logs while no capture is in place, which would otherwise flood the
    // test's output.
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext &, const QString &) {});
    std::atomic<bool> stop{false};
    QThread *thread = QThread::create([&stop] {
        while (!stop)
            qCWarning(lcSample) << "from a worker that keeps logging";
    });
    thread->start();
    // The clash depends on timing, so it is given many chances.
    for (int i = 0; i < 500; ++i) {
        auto *capture = new TestSupport::LogCapture;
        // A first record proves that the worker is logging into this capture when it is deleted.
        while (capture->records().isEmpty())
            QThread::yieldCurrentThread();
        delete capture;
    }
    stop = true;
    QVERIFY(thread->wait(5000));
    delete thread;
    qInstallMessageHandler(previous);
}

void tst_TestSupport::runsChildProcess()
{
    // Different texts and a non-zero code show that the streams stay apart and the code comes
    // through.
    const auto result = TestSupport::runProcess(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), QStringLiteral("echo out; echo err >&2; exit 3")});
    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 3);
    QCOMPARE(result.standardOutput, QByteArray("out\n"));
    QCOMPARE(result.standardError, QByteArray("err\n"));

    // A sleep of 30 s against a limit of 200 ms: started, but not finished.
    const auto hung =
        TestSupport::runProcess(QStringLiteral("/bin/sleep"), {QStringLiteral("30")}, {}, 200);
    QVERIFY(hung.started);
    QVERIFY(!hung.finished);
}

void tst_TestSupport::reachesThrowawayPostgres()
{
    TestSupport::PostgresAddress address;
    TARN_REQUIRE_POSTGRES(address);
    QString error;
    const QString name = TestSupport::openPostgres(address, &error);
    QVERIFY2(!name.isEmpty(), qPrintable(error));
    {
        // The block ends the query and its database handle before removeDatabase(), which warns
        // about a connection still in use.
        QSqlQuery query(QSqlDatabase::database(name));
        QVERIFY(query.exec(QStringLiteral("SHOW standard_conforming_strings")));
        QVERIFY(query.next());
        QCOMPARE(query.value(0).toString(), QStringLiteral("on"));
    }
    QSqlDatabase::removeDatabase(name);
}

QTEST_GUILESS_MAIN(tst_TestSupport)
#include "tst_testsupport.moc"
