// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The board controller with the gpio stand-in and a card reader on a pseudo-terminal pair.
#include "gpiostandin.h"

#include <tarnorvocontrollers/tarnorvo5controller.h>
#include <tarnorvocontrollers/tarnorvo5controllersettings.h>

#include <osdp-pd-sim/ptypair.h>
#include <osdp-pd-sim/serialline.h>
#include <support/logcapture.h>

#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

class tst_TarnOrvo5Controller : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void noDevices();
    void gpioOnlyBoard();
    void unusedReadersOnly();
    void missingPortThenPresent();
    void droppedPortIsNotReopened();
    void portGoneAndBack();
    void sameSettingsTwice();
    void sensorTypes_data();
    void sensorTypes();
    void unknownSensor();
    void roadOfOneCard();
    void toolFaults_data();
    void toolFaults();

private:
    // A null port gives a board without card readers. The default sensor type 10 is the one that
    // answers level 0 with passageConfirmed.
    QJsonObject board(const QString &port, bool readerUsed = true, int sensorType = 10) const;
    QStringList signalsSeen() const { return m_signals; }

    std::unique_ptr<GpioStandIn> m_gpio;
    std::unique_ptr<PtyPair> m_pair;
    std::unique_ptr<TarnOrvo5Controller> m_controller;
    // Names of the sensor signals in order of arrival. A signal carrying an id other than m_sensor
    // gets a suffix, so a plain comparison with the expected names also checks the id.
    QStringList m_signals;
    QUuid m_relay;
    QUuid m_sensor;
    QUuid m_reader;
};

void tst_TarnOrvo5Controller::initTestCase()
{
    // QSignalSpy keeps signal arguments as QVariant and invokeMethod matches them by type name, so
    // the controller's own types must be known to the meta-object system before the first test.
    Tarn::registerMetaTypes();
}

// Runs before every test function and every data row, so command counts, ids and collected signals
// start anew and exact counts such as 1 or 2 can be compared.
void tst_TarnOrvo5Controller::init()
{
    m_gpio = std::make_unique<GpioStandIn>();
    QVERIFY(m_gpio->isValid());
    m_pair = std::make_unique<PtyPair>();
    m_relay = QUuid::createUuid();
    m_sensor = QUuid::createUuid();
    m_reader = QUuid::createUuid();
    m_signals.clear();
    m_controller = std::make_unique<TarnOrvo5Controller>();
    using C = TarnAbstractCheckPointController;
    // These signals share one signature, which lets a single table and a single lambda serve them.
    // newCardReaded carries more arguments and is watched with a QSignalSpy where it is needed.
    const std::pair<void (C::*)(const QUuid &), const char *> named[] = {
        {&C::buttonDown, "buttonDown"},
        {&C::buttonUp, "buttonUp"},
        {&C::evacuationStartedByButton, "evacuationStartedByButton"},
        {&C::evacuationFinishedByButton, "evacuationFinishedByButton"},
        {&C::doorOpened, "doorOpened"},
        {&C::doorClosed, "doorClosed"},
        {&C::passageConfirmed, "passageConfirmed"},
        {&C::autopsyEvent, "autopsyEvent"}};
    for (const auto &[signal, name] : named) {
        // The lambda outlives the loop, so it takes its own copy of the name; a structured binding
        // cannot portably be captured before C++20.
        const QString text = QLatin1String(name);
        connect(m_controller.get(), signal, this, [this, text](const QUuid &id) {
            m_signals.append(text + (id == m_sensor ? QString() : QStringLiteral(" (other id)")));
        });
    }
}

// The controller goes first because it may still be using the port and the gpio tool.
void tst_TarnOrvo5Controller::cleanup()
{
    m_controller.reset();
    m_pair.reset();
    m_gpio.reset();
}

