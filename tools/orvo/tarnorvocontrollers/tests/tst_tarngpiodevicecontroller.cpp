// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The GPIO thread driving the gpio stand-in as a real child process, read from its log.
#include "gpiostandin.h"

#include <tarnorvocontrollers/tarngpiodevicecontroller.h>

#include <support/logcapture.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QTest>

#include <algorithm>

// Runs the GPIO thread against a small program that stands in for the gpio tool and logs its runs
// with their times. A test builds a JSON board, hands it over through start, waits for start-up
// and then gives commands. Results are polled from the tool's log, the captured log lines or
// m_changes, because the thread works at its own pace. Sensor changes arrive through a queued
// signal, which is delivered only while the test waits in an event loop. Tests that count writes
// clear the tool's log after start-up, as start-up writes to the same pins.
struct SensorChange
{
    QUuid id;
    int level = 0;
    Tarn::DeviceType type = Tarn::UnknownDevice;
};

class tst_TarnGpioDeviceController : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void startUpGoesOnPastFailures();
    void openPassageReturnsAfterTimeout();
    void activeLowRelay();
    void noReturnWithoutTimeout();
    void allowedIndicationReturnsToBackground();
    void laterOpeningStaysOpen();
    void secondIndicationIsNotCutShort();
    void commandsWhileStoppedNeverRun();
    void inputsReportChanges();
    void unreadableLevelCountsAsZero();
    void failingReadIsRetriedEveryPass();
    void toolFailures_data();
    void toolFailures();
    void missingToolIsSaidOncePerBoard_data();
    void missingToolIsSaidOncePerBoard();
    void toolIsNeverSearchedInPath();
    void toolThatCannotStartKeepsNoDescriptors_data();
    void toolThatCannotStartKeepsNoDescriptors();
    void unsetPinsNeverReachTheTool();
    void unknownIdsQueueNothing();
    void debugModeLogsAddedCommands();
    void callsDoNotWaitForSlowRuns();

private:
    QJsonObject board(int relayTimeout = 300, const QJsonObject &extra = QJsonObject()) const;
    void start(const QJsonObject &json);
    void waitForStartUp();
    // Stamp of the first logged run equal to text after the given stamp; -1 when none.
    qint64 stampOf(const QString &run, qint64 after = 0) const;

    std::unique_ptr<GpioStandIn> m_gpio;
    std::unique_ptr<TarnGpioDeviceController> m_thread;
    std::unique_ptr<QObject> m_receiver;
    QList<SensorChange> m_changes;
    QUuid m_relay;
    QUuid m_sensor;
    QUuid m_lock;
    QUuid m_reader;
};

void tst_TarnGpioDeviceController::initTestCase()
{
    Tarn::registerMetaTypes();
    QVERIFY2(QFileInfo(GpioStandIn::program()).isExecutable(), qPrintable(GpioStandIn::program()));
}

void tst_TarnGpioDeviceController::init()
{
    m_gpio = std::make_unique<GpioStandIn>();
    QVERIFY(m_gpio->isValid());
    m_relay = QUuid::createUuid();
    m_sensor = QUuid::createUuid();
    m_lock = QUuid::createUuid();
    m_reader = QUuid::createUuid();
    m_changes.clear();
    m_thread = std::make_unique<TarnGpioDeviceController>();
    m_receiver = std::make_unique<QObject>();
    // The receiver lives in the test's thread and the connection is queued, so the lambda runs
    // there, inside the waiting macros. m_changes is thus touched by one thread only and needs no
    // lock.
    connect(
        m_thread.get(), &TarnGpioDeviceController::sensorStateChanged, m_receiver.get(),
        [this](const QUuid &id, int level, Tarn::DeviceType type) {
            m_changes.append({id, level, type});
        },
        Qt::QueuedConnection);
}

void tst_TarnGpioDeviceController::cleanup()
{
    m_thread.reset();
    m_receiver.reset();
    m_gpio.reset();
}

