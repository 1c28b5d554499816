// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The SDK functions of the controller against simulated devices (bs2-device-sim as a child
// process, reached through the SDK stand-in).
#include "supremaactionscontainer.h"
#include "supremabs2actions.h"
#include "supremabs2context.h"
#include "supremabs2functions.h"
#include "supremausers.h"
#include "wiegandformats.h"

#include <bs2simprocess.h>
#include <support/logcapture.h>
#include <support/testclasses.h>

#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>

#include <ctime>

namespace {

// The ids are also written out as plain 11 and 12 in several expected messages and line patterns
// below, so a new value here means changing those strings too.
constexpr uint Full = 11; // finger, card and Wiegand
constexpr uint FingerOnly = 12;
constexpr uint Logs = 13;

// Builds a record with fixed id, time and device, leaving the main code and the detail to the
// caller. Tests that need another kind of detail write userID or ioDevice afterwards.
BS2Event makeBs2Event(uint8_t mainCode, uint32_t detail = 0)
{
    BS2Event record;
    // The user number tests copy in just the bytes of their row, so a short id such as "42" is
    // terminated by the zeros set here.
    std::memset(&record, 0, sizeof record);
    record.id = 1;
    record.dateTime = 1700000000;
    record.deviceID = Full;
    record.mainCode = mainCode;
    record.detail.doorID = detail;
    return record;
}

// The relay port is taken from the door id, so a door read back can be matched to its relay: door
// 5 must show port 5. The lock time is given in seconds, as the device stores it.
BS2Door door(uint32_t id, uint32_t relayDevice, uint32_t autoLock)
{
    BS2Door record;
    std::memset(&record, 0, sizeof record);
    record.doorID = id;
    std::snprintf(record.name, sizeof record.name, "Дверь %u", id);
    record.relay.deviceID = relayDevice;
    record.relay.port = uint8_t(id);
    record.autoLockTimeout = autoLock;
    return record;
}

// The blob points into the two vectors and does not own the cards or fingerprints. Both vectors
// must stay alive and unchanged until the blob has been enrolled.
BS2UserSmallBlob user(const char *id, uint8_t cards, uint8_t fingers, uint32_t group,
                      std::vector<BS2CSNCard> *cardStore, std::vector<BS2Fingerprint> *fingerStore)
{
    BS2UserSmallBlob blob;
    std::memset(&blob, 0, sizeof blob);
    // Copying one byte less than the field holds, into zeroed memory, keeps the id NUL-terminated
    // however long the given text is.
    std::strncpy(blob.user.userID, id, sizeof blob.user.userID - 1);
    blob.user.numCards = cards;
    blob.user.numFingers = fingers;
    // The group goes into the sixth slot while the first stays 0, so a reader that looks at the
    // first slot alone would miss it.
    blob.accessGroupId[5] = group;
    cardStore->assign(cards, BS2CSNCard{});
    fingerStore->assign(fingers, BS2Fingerprint{});
    // data() of an empty vector need not be null, so a user without cards is given a null pointer
    // explicitly.
    blob.cardObjs = cards ? cardStore->data() : nullptr;
    blob.fingerObjs = fingers ? fingerStore->data() : nullptr;
    return blob;
}

} // namespace

// The slots run in declaration order against one set of simulated devices, so what a test writes
// to a device is still there for the later ones. The log tests keep apart by using another device
// each, and the tests that search the simulator's output for calls first note how many lines it
// already has.
class tst_SupremaBS2Functions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();
    void createEvent_data();
    void createEvent();
    void eventUserNumbers_data();
    void eventUserNumbers();
    void doorEvents_data();
    void doorEvents();
    void evacuationEvents_data();
    void evacuationEvents();
    void doorsSortedWithTimeoutsInMs();
    void doorStatuses();
    void logsInPagesWithInclusiveRange();
    void logReadFailureKeepsWhatWasRead();
    void logTimesAcrossDaylightSavingChange();
    void usersWithoutTheDevicesOwn();
    void savedInfo();
    void savedInfoWithoutCardSupport();
    void unreadableWiegandConfiguration();
    void errorDescriptions_data();
    void errorDescriptions();
    void deviceSignals_data();
    void deviceSignals();
    void refusedLightRunsNoSound();

private:
    // Counts the RunAction calls in the simulator's output from the given line on, whatever their
    // device or result, so a refused call counts as well.
    int runActionLines(int from);

    Bs2SimProcess m_sim;
};

// The simulator has to run first because its port for each id is needed to connect. The connection
// stays open for the whole run, and the tests then address the devices by id through the shared
// context.
void tst_SupremaBS2Functions::initTestCase()
{
    // Redirects the standard locations to Qt's test directories, so the run does not touch the
    // user's own files.
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY2(m_sim.start({QString::number(Full), QStringLiteral("%1:0:f").arg(FingerOnly),
                          QString::number(Logs)}),
             qPrintable(m_sim.errorString()));
    QVERIFY(bs2::SupremaBS2Context::init(0));
    for (const uint id : {Full, FingerOnly, Logs}) {
        // Starts at 0, which is none of the ids, so the comparison below holds just when the SDK
        // itself has reported the device it reached.
        uint32_t connected = 0;
        QCOMPARE(BS2_ConnectDeviceViaIP(bs2::getContext(), "127.0.0.1", m_sim.port(id), &connected),
                 BS_SDK_SUCCESS);
        QCOMPARE(connected, uint32_t(id));
    }
}

// Qt Test calls this after each test function and each data row, so an SDK object that was not
// released is reported against the row that left it behind.
void tst_SupremaBS2Functions::cleanup()
{
    QCOMPARE(BS2SIM_UnreleasedObjects(), 0);
}