// Builds one gate with a relay and a sensor on gpio device 0, plus an optional reader tied to that
// same device. In the other tests this gate shows up as sensor pin 19 and relay pin 20, and the
// reader's indication as pin 7. The reader's number 1 is also the number that starts the card line
// in roadOfOneCard().
QJsonObject tst_TarnOrvo5Controller::board(const QString &port, bool readerUsed,
                                           int sensorType) const
{
    QJsonObject device{
        {"number", 0},
        {"is_used", true},
        {"name", "Gate"},
        {"is_relay_used", true},
        {"relay", QJsonObject{{"relay_id", m_relay.toString()}, {"relay_open_timeout", 300}}},
        {"is_sensor_used", true},
        {"sensor", QJsonObject{{"sensor_id", m_sensor.toString()}, {"sensor_type", sensorType}}}};
    QJsonObject json{{"gpio_devices", QJsonArray{device}}};
    // The test is for null, not for empty: with QString() the whole serial_port_readers key is
    // left out, while an empty but non-null string would still add a reader.
    if (!port.isNull())
        json.insert("serial_port_readers",
                    QJsonObject{{"connection", QJsonObject{{"serial_port", port}}},
                                {"complete_readers_settings",
                                 QJsonArray{QJsonObject{{"is_used", readerUsed},
                                                        {"number", 1},
                                                        {"name", "Entry"},
                                                        {"id", m_reader.toString()},
                                                        {"gpio_device", 0}}}}});
    return json;
}

void tst_TarnOrvo5Controller::noDevices()
{
    const auto state = m_controller->checkCheckPointControllerState();
    QVERIFY(!state.ok);
    QCOMPARE(state.code, 1);
    QCOMPARE(state.text, QStringLiteral("Нет устройств"));
    // An empty object must leave the controller where it was before any settings: code 1 and no
    // error text, so having no devices counts as a state and not as a failure.
    m_controller->processCheckPointControllerSettings(QJsonObject());
    QCOMPARE(m_controller->checkCheckPointControllerState().code, 1);
    QVERIFY(m_controller->lastError().isEmpty());
}

void tst_TarnOrvo5Controller::gpioOnlyBoard()
{
    // Without the reader section the state must be ok at once, so absent readers are no fault.
    m_controller->processCheckPointControllerSettings(board(QString()));
    const auto state = m_controller->checkCheckPointControllerState();
    QVERIFY(state.ok);
    QCOMPARE(state.code, 0);
    QVERIFY(m_controller->openPassage(m_relay));
    // The timeouts are upper limits: the macro keeps the event loop running and returns as soon as
    // the condition holds.
    QTRY_VERIFY_WITH_TIMEOUT(m_gpio->count(QStringLiteral("write 20 1")) == 1, 30000);
    // Zeros are counted over the whole life of the board. One opening gives a single "write 20 1"
    // but two "write 20 0", so the relay is also written low once apart from the closing that ends
    // the pulse.
    QTRY_VERIFY_WITH_TIMEOUT(m_gpio->count(QStringLiteral("write 20 0")) == 2, 10000);
}

void tst_TarnOrvo5Controller::unusedReadersOnly()
{
    // The capture has to exist before the settings are applied, because the message is logged
    // during that call.
    TestSupport::LogCapture log;
    // The path does not exist, yet the state stays ok: a reader that is not used must not have its
    // port counted as failed.
    m_controller->processCheckPointControllerSettings(
        board(QStringLiteral("/nonexistent/tty"), false));
    QVERIFY(log.contains(QStringLiteral("Не указаны считыватели карт"), QtCriticalMsg));
    QVERIFY(m_controller->checkCheckPointControllerState().ok);
    // The reader is listed but not used: its indications find no reader.
    QVERIFY(!m_controller->showAllowedIndication(m_reader));
}

// The port named in the settings appears later: the reader opens it by itself.
void tst_TarnOrvo5Controller::missingPortThenPresent()
{
    // The pair has a path but is not started, so the first opening fails. Code 2 is checked
    // without waiting, which means the failure must already be visible when the settings call
    // returns.
    m_controller->processCheckPointControllerSettings(board(m_pair->firstPath()));
    auto state = m_controller->checkCheckPointControllerState();
    QVERIFY(!state.ok);
    QCOMPARE(state.code, 2);
    QVERIFY(!state.text.isEmpty());
    QVERIFY2(m_pair->start(), qPrintable(m_pair->errorString()));
    // No settings are sent again; recovery has to come from the reader's own retries while the
    // event loop runs.
    QTRY_VERIFY_WITH_TIMEOUT(m_controller->checkCheckPointControllerState().ok, 20000);
    QCOMPARE(m_controller->checkCheckPointControllerState().code, 0);
}

