// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Pass sensors, lock reports and buttons as the device controllers emit them, on a clock the
// test moves.
#include <fakecontroller/fakecheckpointcontroller.h>
#include <passagesupport/passagesite.h>
#include <passagesupport/serveddoor.h>
#include <support/logcapture.h>
#include <support/testclasses.h>
#include <tarncheckpointcontroller/checkpointinfoprivate.h>
#include <tarncheckpointcontroller/tarncheckpointcontroller.h>

#include <tarncore/tarncheckpointjournal.h>
#include <tarncore/tarndevices.h>
#include <tarncore/tarndevicescache.h>

#include <QTest>

using namespace PassageTest;

// Most cases follow one path: serve() builds a door, prepare() puts its check point into a state
// with or without a journal record, the test moves m_now and the fake emits a device signal. The
// controller handles the signal within the emit, so state, rows and device calls are compared at
// once without polling. Time passes for the controller only when a test changes m_now, which makes
// limits testable to the millisecond.
class tst_SensorsButtons : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void passSensor_data();
    void passSensor();
    void guestGroupCountsConfirmations();
    void lastUsedDeviceOfTheCheckPoint_data();
    void lastUsedDeviceOfTheCheckPoint();
    void sharedSensorTakesTheLastDevice();
    void unknownSensor_data();
    void unknownSensor();
    void lockReport_data();
    void lockReport();
    void buttonDown_data();
    void buttonDown();
    void exitButtonReusesItsRecord();
    void evacuationIgnoresButtons();
    void buttonUp_data();
    void buttonUp();
    void recordOnlyButtonEvents_data();
    void recordOnlyButtonEvents();

private:
    ServedDoor serve(const DoorOptions &options = DoorOptions())
    {
        return serveDoor(&m_site, m_controller.get(), options);
    }
    // Looked up by check point and not by device, so two doors served on the same check point give
    // the same object.
    std::shared_ptr<CheckPointInfoPrivate> info(const ServedDoor &door) const
    {
        return m_controller->checkPointInfo(door.door.checkPoint);
    }
    // The check point in the state since the given time, with a record of the event type
    // (none for 0).
    std::shared_ptr<TarnCheckPointJournal> prepare(const ServedDoor &door, int state, int event,
                                                   const QUuid &group = QUuid());

    PassageSite m_site;
    std::unique_ptr<TarnCheckPointController> m_controller;
    std::unique_ptr<JournalRows> m_rows;
    // The controller's clock reads this member on each call, so adding to it ages the states and
    // records made before.
    QDateTime m_now;
};

// Operation names in call order. operationsOf() leaves out the device ids, so cases with two doors
// tell them apart by asking each fake separately.
static const QStringList confirmed{QStringLiteral("closePassage"),
                                   QStringLiteral("showConfirmedIndication")};

static DoorOptions withSensor(Tarn::DeviceType readerType = Tarn::CardReaderDevice)
{
    DoorOptions options;
    options.passSensor = true;
    options.readerType = readerType;
    return options;
}

// The button takes the reader's place in the door, so the cases pass door.reader as the button's
// id in the signals.
static DoorOptions button(Tarn::DeviceType type, bool passSensor = false)
{
    DoorOptions options;
    options.readerType = type;
    options.passSensor = passSensor;
    return options;
}

// No client finder is filled here: the cases start from a prepared state or a button and never
// search for a card.
void tst_SensorsButtons::initTestCase()
{
    m_site.initialize();
}

void tst_SensorsButtons::init()
{
    PassageSite::setPluginTypes(QStringLiteral("a"), {QStringLiteral("OsdpController")});
    m_controller = std::make_unique<TarnCheckPointController>();
    // Set before the clock is installed, so the controller never reads an invalid time.
    m_now = QDateTime::currentDateTime();
    // The lambda captures this and not the value, so later changes of m_now are seen without
    // setting the clock again.
    m_controller->setClock([this] { return m_now; });
    m_rows = std::make_unique<JournalRows>(m_controller.get());
}

void tst_SensorsButtons::cleanup()
{
    // The collector holds on to the controller it was made from, so it is dropped first.
    m_rows.reset();
    m_controller.reset();
}

