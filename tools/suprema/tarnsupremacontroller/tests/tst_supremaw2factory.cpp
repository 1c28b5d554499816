// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Writing users, groups and schedules into a simulated device (bs2-device-sim as a child
// process, reached through the SDK stand-in); what the device holds is read back from it.
#include "bs2/supremaw2factory.h"
#include "bs2simsync.h"
#include "supremabs2context.h"
#include "supremabs2functions.h"
#include "supremadeviceconfiguration.h"

#include <bs2simprocess.h>
#include <support/logcapture.h>
#include <support/testclasses.h>

#include <QStandardPaths>
#include <QTest>

#include <functional>

namespace {

// The number under which the simulator is started and by which the SDK calls address the device.
constexpr uint Device = 21;

// A user as read back from the device. The vectors own their copies of the cards and fingerprints;
// the object pointers inside blob are already released when readUser() returns and must not be
// followed.
struct DeviceUser
{
    bool found = false;
    BS2UserSmallBlob blob{};
    std::vector<BS2CSNCard> cards;
    std::vector<BS2Fingerprint> fingers;
};

// Returns found == false when the device gives no record for the number, which reservedNumbers()
// uses to show that a user was not written.
DeviceUser readUser(uint id)
{
    DeviceUser result;
    char ids[BS2_USER_ID_SIZE] = {};
    std::snprintf(ids, sizeof ids, "%u", id);
    if (BS2_GetUserSmallInfos(bs2::getContext(), Device, ids, 1, &result.blob) != BS_SDK_SUCCESS)
        return result;
    result.found = true;
    // The arrays belong to the SDK, so they are copied before the releases below. The counts come
    // from the user header in the same record.
    if (result.blob.cardObjs)
        result.cards.assign(result.blob.cardObjs, result.blob.cardObjs + result.blob.user.numCards);
    if (result.blob.fingerObjs)
        result.fingers.assign(result.blob.fingerObjs,
                              result.blob.fingerObjs + result.blob.user.numFingers);
    BS2_ReleaseObject(result.blob.cardObjs);
    BS2_ReleaseObject(result.blob.fingerObjs);
    BS2_ReleaseObject(result.blob.faceObjs);
    return result;
}

// Returns the numbers in ascending order, so that comparisons do not depend on the order in which
// the device lists them. A failed read gives an empty list.
QList<uint> deviceUserIds()
{
    char *ids = nullptr;
    uint32_t count = 0;
    QList<uint> result;
    if (BS2_GetUserList(bs2::getContext(), Device, &ids, &count, nullptr) == BS_SDK_SUCCESS) {
        // The SDK returns one flat buffer with BS2_USER_ID_SIZE bytes for each number, so entry i
        // starts at i * BS2_USER_ID_SIZE. The text of an entry ends at its first zero byte.
        for (uint32_t i = 0; i < count; ++i)
            result.append(QByteArray(ids + i * BS2_USER_ID_SIZE).toUInt());
    }
    BS2_ReleaseObject(ids);
    std::sort(result.begin(), result.end());
    return result;
}

// Returns true only when the read succeeds with exactly one record. Otherwise the caller's
// structure is left as it was, so it must not be used after false.
bool readSchedule(uint id, BS2Schedule *schedule)
{
    BS2Schedule *found = nullptr;
    uint32_t count = 0;
    const int result = BS2_GetAccessSchedule(bs2::getContext(), Device, &id, 1, &found, &count);
    if (result == BS_SDK_SUCCESS && count == 1)
        *schedule = found[0];
    BS2_ReleaseObject(found);
    return result == BS_SDK_SUCCESS && count == 1;
}

// The numbers stay in the device's order, since the callers only ask whether a number is in the
// list. A failed read gives an empty list.
QList<uint> deviceLevelIds()
{
    BS2AccessLevel *levels = nullptr;
    uint32_t count = 0;
    QList<uint> result;
    if (BS2_GetAllAccessLevel(bs2::getContext(), Device, &levels, &count) == BS_SDK_SUCCESS) {
        for (uint32_t i = 0; i < count; ++i)
            result.append(levels[i].id);
    }
    BS2_ReleaseObject(levels);
    return result;
}

// The first two bytes steer the test: verdict decides whether the simulator accepts two templates
// as a pair, and label lets pairs() tell later which template ended up where. The defaults give a
// valid template; another size or type makes one that must be left out. The size has to be at
// least 2 for the two bytes.
std::shared_ptr<TarnFinger> finger(Tarn::NumFingerType number, char verdict, char label,
                                   int size = BS2_FINGER_TEMPLATE_SIZE,
                                   Tarn::TemplateType type = Tarn::SupremaTemplate)
{
    auto result = std::make_shared<TarnFinger>(QUuid::createUuid());
    QByteArray data(size, char(0x33));
    data[0] = verdict; // the simulator accepts a pair whose first bytes are equal
    data[1] = label;
    result->setTemplateData(data);
    result->setNumFinger(number);
    result->setTemplateType(type);
    return result;
}

// Takes both numbers, because the stored one is the long number unless that is zero.
std::shared_ptr<TarnCard> card(qint64 longUid, qint64 uid)
{
    auto result = std::make_shared<TarnCard>(QUuid::createUuid());
    result->setLongCardUid(longUid);
    result->setCardUid(uid);
    return result;
}

// Without a schedule the group is written with no access level, as group 42 in
// sharedScheduleWrittenOnce() shows.
std::shared_ptr<TarnAutonomousUserGroup>
group(quint32 id, std::shared_ptr<TarnAutonomousSchedule> schedule = {})
{
    auto result = std::make_shared<TarnAutonomousUserGroup>();
    result->id = id;
    result->name = QStringLiteral("Группа %1").arg(id);
    result->schedule = std::move(schedule);
    return result;
}

// The list of days may be empty; removeScheduleWithItsLevels() writes such a schedule.
std::shared_ptr<TarnAutonomousSchedule> schedule(quint32 id,
                                                 QList<TarnAutonomousDaysSchedule> days = {})
{
    auto result = std::make_shared<TarnAutonomousSchedule>();
    result->id = id;
    result->name = QStringLiteral("Расписание %1").arg(id);
    result->days = std::move(days);
    return result;
}

// The random clientId matters: the device stores it as the user's name, and userRecord() compares
// it.
std::shared_ptr<TarnAutonomousUser> user(quint32 id, bool lockCards = false)
{
    auto result = std::make_shared<TarnAutonomousUser>();
    result->id = id;
    result->clientId = QUuid::createUuid();
    result->lockCardsIfBiometricsPresented = lockCards;
    return result;
}

// Sets just the fields that the user tests vary. The reader flags decide whether cards and
// fingerprints reach the device at all.
std::shared_ptr<SupremaDeviceConfiguration> configuration(bool cardReader, bool fingerReader,
                                                          bool reverse = false)
{
    auto result = std::make_shared<SupremaDeviceConfiguration>();
    result->deviceId = Device;
    result->isUseCardReader = cardReader;
    result->isUseFingerprintReader = fingerReader;
    result->reverseCardByteOrder = reverse;
    return result;
}

// Writes each record as index:label-label, joined by commas. "1:1-2,2:3-3" means that record 1
// holds the templates labelled 1 and 2, and record 2 holds template 3 in both places.
QString pairs(const std::vector<BS2Fingerprint> &records)
{
    QStringList result;
    for (const BS2Fingerprint &record : records)
        result << QStringLiteral("%1:%2-%3")
                      .arg(record.index)
                      .arg(int(record.data[0][1]))
                      .arg(int(record.data[1][1]));
    return result.join(QLatin1Char(','));
}

} // namespace