// New settings without readers end the reopening of a port that failed under the old ones.
void tst_TarnOrvo5Controller::droppedPortIsNotReopened()
{
    TestSupport::LogCapture log;
    m_controller->processCheckPointControllerSettings(board(m_pair->firstPath()));
    QCOMPARE(m_controller->checkCheckPointControllerState().code, 2);
    m_controller->processCheckPointControllerSettings(board(QString()));
    // The failed opening under the first settings has already logged about the port, so those
    // lines are dropped and the later check sees new ones alone.
    log.clear();
    // The port becomes available now, so a retry left over from the first settings would succeed
    // and log a line about the port or the connection.
    QVERIFY2(m_pair->start(), qPrintable(m_pair->errorString()));
    QTest::qWait(2500); // time for a wrong reopening to log
    QVERIFY2(!log.contains(QStringLiteral("com-порта")) &&
                 !log.contains(QStringLiteral("соединение")),
             qPrintable(log.allText()));
    QVERIFY(m_controller->checkCheckPointControllerState().ok);
}

void tst_TarnOrvo5Controller::portGoneAndBack()
{
    // Started before the settings, so the first opening succeeds and the later failure can come
    // from the loss of a working port.
    QVERIFY2(m_pair->start(), qPrintable(m_pair->errorString()));
    m_controller->processCheckPointControllerSettings(board(m_pair->firstPath()));
    QVERIFY(m_controller->checkCheckPointControllerState().ok);
    m_pair->stop();
    QTRY_COMPARE_WITH_TIMEOUT(m_controller->checkCheckPointControllerState().code, 2, 10000);
    QVERIFY(!m_controller->checkCheckPointControllerState().text.isEmpty());
    // The settings still hold the path from before, so the restarted pair has to appear under the
    // same one for the reader to find it.
    QVERIFY(m_pair->start());
    QTRY_VERIFY_WITH_TIMEOUT(m_controller->checkCheckPointControllerState().ok, 20000);
}

// Unchanged settings restart nothing; settings that only differ in form restart both workers.
void tst_TarnOrvo5Controller::sameSettingsTwice()
{
    // The same board in two forms: raw as written here, and serialised after a round through the
    // settings class. The check below makes sure they differ, otherwise the restart steps would
    // prove nothing.
    const QJsonObject raw = board(QString());
    const QJsonObject serialised = TarnOrvo5ControllerSettings(raw).controllerSettings();
    QVERIFY(raw != serialised);
    m_controller->processCheckPointControllerSettings(serialised);
    // "mode 19 in" is issued once per start of the gpio work, so its count serves as a restart
    // counter.
    QTRY_COMPARE_WITH_TIMEOUT(m_gpio->count(QStringLiteral("mode 19 in")), 1, 30000);
    m_controller->processCheckPointControllerSettings(serialised);
    QTest::qWait(300); // time for a wrong restart
    QCOMPARE(m_gpio->count(QStringLiteral("mode 19 in")), 1);
    m_controller->processCheckPointControllerSettings(raw);
    QTRY_COMPARE_WITH_TIMEOUT(m_gpio->count(QStringLiteral("mode 19 in")), 2, 30000);
    // Sending raw twice in a row restarts again, taking the count from 2 to 3. The comparison is
    // therefore not with the object last received, and a caller that wants no restart must send
    // the serialised form.
    m_controller->processCheckPointControllerSettings(raw);
    QTRY_COMPARE_WITH_TIMEOUT(m_gpio->count(QStringLiteral("mode 19 in")), 3, 30000);
}

void tst_TarnOrvo5Controller::sensorTypes_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("level"); // the sensor pin is active low: 0 is on
    QTest::addColumn<QStringList>("seen");
    QTest::newRow("exit button on") << 7 << 0 << QStringList{"buttonDown"};
    QTest::newRow("exit button off") << 7 << 1 << QStringList{"buttonUp"};
    // A level other than 0 and 1 counts as off: 5 gives buttonUp just as 1 does.
    QTest::newRow("exit button other level") << 7 << 5 << QStringList{"buttonUp"};
    QTest::newRow("evacuation on") << 8 << 0 << QStringList{"evacuationStartedByButton"};
    QTest::newRow("evacuation off") << 8 << 1 << QStringList{"evacuationFinishedByButton"};
    QTest::newRow("door open") << 9 << 0 << QStringList{"doorOpened"};
    QTest::newRow("door closed") << 9 << 1 << QStringList{"doorClosed"};
    QTest::newRow("pass sensor on") << 10 << 0 << QStringList{"passageConfirmed"};
    // Pass and tamper sensors report their on level alone; going back to 1 yields no signal,
    // unlike buttons and doors.
    QTest::newRow("pass sensor off") << 10 << 1 << QStringList{};
    QTest::newRow("tamper on") << 11 << 0 << QStringList{"autopsyEvent"};
    QTest::newRow("tamper off") << 11 << 1 << QStringList{};
    // Type 4 is a lock and not a sensor, so no signal may follow; sensorTypes() expects a critical
    // log line for this row instead.
    QTest::newRow("relay type") << 4 << 0 << QStringList{};
}