// Starts the state at the current m_now; a test that then adds 1500 ms has a state 1500 ms old.
// Returns the record, so a case can check later whether the check point still holds it, or null
// for event 0.
std::shared_ptr<TarnCheckPointJournal>
tst_SensorsButtons::prepare(const ServedDoor &door, int state, int event, const QUuid &group)
{
    const auto checkPoint = info(door);
    checkPoint->setLastPassageState(Tarn::PassageStateType(state), door.door.checkPointDevice,
                                    m_now);
    std::shared_ptr<TarnCheckPointJournal> record;
    if (event) {
        record = m_controller->makeNewCheckPointJournalRecord(door.door.checkPointDevice,
                                                              checkPoint, QUuid(), group);
        // The type is set afterwards, so a case can start from any event without playing through
        // the steps that lead to it.
        record->setCheckPointEventTypeId(Tarn::CheckPointEventType(event));
    }
    // Clearing comes last, so nothing caused by the preparation is counted in the test. Only this
    // door's fake is cleared; a case with a second door clears that one itself.
    door.fake->clearCalls();
    m_rows->clear();
    return record;
}

// The expected result depends on the state, its age and the event of the open record. State 2
// waits for a passage and accepts a confirmation at any age tried here, even 0 ms. States 6, 4 and
// 1 are tried around a minimum age, and states 5 and 7 ignore the sensor.
void tst_SensorsButtons::passSensor_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("after");       // ms since the state began
    QTest::addColumn<int>("recordEvent"); // 0: no record
    QTest::addColumn<int>("newState");
    QTest::addColumn<int>("event"); // of the row sent, 0: none
    QTest::addColumn<QString>("key");
    QTest::addColumn<QStringList>("operations");
    QTest::addColumn<QString>("logText");

    const QString estimate = QStringLiteral("confirmed_estimate");
    const QString ignored = QStringLiteral("Сообщение игнорируется.");
    QTest::addRow("allowed, at once") << 2 << 0 << 9 << 4 << 4 << estimate << confirmed
                                      << QStringLiteral("очищена после подтверждения прохода при "
                                                        "состоянии Allowed");
    QTest::addRow("allowed, 3 s later")
        << 2 << 3000 << 10 << 4 << 4 << estimate << confirmed << QString();
    // The event of the open record picks the final one: 9 and 10 end as 4, 24 as 23 and 16 as 27.
    QTest::addRow("exit button awaited")
        << 2 << 500 << 24 << 4 << 23 << estimate << confirmed << QString();
    QTest::addRow("operator opening awaited")
        << 2 << 500 << 16 << 4 << 27 << estimate << confirmed << QString();
    // Without a record the door is still closed and the state still moves to 4, but no row is sent
    // and the log tells of the missing record.
    QTest::addRow("allowed, no record") << 2 << 0 << 0 << 4 << 0 << QString() << confirmed
                                        << QStringLiteral("в состоянии AllowedWaitingPassageState, "
                                                          "но нет записи для журнала!");
    // A door opened by the operator goes back to state 1 and not to 4, and the elapsed time is
    // stored under a key of its own.
    QTest::addRow("operator opened")
        << 6 << 1500 << 16 << 1 << 27 << QStringLiteral("security_confirmed_estimate") << confirmed
        << QStringLiteral("очищена после подтверждения прохода");
    // At 100 ms the signal is dropped: state 6 stays, no row is sent and the device gets no call.
    QTest::addRow("operator opened, too soon")
        << 6 << 100 << 16 << 6 << 0 << QString() << QStringList()
        << QStringLiteral("но проходная OperatorOpenedPassageState с");
    // Both search rows end the same way; only the log text shows whether the age or the state
    // itself was the reason.
    QTest::addRow("search, too soon")
        << 5 << 100 << 9 << 5 << 0 << QString() << QStringList()
        << QStringLiteral("но проходная WaitingClientSearchPassageState с");
    QTest::addRow("search") << 5 << 1500 << 9 << 5 << 0 << QString() << QStringList()
                            << QStringLiteral("ожидает результата поиске клиента. ") + ignored;
    QTest::addRow("evacuation") << 7 << 1500 << 25 << 7 << 0 << QString() << QStringList()
                                << QStringLiteral("в режиме эвакуации. ") + ignored;
    // Nobody was let in here, so the passage gets a new row with event 11, state 1 and no device
    // calls.
    QTest::addRow("passed") << 4 << 1500 << 0 << 1 << 11 << QString() << QStringList() << QString();
    // The edge of the limit: exactly 1000 ms is accepted here, while the 999 ms of the next row is
    // ignored.
    QTest::addRow("closed") << 1 << 1000 << 0 << 1 << 11 << QString() << QStringList() << QString();
    QTest::addRow("passed, too soon") << 4 << 999 << 0 << 4 << 0 << QString() << QStringList()
                                      << QStringLiteral("но проходная PassedPassageState с");
}

