// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The bus thread's decoders and request operations on a bus that is not running: card reads
// into numbers, status reports into sensor events, notifications into connection states and
// errors, requests into queued commands.
#include <tarnosdpcontroller/osdpcommand.h>
#include <tarnosdpcontroller/osdpcontrollersettings.h>
#include <tarnosdpcontroller/osdpdevicesettings.h>
#include <tarnosdpcontroller/serialportatomicdata.h>
#include <tarnosdpcontroller/tarnosdpdevice.h>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <cstring>

namespace {

// Text that is not valid JSON gives an empty object and no error here, so a typing slip in a
// literal shows up later as missing settings.
QJsonObject json(const char *text)
{
    return QJsonDocument::fromJson(text).object();
}

// One peripheral with every part in use: exit button bit 1, evacuation button bit 0, pass
// sensor bit 2, door sensor bit 3 (active when cleared), tamper local bit 1, lock sensor
// output bit 0.
// A null card reader text leaves its key out.
QJsonObject fullPeripheral(const QByteArray &cardReader = QByteArray())
{
    QJsonObject device = json(R"({
        "device_number": 1, "device_name": "Турникет",
        "use_relay": true, "relay_settings": {"output_no": 0, "control_code": 5, "timer_count": 50},
        "use_button": true, "button_settings": {"input_type": 0, "bit_number": 1, "on_state": 1},
        "use_evacuation_button": true,
        "evacuation_button_settings": {"input_type": 0, "bit_number": 0, "on_state": 1},
        "use_confirm_pass_sensor": true,
        "confirm_pass_sensor_settings": {"input_type": 0, "bit_number": 2, "on_state": 1},
        "use_door_sensor": true,
        "door_sensor_settings": {"input_type": 0, "bit_number": 3, "on_state": 0},
        "use_tamper_sensor": true,
        "tamper_sensor_settings": {"input_type": 2, "bit_number": 1, "on_state": 1}})");
    // Null and empty differ. A null text leaves the key out, while "{}" inserts a reader without
    // options, which decodes the same card data to another number.
    if (!cardReader.isNull())
        device.insert(QStringLiteral("card_reader_settings"), json(cardReader.constData()));
    return device;
}

// A peripheral and its bus thread object for one test. The tests call the decoders directly
// instead of starting the thread, so signals are emitted within the call and the spies can be read
// right after it.
struct Bus
{
    explicit Bus(const QJsonObject &device = fullPeripheral())
    {
        settings = std::make_shared<OsdpControllerSettings>(
            QJsonObject{{QStringLiteral("complete_device_settings"), QJsonArray{device}}});
        // The settings hold exactly one peripheral, so index 0 is the one that all events below
        // are reported for.
        peripheral = settings->deviceSettingsAt(0);
        thread.setControllerSettings(settings);
    }

    // The length in bits is set independently of the bytes copied, which lets a test give a length
    // of 0 or -8 together with real data. The caller must keep data within the event's own array.
    osdp_event cardRead(int bits, const QByteArray &data) const
    {
        osdp_event event;
        std::memset(&event, 0, sizeof event);
        event.type = OSDP_EVENT_CARDREAD;
        event.cardread.length = bits;
        std::memcpy(event.cardread.data, data.constData(), std::size_t(data.size()));
        return event;
    }

    // A report of the type whose bits are the characters of pattern ('1' set).
    void report(int type, const char *pattern)
    {
        osdp_event event;
        std::memset(&event, 0, sizeof event);
        event.type = OSDP_EVENT_STATUS;
        event.status.type = osdp_status_report_type(type);
        event.status.nr_entries = int(std::strlen(pattern));
        // The leftmost character is bit 0, the reverse of how a binary number is written: "0100"
        // sets bit 1, the exit button in an input report. The pattern's length becomes the
        // report's size.
        for (int i = 0; i < event.status.nr_entries; ++i)
            event.status.report[i] = pattern[i] == '1' ? 1 : 0;
        thread.processStatusEvent(peripheral, &event);
    }