// The tests share one simulated device, which keeps its contents between them. Writing a user list
// replaces the ordinary users left by an earlier test, while schedules, levels and groups stay, so
// those tests use numbers of their own. Most tests call one writing function and then compare what
// the device holds; the others count the calls that the simulator logged.
class tst_SupremaW2Factory : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void userRecord_data();
    void userRecord();
    void cardNumbers_data();
    void cardNumbers();
    void groupSlots_data();
    void groupSlots();
    void fingerprintPairs_data();
    void fingerprintPairs();
    void scheduleRecords();
    void longScheduleKeepsItsFirst90Days();
    void sharedScheduleWrittenOnce();
    void removeScheduleWithItsLevels();
    void writeUsersKeepsDefaultUser();
    void reservedNumbers_data();
    void reservedNumbers();
    void fingerprintConfiguration();

private:
    // Lines of write calls the simulator received while operation ran.
    int writeCallsDuring(const std::function<void()> &operation);

    Bs2SimProcess m_sim;
};

// The simulator has to be running before its port can be asked for, and the SDK context has to
// exist before the connection. A failed check here keeps Qt Test from running the tests.
void tst_SupremaW2Factory::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY2(m_sim.start({QString::number(Device)}), qPrintable(m_sim.errorString()));
    QVERIFY(bs2::SupremaBS2Context::init(0));
    uint32_t connected = 0;
    QCOMPARE(BS2_ConnectDeviceViaIP(bs2::getContext(), "127.0.0.1", m_sim.port(Device), &connected),
             BS_SDK_SUCCESS);
    // The number comes from the device that answered, so this confirms that later calls with
    // Device reach the right one.
    QCOMPARE(connected, uint32_t(Device));
}

// Runs after each test function and data row. Objects fetched by the helpers above count too,
// which is why they release what they read even when they return nothing.
void tst_SupremaW2Factory::cleanup()
{
    QCOMPARE(BS2SIM_UnreleasedObjects(), 0);
}