void tst_SensorsButtons::passSensor()
{
    QFETCH(int, state);
    QFETCH(int, after);
    QFETCH(int, recordEvent);
    QFETCH(int, newState);
    QFETCH(int, event);
    QFETCH(QString, key);
    QFETCH(QStringList, operations);
    QFETCH(QString, logText);

    const ServedDoor door = serve(withSensor());
    QVERIFY(door.fake);
    prepare(door, state, recordEvent);
    // Moved after prepare(), so the state's age at the signal is exactly this value.
    m_now = m_now.addMSecs(after);
    // Capturing starts after the preparation, so its messages cannot satisfy the log check.
    TestSupport::LogCapture log;
    Q_EMIT door.fake->passageConfirmed(door.door.sensor);

    QCOMPARE(int(info(door)->lastPassageState()), newState);
    QCOMPARE(operationsOf(door.fake), operations);
    const QList<QVariantHash> rows = m_rows->rows();
    QCOMPARE(rows.size(), event ? 1 : 0);
    if (event) {
        QCOMPARE(JournalRows::eventOf(rows.constFirst()), event);
        // The key holds the age of the state in milliseconds: the row with 3000 must store 3000.
        if (!key.isEmpty())
            QCOMPARE(JournalRows::additionOf(rows.constFirst()).value(key).toInt(), after);
        // A passage leaves the check point free for the next identification.
        QVERIFY(!info(door)->lastJournalRecord());
    }
    if (!logText.isEmpty())
        QVERIFY2(log.contains(logText), qPrintable(log.allText()));
}

// Sends three confirmations for a group of 3. The first two keep event 17 and the same record; the
// third writes event 19, frees the check point and queues the forbid for the door's devices.
void tst_SensorsButtons::guestGroupCountsConfirmations()
{
    const ServedDoor door = serve(withSensor());
    DoorOptions exitOptions = withSensor();
    exitOptions.checkPoint = door.door.checkPoint;
    // A second device on the same check point for the other direction, to show that the end of the
    // group reaches it too.
    exitOptions.direction = Tarn::ExitDirection;
    const ServedDoor exit = serve(exitOptions);
    QVERIFY(door.fake && exit.fake);
    const auto record = prepare(door, 2, 17, QUuid::createUuid());
    // The size of the group is written into the record by hand, because the group is not started
    // through the controller here.
    m_controller->appendAdditionData(record, QStringLiteral("guest_count"), 3,
                                     Tarn::GuestGroupEnteringEvent);
    TestSupport::LogCapture log;
    for (int guest = 1; guest <= 3; ++guest) {
        // A confirmation ends the waiting state, so it is set again before each guest; otherwise
        // the next signal would not count as an awaited passage.
        info(door)->setLastPassageState(Tarn::AllowedWaitingPassageState,
                                        door.door.checkPointDevice, m_now);
        Q_EMIT door.fake->passageConfirmed(door.door.sensor);
        const QVariantHash row = m_rows->rows().constLast();
        QCOMPARE(JournalRows::additionOf(row).value(QStringLiteral("real_guest_count")).toInt(),
                 guest);
        QCOMPARE(JournalRows::eventOf(row), guest < 3 ? 17 : 19);
        // The count decides: with 3 expected, the record stays after guests 1 and 2 and is let go
        // after guest 3.
        QCOMPARE(info(door)->lastJournalRecord() == record, guest < 3);
        // The commands are only queued at this point, and they appear with the last guest: 0, 0,
        // then 2.
        QCOMPARE(m_controller->queuedCommandCount(), guest < 3 ? 0 : 2);
    }
    QCOMPARE(m_rows->rows().size(), 3);
    QVERIFY(JournalRows::additionOf(m_rows->rows().constLast())
                .contains(QStringLiteral("group_entered")));
    QVERIFY(log.contains(QStringLiteral("очищена т.к. вошло нужное число гостей")));
    // Emptied just before the tick, so the two operations found afterwards were carried out by
    // checkTick().
    exit.fake->clearCalls();
    m_controller->checkTick();
    QCOMPARE(operationsOf(exit.fake), QStringList({QStringLiteral("forbiddenPassage"),
                                                   QStringLiteral("showForbiddenIndication")}));
}