    // The meaning of the arguments depends on the type. For a PD status, arg0 is 1 for online and
    // 0 for offline; for a command, arg0 is the command's id and arg1 its result, where the tests
    // use 0 for delivered and -1 for failed.
    void notify(osdp_event_notification_type type, int arg0, int arg1 = 0)
    {
        osdp_event event{};
        event.type = OSDP_EVENT_NOTIFICATION;
        event.notif = osdp_event_notification{type, arg0, arg1};
        thread.processNotificationEvent(peripheral, &event);
    }

    // Looks at the queue without taking anything out, so a test can still inspect the same
    // commands afterwards.
    QList<int> queuedTypes() const
    {
        QList<int> types;
        const auto queue = thread.commandQueue();
        for (const auto &command : queue)
            types << command->commandType();
        return types;
    }

    std::shared_ptr<OsdpControllerSettings> settings;
    std::shared_ptr<OsdpDeviceSettings> peripheral;
    // Declared last and therefore destroyed first, while the settings and the peripheral are still
    // held.
    TarnOsdpDevice thread;
};

QByteArray hex(const char *text)
{
    return QByteArray::fromHex(text);
}

} // namespace

// Each test builds its own Bus, sets spies on the thread object, feeds it hand-made events or
// requests and then checks signals, queue and stored states. Nothing carries over from one test or
// row to the next.
class tst_OsdpDecoding : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cardNumbers_data();
    void cardNumbers();
    void failedConversionsAreDropped_data();
    void failedConversionsAreDropped();
    void doorClosingClosesTheLock_data();
    void doorClosingClosesTheLock();
    void exitReleaseIsHeldForTwoSeconds();
    void sensorsKeepTheirOwnStates();
    void bitBeyondTheReportIsRefused();
    void connectionStateAndLostConnection();
    void failedCommandNotificationIsThePeripheralsError();
    void requestsQueueCommandsForThePeripheral();
    void passageStateChangesOnce();
    void receiveBufferCutsInOrderAndStaysBounded();
};

void tst_OsdpDecoding::cardNumbers_data()
{
    QTest::addColumn<int>("bits");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("reader");
    QTest::addColumn<quint64>("number");
    const QByteArray example = hex("5AC39640");
    // Without reader settings the 26 bits are read as one number from the first bit on: 5AC39640
    // shifted right by 6 is 16B0E59 in hex, or 23793241.
    QTest::addRow("26 bits, no option") << 26 << example << QByteArray() << quint64(23793241);
    // Moving drops the first and the last bit. The 24 bits left of 16B0E59 are B5872C, or
    // 11896620.
    QTest::addRow("move") << 26 << example << QByteArray(R"({"is_need_reverce": false})")
                          << quint64(11896620);
    // Both options are on when reader settings exist but do not name them. Reversing swaps the
    // order of the bytes, not of the bits: B5 87 2C becomes 2C 87 B5, or 2918325.
    QTest::addRow("move and reverse") << 26 << example << QByteArray("{}") << quint64(2918325);
    // Trimming comes after the reversal and keeps the leading 16 bits: 2C87B5 becomes 2C87, or
    // 11399. Trimming before the reversal would give another number.
    QTest::addRow("move, reverse, trim 16")
        << 26 << example << QByteArray(R"({"trim_length": 16})") << quint64(11399);
    // Without the move there are seven hex digits. They are paired from the left, so 16 B0 E5 9
    // turns into 9 E5 B0 16, or 166047766.
    QTest::addRow("reverse only") << 26 << example << QByteArray(R"({"is_need_move": false})")
                                  << quint64(166047766);
    // Unsigned: the top bit set is a number like any other (its first 12 hex digits).
    QTest::addRow("64 bits, top bit set")
        << 64 << hex("8000000000000123") << QByteArray() << quint64(0x800000000000ULL);
    // With the first and last bit gone, 62 bits remain: F000000000000003 becomes 3800000000000001.
    QTest::addRow("64 bits, top bit set, moved")
        << 64 << hex("F000000000000003") << QByteArray(R"({"is_need_reverce": false})")
        << quint64(0x3800000000000001ULL);
}