// The pattern matches the beginning of a call name and so covers EnrollUserSmall, SetAccessLevel,
// RemoveAccessLevel and the like, but no reads. A result of 0 shows that an operation was refused
// before it changed the device.
int tst_SupremaW2Factory::writeCallsDuring(const std::function<void()> &operation)
{
    return simLinesDuring(
        &m_sim, Device, QRegularExpression(QStringLiteral("^call (Enroll|Set|Remove)")), operation);
}

// The rows combine the reader flags, the lock flag and the presence of a fingerprint. Card mode
// 254 needs the lock flag, a card reader and a stored fingerprint together; with a card reader but
// without one of the others the mode is 2.
void tst_SupremaW2Factory::userRecord_data()
{
    QTest::addColumn<bool>("cardReader");
    QTest::addColumn<bool>("fingerReader");
    QTest::addColumn<bool>("lockCards");
    QTest::addColumn<bool>("withFingers");
    QTest::addColumn<int>("cardAuthMode");
    QTest::addColumn<uint>("slot0");
    QTest::addColumn<uint>("slot1");
    QTest::addColumn<int>("cards");
    QTest::addColumn<int>("fingers");
    QTest::newRow("card only") << true << true << false << true << 2 << 7u << 0u << 1 << 1;
    QTest::newRow("cards locked by fingerprints")
        << true << true << true << true << 254 << 2u << 7u << 1 << 1;
    // Group 2 still takes the first slot, but without a fingerprint the card mode stays at 2, so
    // the user is not left without a way in.
    QTest::newRow("locked, no fingerprints")
        << true << true << true << false << 2 << 2u << 7u << 1 << 0;
    // The lock flag keeps the first slot apart even when there is no card reader: it then holds 0,
    // and group 7 still goes to the second slot.
    QTest::newRow("locked, no card reader")
        << false << true << true << true << 0 << 0u << 7u << 0 << 1;
    // The user has a fingerprint, but with the fingerprint reader off it is not written.
    QTest::newRow("no fingerprint reader")
        << true << false << false << true << 2 << 7u << 0u << 1 << 0;
}

// The fields compared with fixed values do not depend on the row; those compared through QTEST do.
void tst_SupremaW2Factory::userRecord()
{
    QFETCH(bool, cardReader);
    QFETCH(bool, fingerReader);
    QFETCH(bool, lockCards);
    QFETCH(bool, withFingers);
    auto client = user(31, lockCards);
    client->cards << card(0x1234, 0);
    // One template is enough for a record. It is stored in both places, as fingerprintPairs()
    // shows, hence the count of 1.
    if (withFingers)
        client->fingers << finger(Tarn::RightIndexFinger, 1, 1);
    client->groups << group(7);
    QString error;
    QVERIFY2(
        bs2::writeUsers(Device, {client}, configuration(cardReader, fingerReader), false, &error),
        qPrintable(error));
    const DeviceUser stored = readUser(31);
    QVERIFY(stored.found);
    // The name on the device is the client's identifier without braces.
    QCOMPARE(QString::fromUtf8(stored.blob.name), client->clientId.toString(QUuid::WithoutBraces));
    QCOMPARE(stored.blob.user.flag, uint8_t(1));
    QCOMPARE(uint(stored.blob.user.authGroupID), 1u);
    QCOMPARE(stored.blob.setting.idAuthMode, uint8_t(255));
    QCOMPARE(stored.blob.setting.fingerAuthMode, uint8_t(0));
    QTEST(int(stored.blob.setting.cardAuthMode), "cardAuthMode");
    QTEST(uint(stored.blob.accessGroupId[0]), "slot0");
    QTEST(uint(stored.blob.accessGroupId[1]), "slot1");
    QTEST(int(stored.cards.size()), "cards");
    QTEST(int(stored.fingers.size()), "fingers");
}

// The expected text is the last 8 bytes of the 32-byte card field, with the most significant byte
// first.
void tst_SupremaW2Factory::cardNumbers_data()
{
    QTest::addColumn<qint64>("longUid");
    QTest::addColumn<qint64>("uid");
    QTest::addColumn<bool>("reverse");
    QTest::addColumn<QByteArray>("tail");
    // Both numbers are set and the long one wins: the 7 must not appear.
    QTest::newRow("long number") << qint64(0x0102030405060708) << qint64(7) << false
                                 << QByteArray("0102030405060708");
    // The largest 58-bit value. It does not fit the 53-bit precision of a double, so a conversion
    // through one would change it.
    QTest::newRow("58 bits") << qint64(0x03FFFFFFFFFFFFFF) << qint64(0) << false
                             << QByteArray("03ffffffffffffff");
    QTest::newRow("short number when long is zero")
        << qint64(0) << qint64(0x11223344) << false << QByteArray("0000000011223344");
    // Only the significant bytes are turned round: 0A 0B 0C becomes 0C 0B 0A and the leading zeros
    // stay in front. Reversing all eight bytes would give 0c0b0a0000000000.
    QTest::newRow("reversed") << qint64(0x0A0B0C) << qint64(0) << true
                              << QByteArray("00000000000c0b0a");
}