// The container is a singleton that gains entries as signals are run. It is emptied here and not
// between tests, which is why deviceSignals compares with a count taken at its start.
void tst_SupremaBS2Functions::cleanupTestCase()
{
    for (const uint id : {Full, FingerOnly, Logs})
        SupremaActionsContainer::getInstance()->remove(id);
}

// The record carries user "42" in each row, so an expected user of 0 means the id was present but
// must not be passed on for that code.
void tst_SupremaBS2Functions::createEvent_data()
{
    QTest::addColumn<int>("mainCode");
    QTest::addColumn<int>("type");
    QTest::addColumn<uint>("user");
    for (const int code : {0x10, 0x13, 0x16})
        QTest::addRow("success 0x%x", code) << code << 10 << 42u;
    for (const int code : {0x11, 0x14, 0x17, 0x18})
        QTest::addRow("failure 0x%x", code) << code << 1 << 0u;
    // Unlike the failures above, a denied event keeps its user: 0x19 gives type 2 and user 42,
    // while 0x18 gives type 1 and user 0.
    QTest::newRow("denied") << 0x19 << 2 << 42u;
    QTest::newRow("forced open") << 0x54 << 11 << 0u;
    // Codes without an event type still yield an event with device and time filled in; type 0 is
    // what marks it. 0x3F and 0x50 appear again below, where the evacuation and door handlers take
    // them.
    for (const int code : {0x12, 0x15, 0x3F, 0x50})
        QTest::addRow("none 0x%x", code) << code << 0 << 0u;
}

void tst_SupremaBS2Functions::createEvent()
{
    QFETCH(int, mainCode);
    QFETCH(int, type);
    QFETCH(uint, user);
    BS2Event record = makeBs2Event(uint8_t(mainCode));
    std::strcpy(record.detail.userID, "42");
    // A random id shows that the event's device comes from the argument and not from the record,
    // whose own deviceID is 11.
    const QUuid device = QUuid::createUuid();
    const TarnAutonomousControllerEvent result = bs2::createEvent(&record, device);
    QCOMPARE(result.deviceId, device);
    QCOMPARE(result.eventType, type);
    QCOMPARE(result.userId, quint32(user));
    QCOMPARE(result.dateTime, QDateTime::fromSecsSinceEpoch(1700000000));
    QVERIFY(result.text.isEmpty());
}

// The user ID field as the device sends it: 32 bytes, NUL-padded, not always NUL-terminated.
void tst_SupremaBS2Functions::eventUserNumbers_data()
{
    QTest::addColumn<QByteArray>("userId");
    QTest::addColumn<uint>("user");
    QTest::newRow("digits") << QByteArray("42") << 42u;
    // 0 is also the result for text that is no number, so the caller cannot tell the two apart.
    QTest::newRow("zero") << QByteArray("0") << 0u;
    QTest::newRow("leading zeros") << QByteArray("000000042") << 42u;
    QTest::newRow("nine digits") << QByteArray("999999999") << 999999999u;
    // Ten digits are not too many in themselves: this value still fits 32 bits, and the limit is
    // the one in the next two rows, 4294967295.
    QTest::newRow("ten digits") << QByteArray("1000000000") << 1000000000u;
    QTest::newRow("largest") << QByteArray("4294967295") << 4294967295u;
    QTest::newRow("overflow") << QByteArray("4294967296") << 0u;
    // The field is full and has no terminator, so reading must stop at 32 bytes. The 0 also shows
    // that overflow is detected: 10^32 is a multiple of 2^32, so a number that merely wrapped at
    // 32 bits would come out as 4294967295. The row with 4294967296 would give 0 either way.
    QTest::newRow("32 digits, no end") << QByteArray(32, '9') << 0u;
    // The one digit that counts is in the last byte, so a reader that kept this byte for a
    // terminator would return 0 instead of 7.
    QTest::newRow("32 characters, no end") << QByteArray(31, '0') + '7' << 7u;
    QTest::newRow("empty") << QByteArray() << 0u;
    QTest::newRow("leading blank") << QByteArray(" 42") << 42u;
    QTest::newRow("trailing blank") << QByteArray("42 ") << 42u;
    QTest::newRow("plus") << QByteArray("+42") << 42u;
    QTest::newRow("minus") << QByteArray("-42") << 0u;
    // A number with something after it is refused as a whole and not cut to its leading digits:
    // "42a" gives 0, while the blanks in the rows above are skipped.
    QTest::newRow("letter after") << QByteArray("42a") << 0u;
    QTest::newRow("blank inside") << QByteArray("4 2") << 0u;
    QTest::newRow("hexadecimal") << QByteArray("0x2A") << 0u;
    // Four bytes: "42", a NUL and "7". The literal is split because \0 followed by 7 would be read
    // as one octal escape, and the length is given because the text would otherwise end at the
    // NUL.
    QTest::newRow("text after the end") << QByteArray("42\0"
                                                      "7",
                                                      4)
                                        << 42u;
}

void tst_SupremaBS2Functions::eventUserNumbers()
{
    QFETCH(QByteArray, userId);
    QFETCH(uint, user);
    // 0x10 is one of the codes whose user is passed on, so a 0 in the result comes from reading
    // the id and not from the code.
    BS2Event record = makeBs2Event(0x10);
    // Guards the copy below, which has no limit of its own: a row longer than the field would
    // write past it.
    QVERIFY(size_t(userId.size()) <= sizeof record.detail.userID);
    // Copied by length and not as a C string, since some rows have no terminator and one has bytes
    // after it.
    std::memcpy(record.detail.userID, userId.constData(), size_t(userId.size()));
    QCOMPARE(bs2::createEvent(&record, QUuid::createUuid()).userId, quint32(user));
}

