// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "supremaw2factory.h"

#include "../supremabs2context.h"
#include "../supremabs2functions.h"
#include "../supremadeviceconfiguration.h"
#include "../supremalogger.h"
#include "supremabs2autonomousdatacleaner.h"
#include "supremarecordtext.h"

#include <tarn.h>

#include <QCoreApplication>
#include <QSet>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <map>

namespace bs2 {
namespace {

// Turns users, user groups and schedules into SDK records and writes, changes or removes them on a
// device. Users name groups, groups name access levels and levels name schedules, so nested writes
// run in the reverse order: schedules, levels, groups, users. An access level carries the number
// of its schedule, which is how a group finds it. Operations that take numbers from the caller
// first pass them through ReservedNumbers and stop before writing if one is reserved. Failures
// come back as false with a text in *error, while problems with single templates or long schedules
// are only logged.
constexpr uint8_t UserCreated = 1;
constexpr uint8_t UserUpdated = 2;
constexpr uint8_t CardOnly = 2;
constexpr uint8_t AuthProhibited = 254;
constexpr uint8_t AuthNotSet = 255;
constexpr uint8_t CsnCard = 1;

using CardArray = std::vector<BS2CSNCard>;
using FingerprintArray = std::vector<BS2Fingerprint>;

// Gives these free functions one fixed translation context, the same that the QT_TRANSLATE_NOOP
// marks in the callers name.
QString tr(const char *text)
{
    return QCoreApplication::translate("SupremaW2Factory", text);
}

// Always returns false, so a caller can store the text and leave in one return statement. A null
// error is allowed and just loses the text.
bool fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

// On success *error is left untouched, so callers must look at the returned value and not at the
// text.
bool sdkResult(int result, QString *error)
{
    return result == BS_SDK_SUCCESS || fail(error, getErrorDescription(result));
}

// what is an untranslated string marked at the call site; it is translated here. The three values
// go into one arg call, so a percent sign inside one of them is not taken for another placeholder.
bool saveResult(int result, const char *what, uint deviceId, QString *error)
{
    return result == BS_SDK_SUCCESS ||
           fail(error, tr("Не удалось сохранить %1 на устройстве %2. %3")
                           .arg(tr(what), QString::number(deviceId), getErrorDescription(result)));
}

// A message is dropped when there is no logger. Types other than QtWarningMsg are logged as
// errors.
void log(QtMsgType type, const QString &text)
{
    SupremaLogger *logger = SupremaLogger::getInstance();
    if (!logger)
        return;
    if (type == QtWarningMsg)
        logger->warning(text);
    else
        logger->error(text);
}

// Uses the client UUID, not the device's user number. createUser also stores this text as the name
// of the user record.
QString userText(const TarnAutonomousUser &user)
{
    return user.clientId.toString(QUuid::WithoutBraces);
}

// Names the reserved numbers a request holds; such a request writes nothing.
class ReservedNumbers
{
public:
    // Checks the user's number and, if asked, the groups and their schedules. With groups false
    // the schedules flag has no effect.
    void user(const TarnAutonomousUser &user, bool groups, bool schedules)
    {
        check(user.id < FirstFreeUser, "пользователь %1", user.id);
        if (!groups)
            return;
        for (const auto &group : user.groups) {
            if (group)
                this->group(*group, schedules);
        }
    }
    void group(const TarnAutonomousUserGroup &group, bool schedule)
    {
        check(group.id < FirstFreeGroup, "группа доступа %1", group.id);
        if (schedule && group.schedule)
            this->schedule(group.schedule->id);
    }
    // Numbers below the first free one are reserved; the first free number itself is allowed.
    void schedule(uint id) { check(id < FirstFreeSchedule, "расписание %1", id); }

    // True (with the text in *error) when any was named.
    bool refused(uint deviceId, QString *error) const
    {
        // Reserved numbers are gathered over the whole request first, so one message names them
        // together.
        if (m_found.isEmpty())
            return false;
        fail(error, tr("Зарезервированные номера на устройстве %1 не изменяются: %2")
                        .arg(QString::number(deviceId), m_found.join(QStringLiteral(", "))));
        return true;
    }

private:
    // Compares the finished text, so a group shared by many users is named once, while a user and
    // a group with the same number remain separate entries.
    void check(bool reserved, const char *text, uint id)
    {
        const QString item = tr(text).arg(id);
        if (reserved && !m_found.contains(item))
            m_found.append(item);
    }