void tst_SupremaW2Factory::cardNumbers()
{
    QFETCH(qint64, longUid);
    QFETCH(qint64, uid);
    QFETCH(bool, reverse);
    auto client = user(32);
    // The second card shows that a user can have several and that the first one keeps its place.
    client->cards << card(longUid, uid) << card(0x99, 0);
    QString error;
    QVERIFY2(bs2::writeUsers(Device, {client}, configuration(true, false, reverse), false, &error),
             qPrintable(error));
    const DeviceUser stored = readUser(32);
    QCOMPARE(int(stored.cards.size()), 2);
    const BS2CSNCard &first = stored.cards[0];
    QCOMPARE(first.type, uint8_t(1));
    QCOMPARE(first.size, uint8_t(32));
    const QByteArray data(reinterpret_cast<const char *>(first.data), 32);
    // The number is right-aligned, so the 24 bytes before it have to be zero.
    QCOMPARE(data.left(24), QByteArray(24, '\0'));
    QTEST(data.mid(24).toHex(), "tail");
}

void tst_SupremaW2Factory::groupSlots_data()
{
    QTest::addColumn<bool>("lockCards");
    QTest::addColumn<QList<uint>>("slots");
    QList<uint> all;
    // Gives the 16 numbers from 3 to 18. The count starts at 3 because groups 0, 1 and 2 are
    // refused, as reservedNumbers() checks.
    for (uint id = 3; id < 19; ++id)
        all << id;
    QTest::newRow("first 16 groups") << false << all;
    // Group 2 takes one of the 16 slots, so only groups 3 to 17 fit after it and group 18 drops
    // out.
    QTest::newRow("group 2, then 15") << true << (QList<uint>{2} + all.mid(0, 15));
}

// Gives the user more groups than there are slots. The surplus is left out of the user's record
// without an error, yet those groups are still written to the device.
void tst_SupremaW2Factory::groupSlots()
{
    QFETCH(bool, lockCards);
    auto client = user(33, lockCards);
    // Twenty groups, 3 to 22, for 16 slots.
    for (uint id = 3; id < 23; ++id)
        client->groups << group(id);
    QString error;
    QVERIFY2(bs2::writeUsers(Device, {client}, configuration(true, true), true, &error),
             qPrintable(error));
    const DeviceUser stored = readUser(33);
    QList<uint> slots;
    for (int i = 0; i < BS2_MAX_ACCESS_GROUPS_PER_USER; ++i)
        slots << uint(stored.blob.accessGroupId[i]);
    QTEST(slots, "slots");
    // Every group was written, also those without a slot.
    BS2AccessGroup *groups = nullptr;
    uint32_t found = 0;
    // The last group has no slot in either row, so finding it on the device shows that groups are
    // written independently of the slots.
    const uint32_t last = 22;
    QCOMPARE(BS2_GetAccessGroup(bs2::getContext(), Device, &last, 1, &groups, &found),
             BS_SDK_SUCCESS);
    QCOMPARE(found, 1u);
    QCOMPARE(QString::fromUtf8(groups[0].name), QStringLiteral("Группа 22"));
    BS2_ReleaseObject(groups);
}

// Templates of one finger are taken two at a time in list order. The expected text has the form
// that pairs() produces.
void tst_SupremaW2Factory::fingerprintPairs_data()
{
    using Fingers = QList<std::shared_ptr<TarnFinger>>;
    QTest::addColumn<Fingers>("fingers");
    QTest::addColumn<QString>("pairs");
    QTest::addColumn<QString>("logged");
    const auto index = Tarn::RightIndexFinger;
    // Templates 1 and 2 have equal first bytes and form record 1. Template 3 is left without a
    // partner and fills both places of record 2.
    QTest::newRow("first two accepted")
        << Fingers{finger(index, 1, 1), finger(index, 1, 2), finger(index, 2, 3)}
        << QStringLiteral("1:1-2,2:3-3") << QString();
    // Template 1 does not match template 2, so it is stored twice on its own. Template 2 then
    // stays available and pairs with template 3.
    QTest::newRow("first pair refused")
        << Fingers{finger(index, 1, 1), finger(index, 2, 2), finger(index, 2, 3)}
        << QStringLiteral("1:1-1,2:2-3") << QStringLiteral("Не совпадают шаблоны отпечатка");
    // A template of the wrong size takes its partner with it: neither 1 nor 2 is stored, and
    // template 3 becomes record 1.
    QTest::newRow("383-byte template")
        << Fingers{finger(index, 1, 1), finger(index, 1, 2, 383), finger(index, 3, 3)}
        << QStringLiteral("1:3-3") << QStringLiteral("Некорректный размер шаблона");
    // A template of the wrong type is dropped alone, before the pairing, so template 2 is still
    // stored, unlike the partner in the row above.
    QTest::newRow("not a Suprema template")
        << Fingers{finger(index, 1, 1, 384, Tarn::IsoTemplate), finger(index, 1, 2)}
        << QStringLiteral("1:2-2") << QStringLiteral("Обнаружен некорректный тип шаблона");
    // The left thumb comes first in the list but second on the device: the records follow the
    // finger numbers. The index counts records and is not the finger number.
    QTest::newRow("fingers in ascending order")
        << Fingers{finger(Tarn::LeftThumbFinger, 1, 1), finger(Tarn::RightThumbFinger, 1, 2)}
        << QStringLiteral("1:2-2,2:1-1") << QString();
}