void tst_OsdpDecoding::cardNumbers()
{
    QFETCH(int, bits);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, reader);
    QFETCH(quint64, number);
    Bus bus(fullPeripheral(reader));
    QSignalSpy cards(&bus.thread, &TarnOsdpDevice::newCardReaded);
    osdp_event event = bus.cardRead(bits, data);
    bus.thread.processCardReadEvent(bus.peripheral, &event);
    QCOMPARE(cards.size(), 1);
    // The signal carries the peripheral's id, then its reader's id, then the number. The number is
    // fetched as quint64 because a signed type could not hold the full range.
    QCOMPARE(cards.at(0).at(0).toUuid(), bus.peripheral->deviceId());
    QCOMPARE(cards.at(0).at(1).toUuid(), bus.peripheral->readerDeviceId());
    QCOMPARE(cards.at(0).at(2).value<quint64>(), number);
}

void tst_OsdpDecoding::failedConversionsAreDropped_data()
{
    QTest::addColumn<int>("bits");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("reader");
    // Trim length 16 kept four hex digits in the table above; 3 bits are fewer than one digit, so
    // nothing is left to convert.
    QTest::addRow("trimmed to nothing")
        << 26 << hex("5AC39640") << QByteArray(R"({"trim_length": 3})");
    // The data bytes are valid here, so it is the length alone that makes the read fail.
    QTest::addRow("length 0") << 0 << hex("5AC39640") << QByteArray();
    QTest::addRow("negative length") << -8 << hex("5AC39640") << QByteArray();
    QTest::addRow("yields 0") << 26 << hex("00000000") << QByteArray();
    QTest::addRow("more than 64 bits") << 72 << hex("FFFFFFFFFFFFFFFFFF") << QByteArray();
}

// Card 0 would be searched for like a card; a conversion that fails is no read.
void tst_OsdpDecoding::failedConversionsAreDropped()
{
    QFETCH(int, bits);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, reader);
    Bus bus(fullPeripheral(reader));
    QSignalSpy cards(&bus.thread, &TarnOsdpDevice::newCardReaded);
    // Besides hiding the warning, this makes the test fail if the warning never comes. The row's
    // bit length is part of the pattern, so the log must name the length that was refused.
    QTest::ignoreMessage(
        QtWarningMsg,
        QRegularExpression(QStringLiteral("\"Турникет\" отброшено.*длина %1 бит").arg(bits)));
    osdp_event event = bus.cardRead(bits, data);
    bus.thread.processCardReadEvent(bus.peripheral, &event);
    QCOMPARE(cards.size(), 0);
}

// The door closing queues a close command when three things hold: the passage is in state 2, auto
// close is on, and the lock sensor's last report was not inactive. A lock that never reported does
// not prevent the command. The other rows each break one of the conditions.
void tst_OsdpDecoding::doorClosingClosesTheLock_data()
{
    QTest::addColumn<int>("passageState");
    QTest::addColumn<QByteArray>("lockReports"); // output reports; empty: never reported
    QTest::addColumn<bool>("autoClose");
    QTest::addColumn<bool>("closes");
    QTest::addRow("allowed, lock never reported") << 2 << QByteArray() << true << true;
    QTest::addRow("allowed, lock open") << 2 << QByteArray("1000") << true << true;
    QTest::addRow("lock sensor last inactive") << 2 << QByteArray("1000,0000") << true << false;
    QTest::addRow("trigger opening") << 9 << QByteArray() << true << false;
    QTest::addRow("evacuation") << 7 << QByteArray() << true << false;
    QTest::addRow("no auto close") << 2 << QByteArray() << false << false;
}

