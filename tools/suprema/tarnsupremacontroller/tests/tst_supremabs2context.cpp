// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The process-wide SDK context over the SDK stand-in. The test functions run in order:
// the context is one per process.
#include "supremabs2context.h"

#include "closingdownprobe.h"

#include <support/logcapture.h>
#include <support/testclasses.h>

#include <bs2sdk.h>

#include <QElapsedTimer>
#include <QStandardPaths>

#include <limits>

namespace {

// Reads the port back from the SDK itself, not from the wrapper. Port 0 is a valid answer, so a
// failed call gives 0xFFFF and cannot pass for it.
quint16 sdkServerPort()
{
    quint16 port = 0;
    return BS2_GetServerPort(bs2::getContext(), &port) == BS_SDK_SUCCESS ? port : 0xFFFF;
}

} // namespace

// Each case starts from the context that the one before it left, so moving a case changes what it
// tests. Faults are armed with BS2SIM_FailNext() by SDK function name, then init() is called and
// judged by its result, lastError(), the log and the ports read back from the simulated SDK. The
// last use of the context is a closing-down check made outside the test functions, in
// runSupremaBs2Context().
class tst_SupremaBS2Context : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void beforeInit();
    void initTwiceAllocatesOnce();
    void initWithPortSetsBothPorts();
    void failingSslPortKeepsTheOldPort();
    void failingSteps_data();
    void failingSteps();
    void optionalStepsOnlyLog_data();
    void optionalStepsOnlyLog();
    void hangingReleaseCostsTheCallerThreeSeconds();
    void errorTexts_data();
    void errorTexts();
};

void tst_SupremaBS2Context::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
}

// Has to run before the first init(): afterwards a context exists and these checks would fail.
void tst_SupremaBS2Context::beforeInit()
{
    QVERIFY(!bs2::SupremaBS2Context::getInstance());
    QCOMPARE(bs2::SupremaBS2Context::lastError(), bs2::SupremaBS2Context::NotInitialized);
    QVERIFY(!bs2::getContext());
}

void tst_SupremaBS2Context::initTwiceAllocatesOnce()
{
    // The counter runs for the whole process, so cases compare it with its value at their start
    // instead of with a fixed number.
    const int allocations = BS2SIM_ContextAllocations();
    QVERIFY(bs2::SupremaBS2Context::init(0));
    void *handle = bs2::getContext();
    QVERIFY(handle);
    QVERIFY(bs2::SupremaBS2Context::init(0));
    QCOMPARE(bs2::getContext(), handle);
    QCOMPARE(BS2SIM_ContextAllocations(), allocations + 1);
    QCOMPARE(sdkServerPort(), quint16(0));
    QCOMPARE(BS2SIM_SSLServerPort(handle), quint16(0));
    QCOMPARE(bs2::SupremaBS2Context::lastError(), bs2::SupremaBS2Context::NoError);
}

// The context left on port 0 does not serve port 5000, so one new allocation is expected; asking
// for 5000 again keeps it. The SSL port is the next one up, here 5001.
void tst_SupremaBS2Context::initWithPortSetsBothPorts()
{
    const int allocations = BS2SIM_ContextAllocations();
    QVERIFY(bs2::SupremaBS2Context::init(5000));
    QCOMPARE(BS2SIM_ContextAllocations(), allocations + 1);
    QCOMPARE(sdkServerPort(), quint16(5000));
    QCOMPARE(BS2SIM_SSLServerPort(bs2::getContext()), quint16(5001));
    QCOMPARE(bs2::SupremaBS2Context::getInstance()->serverPort(), quint16(5000));
    QVERIFY(bs2::SupremaBS2Context::init(5000));
    QCOMPARE(BS2SIM_ContextAllocations(), allocations + 1);
}