void tst_SupremaW2Factory::fingerprintPairs()
{
    QFETCH(QList<std::shared_ptr<TarnFinger>>, fingers);
    QFETCH(QString, logged);
    auto client = user(34);
    client->fingers = fingers;
    // Has to exist before the write, since it is there to catch the warnings logged during it.
    TestSupport::LogCapture capture;
    QString error;
    // Unusable templates are logged and left out, but the write as a whole still has to succeed.
    QVERIFY2(bs2::writeUsers(Device, {client}, configuration(true, true), false, &error),
             qPrintable(error));
    QTEST(pairs(readUser(34).fingers), "pairs");
    if (!logged.isEmpty())
        QVERIFY(capture.contains(logged, QtWarningMsg));
}

// Two days with a gap between them check the conversion into a daily record: the start date, a day
// without periods, the limit of five periods and times in minutes since midnight.
void tst_SupremaW2Factory::scheduleRecords()
{
    TarnAutonomousDaysSchedule busy{QDate(2024, 3, 1), {}};
    // Makes seven ranges, from 8:30 to 14:30 at the start, two more than a day of the record
    // holds.
    for (int hour = 8; hour < 15; ++hour)
        busy.ranges << std::make_pair(QTime(hour, 30), QTime(17, 45));
    TarnAutonomousDaysSchedule quiet{QDate(2024, 3, 3), {{QTime(0, 0), QTime(23, 59, 59)}}};
    QString error;
    // The days in reverse order: the record has them by date.
    QVERIFY2(bs2::changeSchedule(Device, schedule(5, {quiet, busy}), false, &error),
             qPrintable(error));
    BS2Schedule stored;
    QVERIFY(readSchedule(5, &stored));
    QCOMPARE(QString::fromUtf8(stored.name), QStringLiteral("Расписание 5"));
    QCOMPARE(stored.isDaily, uint8_t(1));
    // The start is local midnight of the earliest day, given as seconds since the epoch.
    QCOMPARE(qint64(stored.daily.startDate), QDate(2024, 3, 1).startOfDay().toSecsSinceEpoch());
    // The record runs from 1 to 3 March without gaps, so it has three days although only two were
    // given.
    QCOMPARE(int(stored.daily.numDays), 3);
    QCOMPARE(int(stored.daily.schedule[0].numPeriods), 5);
    // Minutes since midnight: 8:30 is 8 * 60 + 30 = 510, and the end at 17:45 is 17 * 60 + 45 =
    // 1065.
    QCOMPARE(int(stored.daily.schedule[0].periods[0].startTime), 510);
    QCOMPARE(int(stored.daily.schedule[0].periods[0].endTime), 1065);
    // The fifth period is the fifth range, 12:30, so the first five are kept in their order and
    // the last two dropped.
    QCOMPARE(int(stored.daily.schedule[0].periods[4].startTime), 12 * 60 + 30);
    // 2 March was not in the list and has to be there as an empty day; otherwise 3 March would
    // move to the wrong date.
    QCOMPARE(int(stored.daily.schedule[1].numPeriods), 0);
    QCOMPARE(int(stored.daily.schedule[2].numPeriods), 1);
    // The range ends at 23:59:59; the seconds are cut off, which leaves minute 1439.
    QCOMPARE(int(stored.daily.schedule[2].periods[0].endTime), 23 * 60 + 59);

    // Writing a schedule also writes an access level with the same number, which ties door 1 to
    // that schedule. Groups refer to the level, not to the schedule itself.
    BS2AccessLevel *levels = nullptr;
    uint32_t found = 0;
    const uint32_t id = 5;
    QCOMPARE(BS2_GetAccessLevel(bs2::getContext(), Device, &id, 1, &levels, &found),
             BS_SDK_SUCCESS);
    QCOMPARE(found, 1u);
    QCOMPARE(QString::fromUtf8(levels[0].name), QStringLiteral("5_5"));
    QCOMPARE(int(levels[0].numDoorSchedules), 1);
    QCOMPARE(uint(levels[0].doorSchedules[0].doorID), 1u);
    QCOMPARE(uint(levels[0].doorSchedules[0].scheduleID), 5u);
    BS2_ReleaseObject(levels);
}