// Device 0 with relay, pass sensor (pin 19) and lock (pin 25), and a reader on it.
QJsonObject tst_TarnGpioDeviceController::board(int relayTimeout, const QJsonObject &extra) const
{
    // No pin set is given, so device 0 works on its built-in pins: relay 20, pass sensor 19, lock
    // 25, red LED 9, green LED 7 and beeper 5. These are the numbers in the expected runs.
    QJsonObject device{
        {"number", 0},
        {"is_used", true},
        {"name", "Gate"},
        {"is_relay_used", true},
        {"relay",
         QJsonObject{{"relay_id", m_relay.toString()}, {"relay_open_timeout", relayTimeout}}},
        {"is_sensor_used", true},
        {"sensor", QJsonObject{{"sensor_id", m_sensor.toString()}, {"sensor_type", 10}}},
        {"is_lock_used", true},
        {"lock", QJsonObject{{"sensor_id", m_lock.toString()}, {"sensor_type", 7}}}};
    QJsonObject json{
        {"gpio_devices", QJsonArray{device}},
        {"serial_port_readers", QJsonObject{{"complete_readers_settings",
                                             QJsonArray{QJsonObject{{"is_used", true},
                                                                    {"number", 1},
                                                                    {"name", "Entry"},
                                                                    {"id", m_reader.toString()},
                                                                    {"gpio_device", 0}}}}}}};
    // insert replaces a whole top-level key, so an extra gpio_devices would push out Gate rather
    // than add to it.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        json.insert(it.key(), it.value());
    return json;
}

// Also serves for a second start after stop(). updateHashes must come before the settings are
// handed over, since relays and readers are looked up by id and the hashes are empty until it has
// run.
void tst_TarnGpioDeviceController::start(const QJsonObject &json)
{
    auto settings = std::make_shared<TarnOrvo5ControllerSettings>(json);
    settings->updateHashes();
    m_thread->setControllerSettings(settings);
    m_thread->start();
}

// Start-up ends with the lock input of device 0 set up and read.
void tst_TarnGpioDeviceController::waitForStartUp()
{
    // Looks at the whole log, so the log has to be cleared before a second start, or an old "read
    // 25" would end the wait at once.
    QTRY_VERIFY_WITH_TIMEOUT(m_gpio->count(QStringLiteral("read 25")) > 0, 30000);
}

// Stamps are in microseconds, which is why the tests multiply milliseconds by 1000. The comparison
// with after is strict, so passing the stamp of one run finds a later one.
qint64 tst_TarnGpioDeviceController::stampOf(const QString &run, qint64 after) const
{
    const auto entries = m_gpio->stampedRuns();
    for (const auto &entry : entries) {
        if (entry.first > after && entry.second == run)
            return entry.first;
    }
    return -1;
}

// Pin 9 aborts and pin 20 prints to its error output, yet the sequence of device 0 must be
// complete: even "write 9 1" follows the aborted "mode 9 out". Red starts at 1 because the
// background event has the red LED on; green, beeper and relay start at 0.
void tst_TarnGpioDeviceController::startUpGoesOnPastFailures()
{
    TestSupport::LogCapture log;
    m_gpio->setFault(9, QStringLiteral("abort"));
    m_gpio->setFault(20, QStringLiteral("stderr relay is stuck"));
    start(board());
    waitForStartUp();
    const QStringList runs = m_gpio->runs();
    const QStringList device0{"mode 9 out", "write 9 1", "mode 7 out",  "write 7 0",
                              "mode 5 out", "write 5 0", "mode 20 out", "write 20 0",
                              "mode 19 in", "mode 25 in"};
    const qsizetype first = runs.indexOf(device0.first());
    QVERIFY(first >= 0);
    QCOMPARE(runs.mid(first, device0.size()), device0);
    // Every stored pin set is set up, used device or not.
    for (const char *run : {"mode 13 out", "mode 4 out", "mode 3 out", "mode 0 in"})
        QVERIFY2(runs.contains(QLatin1String(run)), run);
    QVERIFY(log.contains(QStringLiteral("ledRedPin init"), QtWarningMsg));
    QVERIFY(log.contains(QStringLiteral("Не корректное завершение команды: gpio mode 9 out"),
                         QtCriticalMsg));
    // Error output of a finished run is the step's output: a start-up warning of its own is
    // not due, the run counts as done.
    QVERIFY(!log.contains(QStringLiteral("relayPin init"), QtWarningMsg));
    QVERIFY(log.contains(QStringLiteral("Используется реле: \"Gate\", устройство GPIO №0")));
    QVERIFY(log.contains(
        QStringLiteral("Используется считыватель карт: \"Entry\", устройство GPIO №0")));
}

void tst_TarnGpioDeviceController::openPassageReturnsAfterTimeout()
{
    start(board(300));
    waitForStartUp();
    // Due 300 ms after the request, however long the opening write took.
    const qint64 requested = QDateTime::currentMSecsSinceEpoch() * 1000;
    QVERIFY(m_thread->openPassage(m_relay));
    QTRY_VERIFY_WITH_TIMEOUT(stampOf(QStringLiteral("write 20 1")) > 0, 10000);
    const qint64 opened = stampOf(QStringLiteral("write 20 1"));
    // Start-up has already written 20 0, so the return is searched for only after the opening.
    QTRY_VERIFY_WITH_TIMEOUT(stampOf(QStringLiteral("write 20 0"), opened) > 0, 10000);
    // 300000 is 300 ms in the log's microseconds. The stamp of the run itself is used because
    // polling notices the write later and would make the time look longer.
    QVERIFY(stampOf(QStringLiteral("write 20 0"), opened) - requested >= 300000);
}