// When the SSL port cannot be set, init() fails as a whole: no SDK context is left afterwards, not
// even the one that was on port 5000.
void tst_SupremaBS2Context::failingSslPortKeepsTheOldPort()
{
    TestSupport::LogCapture capture;
    BS2SIM_FailNext("BS2_SetSSLServerPort", -200, 1);
    QVERIFY(!bs2::SupremaBS2Context::init(6000));
    QCOMPARE(bs2::SupremaBS2Context::lastError(), bs2::SupremaBS2Context::PortNotSet);
    QCOMPARE(bs2::processContextError(bs2::SupremaBS2Context::lastError()),
             QStringLiteral("Не удалось назначить порт сервера BS2"));
    QVERIFY(capture.contains(
        QStringLiteral("Не удалось изменить SSL-порт сервера. Некорректный параметр (-200)"),
        QtCriticalMsg));
    QVERIFY(!bs2::getContext());

    // 65535 is the largest quint16, so there is no next port for SSL. init() still succeeds, and
    // the SSL port reads 0.
    QVERIFY(bs2::SupremaBS2Context::init(65535));
    QCOMPARE(sdkServerPort(), quint16(65535));
    QCOMPARE(BS2SIM_SSLServerPort(bs2::getContext()), quint16(0));
}

// The error column holds the numeric value of SupremaBS2Context::Error, whose texts are listed in
// errorTexts_data(). An empty log column skips the log check, as for the allocation row.
void tst_SupremaBS2Context::failingSteps_data()
{
    QTest::addColumn<QByteArray>("function");
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("log");
    QTest::newRow("allocation") << QByteArray("BS2_AllocateContext") << 1 << QString();
    QTest::newRow("initialisation")
        << QByteArray("BS2_Initialize") << 2
        << QStringLiteral("Не удалось инициализировать SDK. SDK не инициализирован (-10001)");
    QTest::newRow("reading the port")
        << QByteArray("BS2_GetServerPort") << 4
        << QStringLiteral("Не удалось получить порт сервера. SDK не инициализирован (-10001)");
    QTest::newRow("setting the port")
        << QByteArray("BS2_SetServerPort") << 4
        << QStringLiteral("Не удалось изменить порт сервера. SDK не инициализирован (-10001)");
}

void tst_SupremaBS2Context::failingSteps()
{
    QFETCH(QByteArray, function);
    QFETCH(int, error);
    QFETCH(QString, log);
    TestSupport::LogCapture capture;
    BS2SIM_FailNext(function.constData(), -10001, 1);
    QVERIFY(!bs2::SupremaBS2Context::init(4000));
    QCOMPARE(int(bs2::SupremaBS2Context::lastError()), error);
    QVERIFY(!bs2::SupremaBS2Context::getInstance());
    if (!log.isEmpty())
        QVERIFY2(capture.contains(log, QtCriticalMsg), qPrintable(capture.allText()));
    // The same port again, now without a fault, is set on the new SDK context.
    QVERIFY(bs2::SupremaBS2Context::init(4000));
    QCOMPARE(sdkServerPort(), quint16(4000));
    QCOMPARE(BS2SIM_SSLServerPort(bs2::getContext()), quint16(4001));
    // Without a context, init() cannot settle for one already on port 4000 and has to set the port
    // again.
    bs2::SupremaBS2Context::getInstance()->release();
    QVERIFY(bs2::SupremaBS2Context::init(4000));
    QCOMPARE(sdkServerPort(), quint16(4000));
    // The next row also asks for port 4000. A context still on that port would be kept, and the
    // fault armed for that row might never be met.
    bs2::SupremaBS2Context::getInstance()->release();
}

void tst_SupremaBS2Context::optionalStepsOnlyLog_data()
{
    QTest::addColumn<QByteArray>("function");
    QTest::addColumn<QString>("log");
    QTest::addColumn<int>("level");
    QTest::newRow("debug file") << QByteArray("BS2_SetDebugFileLog")
                                << QStringLiteral(
                                       "Не удалось задать файл логов. Ошибка драйвера (-1)")
                                << int(QtWarningMsg);
    QTest::newRow("auto-connection")
        << QByteArray("BS2_SetAutoConnection")
        << QStringLiteral("Не удалось задать авто-подключение. Ошибка драйвера (-1)")
        << int(QtCriticalMsg);
}