// The status column is the text of door 2 after the event, and consumed is the handler's return
// value. The two are independent: an event can be taken without changing the status.
void tst_SupremaBS2Functions::doorEvents_data()
{
    QTest::addColumn<int>("mainCode");
    QTest::addColumn<uint>("door");
    QTest::addColumn<bool>("consumed");
    QTest::addColumn<QString>("status");
    // The text of a door that has had no event and no status read yet; each row starts from there.
    const QString unknown = QStringLiteral("неизвестен");
    QTest::newRow("unlocked") << 0x50 << 2u << true << QStringLiteral("разблокирована и закрыта");
    QTest::newRow("locked") << 0x51 << 2u << true << QStringLiteral("заблокирована и закрыта");
    // The door starts with an unknown lock state, and an opening alone makes it read as locked and
    // open.
    QTest::newRow("opened") << 0x52 << 2u << true << QStringLiteral("заблокирована и открыта");
    QTest::newRow("closed") << 0x53 << 2u << true << QStringLiteral("заблокирована и закрыта");
    QTest::newRow("forced open") << 0x54 << 2u << true << QStringLiteral("заблокирована и открыта");
    QTest::newRow("held open") << 0x55 << 2u << true << QStringLiteral("заблокирована и открыта");
    // Codes 0x56 and 0x5E are still taken as door events, though the door keeps its status; 0x5F
    // below is refused.
    QTest::newRow("0x56 changes nothing") << 0x56 << 2u << true << unknown;
    QTest::newRow("0x5E changes nothing") << 0x5E << 2u << true << unknown;
    QTest::newRow("0x5F is no door event") << 0x5F << 2u << false << unknown;
    QTest::newRow("verification") << 0x10 << 2u << false << unknown;
    // A door code for an id that is not among the device's doors is not consumed, so the return
    // value depends on the door as well as on the code.
    QTest::newRow("unknown door") << 0x50 << 7u << false << unknown;
}

void tst_SupremaBS2Functions::doorEvents()
{
    QFETCH(int, mainCode);
    QFETCH(uint, door);
    QFETCH(bool, consumed);
    QFETCH(QString, status);
    SupremaDeviceDoors doors;
    std::vector<std::shared_ptr<bs2::SupremaBS2Door>> records;
    // Door 1 is there as a bystander: the last check of the test wants its status unchanged
    // whatever happens to door 2.
    for (const uint32_t id : {1u, 2u}) {
        records.push_back(std::make_shared<bs2::SupremaBS2Door>());
        records.back()->id = id;
    }
    doors.update(records);
    const BS2Event record = makeBs2Event(uint8_t(mainCode), door);
    QCOMPARE(bs2::handleDoorEvent(&record, doors, QStringLiteral("11 (127.0.0.1)")), consumed);
    QCOMPARE(doors.door(2)->statusDescription(), status);
    QCOMPARE(doors.door(1)->statusDescription(), QStringLiteral("неизвестен"));
}

// The configured button is on device 11, port 3. Once a device has an evacuation button, its 0x3F
// events are consumed even if they come from another input; such events leave the button state
// alone and log a warning.
void tst_SupremaBS2Functions::evacuationEvents_data()
{
    QTest::addColumn<int>("mainCode");
    QTest::addColumn<bool>("hasEvacuationButton");
    QTest::addColumn<bool>("normallyClosed");
    QTest::addColumn<uint>("inputDevice");
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("value");
    QTest::addColumn<bool>("consumed");
    QTest::addColumn<int>("pressed"); // -1: left as it was
    QTest::addColumn<QString>("log");
    QTest::newRow("not an input event")
        << 0x10 << true << true << Full << 3 << 0 << false << -1 << QString();
    QTest::newRow("no evacuation button")
        << 0x3F << false << true << Full << 3 << 0 << false << -1 << QString();
    QTest::newRow("other input device")
        << 0x3F << true << true << 99u << 3 << 0 << true << -1
        << QStringLiteral("Несоответствие между устройством 11 (127.0.0.1) и устройством ввода");
    QTest::newRow("other port") << 0x3F << true << true << Full << 4 << 0 << true << -1
                                << QStringLiteral(
                                       "Сигнал от неизвестной кнопки на устройстве 11 (127.0.0.1)");
    // For a normally closed button the value 1 is rest and 0 is pressed; for a normally open one
    // it is the reverse, as the last two rows show.
    QTest::newRow("closed button at rest")
        << 0x3F << true << true << Full << 3 << 1 << true << 0 << QString();
    QTest::newRow("closed button pressed")
        << 0x3F << true << true << Full << 3 << 0 << true << 1 << QString();
    QTest::newRow("open button at rest")
        << 0x3F << true << false << Full << 3 << 0 << true << 0 << QString();
    QTest::newRow("open button pressed")
        << 0x3F << true << false << Full << 3 << 1 << true << 1 << QString();
}

