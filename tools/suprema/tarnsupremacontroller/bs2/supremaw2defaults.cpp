// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The working state the controller writes into every device when it connects.
#include "supremaw2factory.h"

#include "supremarecordtext.h"

#include "../supremabs2context.h"
#include "../supremabs2functions.h"
#include "../supremadeviceconfiguration.h"
#include "../wiegandformats.h"

#include <QCoreApplication>
#include <QDebug>
#include <QtEndian>

#include <cstring>

// Brings one connected device to the controller's default setup: door, evacuation triggers, access
// level and groups, authentication modes, card and fingerprint reading, the default user and the
// refusal signals. setDefaultConfigurationForW2 runs the steps in a fixed order, and a failed step
// does not stop those after it. StepFailures turns failures into translated texts, and the
// collected list is the result. The trigger, authentication, card, fingerprint and status steps
// read the device's record first and write nothing back when that read fails. Wiegand errors
// inside the card step go to the log category instead of the list.
const QLoggingCategory &supremaFactory()
{
    static const QLoggingCategory category("devices.suprema.factory.w2");
    return category;
}

namespace bs2 {
namespace {

constexpr uint32_t DefaultLevel = 1;
constexpr uint32_t DefaultSchedule = 1;
// Auto-lock time for a door without a relay, where relayOpenTimeout is not used.
constexpr uint32_t NoRelayAutoLockSeconds = 3;
constexpr uint32_t HeldOpenSeconds = 10;
constexpr uint8_t AuthTimeoutSeconds = 10;
// These two are positions in BS2AuthConfig::authSchedule, not values stored in a field.
constexpr int BiometricOnlyMode = 0;
constexpr int CardOnlyMode = 2;
// Position of the same status in both the LED and the buzzer array of the status configuration.
constexpr int RefusedStatus = 8;
constexpr uint16_t EvacuationTriggerMs = 100;
constexpr uint8_t LedRed = 1;
constexpr uint8_t LedYellow = 2;

// Indexed by Step, so the order here and in the enum must stay the same: Groups is 2 and picks the
// third text. The macro only marks the strings for translation; the lookup happens in
// StepFailures::add, where %1 receives the error.
const char *const StepTexts[] = {
    QT_TRANSLATE_NOOP("SupremaW2Factory", "дверь (%1)"),
    QT_TRANSLATE_NOOP("SupremaW2Factory", "эвакуационная кнопка (%1)"),
    QT_TRANSLATE_NOOP("SupremaW2Factory", "группа доступа (%1)"),
    QT_TRANSLATE_NOOP("SupremaW2Factory", "верификация пользователей (%1)"),
    QT_TRANSLATE_NOOP("SupremaW2Factory", "считывание карт (%1)"),
    QT_TRANSLATE_NOOP("SupremaW2Factory", "считывание отпечатков (%1)"),
    QT_TRANSLATE_NOOP("SupremaW2Factory", "общий пользователь (%1)"),
    QT_TRANSLATE_NOOP("SupremaW2Factory", "статусы индикаторов (%1)"),
};
// A new step needs its text at the same position in StepTexts, or add would read the wrong entry
// or run past the array.
enum Step { Door, Evacuation, Groups, Auth, Cards, Fingerprints, DefaultUser, Status };

// The failures of one run, each as its step's text.
class StepFailures
{
public:
    // True when result is success; else the step's text is added.
    bool check(Step step, int result)
    {
        if (result == BS_SDK_SUCCESS)
            return true;
        add(step, getErrorDescription(result));
        return false;
    }
    void add(Step step, const QString &error)
    {
        m_texts.append(QCoreApplication::translate("SupremaW2Factory", StepTexts[step]).arg(error));
    }
    QList<QString> texts() const { return m_texts; }

private:
    QList<QString> m_texts;
};

// The size comes from the pointer's static type, so a single element of a larger record can be
// cleared too, as writeStatus does. Record must be a plain C structure.
template <typename Record> void zero(Record *record)
{
    std::memset(record, 0, sizeof(Record));
}

// Fills one door input; switchType is 1 for a contact that is closed at rest and 0 for one that is
// open at rest.
void setInput(BS2DoorInput *input, const SupremaDeviceConfiguration::InputElement &element,
              uint32_t deviceId)
{
    input->deviceID = deviceId;
    input->port = element.port;
    input->switchType = element.normalStateIsClosed ? 1 : 0;
}

// Builds the door from zeros without reading the stored one, so a relay, sensor or button that the
// configuration does not use is sent as zeros.
int writeDoor(const SupremaDeviceConfiguration &configuration)
{
    const uint32_t id = configuration.deviceId;
    BS2Door door;
    zero(&door);
    door.doorID = DefaultDoorId;
    // The text is cut at its end to fit the field, so with a long device name the suffix is what
    // gets lost first.
    copyRecordText(door.name, configuration.name + QStringLiteral("_door"));
    door.entryDeviceID = id;
    if (configuration.isUseRelay) {
        door.relay.deviceID = id;
        door.relay.port = 0;
    }
    if (configuration.sensor.isUse)
        setInput(&door.sensor, configuration.sensor, id);
    // With an evacuation button configured, the same input port drives the trigger actions of
    // setEvacuationTriggers, so it must not open the door as an exit button as well.
    if (configuration.button.isUse && !configuration.hasEvacuationButton)
        setInput(&door.exitButton, configuration.button, id);
    door.autoLockTimeout =
        configuration.isUseRelay ? configuration.relayOpenTimeout : NoRelayAutoLockSeconds;
    door.heldOpenTimeout = HeldOpenSeconds;
    door.instantLock = 1;
    door.unconditionalLock = 1;
    // Stored in little-endian byte order whatever the host's order is; on a little-endian host the
    // value is unchanged.
    door.dualAuthFlags = qToLittleEndian<uint32_t>(1);
    return BS2_SetDoor(getContext(), id, &door, 1);
}

// Appends five trigger actions for the button's input, starting at config->numItems. The caller
// passes a zeroed configuration, so they fill items 0 to 4 and the fields not set here stay zero.
void setEvacuationTriggers(BS2TriggerActionConfig *config,
                           const SupremaDeviceConfiguration &configuration)
{
    // For a button closed at rest, closed is 1 and opposite is 0: lock, buzzer and LED react to
    // switch type 1, unlock and alarm release to 0. For one open at rest the two values swap, so
    // the two sets of actions always answer opposite states.
    const uint8_t closed = configuration.button.normalStateIsClosed ? 1 : 0;
    const uint8_t opposite = closed ? 0 : 1;
    struct Item
    {
        uint8_t switchType;
        uint8_t action;
        uint16_t delay;
    };
    const Item items[] = {{closed, BS2_ACTION_LOCK_DEVICE, 10},
                          {opposite, BS2_ACTION_UNLOCK_DEVICE, 150},
                          {closed, BS2_ACTION_BUZZER, 150},
                          {closed, BS2_ACTION_LED, 1000},
                          {opposite, BS2_ACTION_RELEASE_ALARM, 150}};
    for (const Item &item : items) {
        BS2TriggerAction &target = config->items[config->numItems++];
        target.trigger.deviceID = configuration.deviceId;
        target.trigger.type = BS2_TRIGGER_INPUT;
        target.trigger.detail.input.port = configuration.button.port;
        target.trigger.detail.input.switchType = item.switchType;
        target.trigger.detail.input.duration = EvacuationTriggerMs;
        target.trigger.detail.input.scheduleID = DefaultSchedule;
        target.action.deviceID = configuration.deviceId;
        target.action.type = item.action;
        target.action.delay = item.delay;
        // Only the buzzer and LED actions carry signal details; the other three leave the zeroed
        // detail as it is.
        if (item.action == BS2_ACTION_BUZZER) {
            target.action.detail.buzzer.count = 0;
            target.action.detail.buzzer.signal[0] = {3, 0, 350, 10};
            target.action.detail.buzzer.signal[1] = {3, 0, 350, 10};
            target.action.detail.buzzer.signal[2] = {0, 0, 1000, 0};
        } else if (item.action == BS2_ACTION_LED) {
            target.action.detail.led.count = 0;
            target.action.detail.led.signal[0] = {LedRed, 0, 500, 0};
            target.action.detail.led.signal[1] = {LedYellow, 0, 500, 0};
        }
    }
}

// Replaces the device's whole trigger list. Without an evacuation button the written list is
// empty, which drops triggers stored by an earlier configuration.
void writeTriggers(const SupremaDeviceConfiguration &configuration, StepFailures *failures)
{
    BS2TriggerActionConfig config;
    zero(&config);
    if (!failures->check(Evacuation,
                         BS2_GetTriggerActionConfig(getContext(), configuration.deviceId, &config)))
        return;
    // The values just read are discarded; the read only decides whether the step goes on. Without
    // this second clearing, setEvacuationTriggers would append after the stored items.
    zero(&config);
    if (configuration.hasEvacuationButton)
        setEvacuationTriggers(&config, configuration);
    failures->check(Evacuation,
                    BS2_SetTriggerActionConfig(getContext(), configuration.deviceId, &config));
}

// Accepts a stored level when number and name match and at least one used entry pairs the default
// door with the default schedule. Further entries do not make it fail, so a level extended
// elsewhere is left alone.
bool levelIsDefault(const BS2AccessLevel &level)
{
    if (level.id != DefaultLevel || QByteArray(level.name) != DEFAULT_ACCESS_LEVEL_NAME)
        return false;
    // The count comes from the device, so it is limited to the array before it is used as an end
    // position.
    const int used = std::min<int>(level.numDoorSchedules, int(std::size(level.doorSchedules)));
    return std::any_of(
        level.doorSchedules, level.doorSchedules + used, [](const BS2DoorSchedule &schedule) {
            return schedule.doorID == DefaultDoorId && schedule.scheduleID == DefaultSchedule;
        });
}

// Same idea as levelIsDefault: number and name must match and DefaultLevel must be among the used
// access levels, while other levels are tolerated.
bool groupIsDefault(const BS2AccessGroup &group)
{
    if (group.id != AllGroup || QByteArray(group.name) != DEFAULT_ACCESS_GROUP_NAME)
        return false;
    const int used = std::min<int>(group.numAccessLevels, int(std::size(group.accessLevels)));
    return std::find(group.accessLevels, group.accessLevels + used, DefaultLevel) !=
           group.accessLevels + used;
}

// Without withLevel the group has no access level, so it grants no door by itself and serves as a
// mark on the user.
BS2AccessGroup defaultGroup(uint32_t id, const char *name, bool withLevel)
{
    BS2AccessGroup group;
    zero(&group);
    group.id = id;
    copyRecordText(group.name, QString::fromLatin1(name));
    if (withLevel) {
        group.numAccessLevels = 1;
        group.accessLevels[0] = DefaultLevel;
    }
    return group;
}

// Writes only what is absent or differs from the default. The level goes before the groups because
// AllGroup refers to it by number. The first SDK error ends the function and is returned.
int writeLevelAndGroups(uint32_t deviceId)
{
    BS2AccessLevel *levels = nullptr;
    uint32_t found = 0;
    int result = BS2_GetAccessLevel(getContext(), deviceId, &DefaultLevel, 1, &levels, &found);
    // The level must be judged before the release on the next line, since levels points into
    // memory the SDK allocated.
    const bool levelPresent = result == BS_SDK_SUCCESS && found >= 1 && levelIsDefault(levels[0]);
    BS2_ReleaseObject(levels);
    if (result != BS_SDK_SUCCESS)
        return result;
    if (!levelPresent) {
        BS2AccessLevel level;
        zero(&level);
        level.id = DefaultLevel;
        copyRecordText(level.name, QString::fromLatin1(DEFAULT_ACCESS_LEVEL_NAME));
        level.numDoorSchedules = 1;
        level.doorSchedules[0] = {DefaultDoorId, DefaultSchedule};
        result = BS2_SetAccessLevel(getContext(), deviceId, &level, 1);
        if (result != BS_SDK_SUCCESS)
            return result;
    }
    // AllGroup is asked for first, and groups[0] is compared with it. If only AllGroup is found
    // and it is correct, just the second group is written. If only the second is found, groups[0]
    // fails the comparison and both are written. If both are found and the first is correct,
    // nothing is written.
    const uint32_t ids[] = {AllGroup, NoCardIfFingerprintGroup};
    BS2AccessGroup *groups = nullptr;
    found = 0;
    result = BS2_GetAccessGroup(getContext(), deviceId, ids, 2, &groups, &found);
    const bool allPresent = result == BS_SDK_SUCCESS && found >= 1 && groupIsDefault(groups[0]);
    BS2_ReleaseObject(groups);
    if (result != BS_SDK_SUCCESS)
        return result;
    std::vector<BS2AccessGroup> toWrite;
    if (!allPresent)
        toWrite.push_back(defaultGroup(AllGroup, DEFAULT_ACCESS_GROUP_NAME, true));
    // The second group is judged by the count alone; its name and levels are not compared.
    if (found != 2)
        toWrite.push_back(
            defaultGroup(NoCardIfFingerprintGroup, ACCESS_GROUP_FOR_ONLY_FINGERPRINT_NAME, false));
    if (toWrite.empty())
        return BS_SDK_SUCCESS;
    return BS2_SetAccessGroup(getContext(), deviceId, toWrite.data(), uint32_t(toWrite.size()));
}

// Changes the stored authentication settings: which modes run, where matching is done and the
// timeouts. Fields not assigned here go back as they were read.
void writeAuth(const SupremaDeviceConfiguration &configuration, StepFailures *failures)
{
    BS2AuthConfig auth;
    zero(&auth);
    if (!failures->check(Auth, BS2_GetAuthConfig(getContext(), configuration.deviceId, &auth)))
        return;
    // Drops the schedule of every mode first; otherwise a mode enabled earlier would be written
    // back beside the chosen ones. A device used as an indicator ends with no mode scheduled at
    // all.
    std::fill(std::begin(auth.authSchedule), std::end(auth.authSchedule), 0u);
    const bool reads = !configuration.isUseAsIndicator;
    if (reads && configuration.isUseFingerprintReader) {
        auth.authSchedule[BiometricOnlyMode] = DefaultSchedule;
        auth.matchTimeout = configuration.fingerprintIdentificationTimeout;
    }
    // Independent of the fingerprint branch, so a device with both readers accepts either a finger
    // or a card.
    if (reads && configuration.isUseCardReader)
        auth.authSchedule[CardOnlyMode] = DefaultSchedule;
    auth.useServerMatching = configuration.isAutonomous ? 0 : 1;
    auth.usePrivateAuth = 1;
    auth.authTimeout = AuthTimeoutSeconds;
    failures->check(Auth, BS2_SetAuthConfig(getContext(), configuration.deviceId, &auth));
}

// The Wiegand format the card reader is set to use, in the multi-configuration; 0 when none.
uint32_t chosenWiegandFormat(const SupremaDeviceConfiguration &configuration,
                             BS2WiegandMultiConfig *multi)
{
    const QString description = configuration.description();
    BS2WiegandMultiConfig stored;
    zero(&stored);
    const int result = BS2_GetWiegandMultiConfig(getContext(), configuration.deviceId, &stored);
    if (result != BS_SDK_SUCCESS) {
        qCCritical(supremaFactory)
            << "can't get wiegand config for" << description << "." << getErrorDescription(result);
    } else {
        // Edits the copy that was read, which is then sent back whole. A failure of this write or
        // of the read is logged and the function goes on to the lookup.
        updateWiegandConfig(&stored);
        const int written =
            BS2_SetWiegandMultiConfig(getContext(), configuration.deviceId, &stored);
        if (written == BS_SDK_SUCCESS)
            qCInfo(supremaFactory) << "created default wiegand formats for" << description;
        else
            qCCritical(supremaFactory) << "can't set wiegand config for" << description << "."
                                       << getErrorDescription(written);
    }
    *multi = stored;
    // By now *multi is filled, which matters even when 0 is returned, because writeCards hands it
    // on to writeWiegandConfig.
    if (!configuration.savedConfiguration.wiegandSupported || !configuration.useWiegandFormat)
        return 0;
    WiegandFormatInfo info;
    const QString name = configuration.wiegandFormat;
    // The name must match exactly, including case. A miss is logged and gives 0, which later
    // switches the card format off.
    if (findWiegandFormatId(
            multi, [&](const WiegandFormatInfo &format) { return format.name == name; }, &info))
        return info.formatId;
    qCWarning(supremaFactory) << "not found wiegand format" << name << "for" << description;
    return 0;
}

// True when the device's Wiegand configuration now names formatId.
bool writeWiegandConfig(const SupremaDeviceConfiguration &configuration, uint32_t formatId,
                        const BS2WiegandMultiConfig &multi)
{
    const QString description = configuration.description();
    BS2WiegandConfig wiegand;
    zero(&wiegand);
    int result = BS2_GetWiegandConfig(getContext(), configuration.deviceId, &wiegand);
    if (result != BS_SDK_SUCCESS) {
        qCCritical(supremaFactory)
            << "can't get wiegand config for" << description
            << ". \"useWiegandFormat\" set to \"false\"." << getErrorDescription(result);
        return false;
    }
    // A formatId of 0 is written as well, so a format chosen by an earlier configuration is
    // removed from the device.
    wiegand.formatID = formatId;
    wiegand.csnIndex = formatId;
    // Cleared first so that the previous format's layout does not remain when no slot matches.
    std::memset(&wiegand.format, 0, sizeof wiegand.format);
    for (const BS2WiegandSlot &slot : multi.formats) {
        // Without the test for 0, a formatId of 0 would match an unused slot whose number is also
        // 0.
        if (formatId != 0 && slot.formatID == formatId) {
            wiegand.format = slot.format;
            break;
        }
    }
    result = BS2_SetWiegandConfig(getContext(), configuration.deviceId, &wiegand);
    if (result != BS_SDK_SUCCESS) {
        qCCritical(supremaFactory)
            << "can't change wiegand config for" << description
            << ". \"useWiegandFormat\" set to \"false\"." << getErrorDescription(result);
        return false;
    }
    return true;
}

// Writes the Wiegand configuration before the card configuration, because whether the card record
// may use the format depends on that write having succeeded.
void writeCards(const SupremaDeviceConfiguration &configuration, StepFailures *failures)
{
    BS2CardConfig card;
    zero(&card);
    if (!failures->check(Cards, BS2_GetCardConfig(getContext(), configuration.deviceId, &card)))
        return;
    // Uses the same setting as createUser, which passes it to createCard, so the device's reading
    // order and the stored card numbers change together.
    card.byteOrder = configuration.reverseCardByteOrder ? 0 : 1;
    BS2WiegandMultiConfig multi;
    const uint32_t formatId = chosenWiegandFormat(configuration, &multi);
    const bool written = writeWiegandConfig(configuration, formatId, multi);
    // Needs both a found format and a successful write: number 5 with a failed write gives 0, and
    // so does number 0 with a successful one.
    card.useWiegandFormat = formatId != 0 && written ? 1 : 0;
    failures->check(Cards, BS2_SetCardConfig(getContext(), configuration.deviceId, &card));
}

// Replaces the LED and buzzer reaction of a single status and returns the other statuses as they
// were read.
void writeStatus(const SupremaDeviceConfiguration &configuration, StepFailures *failures)
{
    BS2StatusConfig status;
    zero(&status);
    if (!failures->check(Status,
                         BS2_GetStatusConfig(getContext(), configuration.deviceId, &status)))
        return;
    BS2LedStatus &led = status.led[RefusedStatus];
    BS2BuzzerStatus &buzzer = status.buzzer[RefusedStatus];
    zero(&led);
    zero(&buzzer);
    // An indicator device keeps the zeroed entries, so both signals stay disabled for this status.
    if (!configuration.isUseAsIndicator) {
        led.enabled = 1;
        led.count = 1;
        led.signal[0] = {LedRed, 0, 1000, 100};
        buzzer.enabled = 1;
        buzzer.count = 1;
        for (BS2BuzzerSignal &signal : buzzer.signal)
            signal = {3, 0, 100, 2};
    }
    failures->check(Status, BS2_SetStatusConfig(getContext(), configuration.deviceId, &status));
}

} // namespace

// An empty list means that no step reported a failure, but a null configuration gives one too. The
// door comes before the groups, because the default level names that door, and the groups come
// before the default user, who is put into AllGroup.
QList<QString>
setDefaultConfigurationForW2(const std::shared_ptr<SupremaDeviceConfiguration> &configuration)
{
    if (!configuration)
        return {};
    const SupremaDeviceConfiguration &config = *configuration;
    StepFailures failures;
    failures.check(Door, writeDoor(config));
    writeTriggers(config, &failures);
    failures.check(Groups, writeLevelAndGroups(config.deviceId));
    writeAuth(config, &failures);
    if (config.isUseCardReader)
        writeCards(config, &failures);
    QString error;
    // The second condition does the work and runs only when a fingerprint reader is in use; on
    // failure it has filled error.
    if (config.isUseFingerprintReader &&
        !updateFingerprintConfiguration(config.deviceId, setDefaultFingerprintTemplateFormat,
                                        &error))
        failures.add(Fingerprints, error);
    if (!createAndSaveDefaultUser(config.deviceId, &error))
        failures.add(DefaultUser, error);
    writeStatus(config, &failures);
    return failures.texts();
}

} // namespace bs2