void tst_SupremaBS2Context::optionalStepsOnlyLog()
{
    QFETCH(QByteArray, function);
    QFETCH(QString, log);
    QFETCH(int, level);
    TestSupport::LogCapture capture;
    BS2SIM_FailNext(function.constData(), -1, 1);
    // The first letter of the row name gives each row its own port: 'd' is 100, so 4200, and 'a'
    // is 97, so 4197. A port not in use yet makes init() go through its steps and reach the armed
    // fault.
    QVERIFY(bs2::SupremaBS2Context::init(quint16(4100 + QTest::currentDataTag()[0])));
    QVERIFY(bs2::SupremaBS2Context::getInstance());
    QVERIFY(capture.contains(log, QtMsgType(level)));
}

void tst_SupremaBS2Context::hangingReleaseCostsTheCallerThreeSeconds()
{
    QVERIFY(bs2::SupremaBS2Context::init(0));
    bs2::SupremaBS2Context *context = bs2::SupremaBS2Context::getInstance();
    QVERIFY(context);
    // The library's release hangs until the test ends it.
    BS2SIM_SetReleaseDelay(std::numeric_limits<uint32_t>::max());
    QElapsedTimer timer;
    timer.start();
    context->release();
    // Taken straight after release(), so that the checks below do not add to the measured time.
    const qint64 elapsed = timer.elapsed();
    // The caller came back while the library's release still hangs, after its own wait.
    QCOMPARE(BS2SIM_ReleasesRunning(), 1);
    // Ends the hang. The wait for zero running releases further down depends on it.
    BS2SIM_SetReleaseDelay(0);
    // The caller waits about 3 s; 100 ms are allowed for timer inaccuracy. Only the lower bound is
    // checked, so a slow machine does not fail the case.
    QVERIFY2(elapsed >= 2900, qPrintable(QString::number(elapsed)));
    QVERIFY(!bs2::SupremaBS2Context::getInstance());
    QCOMPARE(bs2::SupremaBS2Context::lastError(), bs2::SupremaBS2Context::NotInitialized);
    // The release goes on in its own thread; let it end before the process does.
    QTRY_COMPARE_WITH_TIMEOUT(BS2SIM_ReleasesRunning(), 0, 30000);
    QVERIFY(bs2::SupremaBS2Context::init(0)); // left initialised for the closing-down check
}

void tst_SupremaBS2Context::errorTexts_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << 0 << QString();
    QTest::newRow("1") << 1 << QStringLiteral("Недостаточно памяти");
    QTest::newRow("2") << 2 << QStringLiteral("Не удалось инициализировать BS2");
    QTest::newRow("3") << 3 << QStringLiteral("Не инициализирован сервер BS2");
    QTest::newRow("4") << 4 << QStringLiteral("Не удалось назначить порт сервера BS2");
    QTest::newRow("5") << 5 << QStringLiteral("Приложение завершается");
}

// The number is cast to the enum, so renumbering the errors without moving their texts shows up
// here.
void tst_SupremaBS2Context::errorTexts()
{
    QFETCH(int, error);
    QFETCH(QString, text);
    QCOMPARE(bs2::processContextError(bs2::SupremaBS2Context::Error(error)), text);
}

// The check passed along expects both the instance and the SDK handle to be gone and the error to
// be ApplicationClosing. It means something only because the last init(0) left a live context;
// with none, the first two conditions would hold anyway.
static int runSupremaBs2Context(int argc, char *argv[])
{
    tst_SupremaBS2Context test;
    return execWithClosingDownCheck(&test, argc, argv, [] {
        return !bs2::SupremaBS2Context::getInstance() && !bs2::getContext() &&
               bs2::SupremaBS2Context::lastError() == bs2::SupremaBS2Context::ApplicationClosing;
    });
}
TARN_TEST_OWN_MAIN(runSupremaBs2Context)

#include "tst_supremabs2context.moc"