// A year of days does not fit, so the schedule is cut to its first 90 days. That counts as success
// with a warning, not as an error.
void tst_SupremaW2Factory::longScheduleKeepsItsFirst90Days()
{
    QList<TarnAutonomousDaysSchedule> days;
    for (int day = 0; day < 365; ++day)
        days.append({QDate(2025, 1, 1).addDays(day), {{QTime(9, 0), QTime(18, 0)}}});
    TestSupport::LogCapture capture;
    QString error;
    QVERIFY2(bs2::writeSchedules(Device, {schedule(6, days)}, false, &error), qPrintable(error));
    QVERIFY(capture.contains(QStringLiteral("записано на первые 90 дней из 365"), QtWarningMsg));
    BS2Schedule stored;
    QVERIFY(readSchedule(6, &stored));
    QCOMPARE(int(stored.daily.numDays), 90);
    // Index 89 is the last day kept, 31 March 2025 (31 + 28 + 31 = 90), and it must still have its
    // period from 9:00, minute 540.
    QCOMPARE(int(stored.daily.schedule[89].numPeriods), 1);
    QCOMPARE(int(stored.daily.schedule[89].periods[0].startTime), 540);
}

// Two groups share a schedule object and a third has none. The log shows how often each record was
// sent, which the device's final state could not reveal.
void tst_SupremaW2Factory::sharedScheduleWrittenOnce()
{
    const auto shared = schedule(8, {{QDate(2024, 5, 1), {{QTime(8, 0), QTime(9, 0)}}}});
    // Marks the end of the log so far, so that calls from earlier tests are not counted.
    const int from = int(m_sim.lines().size());
    QString error;
    QVERIFY2(bs2::writeUserGroups(Device, {group(40, shared), group(41, shared), group(42)}, true,
                                  &error),
             qPrintable(error));
    // The simulator's lines arrive with a delay. Groups refer to levels and are written after
    // them, so once the group line is here the schedule line can be counted as well.
    QVERIFY(m_sim.waitFor(QRegularExpression(QStringLiteral("^call SetAccessGroup ")), 10000, from)
                .hasMatch());
    QCOMPARE(m_sim.count(
                 QRegularExpression(
                     QStringLiteral("^call SetAccessSchedule %1 result=1 schedule=8$").arg(Device)),
                 from),
             1);
    // The three groups must go out in a single call.
    QCOMPARE(m_sim.count(QRegularExpression(
                             QStringLiteral("^call SetAccessGroup %1 result=1 group=40 group=41 "
                                            "group=42$")
                                 .arg(Device)),
                         from),
             1);
    BS2AccessGroup *groups = nullptr;
    uint32_t found = 0;
    const uint32_t ids[] = {41, 42};
    QCOMPARE(BS2_GetAccessGroup(bs2::getContext(), Device, ids, 2, &groups, &found),
             BS_SDK_SUCCESS);
    QCOMPARE(found, 2u);
    QCOMPARE(int(groups[0].numAccessLevels), 1);
    // Level 8 is the one written along with schedule 8; group 42 has no schedule and therefore no
    // level.
    QCOMPARE(uint(groups[0].accessLevels[0]), 8u);
    QCOMPARE(int(groups[1].numAccessLevels), 0);
    BS2_ReleaseObject(groups);
}

// A schedule is removed together with the levels that use it, levels first. The first attempt
// fails at the levels and must leave everything in place; the second succeeds, because the
// simulated failure applies to one call only.
void tst_SupremaW2Factory::removeScheduleWithItsLevels()
{
    QString error;
    QVERIFY2(bs2::changeSchedule(Device, schedule(9), false, &error), qPrintable(error));
    // A second level on the same schedule, as another tool could have left it.
    BS2AccessLevel other;
    std::memset(&other, 0, sizeof other);
    other.id = 90;
    // Schedule 9 is in the second entry, so a search that looked only at the first entry of a
    // level would miss it.
    other.numDoorSchedules = 2;
    other.doorSchedules[0] = {1, 4};
    other.doorSchedules[1] = {1, 9};
    QCOMPARE(BS2_SetAccessLevel(bs2::getContext(), Device, &other, 1), BS_SDK_SUCCESS);

    m_sim.send(QStringLiteral("fail RemoveAccessLevel -10008"));
    QVERIFY(
        m_sim.waitFor(QRegularExpression(QStringLiteral("^ok fail RemoveAccessLevel"))).hasMatch());
    QVERIFY(!bs2::removeSchedule(Device, 9, &error));
    QCOMPARE(error, bs2::getErrorDescription(-10008));
    BS2Schedule stored;
    // The schedule must still exist after the failed attempt, since both levels continue to refer
    // to it.
    QVERIFY(readSchedule(9, &stored));
    QVERIFY(deviceLevelIds().contains(9));
    QVERIFY(deviceLevelIds().contains(90));

    QVERIFY2(bs2::removeSchedule(Device, 9, &error), qPrintable(error));
    QVERIFY(!readSchedule(9, &stored));
    QVERIFY(!deviceLevelIds().contains(9));
    // Level 90 goes as a whole, although its other entry uses schedule 4.
    QVERIFY(!deviceLevelIds().contains(90));
}