// With on level 0 and off level 1 the writes turn round: opening writes 0 and the return writes 1.
// closePassage writes the off level and schedules no return, so a single write must remain after
// the extra 500 ms.
void tst_TarnGpioDeviceController::activeLowRelay()
{
    QJsonObject pins{{"number", 0}, {"relay_pin", QJsonObject{{"pin", 20}, {"on", 0}, {"off", 1}}}};
    start(board(300, {{"gpio_pin_settings", QJsonArray{pins}}}));
    waitForStartUp();
    QCOMPARE(m_gpio->count(QStringLiteral("write 20 1")), 1); // its off level at start-up
    m_gpio->clearLog();
    QVERIFY(m_thread->openPassage(m_relay));
    QTRY_VERIFY_WITH_TIMEOUT(m_gpio->count(QStringLiteral("write 20 1")) == 1, 10000);
    QCOMPARE(m_gpio->runs().filter(QStringLiteral("write 20")),
             (QStringList{"write 20 0", "write 20 1"}));
    m_gpio->clearLog();
    QVERIFY(m_thread->closePassage(m_relay));
    QTRY_VERIFY_WITH_TIMEOUT(m_gpio->count(QStringLiteral("write 20 1")) == 1, 10000);
    QTest::qWait(500); // time for a wrong return
    QCOMPARE(m_gpio->runs().filter(QStringLiteral("write 20")), QStringList{"write 20 1"});
}

void tst_TarnGpioDeviceController::noReturnWithoutTimeout()
{
    // A stored time-out of 0 means: no return.
    start(board(0));
    waitForStartUp();
    m_gpio->clearLog();
    QVERIFY(m_thread->openPassage(m_relay));
    QTRY_VERIFY_WITH_TIMEOUT(m_gpio->count(QStringLiteral("write 20 1")) == 1, 10000);
    QTest::qWait(500); // time for a wrong return
    QCOMPARE(m_gpio->count(QStringLiteral("write 20 0")), 0);
}

void tst_TarnGpioDeviceController::allowedIndicationReturnsToBackground()
{
    start(board());
    waitForStartUp();
    m_gpio->clearLog();
    // The return is due 200 ms after the request, however long the first writes took.
    const qint64 requested = QDateTime::currentMSecsSinceEpoch() * 1000;
    QVERIFY(m_thread->showAllowedIndication(m_reader));
    // The allowed event writes 5 1, so with the log cleared the first 5 0 is the last write of the
    // return to background.
    QTRY_VERIFY_WITH_TIMEOUT(m_gpio->count(QStringLiteral("write 5 0")) == 1, 10000);
    const QStringList writes = m_gpio->runs().filter(QStringLiteral("write"));
    // Allowed means red 0, green 1, beeper 1; background means red 1, green 0, beeper 0. Each
    // event sets all three pins, in the same order.
    QCOMPARE(writes, (QStringList{"write 9 0", "write 7 1", "write 5 1", "write 9 1", "write 7 0",
                                  "write 5 0"}));
    QVERIFY(stampOf(QStringLiteral("write 9 1")) - requested >= 200000);
}

// An opening for good inside an earlier opening's time-out stays open.
void tst_TarnGpioDeviceController::laterOpeningStaysOpen()
{
    start(board(300));
    waitForStartUp();
    m_gpio->clearLog();
    QVERIFY(m_thread->openPassage(m_relay));
    QVERIFY(m_thread->evacuationOpenPassage(m_relay));
    // Both openings write the on level, so two runs are expected. The second also has to remove
    // the return that the first put down for 300 ms later, or 20 would go to 0 during the wait
    // below.
    QTRY_VERIFY_WITH_TIMEOUT(m_gpio->count(QStringLiteral("write 20 1")) == 2, 10000);
    QTest::qWait(800); // past the first opening's time-out: time for a wrong return
    QCOMPARE(m_gpio->count(QStringLiteral("write 20 0")), 0);
}