void tst_SupremaBS2Functions::evacuationEvents()
{
    QFETCH(int, mainCode);
    QFETCH(bool, hasEvacuationButton);
    QFETCH(bool, normallyClosed);
    QFETCH(uint, inputDevice);
    QFETCH(int, port);
    QFETCH(int, value);
    QFETCH(bool, consumed);
    QFETCH(int, pressed);
    QFETCH(QString, log);
    auto configuration = std::make_shared<SupremaDeviceConfiguration>();
    configuration->deviceId = Full;
    configuration->ip = QStringLiteral("127.0.0.1");
    configuration->hasEvacuationButton = hasEvacuationButton;
    // The last value is the port that the event's port is compared with: 3 is the button, and 4
    // leads to the warning about an unknown button.
    configuration->button = {true, normallyClosed, 3};
    BS2Event record = makeBs2Event(uint8_t(mainCode));
    record.detail.ioDevice.deviceID = inputDevice;
    record.detail.ioDevice.port = uint16_t(port);
    record.detail.ioDevice.value = int8_t(value);
    // The capture has to exist before the handler is called, or the warning would be missed.
    TestSupport::LogCapture capture;
    bool result = false;
    // Starts as true so that a button at rest shows up as a real write of false, and so that the
    // rows with -1 can check that the value was left alone.
    bool isPressed = true;
    result = bs2::handleEvacuationEvent(&record, configuration, &isPressed);
    QCOMPARE(result, consumed);
    if (pressed >= 0)
        QCOMPARE(isPressed, pressed == 1);
    else
        QVERIFY(isPressed);
    // Both expected warnings contain the word stem searched for in the other branch, so finding
    // none there means neither of them was logged.
    if (!log.isEmpty())
        QVERIFY(capture.contains(log, QtWarningMsg));
    else
        QVERIFY(!capture.contains(QStringLiteral("устройств"), QtWarningMsg));
}

// Writes doors out of order, reads them back through getDoors and checks the order, the units and
// how the lock, button and sensor settings are translated; then makes the read fail.
void tst_SupremaBS2Functions::doorsSortedWithTimeoutsInMs()
{
    // Index and door differ: written[0] is door 9 and written[2] is door 5. Door 2 has its relay
    // on device 77, so its relay must come back as not in use on device 11.
    std::vector<BS2Door> written = {door(9, Full, 4), door(2, 77, 1), door(5, Full, 2)};
    written[0].instantLock = 1;
    written[2].unconditionalLock = 1;
    // The third value is the switch type. 1 is read back as normally closed for the button, and 0
    // as not normally closed for the sensor below.
    written[2].exitButton = {Full, 6, 1, {0, 0}};
    written[2].sensor = {Full, 7, 0, {0, 0}};
    QCOMPARE(BS2_SetDoor(bs2::getContext(), Full, written.data(), uint32_t(written.size())),
             BS_SDK_SUCCESS);
    std::vector<std::shared_ptr<bs2::SupremaBS2Door>> doors;
    QString error;
    QVERIFY(bs2::getDoors(Full, &doors, &error));
    QList<uint> ids;
    for (const auto &record : doors)
        ids << record->id;
    // Door 1 was not written here; the simulated device has it from the start, and writing other
    // doors does not remove it.
    QCOMPARE(ids, QList<uint>({1, 2, 5, 9}));
    // Seconds on the device become milliseconds: door 2 was written with 1 and is read as 1000.
    QCOMPARE(doors[1]->openTimeout, 1000u);
    QVERIFY(!doors[1]->relayIsUse); // its relay is on another device
    QCOMPARE(doors[2]->name, std::string("Дверь 5"));
    QCOMPARE(doors[2]->openTimeout, 2000u);
    QVERIFY(doors[2]->relayIsUse && doors[2]->relayPort == 5);
    // unconditionalLock, set for door 5, becomes lockAfterAutoLockTimeout, and instantLock, set
    // for door 9, becomes lockIfClosed. Each door has just one of them set, so a mix-up of the two
    // would show.
    QVERIFY(doors[2]->lockAfterAutoLockTimeout && !doors[2]->lockIfClosed);
    QVERIFY(doors[2]->buttonIsUse && doors[2]->buttonPort == 6 &&
            doors[2]->buttonNormalStateIsClosed);
    QVERIFY(doors[2]->sensorIsUse && doors[2]->sensorPort == 7 &&
            !doors[2]->sensorNormalStateIsClosed);
    QVERIFY(doors[3]->lockIfClosed && !doors[3]->lockAfterAutoLockTimeout);
    QCOMPARE(doors[3]->openTimeout, 4000u);

    // Makes the next call of the named function fail with the given code. The simulator's answer
    // has to be awaited, as otherwise the call could reach the device before the failure is in
    // place.
    m_sim.send(QStringLiteral("fail GetAllDoor -1000"));
    QVERIFY(m_sim.waitFor(QRegularExpression(QStringLiteral("^ok fail GetAllDoor"))).hasMatch());
    doors.clear();
    QVERIFY(!bs2::getDoors(Full, &doors, &error));
    QCOMPARE(error, QStringLiteral("Невозможно найти дверь (-1000)"));
    // Without a list to fill the function returns false.
    QVERIFY(!bs2::getDoors(Full, nullptr, &error));
}

void tst_SupremaBS2Functions::doorStatuses()
{
    const uint32_t ids[] = {1};
    QCOMPARE(BS2_UnlockDoor(bs2::getContext(), Logs, 4, ids, 1), BS_SDK_SUCCESS);
    std::vector<std::shared_ptr<bs2::SupremaBS2Door>> records;
    QString error;
    QVERIFY(bs2::getDoors(Logs, &records, &error));
    SupremaDeviceDoors doors;
    // updateDoorsStatuses fills in doors that are already in the list and adds none, so the
    // records from getDoors have to be put in first.
    doors.update(records);
    QVERIFY(bs2::updateDoorsStatuses(Logs, &doors, &error));
    QCOMPARE(doors.mainDoor()->statusDescription(), QStringLiteral("разблокирована и закрыта"));
    SupremaDeviceDoors none;
    QVERIFY(bs2::updateDoorsStatuses(Logs, &none, &error)); // statuses of unknown doors skipped
    // Locking makes the device's state differ from the one held in doors. The last check can
    // therefore tell that a failed read left the old status, unlocked, in place.
    QCOMPARE(BS2_LockDoor(bs2::getContext(), Logs, 4, ids, 1), BS_SDK_SUCCESS);

    m_sim.send(QStringLiteral("fail GetAllDoorStatus -108"));
    QVERIFY(
        m_sim.waitFor(QRegularExpression(QStringLiteral("^ok fail GetAllDoorStatus"))).hasMatch());
    QVERIFY(!bs2::updateDoorsStatuses(Logs, &doors, &error));
    QCOMPARE(error, QStringLiteral("Сокет закрыт (-108)"));
    QCOMPARE(doors.mainDoor()->statusDescription(), QStringLiteral("разблокирована и закрыта"));
}