// The sensor's device and the device that was last used at the check point.
void tst_SensorsButtons::lastUsedDeviceOfTheCheckPoint_data()
{
    QTest::addColumn<int>("lastDirection");
    QTest::addColumn<int>("newState");
    QTest::addColumn<QString>("logText");
    // With the same direction the passage counts, and state 2 becomes 4. With the other direction
    // the signal is ignored and state 2 stays.
    QTest::addRow("same direction") << 1 << 4 << QStringLiteral("Устройство не меняем");
    QTest::addRow("other direction") << 2 << 2 << QStringLiteral("Сообщение игнорируется.");
}

void tst_SensorsButtons::lastUsedDeviceOfTheCheckPoint()
{
    QFETCH(int, lastDirection);
    QFETCH(int, newState);
    QFETCH(QString, logText);
    const ServedDoor sensorDoor = serve(withSensor());
    DoorOptions lastOptions;
    lastOptions.checkPoint = sensorDoor.door.checkPoint;
    lastOptions.direction = Tarn::DirectionType(lastDirection);
    const ServedDoor last = serve(lastOptions);
    QVERIFY(sensorDoor.fake && last.fake);
    // Prepared through the second door, so the device last used differs from the one the sensor
    // belongs to.
    prepare(last, 2, 10);
    TestSupport::LogCapture log;
    Q_EMIT sensorDoor.fake->passageConfirmed(sensorDoor.door.sensor);
    QVERIFY2(log.contains(logText), qPrintable(log.allText()));
    QCOMPARE(int(info(last)->lastPassageState()), newState);
    QCOMPARE(m_rows->rows().size(), newState == 4 ? 1 : 0);
    // After the passage the check point names the sensor's device as its last one, no longer the
    // device set by prepare().
    if (newState == 4)
        QCOMPARE(info(last)->lastCheckPointDeviceId(), sensorDoor.door.checkPointDevice);
}

// One sensor serves two devices of a check point, so its id alone does not tell which of them is
// meant. The device last used decides: the signal comes from the first fake, but the closing goes
// to the second.
void tst_SensorsButtons::sharedSensorTakesTheLastDevice()
{
    const ServedDoor first = serve(withSensor());
    DoorOptions secondOptions = withSensor();
    secondOptions.checkPoint = first.door.checkPoint;
    secondOptions.sensor = first.door.sensor;
    const ServedDoor second = serve(secondOptions);
    QVERIFY(first.fake && second.fake);
    prepare(second, 2, 10);
    // prepare() cleared only the second fake, and the check for no calls below needs this one
    // empty as well.
    first.fake->clearCalls();
    Q_EMIT first.fake->passageConfirmed(first.door.sensor);
    QCOMPARE(operationsOf(second.fake), confirmed);
    QVERIFY(first.fake->calls().isEmpty());
    // Asked through the first door, yet it shows the passage, because both doors share the check
    // point.
    QCOMPARE(info(first)->lastPassageState(), Tarn::PassedPassageState);
}

void tst_SensorsButtons::unknownSensor_data()
{
    QTest::addColumn<bool>("inDeviceCache");
    QTest::addRow("known device") << true;
    QTest::addRow("unknown device") << false;
}