// The allowed indication would return after 200 ms, in the middle of the forbidden one. The second
// request has to cancel that return, which leaves one return, 500 ms after the second request.
void tst_TarnGpioDeviceController::secondIndicationIsNotCutShort()
{
    start(board());
    waitForStartUp();
    m_gpio->clearLog();
    QVERIFY(m_thread->showAllowedIndication(m_reader));
    // The forbidden indication's return is due 500 ms after it was asked for.
    const qint64 requested = QDateTime::currentMSecsSinceEpoch() * 1000;
    QVERIFY(m_thread->showForbiddenIndication(m_reader));
    QTRY_VERIFY_WITH_TIMEOUT(m_gpio->count(QStringLiteral("write 5 0")) == 1, 10000);
    // Allowed writes 9 0, so the first 9 1 belongs to the forbidden indication. Both events have
    // the beeper on, so the first 5 0 belongs to the background.
    const qint64 forbidden = stampOf(QStringLiteral("write 9 1"));
    const qint64 background = stampOf(QStringLiteral("write 5 0"));
    QVERIFY(forbidden > 0);
    QVERIFY2(background - requested >= 500000, qPrintable(QString::number(background - requested)));
    QTest::qWait(300); // time for a wrong second return
    QCOMPARE(m_gpio->count(QStringLiteral("write 5 0")), 1);
}

// Commands given while the thread is not running are accepted, as their true result shows, but
// must be gone once it starts. Otherwise a passage could open on an old request.
void tst_TarnGpioDeviceController::commandsWhileStoppedNeverRun()
{
    auto settings = std::make_shared<TarnOrvo5ControllerSettings>(board());
    settings->updateHashes();
    m_thread->setControllerSettings(settings);
    QVERIFY(m_thread->openPassage(m_relay)); // before the first start
    m_thread->start();
    waitForStartUp();
    m_thread->stop();
    QVERIFY(m_thread->triggerOpenPassage(m_relay)); // after a stop
    QVERIFY(m_thread->showAllowedIndication(m_reader));
    // Without this the wait below would find a "read 25" from the first start and return before
    // the second start-up has ended.
    m_gpio->clearLog();
    m_thread->start();
    waitForStartUp();
    QTest::qWait(300); // time for a dropped command to run wrongly
    QCOMPARE(m_gpio->count(QStringLiteral("write 20 1")), 0);
    QCOMPARE(m_gpio->count(QStringLiteral("write 7 1")), 0);
}

void tst_TarnGpioDeviceController::inputsReportChanges()
{
    m_gpio->setLevel(19, 1);
    start(board());
    // The level before the first read counts as 0. Pin 19 starts at 1 and is reported; the lock's
    // first 0 is no change, so exactly one entry is expected.
    QTRY_COMPARE_WITH_TIMEOUT(m_changes.size(), 1, 30000);
    QCOMPARE(m_changes.at(0).id, m_sensor);
    QCOMPARE(m_changes.at(0).level, 1);
    QCOMPARE(m_changes.at(0).type, Tarn::PassSensorDevice);
    m_gpio->setLevel(25, 1);
    QTRY_COMPARE_WITH_TIMEOUT(m_changes.size(), 2, 10000);
    QCOMPARE(m_changes.at(1).id, m_lock);
    QCOMPARE(m_changes.at(1).type, Tarn::ExitButtonDevice);
    m_gpio->setLevel(19, 0);
    QTRY_COMPARE_WITH_TIMEOUT(m_changes.size(), 3, 10000);
    QCOMPARE(m_changes.at(2).level, 0);
}

// An answer that is no number is not treated like a failed run: it counts as level 0, so a sensor
// at 1 reports a change to 0. An aborted run, as in failingReadIsRetriedEveryPass, reports
// nothing.
void tst_TarnGpioDeviceController::unreadableLevelCountsAsZero()
{
    TestSupport::LogCapture log;
    m_gpio->setLevel(19, 1);
    start(board());
    QTRY_COMPARE_WITH_TIMEOUT(m_changes.size(), 1, 30000);
    m_gpio->setFault(19, QStringLiteral("print abc"));
    QTRY_COMPARE_WITH_TIMEOUT(m_changes.size(), 2, 10000);
    QCOMPARE(m_changes.at(1).level, 0);
    QVERIFY(
        log.contains(QStringLiteral("Не корректный ответ на запрос состояния gpio read 19: abc"),
                     QtCriticalMsg));
}