// Writing a list makes it the complete set of ordinary users: numbers missing from it are removed,
// and the default user 2 is kept although no list contains it.
void tst_SupremaW2Factory::writeUsersKeepsDefaultUser()
{
    QString error;
    QVERIFY2(bs2::writeUsers(Device, {user(3), user(4), user(5)}, configuration(true, true), false,
                             &error),
             qPrintable(error));
    QVERIFY2(bs2::createAndSaveDefaultUser(Device, &error), qPrintable(error));
    const DeviceUser defaultUser = readUser(2);
    QCOMPARE(QString::fromUtf8(defaultUser.blob.name), QStringLiteral("DefaultUser"));
    QCOMPARE(uint(defaultUser.blob.accessGroupId[0]), 1u);
    // The modes are the reverse of those of an ordinary user in userRecord(), where the ID mode is
    // 255 and the fingerprint mode 0.
    QCOMPARE(defaultUser.blob.setting.cardAuthMode, uint8_t(255));
    QCOMPARE(defaultUser.blob.setting.fingerAuthMode, uint8_t(255));
    QCOMPARE(defaultUser.blob.setting.idAuthMode, uint8_t(0));

    QVERIFY2(bs2::writeUsers(Device, {user(4), user(6), user(7)}, configuration(true, true), false,
                             &error),
             qPrintable(error));
    // Users 3 and 5 were missing from the second list and are gone, 4 was in both, and 2 survived
    // without being listed.
    QCOMPARE(deviceUserIds(), QList<uint>({2, 4, 6, 7}));

    // A failed enrolment leaves the device as it was.
    m_sim.send(QStringLiteral("fail EnrollUserSmall -10008"));
    QVERIFY(
        m_sim.waitFor(QRegularExpression(QStringLiteral("^ok fail EnrollUserSmall"))).hasMatch());
    QVERIFY(!bs2::writeUsers(Device, {user(8)}, configuration(true, true), false, &error));
    QCOMPARE(error, QStringLiteral("Не удалось сохранить пользователей на устройстве %1. %2")
                        .arg(Device)
                        .arg(bs2::getErrorDescription(-10008)));
    // Users 4, 6 and 7 are missing from the failed list but still there, so the old users must not
    // be removed before the new ones are enrolled.
    QCOMPARE(deviceUserIds(), QList<uint>({2, 4, 6, 7}));

    // An empty list changes nothing.
    QCOMPARE(writeCallsDuring([&] {
                 // A QVERIFY inside a lambda leaves only the lambda, not the test. The failure is
                 // recorded all the same.
                 QVERIFY(bs2::writeUsers(Device, {}, configuration(true, true), true, &error));
             }),
             0);
    QCOMPARE(deviceUserIds(), QList<uint>({2, 4, 6, 7}));
}

using Operation = std::function<bool(QString *)>;
// Lets the type be used as a test data column. The macro has to stand at global scope, so it
// cannot go into the anonymous namespace above.
Q_DECLARE_METATYPE(Operation)