void tst_OsdpDecoding::doorClosingClosesTheLock()
{
    QFETCH(int, passageState);
    QFETCH(QByteArray, lockReports);
    QFETCH(bool, autoClose);
    QFETCH(bool, closes);
    QJsonObject device = fullPeripheral();
    QJsonObject relay = device.value(QStringLiteral("relay_settings")).toObject();
    relay.insert(QStringLiteral("is_auto_close"), autoClose);
    // toObject returned a copy, so the changed relay settings have to be put back into the device.
    device.insert(QStringLiteral("relay_settings"), relay);
    Bus bus(device);
    // The state must be set before the door reports, since it decides whether closing the door
    // also closes the lock.
    bus.thread.setPassageState(bus.peripheral->lockingDeviceId(),
                               Tarn::PassageStateType(passageState));
    const QList<QByteArray> reports = lockReports.split(',');
    for (const QByteArray &report : reports) {
        // Splitting an empty text gives a list with one empty element, not an empty list. Without
        // this check the "never reported" rows would send a report of size 0.
        if (!report.isEmpty())
            bus.report(1, report.constData());
    }
    QSignalSpy opened(&bus.thread, &TarnOsdpDevice::doorOpened);
    QSignalSpy closed(&bus.thread, &TarnOsdpDevice::doorClosed);
    bus.report(0, "00000000"); // bit 3 cleared: door open
    QCOMPARE(opened.size(), 1);
    QCOMPARE(opened.at(0).at(1).toUuid(), bus.peripheral->doorOpeningSensorId());
    // Bit 3 is set again, which for this sensor means closed. The signal comes in every row; only
    // the queued command depends on the conditions.
    bus.report(0, "00010000");
    QCOMPARE(closed.size(), 1);
    QCOMPARE(bus.queuedTypes(),
             closes ? QList<int>{OsdpCommand::ClosePassageCommand} : QList<int>());
    // The queue is empty in the other rows, where at(0) would be out of range.
    if (closes)
        QCOMPARE(bus.thread.commandQueue().at(0)->deviceId(), bus.peripheral->deviceId());
}

// A short press is reported at once, but its release is held until the button has counted as
// pressed for the minimum time. The raw pin changes are not delayed: two of them are seen before
// any wait.
void tst_OsdpDecoding::exitReleaseIsHeldForTwoSeconds()
{
    Bus bus;
    QSignalSpy down(&bus.thread, &TarnOsdpDevice::buttonDown);
    QSignalSpy up(&bus.thread, &TarnOsdpDevice::buttonUp);
    QSignalSpy pins(&bus.thread, &TarnOsdpDevice::pinStateChanged);
    QElapsedTimer pressed;
    pressed.start();
    bus.report(0, "01010000");
    QCOMPARE(down.size(), 1);
    QCOMPARE(down.at(0).at(1).toUuid(), bus.peripheral->buttonDeviceId());
    bus.report(0, "00010000");
    // On a slow machine the minimum may already have passed, and the release may then rightly have
    // been reported. The timer started before the press, so the check runs only when it is certain
    // to hold.
    if (pressed.elapsed() < TarnOsdpDevice::MIN_BUTTON_DOWNED_MS)
        QCOMPARE(up.size(), 0);
    QCOMPARE(pins.size(), 2);
    // The whole minimum is waited out after the release, so it has surely passed since the press
    // as well.
    QTest::qWait(TarnOsdpDevice::MIN_BUTTON_DOWNED_MS + 100);
    // The same bits again: no pin change, but the release held back is reported now.
    bus.report(0, "00010000");
    QCOMPARE(pins.size(), 2);
    QCOMPARE(up.size(), 1);
    QCOMPARE(up.at(0).at(1).toUuid(), bus.peripheral->buttonDeviceId());
}

// Sensors report on a change of their own bit, not on every report in which it is set. The pass
// sensor's bit 2 stays set through four input reports but confirms one passage, even when other
// bits change or a local report comes in between.
void tst_OsdpDecoding::sensorsKeepTheirOwnStates()
{
    Bus bus;
    QSignalSpy passed(&bus.thread, &TarnOsdpDevice::passageConfirmed);
    QSignalSpy tamper(&bus.thread, &TarnOsdpDevice::autopsyEvent);
    QSignalSpy evacuation(&bus.thread, &TarnOsdpDevice::evacuationButtonDown);
    bus.report(0, "00110000"); // pass sensor active, door closed
    bus.report(0, "00110000");
    // Bit 7 belongs to no sensor of this peripheral; its change must not make the pass sensor fire
    // again.
    bus.report(0, "00110001");
    QCOMPARE(passed.size(), 1);
    QCOMPARE(passed.at(0).at(1).toUuid(), bus.peripheral->confirmPassSensorId());
    bus.report(2, "01");
    bus.report(2, "01");
    QCOMPARE(tamper.size(), 1);
    QCOMPARE(tamper.at(0).at(1).toUuid(), bus.peripheral->tamperSensorId());
    bus.report(0, "10110000");
    QCOMPARE(evacuation.size(), 1);
    QCOMPARE(evacuation.at(0).at(1).toUuid(), bus.peripheral->evacuationButtonDeviceId());
    QCOMPARE(passed.size(), 1);
}