void tst_SensorsButtons::unknownSensor()
{
    QFETCH(bool, inDeviceCache);
    const ServedDoor door = serve(withSensor());
    QVERIFY(door.fake);
    const QUuid sensor = QUuid::createUuid();
    // The sensor is a saved device here but is not tied to a device of the check point, so it
    // stays unmatched; only its name becomes available for the message.
    if (inDeviceCache)
        m_site.save(QStringLiteral("devices"),
                    {PassageSite::deviceRow(sensor, QStringLiteral("Чужой датчик"),
                                            Tarn::PassSensorDevice, door.door.controller)});
    prepare(door, 2, 10);
    TestSupport::LogCapture log;
    Q_EMIT door.fake->passageConfirmed(sensor);
    const QString expected =
        QStringLiteral("Не найдено устройство на проходной для датчика прохода ") +
        sensor.toString(QUuid::WithoutBraces) +
        (inDeviceCache ? QStringLiteral(" Чужой датчик") : QString());
    bool exact = false;
    const auto records = log.records();
    // Compared for equality and not with contains(): the text with the name begins with the text
    // without it, so a wrongly added name would go unnoticed in the unknown row.
    for (const auto &record : records)
        exact = exact || (record.type == QtCriticalMsg && record.text == expected);
    QVERIFY2(exact, qPrintable(log.allText()));
    // The waiting state is left alone, so a foreign sensor cannot use up somebody's passage.
    QCOMPARE(info(door)->lastPassageState(), Tarn::AllowedWaitingPassageState);
    QVERIFY(m_rows->rows().isEmpty());
}

// Each row starts from state 2. A report of 1 or 3 ends the waiting, takes over the reported state
// and sends a row; 2 and 4 change nothing, so a reported 4 still leaves state 2.
void tst_SensorsButtons::lockReport_data()
{
    QTest::addColumn<int>("reported");
    QTest::addColumn<bool>("group");
    QTest::addColumn<int>("newState");
    QTest::addColumn<int>("event");
    QTest::addRow("closed") << 1 << false << 1 << 3;
    QTest::addRow("forbidden") << 3 << false << 3 << 3;
    QTest::addRow("closed, guest group") << 1 << true << 1 << 17;
    QTest::addRow("allowed") << 2 << false << 2 << 0;
    QTest::addRow("passed") << 4 << false << 2 << 0;
}

void tst_SensorsButtons::lockReport()
{
    QFETCH(int, reported);
    QFETCH(bool, group);
    QFETCH(int, newState);
    QFETCH(int, event);
    const ServedDoor door = serve();
    QVERIFY(door.fake);
    // The group row needs a group id in the record as well as event 17.
    const auto record = prepare(door, 2, group ? 17 : 10, group ? QUuid::createUuid() : QUuid());
    m_now = m_now.addMSecs(2500);
    Q_EMIT door.fake->passageStateChanged(door.door.lock, Tarn::PassageStateType(reported));
    QCOMPARE(int(info(door)->lastPassageState()), newState);
    QCOMPARE(info(door)->lastCheckPointDeviceId(), door.door.checkPointDevice);
    // The lock has already changed by itself, so the controller only takes note and sends no
    // command back.
    QVERIFY(door.fake->calls().isEmpty());
    QCOMPARE(m_rows->rows().size(), event ? 1 : 0);
    if (!event)
        return;
    const QVariantHash row = m_rows->rows().constFirst();
    QCOMPARE(JournalRows::eventOf(row), event);
    // The time waited is stored in a nested object: the clock moved by 2500 ms, so passage_timeout
    // is 2500.
    QCOMPARE(JournalRows::additionOf(row)
                 .value(QStringLiteral("timeout_client_passage_data"))
                 .toObject()
                 .value(QStringLiteral("passage_timeout"))
                 .toInt(),
             2500);
    // A single passage that timed out frees the check point, while a group's record stays for the
    // guests still to come.
    QCOMPARE(info(door)->lastJournalRecord() == record, group);
}

void tst_SensorsButtons::buttonDown_data()
{
    QTest::addColumn<int>("buttonType");
    QTest::addColumn<bool>("passSensor");
    QTest::addColumn<int>("newState");
    QTest::addColumn<int>("event");
    QTest::addColumn<QStringList>("operations");
    const QStringList opened{QStringLiteral("openPassage"),
                             QStringLiteral("showAllowedIndication")};
    // Without a pass sensor the exit is complete at the press, with event 23 and state 10. With
    // one it waits in state 2 with event 24 until the sensor confirms.
    QTest::addRow("exit") << 7 << false << 10 << 23 << opened;
    QTest::addRow("exit, pass awaited") << 7 << true << 2 << 24 << opened;
    QTest::addRow("evacuation") << 8 << false << 7 << 25
                                << QStringList({QStringLiteral("evacuationOpenPassage"),
                                                QStringLiteral("showEvacuationOpenIndication")});
    // A device that is no button leaves the state as it was and causes neither a row nor a call.
    QTest::addRow("not a button") << 1 << false << 1 << 0 << QStringList();
}