void tst_TarnOrvo5Controller::sensorTypes()
{
    QFETCH(int, type);
    QFETCH(int, level);
    QFETCH(QStringList, seen);
    m_controller->processCheckPointControllerSettings(board(QString(), true, type));
    TestSupport::LogCapture log;
    // The slot is called by name, bypassing the pins. Caller and controller share a thread, so the
    // call is direct and m_signals can be compared right after it. A false result means that no
    // slot with these argument types was found.
    QVERIFY(QMetaObject::invokeMethod(m_controller.get(), "onSensorStateChanged",
                                      Q_ARG(QUuid, m_sensor), Q_ARG(int, level),
                                      Q_ARG(Tarn::DeviceType, Tarn::DeviceType(type))));
    QCOMPARE(signalsSeen(), seen);
    const QString critical = QStringLiteral("Не корректный тип устройства: LockDevice (%1)")
                                 .arg(m_sensor.toString(QUuid::WithoutBraces));
    // Checks both directions: the line must appear for type 4 and must be absent for the other
    // rows.
    QCOMPARE(log.contains(critical, QtCriticalMsg), type == 4);
}

void tst_TarnOrvo5Controller::unknownSensor()
{
    m_controller->processCheckPointControllerSettings(board(QString()));
    TestSupport::LogCapture log;
    const QUuid unknown = QUuid::createUuid();
    // Level 0 from a pass sensor would raise passageConfirmed for a known id, so the empty signal
    // list shows that the id lookup stops it.
    QVERIFY(QMetaObject::invokeMethod(m_controller.get(), "onSensorStateChanged",
                                      Q_ARG(QUuid, unknown), Q_ARG(int, 0),
                                      Q_ARG(Tarn::DeviceType, Tarn::PassSensorDevice)));
    QVERIFY(m_signals.isEmpty());
    QVERIFY(log.contains(QStringLiteral("Не найдены настройки для сенсора: ") +
                             unknown.toString(QUuid::WithoutBraces),
                         QtCriticalMsg));
}