// Bits count from 0, so a report of size 8 ends at bit 7 and bit 8 is the first one outside it.
// The button is then skipped with a message instead of being read from beyond the report.
void tst_OsdpDecoding::bitBeyondTheReportIsRefused()
{
    QJsonObject device = fullPeripheral();
    device.insert(QStringLiteral("button_settings"),
                  json(R"({"input_type": 0, "bit_number": 8, "on_state": 1})"));
    Bus bus(device);
    QSignalSpy down(&bus.thread, &TarnOsdpDevice::buttonDown);
    QTest::ignoreMessage(QtCriticalMsg, "Не корректное значение бита для кнопки для Турникет "
                                        "(№ бита 8, а размер статуса 8)");
    bus.report(0, "11111111");
    QCOMPARE(down.size(), 0);
}

// Repeating a known state gives no second signal. Losing the connection is both a state change and
// an error of the peripheral, and the next online status clears that error.
void tst_OsdpDecoding::connectionStateAndLostConnection()
{
    Bus bus;
    QSignalSpy changes(&bus.thread, &TarnOsdpDevice::deviceConnectedStateChanged);
    QSignalSpy errors(&bus.thread, &TarnOsdpDevice::deviceError);
    bus.notify(OSDP_EVENT_NOTIFICATION_PD_STATUS, 1);
    bus.notify(OSDP_EVENT_NOTIFICATION_PD_STATUS, 1);
    QCOMPARE(changes.size(), 1);
    QVERIFY(bus.thread.deviceIsConnected(bus.peripheral->deviceId()));
    QVERIFY(!bus.thread.hasError());
    bus.notify(OSDP_EVENT_NOTIFICATION_PD_STATUS, 0);
    QCOMPARE(changes.size(), 2);
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors.at(0).at(1).toString(), QStringLiteral("Соединение потеряно"));
    QCOMPARE(bus.thread.deviceErrorHash().value(bus.peripheral->deviceId()),
             QStringLiteral("Соединение потеряно"));
    QVERIFY(bus.thread.hasError());
    bus.notify(OSDP_EVENT_NOTIFICATION_PD_STATUS, 1);
    QVERIFY(bus.thread.deviceErrorHash().isEmpty());
    QVERIFY(!bus.thread.hasError());
}

void tst_OsdpDecoding::failedCommandNotificationIsThePeripheralsError()
{
    Bus bus;
    bus.notify(OSDP_EVENT_NOTIFICATION_PD_STATUS, 1);
    bus.notify(OSDP_EVENT_NOTIFICATION_COMMAND, OSDP_CMD_LED, 0); // delivered
    QVERIFY(bus.thread.deviceErrorHash().isEmpty());
    // A result of -1 stores an error that names the command, while the 0 above left the errors
    // empty.
    bus.notify(OSDP_EVENT_NOTIFICATION_COMMAND, OSDP_CMD_OUTPUT, -1);
    QCOMPARE(bus.thread.deviceErrorHash().value(bus.peripheral->deviceId()),
             QStringLiteral("Ошибка при отправке команды OSDP_CMD_OUTPUT"));
    // Offline, the lost connection explains the dropped commands and stays the error.
    bus.notify(OSDP_EVENT_NOTIFICATION_PD_STATUS, 0);
    bus.notify(OSDP_EVENT_NOTIFICATION_COMMAND, OSDP_CMD_BUZZER, -1);
    QCOMPARE(bus.thread.deviceErrorHash().value(bus.peripheral->deviceId()),
             QStringLiteral("Соединение потеряно"));
}