void tst_SupremaBS2Functions::logsInPagesWithInclusiveRange()
{
    // Searches below start at this line, so output of earlier tests cannot be taken for an answer
    // to this one.
    const int from = m_sim.lines().size();
    m_sim.send(QStringLiteral("log %1 2500 1700000000").arg(Logs));
    const QRegularExpressionMatch stored = m_sim.waitFor(
        QRegularExpression(QStringLiteral("^stored %1 count=2500 last=(\\d+)$").arg(Logs)), 10000,
        from);
    QVERIFY(stored.hasMatch());
    // The simulator reports the id of the last record; with 2500 consecutive ids the first is 2499
    // lower.
    const uint firstStored = stored.captured(1).toUInt() - 2499;
    const QUuid device = QUuid::createUuid();
    QString error;
    const QList<TarnAutonomousControllerEvent> all =
        bs2::getLogs(device, Logs, QDateTime(), QDateTime(), &error);
    QVERIFY(error.isEmpty());
    QCOMPARE(all.size(), 2500);
    // The user numbers run from 3 to 2502, which is 2500 values, and the times are one second
    // apart from 1700000000 to 1700002499. A lost or repeated page would break the count or the
    // ends.
    QCOMPARE(all.front().userId, 3u);
    QCOMPARE(all.back().userId, 2502u);
    QCOMPARE(all.back().dateTime, QDateTime::fromSecsSinceEpoch(1700002499));
    // An empty page ends the reading, so it is awaited before the calls are counted. Four calls
    // means three pages with records and the empty one.
    QVERIFY(
        m_sim
            .waitFor(QRegularExpression(QStringLiteral("^call GetLog %1 .* count=0$").arg(Logs)),
                     10000, from)
            .hasMatch());
    QCOMPARE(m_sim.count(QRegularExpression(QStringLiteral("^call GetLog %1 ").arg(Logs)), from),
             4);
    QVERIFY(firstStored >= 1);

    const QList<TarnAutonomousControllerEvent> range =
        bs2::getLogs(device, Logs, QDateTime::fromSecsSinceEpoch(1700000010),
                     QDateTime::fromSecsSinceEpoch(1700000020), &error);
    // Both limits belong to the range: seconds 10 to 20 are 11 events, not 10.
    QCOMPARE(range.size(), 11);
    QCOMPARE(range.front().dateTime, QDateTime::fromSecsSinceEpoch(1700000010));
    QCOMPARE(range.back().dateTime, QDateTime::fromSecsSinceEpoch(1700000020));
    // An upper limit of 0 means none.
    QCOMPARE(bs2::getLogs(device, Logs, QDateTime::fromSecsSinceEpoch(1700002000),
                          QDateTime::fromSecsSinceEpoch(0), &error)
                 .size(),
             500);
}

// The failure hits the first page, so nothing is returned and the error is set. It applies to one
// call only, and the same read then brings the 1500 records with no error.
void tst_SupremaBS2Functions::logReadFailureKeepsWhatWasRead()
{
    m_sim.send(QStringLiteral("log %1 1500 1700100000").arg(FingerOnly));
    m_sim.send(QStringLiteral("fail GetLog -725"));
    QVERIFY(m_sim.waitFor(QRegularExpression(QStringLiteral("^ok fail GetLog"))).hasMatch());
    QString error;
    const auto none = bs2::getLogs(QUuid::createUuid(), FingerOnly, {}, {}, &error);
    QVERIFY(none.isEmpty());
    QCOMPARE(error, QStringLiteral("Не удалось найти логи (-725)"));
    // Emptied by hand so that the last check speaks about the second read alone.
    error.clear();
    QCOMPARE(bs2::getLogs(QUuid::createUuid(), FingerOnly, {}, {}, &error).size(), 1500);
    QVERIFY(error.isEmpty());
}