void tst_TarnGpioDeviceController::failingReadIsRetriedEveryPass()
{
    QJsonObject json = board();
    QJsonObject device = json.value("gpio_devices").toArray().at(0).toObject();
    // The interval is 600000 ms, ten minutes, so four reads within the 30 s limit can only be
    // retries after a failure. Without a sensor_type the object still reads as a pass sensor.
    device.insert("sensor", QJsonObject{{"sensor_id", m_sensor.toString()},
                                        {"check_sensor_interval", 600000}});
    json.insert("gpio_devices", QJsonArray{device});
    m_gpio->setFault(19, QStringLiteral("abort"));
    start(json);
    QTRY_VERIFY_WITH_TIMEOUT(m_gpio->count(QStringLiteral("read 19")) >= 4, 30000);
    QVERIFY(m_changes.isEmpty());
    // Once it reads, it waits for its interval.
    m_gpio->setLevel(19, 1);
    m_gpio->setFault(19, QString());
    QTRY_COMPARE_WITH_TIMEOUT(m_changes.size(), 1, 10000);
    const int reads = m_gpio->count(QStringLiteral("read 19"));
    QTest::qWait(500); // time for a wrong early read
    QCOMPARE(m_gpio->count(QStringLiteral("read 19")), reads);
}

void tst_TarnGpioDeviceController::toolFailures_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("cause");
    // The tool sleeps 3000 ms, longer than the 2000 ms a run is given, so the run counts as too
    // slow.
    QTest::newRow("slow") << QStringLiteral("sleep 3000") << QByteArray()
                          << QStringLiteral("Слишком долгое выполнение команды: gpio mode 9 out")
                          << QStringLiteral("не ответила за 2000 мс");
    QTest::newRow("aborting") << QStringLiteral("abort") << QByteArray()
                              << QStringLiteral("Не корректное завершение команды: gpio mode 9 out")
                              << QStringLiteral("завершилась аварийно");
    // A file that is there and executable, and still cannot be started.
    QTest::newRow("cannot start") << QString() << QByteArray("#!/no/such/interpreter\n")
                                  << QStringLiteral("Слишком долгий старт команды: gpio mode 9 out")
                                  << QStringLiteral("не запускается: ");
}

// Each failure is said with its cause, in the run's line and in the start-up step's; a run
// that never started is not read.
void tst_TarnGpioDeviceController::toolFailures()
{
    QFETCH(QString, fault);
    QFETCH(QByteArray, script);
    QFETCH(QString, text);
    QFETCH(QString, cause);
    TestSupport::LogCapture log;
    QString tool = GpioStandIn::program();
    if (!script.isEmpty()) {
        tool = m_gpio->dir() + QStringLiteral("/broken-gpio");
        QFile file(tool);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(script);
        // The file is closed before the thread tries it: the text must have left the buffer, and
        // Linux refuses to execute a file that is still open for writing.
        file.close();
        QVERIFY(file.setPermissions(file.permissions() | QFile::ExeOwner));
        m_gpio->setToolPath(tool);
    }
    m_gpio->setFault(9, fault);
    start(board());
    QTRY_VERIFY_WITH_TIMEOUT(log.contains(text, QtCriticalMsg), 30000);
    // The start-up step says it after the run's own line, maybe a moment later.
    const QString step =
        QStringLiteral("Ошибка подготовки устройства GPIO №0 (ledRedPin init): Программа %1 %2")
            .arg(tool, cause);
    QTRY_VERIFY2_WITH_TIMEOUT(log.contains(step, QtWarningMsg),
                              qPrintable(log.allText().right(4000)), 30000);
    QVERIFY(!log.contains(QStringLiteral("Программа gpio не найдена")));
    // The thread goes on: its next steps run, or are tried.
    QTRY_VERIFY_WITH_TIMEOUT(
        log.contains(QStringLiteral("gpio mode 25 in")) || m_gpio->count("mode 25 in") > 0, 30000);
    // Qt prints this text when a QIODevice that is not open is read, so its absence shows that a
    // run that did not start was not read.
    QVERIFY2(!log.contains(QStringLiteral("device not open")),
             qPrintable(log.allText().right(4000)));
}

// Counts failed input reads. They are repeated at every pass, so the tests use the number as a
// clock: 20 more mean that the thread has made 20 more tries.
static qsizetype failedReads(const TestSupport::LogCapture &log)
{
    // A copy taken once: the thread goes on logging, and both iterators must belong to the same
    // list.
    const QList<TestSupport::LogRecord> records = log.records();
    return std::count_if(records.cbegin(), records.cend(), [](const auto &record) {
        return record.text.startsWith(QStringLiteral("sensorSettings makeReadStateCommand"));
    });
}

static qsizetype linesWith(const TestSupport::LogCapture &log, const QString &text)
{
    const QList<TestSupport::LogRecord> records = log.records();
    return std::count_if(records.cbegin(), records.cend(),
                         [&text](const auto &record) { return record.text.contains(text); });
}