void tst_SensorsButtons::buttonDown()
{
    QFETCH(int, buttonType);
    QFETCH(bool, passSensor);
    QFETCH(int, newState);
    QFETCH(int, event);
    QFETCH(QStringList, operations);
    const ServedDoor door = serve(button(Tarn::DeviceType(buttonType), passSensor));
    QVERIFY(door.fake);
    // No record is open beforehand, so the row found afterwards was made by the press itself.
    prepare(door, 1, 0);
    Q_EMIT door.fake->buttonDown(door.door.reader);
    QCOMPARE(int(info(door)->lastPassageState()), newState);
    QCOMPARE(operationsOf(door.fake), operations);
    QCOMPARE(m_rows->rows().size(), event ? 1 : 0);
    if (!event)
        return;
    const QVariantHash row = m_rows->rows().constFirst();
    QCOMPARE(JournalRows::eventOf(row), event);
    // The record's own "device_name" is the reader's; the button's name follows under the
    // next free key.
    QCOMPARE(JournalRows::additionOf(row).value(QStringLiteral("device_name1")).toString(),
             TarnDevicesCache::globalInstance()->deviceById(door.door.reader)->deviceName());
    if (passSensor) {
        // The exit waits for the pass sensor, which ends it as an exit by the button.
        m_now = m_now.addMSecs(800);
        Q_EMIT door.fake->passageConfirmed(door.door.sensor);
        QCOMPARE(JournalRows::eventOf(m_rows->rows().constLast()), 23);
        QCOMPARE(info(door)->lastPassageState(), Tarn::PassedPassageState);
    }
}

// Presses at 0, 10000 and 20001 ms. The second still falls within the limit and sends the first
// record again under the same id; the third comes 10001 ms after the second and gets a new record.
void tst_SensorsButtons::exitButtonReusesItsRecord()
{
    const ServedDoor door = serve(button(Tarn::ExitButtonDevice));
    QVERIFY(door.fake);
    prepare(door, 1, 0);
    const auto idOf = [](const QVariantHash &row) {
        return row.value(QStringLiteral("id")).toUuid();
    };
    Q_EMIT door.fake->buttonDown(door.door.reader);
    m_now = m_now.addMSecs(10000);
    Q_EMIT door.fake->buttonDown(door.door.reader);
    m_now = m_now.addMSecs(10001);
    Q_EMIT door.fake->buttonDown(door.door.reader);
    const QList<QVariantHash> rows = m_rows->rows();
    QCOMPARE(rows.size(), 3);
    QCOMPARE(idOf(rows.at(1)), idOf(rows.at(0)));
    // Each press adds the button's name under the next free key, so the second one in the same
    // record lands in device_name2.
    QVERIFY(JournalRows::additionOf(rows.at(1)).contains(QStringLiteral("device_name2")));
    QVERIFY(idOf(rows.at(2)) != idOf(rows.at(0)));
}

// An exit button pressed during an evacuation is only logged. Opening as usual would replace the
// evacuation state, so state, journal and devices must all stay untouched.
void tst_SensorsButtons::evacuationIgnoresButtons()
{
    const ServedDoor exitButton = serve(button(Tarn::ExitButtonDevice));
    QVERIFY(exitButton.fake);
    prepare(exitButton, 7, 25);
    TestSupport::LogCapture log;
    Q_EMIT exitButton.fake->buttonDown(exitButton.door.reader);
    QVERIFY(
        log.contains(QStringLiteral("но проходная в режиме эвакуации. Сообщение игнорируется.")));
    QCOMPARE(info(exitButton)->lastPassageState(), Tarn::EvacuationPassageState);
    QVERIFY(m_rows->rows().isEmpty());
    QVERIFY(exitButton.fake->calls().isEmpty());
}

void tst_SensorsButtons::buttonUp_data()
{
    QTest::addColumn<int>("buttonType");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("newState");
    QTest::addColumn<int>("event");
    QTest::addRow("evacuation ends") << 8 << 7 << 1 << 26;
    // Also an evacuation that began another way, and a state that is no evacuation.
    QTest::addRow("evacuation button in another state") << 8 << 2 << 1 << 26;
    // Releasing an exit button means nothing: state 10 stays, with no row and no call.
    QTest::addRow("exit button") << 7 << 10 << 10 << 0;
}