// One page holding both sides of Berlin's end of summer time (01:00 UTC, 25.10.2026): every
// event keeps its instant and shows the local time of its side of the change.
void tst_SupremaBS2Functions::logTimesAcrossDaylightSavingChange()
{
    // Remembered apart from the value, because an unset variable and an empty one are different
    // settings to restore.
    const bool hadZone = qEnvironmentVariableIsSet("TZ");
    const QByteArray savedZone = qgetenv("TZ");
    // A failed QCOMPARE returns from the function at once. The guard restores the zone on that
    // path too, so later tests do not run in Berlin time.
    const auto restoreZone = qScopeGuard([&] {
        if (hadZone)
            qputenv("TZ", savedZone);
        else
            qunsetenv("TZ");
        tzset();
    });
    qputenv("TZ", "Europe/Berlin");
    // The C library takes over a changed TZ when tzset is called, so the call has to follow each
    // change of the variable.
    tzset();
    const qint64 change = 1792890000;
    // Starting 600 seconds before the change, 900 events put 600 on the summer side and 300 on the
    // winter side.
    const qint64 first = change - 600;
    const int from = m_sim.lines().size();
    m_sim.send(QStringLiteral("log %1 900 %2").arg(Full).arg(first));
    QVERIFY(m_sim
                .waitFor(QRegularExpression(QStringLiteral("^stored %1 count=900 ").arg(Full)),
                         10000, from)
                .hasMatch());
    QString error;
    const QList<TarnAutonomousControllerEvent> events =
        bs2::getLogs(QUuid::createUuid(), Full, QDateTime::fromSecsSinceEpoch(first, Qt::UTC),
                     QDateTime::fromSecsSinceEpoch(first + 899, Qt::UTC), &error);
    QVERIFY(error.isEmpty());
    QCOMPARE(events.size(), 900);
    const QString format = QStringLiteral("dd.MM.yyyy hh:mm:ss");
    for (int i = 0; i < events.size(); ++i) {
        const qint64 secs = first + i;
        const QDateTime time = events.at(i).dateTime;
        QCOMPARE(time.toSecsSinceEpoch(), secs);
        // Berlin is two hours ahead of UTC before the change and one hour after it, so a single
        // offset for the whole page would be wrong for part of the events.
        QCOMPARE(time.offsetFromUtc(), secs < change ? 7200 : 3600);
        QCOMPARE(time.toString(format), QDateTime::fromSecsSinceEpoch(secs).toString(format));
    }
    // The last event is 899 seconds later than the first but shows an earlier clock time: 00:50:00
    // UTC is 02:50:00 with two hours added, and 01:04:59 UTC is 02:04:59 with one.
    QCOMPARE(events.constFirst().dateTime.toString(format), QStringLiteral("25.10.2026 02:50:00"));
    QCOMPARE(events.constLast().dateTime.toString(format), QStringLiteral("25.10.2026 02:04:59"));
}

// Users "1" and "2" are on the device but must not appear in the list, nor may their cards and
// fingerprints be counted. The second half checks that a failed reload empties the list.
void tst_SupremaBS2Functions::usersWithoutTheDevicesOwn()
{
    // One pair of vectors for each user, since the blobs point into them until the enrolment is
    // done.
    std::vector<BS2CSNCard> cards[5];
    std::vector<BS2Fingerprint> fingers[5];
    const BS2UserSmallBlob blobs[] = {
        user("1", 1, 0, 0, &cards[0], &fingers[0]), user("2", 0, 1, 0, &cards[1], &fingers[1]),
        user("3", 2, 0, 0, &cards[2], &fingers[2]), user("10", 1, 2, 7, &cards[3], &fingers[3]),
        user("4", 0, 0, 0, &cards[4], &fingers[4])};
    QCOMPARE(BS2_EnrollUserSmall(bs2::getContext(), Logs, blobs, 5, 1), BS_SDK_SUCCESS);
    SupremaUsers users;
    users.setDeviceId(Logs);
    users.load();
    QVERIFY(users.isLoaded());
    QCOMPARE(users.size(), 3);
    QList<quint32> ids;
    for (int i = 0; i < users.size(); ++i)
        ids << users.get(uint(i))->id;
    // Sorted because the order in which users are loaded is not part of what is checked.
    std::sort(ids.begin(), ids.end());
    QCOMPARE(ids, QList<quint32>({3, 4, 10}));
    // User 3 has two cards and user 10 has one, which makes 3; the card of user 1 would make it 4.
    // The two fingerprints belong to user 10, and that of user 2 is left out.
    QCOMPARE(users.totalCardsCount(), 3u);
    QCOMPARE(users.totalFingerprintCount(), 2u);
    for (int i = 0; i < users.size(); ++i)
        QCOMPARE(users.get(uint(i))->hasAccessGroups, users.get(uint(i))->id == 10);

    m_sim.send(QStringLiteral("fail GetUserSmallInfos -714"));
    QVERIFY(
        m_sim.waitFor(QRegularExpression(QStringLiteral("^ok fail GetUserSmallInfos"))).hasMatch());
    TestSupport::LogCapture capture;
    // The three users from the first load must be gone afterwards, so that old data is not taken
    // for the device's present state.
    users.load();
    QVERIFY(!users.isLoaded());
    QCOMPARE(users.size(), 0);
    QVERIFY(capture.contains(QStringLiteral("Ошибка при загрузке пользователей устройства %1. "
                                            "Не удалось найти пользователя (-714)")
                                 .arg(Logs),
                             QtCriticalMsg));
}