// A board without its tool says so once, through passes and a restart with new settings, and
// each failed step or read says nothing more; once the tool is there it runs, and when it is
// gone again that is said once more.
void tst_TarnGpioDeviceController::missingToolIsSaidOncePerBoard_data()
{
    QTest::addColumn<QString>("tool");
    QTest::newRow("missing") << QStringLiteral("no-such-gpio");
    QTest::newRow("not executable") << QStringLiteral("plain-file");
}

void tst_TarnGpioDeviceController::missingToolIsSaidOncePerBoard()
{
    QFETCH(QString, tool);
    const QDir dir(m_gpio->dir());
    const QString path = dir.filePath(tool);
    // This file exists but gets no execute permission. It is closed at the end of the block,
    // before the thread looks at it.
    if (tool == QLatin1String("plain-file")) {
        QFile plain(path);
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.write("#!/bin/sh\necho 1\n");
    }
    m_gpio->setToolPath(path);
    TestSupport::LogCapture log;
    start(board());
    QTRY_VERIFY_WITH_TIMEOUT(failedReads(log) >= 5, 30000);
    m_thread->stop();
    // The time-out of 500 makes these settings differ from the first ones. The message must still
    // stay at one line across the restart.
    start(board(500));
    const auto readsBefore = failedReads(log);
    QTRY_VERIFY_WITH_TIMEOUT(failedReads(log) >= readsBefore + 20, 30000);
    const QString said = QStringLiteral("Программа gpio не найдена или не является исполняемым "
                                        "файлом: \"%1\"")
                             .arg(path);
    QCOMPARE(linesWith(log, said), qsizetype(1));
    for (const QString &text :
         {QStringLiteral("Слишком долгий старт команды"),
          QStringLiteral("Ошибка подготовки устройства GPIO"), QStringLiteral("device not open")})
        QVERIFY2(linesWith(log, text) == 0, qPrintable(log.allText().right(4000)));
    QVERIFY(m_thread->toolError().contains(path));

    // The tool comes: its runs go through and the error ends.
    QFile::remove(path);
    // A link at the same path lets the tool appear and later vanish without touching the program,
    // since removing a link leaves its target. The thread must notice both without a new start.
    QVERIFY(QFile::link(GpioStandIn::program(), path));
    QTRY_VERIFY_WITH_TIMEOUT(m_gpio->count(QStringLiteral("read 19")) > 0, 30000);
    QTRY_VERIFY_WITH_TIMEOUT(m_thread->toolError().isEmpty(), 30000);
    // It goes: said once more, naming the tool.
    QVERIFY(QFile::remove(path));
    const QString gone = QStringLiteral("Программа %1 не запускается").arg(path);
    QTRY_VERIFY_WITH_TIMEOUT(m_thread->toolError().contains(gone), 30000);
    const auto readsGone = failedReads(log);
    QTRY_VERIFY_WITH_TIMEOUT(failedReads(log) >= readsGone + 20, 30000);
    // The earlier absence was covered by the "не найдена" message, so this one line belongs to the
    // removal and is not repeated by the 20 further tries.
    QCOMPARE(linesWith(log, QStringLiteral("Слишком долгий старт команды")), qsizetype(1));
    QVERIFY(!log.contains(QStringLiteral("device not open")));
}

// The tool drives door relays: a bare name is refused, never looked up through PATH.
void tst_TarnGpioDeviceController::toolIsNeverSearchedInPath()
{
    TestSupport::LogCapture log;
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH",
            QFile::encodeName(QFileInfo(GpioStandIn::program()).absolutePath()) + ':' + path);
    m_gpio->setToolPath(QStringLiteral("gpio"));
    start(board());
    QTRY_VERIFY_WITH_TIMEOUT(failedReads(log) >= 5, 30000);
    qputenv("PATH", path);
    QVERIFY(log.contains(QStringLiteral("Программа gpio не найдена"), QtCriticalMsg));
    QVERIFY(m_gpio->runs().isEmpty());
}

// Lists this process's open descriptors through /proc, so it depends on Linux. QDir::System is
// needed because pipes and sockets appear as links to names that are no files, which QDir
// otherwise leaves out. The descriptor of the listing itself is in both counts and cancels out.
static qsizetype openDescriptors()
{
    return QDir(QStringLiteral("/proc/self/fd"))
        .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)
        .size();
}

// A tool that cannot start is tried at every pass (a read every 10 ms): each try must leave
// the service's descriptors as they were.
void tst_TarnGpioDeviceController::toolThatCannotStartKeepsNoDescriptors_data()
{
    QTest::addColumn<QString>("tool");
    QTest::newRow("missing") << QStringLiteral("no-such-gpio");
    QTest::newRow("not executable") << QStringLiteral("plain-file");
    QTest::newRow("a folder") << QStringLiteral("folder");
}

