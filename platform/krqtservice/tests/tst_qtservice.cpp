// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include <support/childprocess.h>

#include <QCoreApplication>
#include <QProcess>
#include <QTest>

#include <csignal>

using TestSupport::waitForLine;

// Tests the service wrapper from outside, with the helper program as a child process, because
// signals and exit codes concern a whole process. Each test starts the helper and checks its exit
// code; the signal tests first wait for its start line, send signals with kill() and wait for the
// line that each one should cause.
class tst_QtService : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void startRunsInsideTheEventLoop();
    void exitDuringStartEndsTheProcess_data();
    void exitDuringStartEndsTheProcess();
    void stopSignalsStopAndQuit_data();
    void stopSignalsStopAndQuit();
    void pauseAndResumeSignals();

private:
    static QString helperPath();
    void startHelper(QProcess &process, const QStringList &arguments = {});
    static bool finishes(QProcess &process);
};

QString tst_QtService::helperPath()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/qtservice_helper");
}

// A failing QVERIFY2 returns from this function only, so each caller checks currentTestFailed()
// before it goes on.
void tst_QtService::startHelper(QProcess &process, const QStringList &arguments)
{
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(helperPath(), arguments);
    QVERIFY2(process.waitForStarted(10000), qPrintable(process.errorString()));
}

// A process killed by a signal has the exit status CrashExit, so this also tells a handled SIGTERM
// from one that took its default action.
bool tst_QtService::finishes(QProcess &process)
{
    return process.waitForFinished(20000) && process.exitStatus() == QProcess::NormalExit;
}

void tst_QtService::startRunsInsideTheEventLoop()
{
    QProcess process;
    startHelper(process);
    if (QTest::currentTestFailed())
        return;
    const auto match = waitForLine(
        process, QRegularExpression(QStringLiteral("^start loop level (\\d+) description (.*)$")));
    QVERIFY(match.hasMatch());
    // Level 1 is the loop that exec() runs; 0 would mean that start() was called before the loop.
    QCOMPARE(match.captured(1).toInt(), 1);
    QCOMPARE(match.captured(2), QStringLiteral("helper service"));
    ::kill(pid_t(process.processId()), SIGTERM);
    QVERIFY(finishes(process));
    QCOMPARE(process.exitCode(), 0);
}

void tst_QtService::exitDuringStartEndsTheProcess_data()
{
    QTest::addColumn<int>("code");
    // Code 0 alone could not show that the code is passed on, since an ordinary quit gives 0 too;
    // 3 can.
    QTest::addRow("zero") << 0;
    QTest::addRow("non-zero") << 3;
}

void tst_QtService::exitDuringStartEndsTheProcess()
{
    QFETCH(int, code);
    QProcess process;
    startHelper(process, {QStringLiteral("--exit-in-start"), QString::number(code)});
    if (QTest::currentTestFailed())
        return;
    // No signal is sent: the process must end by itself.
    QVERIFY(finishes(process));
    QCOMPARE(process.exitCode(), code);
    const QByteArray output = process.readAll();
    QVERIFY2(output.contains("exec returned " + QByteArray::number(code)), output.constData());
    // exit() ends the loop without going through the signal handling, so stop() is not called.
    QVERIFY(!output.contains("stop"));
}

void tst_QtService::stopSignalsStopAndQuit_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addRow("SIGTERM") << int(SIGTERM);
    QTest::addRow("SIGINT") << int(SIGINT);
}

void tst_QtService::stopSignalsStopAndQuit()
{
    QFETCH(int, signalNumber);
    QProcess process;
    startHelper(process);
    if (QTest::currentTestFailed())
        return;
    // The start line is printed from inside the loop, when the signal handlers are in place. A
    // signal sent earlier could still take its default action and kill the helper.
    QVERIFY(waitForLine(process, QRegularExpression(QStringLiteral("^start"))).hasMatch());
    ::kill(pid_t(process.processId()), signalNumber);
    QVERIFY(waitForLine(process, QRegularExpression(QStringLiteral("^stop$"))).hasMatch());
    // QCoreApplication::quit() is exit(0), hence the 0 for both signals.
    QVERIFY(
        waitForLine(process, QRegularExpression(QStringLiteral("^exec returned 0$"))).hasMatch());
    QVERIFY(finishes(process));
    QCOMPARE(process.exitCode(), 0);
}

void tst_QtService::pauseAndResumeSignals()
{
    QProcess process;
    startHelper(process);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(waitForLine(process, QRegularExpression(QStringLiteral("^start"))).hasMatch());
    const auto pid = pid_t(process.processId());
    ::kill(pid, SIGUSR1);
    // Awaited before the next signal goes out: two different signals pending together may be
    // delivered in either order.
    QVERIFY(waitForLine(process, QRegularExpression(QStringLiteral("^pause$"))).hasMatch());
    ::kill(pid, SIGUSR2);
    QVERIFY(waitForLine(process, QRegularExpression(QStringLiteral("^resume$"))).hasMatch());
    // The default action of both user signals is to end the process, so a running helper shows
    // that they were handled.
    QCOMPARE(process.state(), QProcess::Running);
    ::kill(pid, SIGTERM);
    QVERIFY(waitForLine(process, QRegularExpression(QStringLiteral("^stop$"))).hasMatch());
    QVERIFY(finishes(process));
    QCOMPARE(process.exitCode(), 0);
}

QTEST_GUILESS_MAIN(tst_QtService)
#include "tst_qtservice.moc"