// Writes each configuration to the device with values that change on the way, then checks how
// loadSavedInfo translates them. The second half selects a Wiegand format that does not exist in
// the table.
void tst_SupremaBS2Functions::savedInfo()
{
    BS2AuthConfig auth;
    std::memset(&auth, 0, sizeof auth);
    // Slots with a schedule other than 0 count as modes in use. Slots 0 and 9 are set here and
    // give the two names checked below, in slot order.
    auth.authSchedule[0] = 1;
    auth.authSchedule[9] = 2;
    auth.useServerMatching = 0;
    auth.matchTimeout = 4;
    auth.authTimeout = 9;
    QCOMPARE(BS2_SetAuthConfig(bs2::getContext(), Full, &auth), BS_SDK_SUCCESS);
    BS2FingerprintConfig finger;
    std::memset(&finger, 0, sizeof finger);
    finger.templateFormat = 1;
    // 0x0107 is 263 and does not fit the 8-bit field it is read into; the low byte, 7, is what
    // arrives there.
    finger.scanTimeout = 0x0107;
    QCOMPARE(BS2_SetFingerprintConfig(bs2::getContext(), Full, &finger), BS_SDK_SUCCESS);
    BS2CardConfig card;
    std::memset(&card, 0, sizeof card);
    card.byteOrder = 0;
    card.useWiegandFormat = 1;
    QCOMPARE(BS2_SetCardConfig(bs2::getContext(), Full, &card), BS_SDK_SUCCESS);
    // make_unique clears the structure, so it needs no memset as the others do.
    // updateWiegandConfig then fills in the format table.
    auto multi = std::make_unique<BS2WiegandMultiConfig>();
    updateWiegandConfig(multi.get());
    QCOMPARE(BS2_SetWiegandMultiConfig(bs2::getContext(), Full, multi.get()), BS_SDK_SUCCESS);
    BS2WiegandConfig wiegand;
    std::memset(&wiegand, 0, sizeof wiegand);
    // The name comes from two configurations together: this id selects an entry of the table
    // written above, where 3 is "HID 37 bit-H10304".
    wiegand.formatID = 3;
    QCOMPARE(BS2_SetWiegandConfig(bs2::getContext(), Full, &wiegand), BS_SDK_SUCCESS);

    SupremaSavedDeviceConfiguration saved;
    saved.deviceId = Full;
    QList<QString> errors;
    QVERIFY2(bs2::loadSavedInfo(&saved, &errors), qPrintable(errors.join(QLatin1Char('\n'))));
    QVERIFY(saved.fingerprintSupported && saved.cardSupported && saved.wiegandSupported);
    QCOMPARE(saved.authModes,
             QStringList({QStringLiteral("Биометрия"),
                          QStringLiteral("Идентификатор и (Биометрия или Пин-код")}));
    QCOMPARE(saved.authTimeout, quint8(9));
    // Stored the other way round: useServerMatching 0 on the device becomes serverMatchingOff,
    // just as byteOrder 0 becomes cardByteOrder true below.
    QVERIFY(saved.serverMatchingOff);
    QCOMPARE(saved.matchingTimeout, quint8(4));
    QCOMPARE(saved.fingerprintScanTimeout, quint8(7));
    QCOMPARE(int(saved.fingerprintTemplateType), 2);
    QVERIFY(saved.cardByteOrder);
    QCOMPARE(saved.useWiegandFormat, quint8(1));
    QCOMPARE(saved.wiegandFormatName, QStringLiteral("HID 37 bit-H10304"));

    wiegand.formatID = 14; // an empty slot
    QCOMPARE(BS2_SetWiegandConfig(bs2::getContext(), Full, &wiegand), BS_SDK_SUCCESS);
    // With no format behind the id the whole load counts as failed, with a single message.
    QVERIFY(!bs2::loadSavedInfo(&saved, &errors));
    QCOMPARE(errors.size(), 1);
    QVERIFY(!errors[0].isEmpty());
}

// Device 12 has fingerprints but no cards and no Wiegand. The settings it does not support must
// neither be asked for nor overwritten in the structure.
void tst_SupremaBS2Functions::savedInfoWithoutCardSupport()
{
    const int from = m_sim.lines().size();
    SupremaSavedDeviceConfiguration saved;
    saved.deviceId = FingerOnly;
    // Values that could not come from the device, so their survival shows that the fields were not
    // touched.
    saved.cardByteOrder = true;
    saved.useWiegandFormat = 5;
    saved.wiegandFormatName = QStringLiteral("kept");
    QList<QString> errors;
    QVERIFY(bs2::loadSavedInfo(&saved, &errors));
    QVERIFY(saved.fingerprintSupported && !saved.cardSupported && !saved.wiegandSupported);
    QVERIFY(saved.cardByteOrder);
    QCOMPARE(saved.useWiegandFormat, quint8(5));
    QCOMPARE(saved.wiegandFormatName, QStringLiteral("kept"));
    // An absence can be checked only once the output has arrived, so a call that the load does
    // make is awaited before counting those it must not make.
    QVERIFY(m_sim
                .waitFor(QRegularExpression(
                             QStringLiteral("^call GetFingerprintConfig %1 ").arg(FingerOnly)),
                         10000, from)
                .hasMatch());
    QCOMPARE(
        m_sim.count(QRegularExpression(QStringLiteral("^call Get(Card|Wiegand)\\w* 12 ")), from),
        0);

    // Both failures are set up before one load. It does not stop at the first: each failed read
    // adds its own message, in the order of the reads.
    m_sim.send(QStringLiteral("fail GetDeviceInfo -107"));
    m_sim.send(QStringLiteral("fail GetAuthConfig -107"));
    QVERIFY(m_sim.waitFor(QRegularExpression(QStringLiteral("^ok fail GetAuthConfig"))).hasMatch());
    QVERIFY(!bs2::loadSavedInfo(&saved, &errors));
    QCOMPARE(
        errors,
        QList<QString>(
            {QStringLiteral("Не удалось получить поддерживаемые функции устройства 12. "
                            "Не установлено соединение с сокетом (-107)"),
             QStringLiteral("Не удалось получить аутентификационную конфигурацию устройства 12. "
                            "Не установлено соединение с сокетом (-107)")}));
}

void tst_SupremaBS2Functions::unreadableWiegandConfiguration()
{
    m_sim.send(QStringLiteral("fail GetWiegandMultiConfig -1"));
    QVERIFY(m_sim.waitFor(QRegularExpression(QStringLiteral("^ok fail GetWiegandMultiConfig")))
                .hasMatch());
    WiegandFormatInfo info;
    QString error;
    // The condition accepts any format, so false can come only from the failed read and not from a
    // search without a match.
    QVERIFY(!findWiegandFormatId(
        Full, [](const WiegandFormatInfo &) { return true; }, &info, &error));
    QCOMPARE(error, QStringLiteral("Не удалось получить конфигурацию Wiegand устройства 11. "
                                   "Ошибка драйвера (-1)"));
}