// The id of any part used here, such as lock, reader or either button, leads to the peripheral it
// belongs to, and the queued command carries the peripheral's own id.
void tst_OsdpDecoding::requestsQueueCommandsForThePeripheral()
{
    Bus bus;
    const auto p = bus.peripheral;
    QVERIFY(bus.thread.closePassage(p->lockingDeviceId()));
    QVERIFY(bus.thread.closePassage(p->deviceId()));
    QVERIFY(bus.thread.showAllowedIndication(p->readerDeviceId()));
    // The id chooses the indication too: allowed on the reader queues type 10, but on the exit
    // button it queues 16, the same type that forbidden gives on the evacuation button.
    QVERIFY(bus.thread.showAllowedIndication(p->buttonDeviceId()));
    QVERIFY(bus.thread.showForbiddenIndication(p->evacuationButtonDeviceId()));
    QVERIFY(bus.thread.collectCard(p->lockingDeviceId()));
    const QUuid unknown = QUuid::createUuid();
    QTest::ignoreMessage(QtCriticalMsg, qPrintable(QStringLiteral("Не найдено устройство ") +
                                                   unknown.toString(QUuid::WithoutBraces)));
    // An id that matches nothing is refused with false and a logged message, and adds no command:
    // the queue checked next holds just the six accepted requests.
    QVERIFY(!bus.thread.openPassage(unknown));
    // Commands stay in the order of the requests, and equal ones are not merged: the two close
    // requests give two entries of type 1.
    QCOMPARE(bus.queuedTypes(), QList<int>({1, 1, 10, 16, 16, 8}));
    const auto queue = bus.thread.commandQueue();
    for (const auto &command : queue) {
        QCOMPARE(command->deviceId(), p->deviceId());
        QVERIFY(command->startTime().isValid());
    }
}

// The peripheral's id and its lock's id address the same state. Setting it through the second id
// therefore changes nothing and sends no second signal, and the one signal names the lock even
// though the peripheral's id was used.
void tst_OsdpDecoding::passageStateChangesOnce()
{
    Bus bus;
    QSignalSpy states(&bus.thread, &TarnOsdpDevice::passageStateChanged);
    QCOMPARE(bus.thread.passageState(bus.peripheral->lockingDeviceId()), Tarn::NoPassageState);
    bus.thread.setPassageState(bus.peripheral->deviceId(), Tarn::AllowedWaitingPassageState);
    bus.thread.setPassageState(bus.peripheral->lockingDeviceId(), Tarn::AllowedWaitingPassageState);
    QCOMPARE(states.size(), 1);
    QCOMPARE(states.at(0).at(0).toUuid(), bus.peripheral->lockingDeviceId());
    QCOMPARE(bus.thread.passageState(bus.peripheral->deviceId()), Tarn::AllowedWaitingPassageState);
}

// Cutting takes bytes from the front and removes them. Zero or a negative count gives nothing, and
// asking for more than is there gives what is left: after "abc", a cut of 10 returns "de".
void tst_OsdpDecoding::receiveBufferCutsInOrderAndStaysBounded()
{
    SerialPortAtomicData buffer;
    buffer.appendData("abcde");
    QCOMPARE(buffer.cutData(0), QByteArray());
    QCOMPARE(buffer.cutData(-1), QByteArray());
    QCOMPARE(buffer.cutData(3), QByteArray("abc"));
    QCOMPARE(buffer.cutData(10), QByteArray("de"));
    QCOMPARE(buffer.cutData(1), QByteArray());
    // A line that floods faster than the bus reads keeps only the newest bytes.
    const QByteArray flood(SerialPortAtomicData::maximumSize, 'x');
    // The return value is the number of bytes dropped. The cuts above emptied the buffer, so the
    // flood fills it exactly and nothing is lost; the two bytes that follow push out the two
    // oldest.
    QCOMPARE(buffer.appendData(flood), 0);
    QCOMPARE(buffer.appendData("yz"), 2);
    QCOMPARE(buffer.size(), SerialPortAtomicData::maximumSize);
    QVERIFY(buffer.data().endsWith("xyz"));
}

// Runs the tests with a core application and no GUI. The moc file included after it supplies the
// code that Q_OBJECT needs for a class defined in a source file.
QTEST_GUILESS_MAIN(tst_OsdpDecoding)
#include "tst_osdpdecoding.moc"
