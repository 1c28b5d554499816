// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The gpio stand-in run as the board's tool is run: a child process per command.
#include "gpiostandin.h"

#include <support/childprocess.h>

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QProcessEnvironment>
#include <QTest>

// Checks the simulated tool through its exit codes, output, log and state files. Each test starts
// from a fresh GpioStandIn, whose constructor sets the state folder that child processes use, so
// no pin level or fault carries over; the last test does without one on purpose. The two
// data-driven tests take their rows from the matching _data() methods.
class tst_GpioSim : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void writeThenRead();
    void setLevelWinsOverWrittenOne();
    void everyRunIsLogged();
    void refusedCommands_data();
    void refusedCommands();
    void faults_data();
    void faults();
    void needsStateFolder();
};

// Returns the full process result, because GpioStandIn::run() reduces it to success and standard
// output, while these tests also need the exit code and standard error.
static TestSupport::ProcessResult gpio(const QStringList &arguments)
{
    return TestSupport::runProcess(GpioStandIn::program(), arguments, QString(), 10000);
}

void tst_GpioSim::writeThenRead()
{
    GpioStandIn standIn;
    QVERIFY(standIn.isValid());
    // A pin that was never written reads as 0.
    QCOMPARE(gpio({"read", "20"}).standardOutput, QByteArray("0\n"));
    QCOMPARE(gpio({"mode", "20", "out"}).exitCode, 0);
    QCOMPARE(gpio({"write", "20", "1"}).exitCode, 0);
    QCOMPARE(gpio({"read", "20"}).standardOutput, QByteArray("1\n"));
    // State files are replaced by rename: nothing half-written stays behind.
    const QStringList files = QDir(standIn.dir()).entryList(QDir::Files);
    // The exact list also shows that the mode command leaves no file of its own.
    QCOMPARE(files, (QStringList{"log", "pin.20"}));
}

// A level from setLevel() acts like an outside signal: writing 1 to the pin succeeds, yet it still
// reads 0 until the next setLevel().
void tst_GpioSim::setLevelWinsOverWrittenOne()
{
    GpioStandIn standIn;
    standIn.setLevel(19, 0);
    QCOMPARE(gpio({"write", "19", "1"}).exitCode, 0);
    QCOMPARE(gpio({"read", "19"}).standardOutput, QByteArray("0\n"));
    standIn.setLevel(19, 1);
    QCOMPARE(gpio({"read", "19"}).standardOutput, QByteArray("1\n"));
}

void tst_GpioSim::everyRunIsLogged()
{
    GpioStandIn standIn;
    // Milliseconds scaled to microseconds, the unit of the stamps.
    const qint64 before = QDateTime::currentMSecsSinceEpoch() * 1000;
    gpio({"write", "20", "1"});
    gpio({"read", "-1"});
    const auto runs = standIn.stampedRuns();
    QCOMPARE(runs.size(), 2);
    QCOMPARE(runs.at(0).second, QStringLiteral("write 20 1"));
    QCOMPARE(runs.at(1).second, QStringLiteral("read -1"));
    // Allows the stamp to lie up to 1000 microseconds, one millisecond, before the start time.
    QVERIFY(runs.at(0).first >= before - 1000);
    QVERIFY(runs.at(1).first >= runs.at(0).first);
}

void tst_GpioSim::refusedCommands_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("negative pin") << QStringList{"write", "-1", "1"};
    QTest::newRow("pin that is no number") << QStringList{"read", "2x"};
    QTest::newRow("unknown command") << QStringList{"toggle", "3"};
    QTest::newRow("missing level") << QStringList{"write", "3"};
    QTest::newRow("bad mode") << QStringList{"mode", "3", "pwm"};
    QTest::newRow("no arguments") << QStringList{};
}

void tst_GpioSim::refusedCommands()
{
    QFETCH(QStringList, arguments);
    // Not used by name, but needed: without a state folder the tool also exits with 1, and the
    // rows would pass for the wrong reason.
    GpioStandIn standIn;
    const auto result = gpio(arguments);
    // Checked first, since an exit code means something only after a normal exit.
    QCOMPARE(result.exitStatus, QProcess::NormalExit);
    QCOMPARE(result.exitCode, 1);
    QVERIFY(result.standardOutput.isEmpty());
    QVERIFY(result.standardError.startsWith("gpio: "));
}

// After "sleep" and "stderr" the level is still printed, here 0 for an unwritten pin; "print" puts
// its own text in place of the level, and "abort" prints nothing.
void tst_GpioSim::faults_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("crashes");
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QByteArray>("errors");
    QTest::addColumn<int>("leastMs");
    QTest::newRow("sleep") << QStringLiteral("sleep 300") << false << QByteArray("0\n")
                           << QByteArray() << 300;
    QTest::newRow("abort") << QStringLiteral("abort") << true << QByteArray() << QByteArray() << 0;
    QTest::newRow("print") << QStringLiteral("print abc") << false << QByteArray("abc\n")
                           << QByteArray() << 0;
    QTest::newRow("standard error") << QStringLiteral("stderr pin is stuck") << false
                                    << QByteArray("0\n") << QByteArray("pin is stuck\n") << 0;
}

void tst_GpioSim::faults()
{
    QFETCH(QString, fault);
    QFETCH(bool, crashes);
    QFETCH(QByteArray, output);
    QFETCH(QByteArray, errors);
    QFETCH(int, leastMs);
    GpioStandIn standIn;
    standIn.setFault(7, fault);
    QElapsedTimer timer;
    timer.start();
    const auto result = gpio({"read", "7"});
    // Only a lower bound, so a slow machine can't fail the test; rows with 0 pass at once. The
    // timer starts before the process does, so its start-up time counts too.
    QVERIFY(timer.elapsed() >= leastMs);
    // Compared as a bool so that one line serves the crashing row and the others; the exit code is
    // left unchecked because a crash gives no useful one.
    QCOMPARE(result.exitStatus == QProcess::CrashExit, crashes);
    QCOMPARE(result.standardOutput, output);
    QCOMPARE(result.standardError, errors);
    // Other pins run as usual.
    QCOMPARE(gpio({"read", "8"}).standardOutput, QByteArray("0\n"));
}

void tst_GpioSim::needsStateFolder()
{
    // Works on a copy with the variable removed, so the test holds even when the surrounding shell
    // sets GPIO_SIM_DIR, and this process's own environment stays as it is.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("GPIO_SIM_DIR"));
    const auto result = TestSupport::runProcess(GpioStandIn::program(), {"read", "1"}, QString(),
                                                10000, environment);
    QCOMPARE(result.exitCode, 1);
    QVERIFY(result.standardError.contains("GPIO_SIM_DIR"));
}

// Runs on a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(tst_GpioSim)
#include "tst_gpiosim.moc"