// Only the release of an evacuation button acts: it closes the door, returns to state 1 and writes
// event 26, whatever state was prepared.
void tst_SensorsButtons::buttonUp()
{
    QFETCH(int, buttonType);
    QFETCH(int, state);
    QFETCH(int, newState);
    QFETCH(int, event);
    const ServedDoor door = serve(button(Tarn::DeviceType(buttonType)));
    QVERIFY(door.fake);
    // No record is prepared, so event 26 does not depend on one left by the start of the
    // evacuation.
    prepare(door, state, 0);
    Q_EMIT door.fake->buttonUp(door.door.reader);
    QCOMPARE(int(info(door)->lastPassageState()), newState);
    QCOMPARE(m_rows->rows().size(), event ? 1 : 0);
    if (!event) {
        QVERIFY(door.fake->calls().isEmpty());
        return;
    }
    QCOMPARE(JournalRows::eventOf(m_rows->rows().constFirst()), event);
    QCOMPARE(operationsOf(door.fake),
             QStringList({QStringLiteral("closePassage"), QStringLiteral("showCloseIndication")}));
}

// These signals tell of something the device has already done by itself. A button of the wrong
// type only adds a warning; the row is written with the same event as for the right type.
void tst_SensorsButtons::recordOnlyButtonEvents_data()
{
    QTest::addColumn<QString>("signal");
    QTest::addColumn<int>("buttonType");
    QTest::addColumn<bool>("passSensor");
    QTest::addColumn<int>("event");
    QTest::addColumn<QString>("warning");
    const QString notExit = QStringLiteral("не является кнопкой для выхода");
    const QString notEvacuation = QStringLiteral("не является эвакуационной кнопкой");
    QTest::addRow("door opened") << "door" << 7 << false << 23 << QString();
    QTest::addRow("door opened, pass awaited") << "door" << 7 << true << 24 << QString();
    QTest::addRow("door opened by an evacuation button") << "door" << 8 << false << 23 << notExit;
    QTest::addRow("evacuation started") << "started" << 8 << false << 25 << QString();
    QTest::addRow("evacuation started by an exit button")
        << "started" << 7 << false << 25 << notEvacuation;
    QTest::addRow("evacuation ended") << "finished" << 8 << false << 26 << QString();
    QTest::addRow("evacuation ended by an exit button")
        << "finished" << 7 << false << 26 << notEvacuation;
}

void tst_SensorsButtons::recordOnlyButtonEvents()
{
    QFETCH(QString, signal);
    QFETCH(int, buttonType);
    QFETCH(bool, passSensor);
    QFETCH(int, event);
    QFETCH(QString, warning);
    const ServedDoor door = serve(button(Tarn::DeviceType(buttonType), passSensor));
    QVERIFY(door.fake);
    prepare(door, 1, 0);
    TestSupport::LogCapture log;
    const QUuid id = door.door.reader;
    // Each name in the data table selects one of the fake's signals; anything other than the first
    // two means the end of an evacuation.
    if (signal == QLatin1String("door"))
        Q_EMIT door.fake->doorOpenedByButton(id);
    else if (signal == QLatin1String("started"))
        Q_EMIT door.fake->evacuationStartedByButton(id);
    else
        Q_EMIT door.fake->evacuationFinishedByButton(id);
    QCOMPARE(m_rows->rows().size(), 1);
    QCOMPARE(JournalRows::eventOf(m_rows->rows().constFirst()), event);
    // The journal is all that changes: the check point stays closed and the device gets no
    // command, unlike with buttonDown().
    QCOMPARE(info(door)->lastPassageState(), Tarn::ClosedPassageState);
    QVERIFY(door.fake->calls().isEmpty());
    // The new record stays with the check point after it has been sent.
    QVERIFY(info(door)->lastJournalRecord());
    // The row without a warning looks for the words the warnings begin with, so a warning about
    // either button type would fail it.
    if (warning.isEmpty())
        QVERIFY(!log.contains(QStringLiteral("Пришло событие"), QtWarningMsg));
    else
        QVERIFY(log.contains(warning, QtWarningMsg));
}

TARN_TEST_GUILESS_MAIN(tst_SensorsButtons)

#include "tst_sensorsbuttons.moc"