    QStringList m_found;
};

// Stores the card number as a big-endian value in the last eight bytes of the card data and leaves
// the bytes before it zero. The number 0x1234 ends up as 0x12 and 0x34 in the final two bytes.
BS2CSNCard createCard(const TarnCard &card, bool reverseByteOrder)
{
    BS2CSNCard record;
    std::memset(&record, 0, sizeof record);
    record.type = CsnCard;
    record.size = BS2_CARD_DATA_SIZE;
    // The long number has priority; the short one is used only when the long one is 0.
    qint64 number = card.longCardUid() != 0 ? card.longCardUid() : card.cardUid();
    if (reverseByteOrder)
        number = TarnCard::reverceUid(number);
    qToBigEndian<quint64>(quint64(number), record.data + BS2_CARD_DATA_SIZE - 8);
    return record;
}

// Copies at most one template's length and does not fill the rest, so the target must already be
// zeroed.
void copyTemplate(uint8_t *target, const QByteArray &data)
{
    std::memcpy(target, data.constData(),
                size_t(std::min<int>(int(data.size()), BS2_FINGER_TEMPLATE_SIZE)));
}

// Accepts only the exact template size. The finger must not be null, which pairFingerprints
// ensures by skipping null entries.
bool checkFingerprint(const std::shared_ptr<TarnFinger> &finger, const QString &userText)
{
    const int size = int(finger->templateData().size());
    if (size == BS2_FINGER_TEMPLATE_SIZE)
        return true;
    log(QtCriticalMsg, tr("Некорректный размер шаблона %1 пользователя %2: %3 байт")
                           .arg(finger->fingerName(), userText)
                           .arg(size));
    return false;
}

// The user's Suprema templates, per finger, each entry paired with the next; a template the
// device does not accept with its would-be partner is paired with itself.
std::map<int, QList<std::shared_ptr<TarnFinger>>> pairFingerprints(uint deviceId,
                                                                   const TarnAutonomousUser &user)
{
    // Keyed by finger number, so templates of different fingers are never paired and the records
    // come out in ascending finger order.
    std::map<int, QList<std::shared_ptr<TarnFinger>>> fingers;
    for (const auto &finger : user.fingers) {
        if (!finger)
            continue;
        if (finger->templateType() != Tarn::SupremaTemplate) {
            log(QtCriticalMsg,
                tr("Обнаружен некорректный тип шаблона отпечатка '%1' у пользователя '%2' при "
                   "загрузке на устройство %3.")
                    .arg(Tarn::templateTypeToName(finger->templateType()), userText(user))
                    .arg(deviceId));
            continue;
        }
        QList<std::shared_ptr<TarnFinger>> &list = fingers[int(finger->numFinger())];
        // An odd length means the last template still waits for its partner, so the new one is
        // tried against it.
        if (list.size() % 2 == 1) {
            BS2Fingerprint pair;
            std::memset(&pair, 0, sizeof pair);
            copyTemplate(pair.data[0], list.last()->templateData());
            copyTemplate(pair.data[1], finger->templateData());
            const int result = BS2_VerifyFingerprint(getContext(), deviceId, &pair);
            // Any error counts here, not just a mismatch. With A waiting and B refused, the list
            // becomes A, A, B; the next template is then tried against B, because the length is 3.
            if (result != BS_SDK_SUCCESS) {
                log(QtWarningMsg,
                    tr("Не совпадают шаблоны отпечатка '%1' у пользователя '%2' при загрузке на "
                       "устройство %3. Будет создана копия. %4")
                        .arg(finger->fingerName(), userText(user))
                        .arg(deviceId)
                        .arg(getErrorDescription(result)));
                list.append(list.last());
            }
        }
        list.append(finger);
    }
    return fingers;
}

// Makes one record from each two neighbouring entries of a finger's list. The list A, A, B from a
// refused pair gives the records A with A and B with B.
FingerprintArray createFingerprints(uint deviceId, const TarnAutonomousUser &user)
{
    FingerprintArray records;
    for (const auto &entry : pairFingerprints(deviceId, user)) {
        const QList<std::shared_ptr<TarnFinger>> &list = entry.second;
        for (int i = 0; i < list.size(); i += 2) {
            const auto &first = list[i];
            // The last entry of an odd list has no neighbour and is stored twice.
            const auto &second = i + 1 < list.size() ? list[i + 1] : list[i];
            // One template of the wrong size drops the whole pair, because a record needs both.
            if (!checkFingerprint(first, userText(user)) ||
                !checkFingerprint(second, userText(user)))
                continue;
            BS2Fingerprint record;
            std::memset(&record, 0, sizeof record);
            // Counts the accepted records from 1 across all fingers, so a dropped pair leaves no
            // gap in the numbering.
            record.index = uint8_t(records.size() + 1);
            copyTemplate(record.data[0], first->templateData());
            copyTemplate(record.data[1], second->templateData());
            records.push_back(record);
        }
    }
    return records;
}

// Owns the card and fingerprint arrays that user records point to with raw pointers, so it must
// live until the SDK call has finished. The arrays sit behind shared pointers, which keeps their
// data in place while the lists grow.
struct UserArrays
{
    QList<std::shared_ptr<CardArray>> cards;
    QList<std::shared_ptr<FingerprintArray>> fingerprints;
};

// Builds the SDK record of one user. The record points into arrays, and with a fingerprint reader
// the function also queries the device, because pairing verifies templates there.
BS2UserSmallBlob createUser(uint deviceId, const TarnAutonomousUser &user, UserArrays *arrays,
                            const SupremaDeviceConfiguration &configuration, uint8_t flag)
{
    BS2UserSmallBlob record;
    std::memset(&record, 0, sizeof record);
    copyRecordText(record.user.userID, QString::number(user.id));
    copyRecordText(record.name, userText(user));
    record.user.flag = flag;
    record.user.authGroupID = 1;
    record.setting.idAuthMode = AuthNotSet;
    if (configuration.isUseCardReader) {
        record.setting.cardAuthMode = CardOnly;
        // Slot 0 is taken by the marker group; writeUsers therefore puts this user's own groups in
        // from slot 1. Cards are prohibited only when the user also has fingerprints.
        if (user.lockCardsIfBiometricsPresented) {
            record.accessGroupId[0] = NoCardIfFingerprintGroup;
            if (!user.fingers.isEmpty())
                record.setting.cardAuthMode = AuthProhibited;
        }
        auto cards = std::make_shared<CardArray>();
        for (const auto &card : user.cards) {
            if (card)
                cards->push_back(createCard(*card, configuration.reverseCardByteOrder));
        }
        if (!cards->empty()) {
            // The count field has one byte. With 300 cards the limit gives 255, where a plain cast
            // would give 44.
            record.user.numCards = uint8_t(std::min<size_t>(cards->size(), 255));
            // Taken after the last push_back, since growing the vector would move its data.
            record.cardObjs = cards->data();
            arrays->cards.append(cards);
        }
    }
    if (configuration.isUseFingerprintReader) {
        auto fingerprints = std::make_shared<FingerprintArray>(createFingerprints(deviceId, user));
        if (!fingerprints->empty()) {
            record.user.numFingers = uint8_t(std::min<size_t>(fingerprints->size(), 255));
            record.fingerObjs = fingerprints->data();
            arrays->fingerprints.append(fingerprints);
        }
    }
    return record;
}

// A group with a schedule gets one access level, named by the schedule's number because
// createAccessLevel is called with that same number. A group without a schedule gets none.
BS2AccessGroup createGroup(const TarnAutonomousUserGroup &group)
{
    BS2AccessGroup record;
    std::memset(&record, 0, sizeof record);
    record.id = group.id;
    copyRecordText(record.name, group.name);
    if (group.schedule) {
        record.numAccessLevels = 1;
        record.accessLevels[0] = group.schedule->id;
    }
    return record;
}

// Joins the default door to one schedule, the only door these levels refer to.
BS2AccessLevel createAccessLevel(uint levelId, uint scheduleId)
{
    BS2AccessLevel record;
    std::memset(&record, 0, sizeof record);
    record.id = levelId;
    copyRecordText(record.name,
                   QString::fromLatin1(LEVEL_NAME_FORMAT).arg(scheduleId).arg(levelId));
    record.numDoorSchedules = 1;
    record.doorSchedules[0] = {DefaultDoorId, scheduleId};
    return record;
}

// Places dated days in a daily schedule where the slot is the distance from the earliest date.
// Days on 1, 2 and 5 March give a span of 5 and use slots 0, 1 and 4; slots 2 and 3 keep zero
// periods from the initial clearing.
BS2Schedule createSchedule(uint deviceId, const TarnAutonomousSchedule &schedule, uint id)
{
    BS2Schedule record;
    std::memset(&record, 0, sizeof record);
    record.id = id;
    copyRecordText(record.name, schedule.name);
    record.isDaily = 1;
    QList<TarnAutonomousDaysSchedule> days = schedule.days;
    // Invalid dates must go before sorting, because the first and last entries decide the start
    // and the span. If none remain, the record is returned with no days.
    days.removeIf([](const TarnAutonomousDaysSchedule &day) { return !day.date.isValid(); });
    if (days.isEmpty())
        return record;
    std::sort(days.begin(), days.end(),
              [](const auto &a, const auto &b) { return a.date < b.date; });
    const QDate first = days.first().date;
    // Adds one because both the first and the last day count.
    const qint64 span = first.daysTo(days.last().date) + 1;
    if (span > BS2_SCHEDULE_DAY_SLOTS) {
        // The record has no room for more; the updater sends the coming days again later.
        log(QtWarningMsg, tr("Расписание %1 на устройстве %2 записано на первые %3 дней из %4.")
                              .arg(id)
                              .arg(deviceId)
                              .arg(int(BS2_SCHEDULE_DAY_SLOTS))
                              .arg(span));
    }
    // Midnight of the first day in the host's local time zone, converted to seconds since the
    // epoch.
    record.daily.startDate = uint32_t(first.startOfDay().toSecsSinceEpoch());
    record.daily.numDays = uint8_t(std::min<qint64>(span, BS2_SCHEDULE_DAY_SLOTS));
    for (const TarnAutonomousDaysSchedule &day : std::as_const(days)) {
        const qint64 slot = first.daysTo(day.date);
        // The days are sorted, so once one lies beyond the last slot the remaining ones do too.
        if (slot >= BS2_SCHEDULE_DAY_SLOTS)
            break;
        BS2DaySchedule &target = record.daily.schedule[slot];
        // Clears the slot again in case a date occurs twice; the entry handled later then replaces
        // the earlier one completely instead of mixing with it.
        target = BS2DaySchedule{};
        // Ranges beyond the record's number of periods are left out.
        target.numPeriods = uint8_t(std::min<qsizetype>(day.ranges.size(), BS2_SCHEDULE_PERIODS));
        for (int i = 0; i < target.numPeriods; ++i) {
            // Times are minutes since midnight with seconds cut off: 08:30 becomes 510 and
            // 17:59:59 becomes 1079.
            target.periods[i].startTime =
                int16_t(day.ranges[i].first.msecsSinceStartOfDay() / 60000);
            target.periods[i].endTime =
                int16_t(day.ranges[i].second.msecsSinceStartOfDay() / 60000);
        }
    }
    return record;
}

// Removes a single item by number. The SDK function is a parameter, so groups, levels and
// schedules share the call and its error handling.
bool removeBS2Item(uint deviceId, uint *id,
                   const std::function<int(void *, uint, uint *, uint)> &sdkRemove, QString *error)
{
    return sdkResult(sdkRemove(getContext(), deviceId, id, 1), error);
}

// This wrapper and the next two give the SDK removal functions the one signature that
// removeBS2Item expects.
int sdkRemoveGroups(void *context, uint deviceId, uint *ids, uint count)
{
    return BS2_RemoveAccessGroup(context, deviceId, ids, count);
}

int sdkRemoveLevels(void *context, uint deviceId, uint *ids, uint count)
{
    return BS2_RemoveAccessLevel(context, deviceId, ids, count);
}

int sdkRemoveSchedules(void *context, uint deviceId, uint *ids, uint count)
{
    return BS2_RemoveAccessSchedule(context, deviceId, ids, count);
}

// Removes the device's users (the default user never) whose ids are not kept.
bool removeOtherUsers(uint deviceId, const QSet<QByteArray> &kept, QString *error)
{
    char *ids = nullptr;
    uint32_t count = 0;
    // The callback captures nothing, so it converts to the plain function pointer the SDK takes.
    // strnlen covers an identifier that fills its field without a terminator.
    const int result = BS2_GetUserList(getContext(), deviceId, &ids, &count, [](const char *id) {
        return QByteArray(id, int(strnlen(id, BS2_USER_ID_SIZE))).toUInt() >= FirstFreeUser ? 1 : 0;
    });
    if (result != BS_SDK_SUCCESS) {
        BS2_ReleaseObject(ids);
        return sdkResult(result, error);
    }
    // Identifiers to remove, packed back to back in fixed-size fields, the layout in which the
    // list arrived and in which BS2_RemoveUser is given them.
    std::vector<char> absent;
    for (uint32_t i = 0; i < count; ++i) {
        const char *id = ids + size_t(i) * BS2_USER_ID_SIZE;
        const QByteArray text(id, int(strnlen(id, BS2_USER_ID_SIZE)));
        // The range is tested again, so the protection of reserved users does not rest on the
        // callback alone. kept is compared as text and holds plain decimal numbers without leading
        // zeros.
        if (text.toUInt() >= FirstFreeUser && !kept.contains(text))
            absent.insert(absent.end(), id, id + BS2_USER_ID_SIZE);
    }
    // Safe to release only here, because the wanted identifiers have been copied into absent.
    BS2_ReleaseObject(ids);
    if (absent.empty())
        return true;
    return sdkResult(BS2_RemoveUser(getContext(), deviceId, absent.data(),
                                    uint32_t(absent.size() / BS2_USER_ID_SIZE)),
                     error);
}

// Sends one record, overwriting a user already stored. Arrays the record points to must still be
// alive.
bool enrollOne(uint deviceId, const BS2UserSmallBlob &record, QString *error)
{
    return sdkResult(BS2_EnrollUserSmall(getContext(), deviceId, &record, 1, 1), error);
}

} // namespace

// Makes the device's ordinary users match the list: writes those given, then removes the others.
// An empty list returns true at once and removes nobody. Null entries are skipped.
bool writeUsers(uint deviceId, const QList<std::shared_ptr<TarnAutonomousUser>> &users,
                const std::shared_ptr<SupremaDeviceConfiguration> &configuration, bool withGroups,
                QString *error)
{
    if (users.isEmpty())
        return true;
    if (!configuration)
        return fail(error, tr("Пустой указатель"));
    // The whole list is checked before anything is sent, so one reserved number stops the request
    // while the device is still unchanged.
    ReservedNumbers reserved;
    for (const auto &user : users) {
        if (user)
            reserved.user(*user, true, withGroups);
    }
    if (reserved.refused(deviceId, error))
        return false;

    QList<std::shared_ptr<TarnAutonomousUserGroup>> groups;
    // A group shared by several users is collected once; the first object seen with a number is
    // the one written.
    QSet<uint> seenGroups;
    QSet<QByteArray> kept;
    UserArrays arrays;
    auto records = std::make_shared<std::vector<BS2UserSmallBlob>>();
    for (const auto &user : users) {
        if (!user)
            continue;
        for (const auto &group : user->groups) {
            if (group && !seenGroups.contains(group->id)) {
                seenGroups.insert(group->id);
                groups.append(group);
            }
        }
        BS2UserSmallBlob record = createUser(deviceId, *user, &arrays, *configuration, UserCreated);
        // Slot 0 is left for the marker group that createUser sets. With the lock flag, two groups
        // go to slots 1 and 2; without it, to 0 and 1. Null groups use no slot, and groups beyond
        // the record's limit are dropped.
        int slot = user->lockCardsIfBiometricsPresented ? 1 : 0;
        for (const auto &group : user->groups) {
            if (slot >= BS2_MAX_ACCESS_GROUPS_PER_USER)
                break;
            if (group)
                record.accessGroupId[slot++] = group->id;
        }
        // Written the same way as the userID field, so removeOtherUsers can compare the texts
        // directly.
        kept.insert(QByteArray::number(user->id));
        records->push_back(record);
    }
    SupremaBS2AutonomousDataCleaner::getInstance()->removeUsers(records, arrays.fingerprints,
                                                                arrays.cards);
    // Groups must be on the device before the users that name them; if this fails, no user is
    // sent.
    if (withGroups && !writeUserGroups(deviceId, groups, true, error))
        return false;
    // Written over the stored users first: a failure on the way leaves the device with its
    // users (and the default user every server-matching answer names).
    const int result =
        BS2_EnrollUserSmall(getContext(), deviceId, records->data(), uint32_t(records->size()), 1);
    if (!saveResult(result, QT_TRANSLATE_NOOP("SupremaW2Factory", "пользователей"), deviceId,
                    error))
        return false;
    return removeOtherUsers(deviceId, kept, error);
}

// Updates one user and leaves the others on the device alone. With withGroups the user's groups
// and their schedules are written first, and a failure there stops the update.
bool changeUser(uint deviceId, const std::shared_ptr<TarnAutonomousUser> &user,
                const std::shared_ptr<SupremaDeviceConfiguration> &configuration, bool withGroups,
                QString *error)
{
    if (!user || !configuration)
        return fail(error, tr("Пустой указатель"));
    ReservedNumbers reserved;
    // Group and schedule numbers are checked only when they are going to be written.
    reserved.user(*user, withGroups, withGroups);
    if (reserved.refused(deviceId, error))
        return false;
    if (withGroups && !writeUserGroups(deviceId, user->groups, true, error))
        return false;
    UserArrays arrays;
    auto records = std::make_shared<std::vector<BS2UserSmallBlob>>(
        1, createUser(deviceId, *user, &arrays, *configuration, UserUpdated));
    SupremaBS2AutonomousDataCleaner::getInstance()->removeUsers(records, arrays.fingerprints,
                                                                arrays.cards);
    return enrollOne(deviceId, records->front(), error);
}

bool removeUser(uint deviceId, uint userId, QString *error)
{
    ReservedNumbers reserved;
    // A temporary user with nothing but its number, made so that the common reserved check can be
    // used.
    reserved.user(TarnAutonomousUser{userId, {}, false, {}, {}, {}}, false, false);
    if (reserved.refused(deviceId, error))
        return false;
    char id[BS2_USER_ID_SIZE];
    // Fills the rest of the buffer with zeros, so the SDK gets a complete fixed-size identifier.
    copyRecordText(id, QString::number(userId));
    return sdkResult(BS2_RemoveUser(getContext(), deviceId, id, 1), error);
}

// Writes groups, and with withSchedules also their schedules and levels first. It checks reserved
// numbers itself because it can be called directly as well as from writeUsers. An empty list
// succeeds without a call to the device.
bool writeUserGroups(uint deviceId, const QList<std::shared_ptr<TarnAutonomousUserGroup>> &groups,
                     bool withSchedules, QString *error)
{
    if (groups.isEmpty())
        return true;
    ReservedNumbers reserved;
    for (const auto &group : groups) {
        if (group)
            reserved.group(*group, withSchedules);
    }
    if (reserved.refused(deviceId, error))
        return false;
    QList<std::shared_ptr<TarnAutonomousSchedule>> schedules;
    QSet<uint> seenSchedules; // a schedule shared by several groups is written once
    auto records = std::make_shared<std::vector<BS2AccessGroup>>();
    for (const auto &group : groups) {
        if (!group)
            continue;
        if (withSchedules && group->schedule && !seenSchedules.contains(group->schedule->id)) {
            seenSchedules.insert(group->schedule->id);
            schedules.append(group->schedule);
        }
        // The record names the schedule's level even when withSchedules is false; in that case the
        // level has to be on the device already.
        records->push_back(createGroup(*group));
    }
    SupremaBS2AutonomousDataCleaner::getInstance()->removeAccessGroups(records);
    // Schedules and levels go first, because the group records refer to those levels. If no group
    // has a schedule, the empty list succeeds at once.
    if (withSchedules && !writeSchedules(deviceId, schedules, false, error))
        return false;
    const int result =
        BS2_SetAccessGroup(getContext(), deviceId, records->data(), uint32_t(records->size()));
    return saveResult(result, QT_TRANSLATE_NOOP("SupremaW2Factory", "группы доступа"), deviceId,
                      error);
}

// Writes one group, after its schedule when withSchedule is set; a failed schedule leaves the
// group unwritten.
bool changeUserGroup(uint deviceId, const std::shared_ptr<TarnAutonomousUserGroup> &group,
                     bool withSchedule, QString *error)
{
    if (!group)
        return fail(error, tr("Пустой указатель"));
    ReservedNumbers reserved;
    reserved.group(*group, withSchedule);
    if (reserved.refused(deviceId, error))
        return false;
    if (withSchedule && group->schedule && !changeSchedule(deviceId, group->schedule, false, error))
        return false;
    auto records = std::make_shared<std::vector<BS2AccessGroup>>(1, createGroup(*group));
    SupremaBS2AutonomousDataCleaner::getInstance()->removeAccessGroups(records);
    return sdkResult(BS2_SetAccessGroup(getContext(), deviceId, records->data(), 1), error);
}

// Removes just the group; its schedule and access level are not touched.
bool removeUserGroup(uint deviceId, uint groupId, QString *error)
{
    ReservedNumbers reserved;
    reserved.group(TarnAutonomousUserGroup{groupId, {}, {}, {}}, false);
    if (reserved.refused(deviceId, error))
        return false;
    return removeBS2Item(deviceId, &groupId, sdkRemoveGroups, error);
}

// Writes schedules together with one access level for each, under the same number. The unnamed
// flag is not used.
bool writeSchedules(uint deviceId, const QList<std::shared_ptr<TarnAutonomousSchedule>> &schedules,
                    bool, QString *error)
{
    if (schedules.isEmpty())
        return true;
    ReservedNumbers reserved;
    for (const auto &schedule : schedules) {
        if (schedule)
            reserved.schedule(schedule->id);
    }
    if (reserved.refused(deviceId, error))
        return false;
    auto records = std::make_shared<std::vector<BS2Schedule>>();
    auto levels = std::make_shared<std::vector<BS2AccessLevel>>();
    for (const auto &schedule : schedules) {
        if (!schedule)
            continue;
        records->push_back(createSchedule(deviceId, *schedule, schedule->id));
        levels->push_back(createAccessLevel(schedule->id, schedule->id));
    }
    // The cleaner handles levels before schedules, the reverse of the writing order below, since a
    // level refers to its schedule.
    SupremaBS2AutonomousDataCleaner *cleaner = SupremaBS2AutonomousDataCleaner::getInstance();
    cleaner->removeAccessLevels(levels);
    cleaner->removeSchedules(records);
    int result =
        BS2_SetAccessSchedule(getContext(), deviceId, records->data(), uint32_t(records->size()));
    if (!saveResult(result, QT_TRANSLATE_NOOP("SupremaW2Factory", "расписания"), deviceId, error))
        return false;
    // Sent only after the schedules were stored, because each level names one of them.
    result = BS2_SetAccessLevel(getContext(), deviceId, levels->data(), uint32_t(levels->size()));
    return saveResult(result, QT_TRANSLATE_NOOP("SupremaW2Factory", "уровни доступа"), deviceId,
                      error);
}

// Writes one schedule and then its level, both under the schedule's number. If the schedule is
// refused, the level is not sent.
bool changeSchedule(uint deviceId, const std::shared_ptr<TarnAutonomousSchedule> &schedule, bool,
                    QString *error)
{
    if (!schedule)
        return fail(error, tr("Пустой указатель"));
    ReservedNumbers reserved;
    reserved.schedule(schedule->id);
    if (reserved.refused(deviceId, error))
        return false;
    auto records = std::make_shared<std::vector<BS2Schedule>>(
        1, createSchedule(deviceId, *schedule, schedule->id));
    SupremaBS2AutonomousDataCleaner *cleaner = SupremaBS2AutonomousDataCleaner::getInstance();
    cleaner->removeSchedules(records);
    if (!sdkResult(BS2_SetAccessSchedule(getContext(), deviceId, records->data(), 1), error))
        return false;
    auto levels = std::make_shared<std::vector<BS2AccessLevel>>(
        1, createAccessLevel(schedule->id, schedule->id));
    cleaner->removeAccessLevels(levels);
    return sdkResult(BS2_SetAccessLevel(getContext(), deviceId, levels->data(), 1), error);
}

// Removes the access levels that use the schedule and then the schedule itself. Levels are found
// by searching their entries, so one with a different number is caught as well.
bool removeSchedule(uint deviceId, uint scheduleId, QString *error)
{
    ReservedNumbers reserved;
    reserved.schedule(scheduleId);
    if (reserved.refused(deviceId, error))
        return false;
    BS2AccessLevel *levels = nullptr;
    uint32_t count = 0;
    const int result = BS2_GetAllAccessLevel(getContext(), deviceId, &levels, &count);
    if (result != BS_SDK_SUCCESS) {
        BS2_ReleaseObject(levels);
        return sdkResult(result, error);
    }
    QList<uint> using_;
    for (uint32_t i = 0; i < count; ++i) {
        const BS2AccessLevel &level = levels[i];
        const int used = std::min<int>(level.numDoorSchedules, int(std::size(level.doorSchedules)));
        for (int j = 0; j < used; ++j) {
            if (level.doorSchedules[j].scheduleID == scheduleId) {
                using_.append(level.id);
                // One match is enough; going on could list the same level twice and make its
                // second removal fail.
                break;
            }
        }
    }
    // The level numbers are copied by now, so the SDK's array is no longer needed in the loop that
    // removes them.
    BS2_ReleaseObject(levels);
    for (uint levelId : std::as_const(using_)) {
        // Stops at the first failure and keeps the schedule, as a remaining level may still refer
        // to it. Levels already removed are not restored.
        if (!removeBS2Item(deviceId, &levelId, sdkRemoveLevels, error))
            return false;
    }
    return removeBS2Item(deviceId, &scheduleId, sdkRemoveSchedules, error);
}

// Writes the default user without the reserved number check, as a member of AllGroup and with no
// cards or fingerprints. It overwrites a stored copy, so it can be repeated on each connection.
bool createAndSaveDefaultUser(uint deviceId, QString *error)
{
    BS2UserSmallBlob record;
    std::memset(&record, 0, sizeof record);
    copyRecordText(record.user.userID, QString::fromLatin1(DEFAULT_USER_ID));
    copyRecordText(record.name, QString::fromLatin1(DEFAULT_USER_NAME));
    record.user.flag = UserCreated;
    record.setting.fingerAuthMode = AuthNotSet;
    record.setting.cardAuthMode = AuthNotSet;
    record.setting.idAuthMode = 0;
    record.accessGroupId[0] = AllGroup;
    return enrollOne(deviceId, record, error);
}

// Reads the configuration, lets change edit it and writes it back, so settings that change leaves
// alone are preserved. A failed read stops before change is called, and an empty change sends the
// values back as read.
bool updateFingerprintConfiguration(uint deviceId,
                                    const std::function<void(BS2FingerprintConfig *)> &change,
                                    QString *error)
{
    BS2FingerprintConfig config;
    std::memset(&config, 0, sizeof config);
    if (!sdkResult(BS2_GetFingerprintConfig(getContext(), deviceId, &config), error))
        return false;
    if (change)
        change(&config);
    return sdkResult(BS2_SetFingerprintConfig(getContext(), deviceId, &config), error);
}

// Meant to be passed as change to updateFingerprintConfiguration; it sets one field and needs a
// non-null pointer.
void setDefaultFingerprintTemplateFormat(BS2FingerprintConfig *config)
{
    config->templateFormat = 0;
}

} // namespace bs2