// A known code gives its text with the number in brackets; success and unknown codes give the bare
// number. -308 and -309 share one text, so the number is what tells them apart.
void tst_SupremaBS2Functions::errorDescriptions_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::newRow("-714") << -714 << QStringLiteral("Не удалось найти пользователя (-714)");
    QTest::newRow("success") << 1 << QStringLiteral("1");
    QTest::newRow("unknown") << -99999 << QStringLiteral("-99999");
    QTest::newRow("-309") << -309 << QStringLiteral("Недостаточное качество отпечатка (-309)");
    QTest::newRow("-308") << -308 << QStringLiteral("Недостаточное качество отпечатка (-308)");
    QTest::newRow("-10201") << -10201
                            << QStringLiteral("Не удалось инициализировать файл логов (-10201)");
    QTest::newRow("-1") << -1 << QStringLiteral("Ошибка драйвера (-1)");
}

void tst_SupremaBS2Functions::errorDescriptions()
{
    QFETCH(int, code);
    QFETCH(QString, text);
    QCOMPARE(bs2::getErrorDescription(code), text);
}

int tst_SupremaBS2Functions::runActionLines(int from)
{
    return m_sim.count(QRegularExpression(QStringLiteral("^call RunAction ")), from);
}

// Each string is one RunAction call as the simulator prints it, in the order of the calls. Success
// and failure send two actions, the type=11 one first; noise sends one.
void tst_SupremaBS2Functions::deviceSignals_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("lines");
    QTest::newRow("success")
        << QStringLiteral("success")
        << QStringList{QStringLiteral("type=11 stop=0 delay=0 count=1 signal=3/0/1000/10"),
                       QStringLiteral("type=10 stop=0 delay=0 count=1 signal=1/1/200/0 "
                                      "signal=2/1/200/0 signal=3/1/1000/0")};
    QTest::newRow("failure")
        << QStringLiteral("failure")
        << QStringList{QStringLiteral("type=11 stop=0 delay=0 count=1 signal=1/0/1000/100"),
                       QStringLiteral("type=10 stop=0 delay=0 count=1 signal=3/0/100/2 "
                                      "signal=3/0/100/2 signal=3/0/100/2")};
    QTest::newRow("noise") << QStringLiteral("noise")
                           << QStringList{QStringLiteral(
                                  "type=10 stop=0 delay=150 count=2 signal=1/0/500/150")};
}

void tst_SupremaBS2Functions::deviceSignals()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, lines);
    const int from = m_sim.lines().size();
    // Actions are added to the container as they are run and stay there, so the final check
    // expects the old count plus one for each line.
    const int kept = SupremaActionsContainer::getInstance()->count(Full);
    QString error;
    bool result = false;
    if (kind == QLatin1String("success"))
        result = bs2::runSuccessAuthSignal(Full, &error);
    else if (kind == QLatin1String("failure"))
        result = bs2::runFailAuthSignal(Full, &error);
    else
        result = makeNoiseByDevice(Full, &error);
    QVERIFY2(result, qPrintable(error));
    // Only calls accepted by the device itself match; the rest of the line is captured and
    // compared with the row.
    const QRegularExpression pattern(QStringLiteral("^call RunAction 11 result=1 target=11 (.*)$"));
    // The simulator is another process and its lines arrive later than the calls return, so the
    // count is polled for up to 10 seconds.
    QTRY_COMPARE_WITH_TIMEOUT(runActionLines(from), int(lines.size()), 10000);
    QStringList seen;
    const QStringList after = m_sim.lines();
    for (int i = from; i < after.size(); ++i) {
        const QRegularExpressionMatch match = pattern.match(after[i]);
        if (match.hasMatch())
            seen << match.captured(1);
    }
    QCOMPARE(seen, lines);
    QCOMPARE(SupremaActionsContainer::getInstance()->count(Full), kept + int(lines.size()));
}

// If the first action of a signal is refused, the second must not be sent. This is checked for the
// success and the failure signal in turn.
void tst_SupremaBS2Functions::refusedLightRunsNoSound()
{
    for (const bool success : {true, false}) {
        const int from = m_sim.lines().size();
        m_sim.send(QStringLiteral("fail RunAction -600"));
        // The loop sets up the same failure twice, so the search starts at this round's first
        // line; otherwise the answer from the first round would do for the second.
        QVERIFY(m_sim.waitFor(QRegularExpression(QStringLiteral("^ok fail RunAction")), 10000, from)
                    .hasMatch());
        QString error;
        QVERIFY(!(success ? bs2::runSuccessAuthSignal(Full, &error)
                          : bs2::runFailAuthSignal(Full, &error)));
        QCOMPARE(error, QStringLiteral("Функция устройством не поддерживается (-600)"));
        QVERIFY(m_sim
                    .waitFor(QRegularExpression(QStringLiteral("^call RunAction 11 result=-600")),
                             10000, from)
                    .hasMatch());
        // A null action is refused before it reaches the device: it must add no RunAction line to
        // the one counted below.
        QVERIFY(bs2::runAction(nullptr, &error) == false);
        uint32_t time = 0;
        // Serves as a marker. Once this later call is in the output, the RunAction calls made
        // before it are there too, and the count of 1 is final.
        QCOMPARE(BS2_GetDeviceTime(bs2::getContext(), Full, &time), BS_SDK_SUCCESS);
        QVERIFY(
            m_sim.waitFor(QRegularExpression(QStringLiteral("^call GetDeviceTime 11")), 10000, from)
                .hasMatch());
        QCOMPARE(runActionLines(from), 1);
    }
}

// The generated moc file is included below because a class with Q_OBJECT is declared in this
// source and not in a header.
TARN_TEST_GUILESS_MAIN(tst_SupremaBS2Functions)
#include "tst_supremabs2functions.moc"