void tst_TarnGpioDeviceController::toolThatCannotStartKeepsNoDescriptors()
{
    QFETCH(QString, tool);
    const QDir dir(m_gpio->dir());
    QFile plain(dir.filePath(QStringLiteral("plain-file")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    plain.write("#!/bin/sh\necho 1\n");
    plain.close();
    QVERIFY(dir.mkpath(QStringLiteral("folder")));
    m_gpio->setToolPath(dir.filePath(tool));
    TestSupport::LogCapture log;
    start(board());
    QTRY_VERIFY_WITH_TIMEOUT(failedReads(log) >= 5, 30000);
    // Taken after some failed reads, so that what the thread opens once at its start is already in
    // the figure.
    const qsizetype before = openDescriptors();
    const auto readsBefore = failedReads(log);
    // One descriptor lost at each try would add about 100 here, far above the limit of 10 below.
    QTRY_VERIFY_WITH_TIMEOUT(failedReads(log) >= readsBefore + 100, 60000);
    // A little room for what other threads of the test open meanwhile.
    QVERIFY2(openDescriptors() - before < 10,
             qPrintable(QStringLiteral("%1 -> %2").arg(before).arg(openDescriptors())));
    QVERIFY(log.contains(QStringLiteral("Программа gpio не найдена"), QtCriticalMsg));
}

void tst_TarnGpioDeviceController::unsetPinsNeverReachTheTool()
{
    // Device 1's pins are all unset; device 0 has no indicators; one reader without indicators.
    const QUuid bare = QUuid::createUuid();
    const QUuid noIndication = QUuid::createUuid();
    QJsonObject json = board();
    // Set 0 has an indication object without pins, which leaves LEDs and beeper at -1, while its
    // relay keeps the built-in 20. Set 1 has -1 for relay, sensor and lock. None of these may turn
    // into a run such as "mode -1 out".
    json.insert(
        "gpio_pin_settings",
        QJsonArray{QJsonObject{{"number", 0},
                               {"indication",
                                QJsonObject{{"allowed_event", QJsonObject{{"duration", 50}}}}}},
                   QJsonObject{{"number", 1},
                               {"relay_pin", QJsonObject{{"pin", -1}}},
                               {"sensor_pin", QJsonObject{{"pin", -1}}},
                               {"lock_pin", QJsonObject{{"pin", -1}}},
                               {"indication", QJsonObject{{"forbidden_event",
                                                           QJsonObject{{"red_led_on", true}}}}}}});
    QJsonArray readers =
        json.value("serial_port_readers").toObject().value("complete_readers_settings").toArray();
    // This reader names no GPIO device, and the next one has device 1 but its indication switched
    // off. Calls for them still return true: having nothing to write is no error.
    readers.append(QJsonObject{{"is_used", true}, {"number", 2}, {"id", bare.toString()}});
    readers.append(QJsonObject{{"is_used", true},
                               {"number", 3},
                               {"id", noIndication.toString()},
                               {"gpio_device", 1},
                               {"is_used_gpio_indication", false}});
    json.insert("serial_port_readers", QJsonObject{{"complete_readers_settings", readers}});
    QJsonArray devices = json.value("gpio_devices").toArray();
    devices.append(
        QJsonObject{{"number", 1},
                    {"is_used", true},
                    {"is_relay_used", true},
                    {"is_sensor_used", true},
                    {"is_lock_used", true},
                    {"relay", QJsonObject{{"relay_id", QUuid::createUuid().toString()}}}});
    json.insert("gpio_devices", devices);
    TestSupport::LogCapture log;
    start(json);
    waitForStartUp();
    QVERIFY(m_thread->showAllowedIndication(m_reader));
    QVERIFY(m_thread->showForbiddenIndication(bare));
    QVERIFY(m_thread->showForbiddenIndication(noIndication));
    QVERIFY(m_thread->openPassage(m_relay));
    // One 20 0 comes from start-up, the other from the return 300 ms after the opening.
    QTRY_VERIFY_WITH_TIMEOUT(m_gpio->count(QStringLiteral("write 20 0")) == 2, 10000);
    QTest::qWait(200); // time for a wrong write
    const QStringList runs = m_gpio->runs();
    QVERIFY2(runs.filter(QStringLiteral("-1")).isEmpty(), qPrintable(runs.join(QLatin1Char('\n'))));
    QVERIFY(runs.filter(QStringLiteral("write 9")).size() == 0);
    QVERIFY(log.contains(QStringLiteral("индикация GPIO не успользуется")));
}

// An unknown relay or reader makes the call return false and log a critical line with the id. The
// lock's id is known as an input but not as a relay, so openPassage turns it down as well.
void tst_TarnGpioDeviceController::unknownIdsQueueNothing()
{
    TestSupport::LogCapture log;
    start(board());
    waitForStartUp();
    const QUuid unknown = QUuid::createUuid();
    QVERIFY(!m_thread->openPassage(unknown));
    QVERIFY(
        log.contains(QStringLiteral("Не найдено реле ") + unknown.toString(QUuid::WithoutBraces),
                     QtCriticalMsg));
    QVERIFY(!m_thread->showAllowedIndication(unknown));
    QVERIFY(log.contains(QStringLiteral("Не найден считыватель ") +
                             unknown.toString(QUuid::WithoutBraces),
                         QtCriticalMsg));
    // An unused device's relay is not known either.
    QVERIFY(!m_thread->openPassage(m_lock));
    // For known ids the answer depends on the call: wateStatePassage and showWateIndication
    // accept, while collectCard returns false although the relay exists.
    QVERIFY(m_thread->wateStatePassage(m_relay));
    QVERIFY(!m_thread->collectCard(m_relay));
    QVERIFY(m_thread->showWateIndication(m_reader));
}

// The lines are checked right after the call, so openPassage itself has to log them, not the
// thread later on. One opening adds two commands: the write of 1 at once, and the return to 0 with
// a start of its own.
void tst_TarnGpioDeviceController::debugModeLogsAddedCommands()
{
    TestSupport::LogCapture log;
    start(board(300, {{"debug_mode", true}}));
    waitForStartUp();
    QVERIFY(m_thread->openPassage(m_relay));
    QVERIFY(log.contains(QStringLiteral("Добавлена команда: gpio write 20 1, старт: немедленно")));
    QVERIFY(log.contains(QStringLiteral("Добавлена команда: gpio write 20 0, старт: 20")));
}

// Tool runs are made without the lock: a passage call never waits for a hanging tool run, and
// stop() returns once the run has ended.
void tst_TarnGpioDeviceController::callsDoNotWaitForSlowRuns()
{
    // The limit of 120000 ms keeps the held run from being ended as too slow before the test
    // releases it.
    m_gpio->setRunTimeouts(2000, 120000);
    QJsonObject json = board();
    QJsonArray devices = json.value("gpio_devices").toArray();
    devices.append(QJsonObject{
        {"number", 1}, {"is_used", true}, {"is_sensor_used", true}, {"is_lock_used", true}});
    json.insert("gpio_devices", devices);
    start(json);
    // Pin 12 is the lock input of built-in set 1. Two reads show that device 1 is set up and its
    // input is being polled.
    QTRY_VERIFY_WITH_TIMEOUT(m_gpio->count(QStringLiteral("read 12")) >= 2, 30000);
    // The sensor's next read hangs until the test ends it.
    m_gpio->setFault(12, QStringLiteral("hold release"));
    QTRY_VERIFY_WITH_TIMEOUT(m_gpio->count(QStringLiteral("hold 12")) >= 1, 30000);
    for (int i = 0; i < 5; ++i)
        QVERIFY(m_thread->openPassage(m_relay));
    // Every call came back while the run still hangs.
    QCOMPARE(m_gpio->count(QStringLiteral("held 12")), 0);
    m_gpio->setFault(12, QString());
    // The fault names this file, and the held run goes on once it exists. The fault is lifted
    // first, so that the following reads of 12 are ordinary ones.
    QFile release(m_gpio->dir() + QStringLiteral("/release"));
    QVERIFY(release.open(QIODevice::WriteOnly));
    release.close();
    QTRY_VERIFY_WITH_TIMEOUT(m_gpio->count(QStringLiteral("write 20 1")) >= 1, 30000);
    m_thread->stop();
    // stop() has to wait for the thread to end and not just ask it to, or it could still be
    // running here.
    QVERIFY(!m_thread->isRunning());
    // The next settings change starts it again.
    m_gpio->clearLog();
    start(board());
    QTRY_VERIFY_WITH_TIMEOUT(m_gpio->count(QStringLiteral("mode 25 in")) == 1, 30000);
}

// Runs the tests with a QCoreApplication and no window system; the queued sensor changes need its
// event handling.
QTEST_GUILESS_MAIN(tst_TarnGpioDeviceController)
#include "tst_tarngpiodevicecontroller.moc"