void tst_SupremaW2Factory::reservedNumbers_data()
{
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<QString>("text");
    // The lambdas below capture this by value, because they run after this function has returned;
    // a reference would dangle.
    const auto config = configuration(true, true);
    auto inGroup = [](quint32 userId, std::shared_ptr<TarnAutonomousUserGroup> g) {
        auto result = user(userId);
        result->groups << g;
        return result;
    };
    // User 50 is valid, but one reserved number must cause the whole list to be refused.
    // reservedNumbers() therefore also checks that 50 was not written.
    QTest::newRow("default user in a list") << Operation([=](QString *e) {
        return bs2::writeUsers(Device, {user(50), user(2)}, config, false, e);
    }) << QStringLiteral("пользователь 2");
    QTest::newRow("group 1 in a user's slots") << Operation([=](QString *e) {
        return bs2::writeUsers(Device, {inGroup(50, group(1))}, config, false, e);
    }) << QStringLiteral("группа доступа 1");
    // The reserved number is two levels down, in the schedule of the user's group, and has to be
    // found before the user is written.
    QTest::newRow("schedule 1 through a user's group") << Operation([=](QString *e) {
        return bs2::writeUsers(Device, {inGroup(50, group(50, schedule(1)))}, config, true, e);
    }) << QStringLiteral("расписание 1");
    QTest::newRow("changed user 0")
        << Operation([=](QString *e) { return bs2::changeUser(Device, user(0), config, false, e); })
        << QStringLiteral("пользователь 0");
    QTest::newRow("removed default user")
        << Operation([](QString *e) { return bs2::removeUser(Device, 2, e); })
        << QStringLiteral("пользователь 2");
    QTest::newRow("group 2 in a list") << Operation([](QString *e) {
        return bs2::writeUserGroups(Device, {group(50), group(2)}, false, e);
    }) << QStringLiteral("группа доступа 2");
    QTest::newRow("changed group 0")
        << Operation([](QString *e) { return bs2::changeUserGroup(Device, group(0), false, e); })
        << QStringLiteral("группа доступа 0");
    QTest::newRow("removed group 1")
        << Operation([](QString *e) { return bs2::removeUserGroup(Device, 1, e); })
        << QStringLiteral("группа доступа 1");
    QTest::newRow("schedule 1 in a list") << Operation([](QString *e) {
        return bs2::writeSchedules(Device, {schedule(50), schedule(1)}, false, e);
    }) << QStringLiteral("расписание 1");
    QTest::newRow("changed schedule 0")
        << Operation([](QString *e) { return bs2::changeSchedule(Device, schedule(0), false, e); })
        << QStringLiteral("расписание 0");
    QTest::newRow("removed schedule 1")
        << Operation([](QString *e) { return bs2::removeSchedule(Device, 1, e); })
        << QStringLiteral("расписание 1");
    // A null object is reported as an error, unlike the empty list in
    // writeUsersKeepsDefaultUser(), which is accepted.
    QTest::newRow("null user") << Operation([=](QString *e) {
        return bs2::changeUser(Device, nullptr, config, false, e);
    }) << QStringLiteral("Пустой указатель");
    QTest::newRow("null group") << Operation([](QString *e) {
        return bs2::changeUserGroup(Device, nullptr, true, e);
    }) << QStringLiteral("Пустой указатель");
    QTest::newRow("null schedule")
        << Operation([](QString *e) { return bs2::changeSchedule(Device, nullptr, true, e); })
        << QStringLiteral("Пустой указатель");
}

// Each row must fail with its text and without a single write call. That holds only if the numbers
// are checked completely before the first write, including those nested in groups and schedules.
void tst_SupremaW2Factory::reservedNumbers()
{
    QFETCH(Operation, operation);
    QFETCH(QString, text);
    QString error;
    QCOMPARE(writeCallsDuring([&] { QVERIFY(!operation(&error)); }), 0);
    // Only a part of the message is compared, so the wording around it may differ between the
    // operations.
    QVERIFY2(error.contains(text), qPrintable(error));
    QVERIFY(!readUser(50).found);
}

// The update reads the configuration from the device, passes it to the callback and writes the
// result back. Two updates in a row show that the second starts from what the first one stored.
void tst_SupremaW2Factory::fingerprintConfiguration()
{
    QString error;
    // Sets a format other than 0, so that the reset to the default in the second update has a
    // visible effect.
    QVERIFY2(bs2::updateFingerprintConfiguration(
                 Device, [](BS2FingerprintConfig *config) { config->templateFormat = 1; }, &error),
             qPrintable(error));
    QVERIFY2(bs2::updateFingerprintConfiguration(
                 Device,
                 [](BS2FingerprintConfig *config) {
                     // Proves that the callback receives the device's present values and not an
                     // empty structure.
                     QCOMPARE(int(config->templateFormat), 1);
                     config->scanTimeout = 7;
                     bs2::setDefaultFingerprintTemplateFormat(config);
                 },
                 &error),
             qPrintable(error));
    BS2FingerprintConfig stored;
    std::memset(&stored, 0, sizeof stored);
    QCOMPARE(BS2_GetFingerprintConfig(bs2::getContext(), Device, &stored), BS_SDK_SUCCESS);
    QCOMPARE(int(stored.templateFormat), 0);
    // The time-out and the format were changed in the same callback, so both have to arrive in one
    // write.
    QCOMPARE(int(stored.scanTimeout), 7);

    // A failed read writes nothing.
    m_sim.send(QStringLiteral("fail GetFingerprintConfig -601"));
    QVERIFY(m_sim.waitFor(QRegularExpression(QStringLiteral("^ok fail GetFingerprintConfig")))
                .hasMatch());
    // Without a successful read there is nothing valid to change, and writing anyway would
    // overwrite the device's other settings.
    QCOMPARE(writeCallsDuring([&] {
                 QVERIFY(!bs2::updateFingerprintConfiguration(
                     Device, bs2::setDefaultFingerprintTemplateFormat, &error));
             }),
             0);
    QCOMPARE(error, bs2::getErrorDescription(-601));
}

// Q_OBJECT is used in a class defined in this .cpp file, so the moc output is included below,
// after the class.
TARN_TEST_GUILESS_MAIN(tst_SupremaW2Factory)
#include "tst_supremaw2factory.moc"