// A card line in, the relay and the indication out, the pass sensor back.
void tst_TarnOrvo5Controller::roadOfOneCard()
{
    QVERIFY2(m_pair->start(), qPrintable(m_pair->errorString()));
    SerialLine line;
    QVERIFY(line.open(m_pair->secondPath(), 9600));
    // Set before the controller starts reading, so that the later drop to 0 is a real change and
    // no passage is confirmed early.
    m_gpio->setLevel(19, 1); // the pass sensor at rest
    // Attached before the settings open the port, so no card can arrive unseen.
    QSignalSpy cards(m_controller.get(), &TarnAbstractCheckPointController::newCardReaded);
    m_controller->processCheckPointControllerSettings(board(m_pair->firstPath()));
    QVERIFY(m_controller->checkCheckPointControllerState().ok);
    // The newline ends the record. The size passed on leaves out the terminating zero byte of the
    // array.
    const QByteArray text("1 Mifare [A1B2C3D4]\n");
    QVERIFY(line.writeAll(reinterpret_cast<const uint8_t *>(text.constData()),
                          std::size_t(text.size())));
    QTRY_COMPARE_WITH_TIMEOUT(cards.size(), 1, 10000);
    QCOMPARE(cards.at(0).at(0).toUuid(), m_reader);
    // The printed bytes are taken in reverse order: A1 B2 C3 D4 becomes 0xD4C3B2A1, which is
    // 3569595041. The value has its top bit set, so it must travel as 64 bits; a signed 32-bit
    // number would turn negative.
    QCOMPARE(cards.at(0).at(1).toLongLong(), qint64(0xD4C3B2A1));
    QCOMPARE(cards.at(0).at(2).value<Tarn::TarnCardType>(), Tarn::MifareCardType);
    // The test plays the part of the code that decides on access: the card has been reported, and
    // the relay and the indication are now ordered separately.
    QVERIFY(m_controller->openPassage(m_relay));
    QVERIFY(m_controller->showAllowedIndication(m_reader));
    QTRY_VERIFY_WITH_TIMEOUT(m_gpio->count(QStringLiteral("write 20 1")) == 1, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(m_gpio->count(QStringLiteral("write 7 1")) == 1, 10000);
    m_gpio->setLevel(19, 0);
    // The list must hold exactly this one name, so a signal from any earlier step would make the
    // comparison fail.
    QTRY_COMPARE_WITH_TIMEOUT(m_signals, QStringList{"passageConfirmed"}, 10000);
}

// "logged" is the start of the critical line that may appear once, and "fault" is a part of the
// state text. In the missing row the fault is the file name that toolFaults() puts into the tool
// path, so the two must be changed together.
void tst_TarnOrvo5Controller::toolFaults_data()
{
    QTest::addColumn<bool>("missing");
    QTest::addColumn<QString>("logged");
    QTest::addColumn<QString>("fault");
    // A missing tool is said once for the board, not once per command line.
    QTest::newRow("missing") << true
                             << QStringLiteral("Программа gpio не найдена или не является "
                                               "исполняемым файлом")
                             << QStringLiteral("no-such-gpio");
    QTest::newRow("crashing") << false
                              << QStringLiteral("Не корректное завершение команды: gpio read 19")
                              << QStringLiteral("завершилась аварийно");
}

// The tool gone or failing: once a board answered working, opened its doors "successfully" and
// logged every failed read of every pass.
void tst_TarnOrvo5Controller::toolFaults()
{
    // Both faults are set up before the settings, so the board meets them from its first command.
    // The crashing row spoils pin 19 alone and leaves the relay commands working.
    QFETCH(bool, missing);
    QFETCH(QString, logged);
    QFETCH(QString, fault);
    TestSupport::LogCapture log;
    if (missing)
        m_gpio->setToolPath(m_gpio->dir() + QStringLiteral("/no-such-gpio"));
    else
        m_gpio->setFault(19, QStringLiteral("abort"));
    m_controller->processCheckPointControllerSettings(board(QString()));
    // The gpio fault shows up only after a command has been tried, so this state is awaited,
    // unlike the port failure that is checked at once elsewhere.
    QTRY_VERIFY_WITH_TIMEOUT(!m_controller->checkCheckPointControllerState().ok, 30000);
    const auto state = m_controller->checkCheckPointControllerState();
    QCOMPARE(state.code, 2);
    QVERIFY2(state.text.contains(fault), qPrintable(state.text));
    QVERIFY(state.text.contains(missing ? m_gpio->dir() : GpioStandIn::program()));
    // A tool that cannot start opens nothing; one that fails on an input may still drive the relay.
    QCOMPARE(m_controller->openPassage(m_relay), !missing);

    // Many passes later, still one line for the input (for the board, when the tool is missing).
    // A tool that never starts counts no reads: its first failed read is awaited, then more
    // passes get their chance to log again.
    if (missing) {
        QTRY_VERIFY_WITH_TIMEOUT(log.contains(logged, QtCriticalMsg), 60000);
        QTest::qWait(1500);
    } else {
        // Each of these reads fails, so twenty of them with a single log line show that repeats
        // are suppressed.
        QTRY_VERIFY_WITH_TIMEOUT(m_gpio->count(QStringLiteral("read 19")) >= 20, 30000);
    }
    const auto lines = log.records();
    // Matching is by the start of the text, so details that follow it in the record do not hide a
    // repeat.
    const auto count = std::count_if(lines.cbegin(), lines.cend(), [&](const auto &record) {
        return record.text.startsWith(logged);
    });
    QCOMPARE(count, 1);

    if (missing)
        return;
    // A working tool again clears the fault.
    m_gpio->setFault(19, QString());
    // No new settings are sent: the next good reads of pin 19 must bring the state back to ok by
    // themselves.
    QTRY_VERIFY_WITH_TIMEOUT(m_controller->checkCheckPointControllerState().ok, 30000);
    QVERIFY(m_controller->openPassage(m_relay));
}

// Runs under QCoreApplication, so no display is needed. The moc include that follows is required
// because the Q_OBJECT class is declared in a source file and not in a header.
QTEST_GUILESS_MAIN(tst_TarnOrvo5Controller)
#include "tst_tarnorvo5controller.moc"
