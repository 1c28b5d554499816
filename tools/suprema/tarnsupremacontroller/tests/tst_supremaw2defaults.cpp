// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The working state written into a simulated device when it connects, read back from it.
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

namespace {

// Device number for every test that runs against the fully equipped simulated device. The SDK
// calls address the device by this number, and the same value is expected back in the door's
// entry, relay, sensor and button fields.
constexpr uint DefaultsFull = 22;
// Started from a different device specification than the first one; only readersOffReadNothing()
// writes to it.
constexpr uint DefaultsFingerOnly = 23;

// Each call builds a new object, so a test can change fields without touching the next row. The
// relay, button, sensor and evacuation fields are left at their defaults here and are set by the
// tests that need them.
std::shared_ptr<SupremaDeviceConfiguration> configuration(uint deviceId = DefaultsFull)
{
    auto result = std::make_shared<SupremaDeviceConfiguration>();
    result->deviceId = deviceId;
    result->name = QStringLiteral("Проходная");
    result->ip = QStringLiteral("127.0.0.1");
    result->isUseCardReader = true;
    result->isUseFingerprintReader = true;
    // Expected back as the match time-out. It differs from the 5 that authentication() stores
    // first, so 7 on the device proves that the value was written.
    result->fingerprintIdentificationTimeout = 7;
    // Expected back as autoLockTimeout when the relay is in use; without a relay the device gets 3
    // instead.
    result->relayOpenTimeout = 5;
    result->savedConfiguration.wiegandSupported = true;
    return result;
}

// Reads the door list and keeps a copy of door 1. If the read fails or there is no door 1, the
// result is a zeroed record, and the name comparison in door() then fails.
BS2Door readDoor(uint deviceId)
{
    BS2Door *doors = nullptr;
    uint32_t count = 0;
    BS2Door door{};
    if (BS2_GetAllDoor(bs2::getContext(), deviceId, &doors, &count) == BS_SDK_SUCCESS) {
        for (uint32_t i = 0; i < count; ++i) {
            if (doors[i].doorID == 1)
                door = doors[i];
        }
    }
    // The array comes from the SDK and is released on each path; the door was copied by value
    // before this point.
    BS2_ReleaseObject(doors);
    return door;
}

} // namespace

// The tests run setDefaultConfigurationForW2() and then read the result back through the SDK or
// count the calls that the simulator logged. The devices keep their contents from one test and
// data row to the next, so a test that depends on a starting state has to write it first, as
// authentication() does.
class tst_SupremaW2Defaults : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void door_data();
    void door();
    void evacuationTriggers_data();
    void evacuationTriggers();
    void levelAndGroupsLeftAloneWhenPresent();
    void authentication_data();
    void authentication();
    void wiegandChain_data();
    void wiegandChain();
    void readersOffReadNothing();
    void refusalIndication();
    void failuresInStepOrder();

private:
    Bs2SimProcess m_sim;
};

// The simulator has to run before the connections are made, because m_sim.port() supplies the port
// for each device. If a check fails here, Qt Test runs none of the tests.
void tst_SupremaW2Defaults::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY2(m_sim.start(
                 {QString::number(DefaultsFull), QStringLiteral("%1:0:f").arg(DefaultsFingerOnly)}),
             qPrintable(m_sim.errorString()));
    QVERIFY(bs2::SupremaBS2Context::init(0));
    for (const uint id : {DefaultsFull, DefaultsFingerOnly}) {
        uint32_t connected = 0;
        QCOMPARE(BS2_ConnectDeviceViaIP(bs2::getContext(), "127.0.0.1", m_sim.port(id), &connected),
                 BS_SDK_SUCCESS);
    }
}

// Qt Test calls this after each test function and each data row. The count covers objects fetched
// by the tests as well as by the tested code, so a new read in a test needs its own
// BS2_ReleaseObject(). A check that fails before such a release can make this one fail too.
void tst_SupremaW2Defaults::cleanup()
{
    QCOMPARE(BS2SIM_UnreleasedObjects(), 0);
}

void tst_SupremaW2Defaults::door_data()
{
    QTest::addColumn<bool>("relay");
    QTest::addColumn<bool>("evacuation");
    QTest::addColumn<uint>("autoLock");
    QTest::addColumn<uint>("relayDevice");
    QTest::addColumn<uint>("buttonDevice");
    QTest::newRow("relay, exit button") << true << false << 5u << DefaultsFull << DefaultsFull;
    // Without a relay the time-out of 5 from configuration() is not used: the door gets 3 and
    // relay device 0.
    QTest::newRow("no relay") << false << false << 3u << 0u << DefaultsFull;
    // The same input cannot serve as exit button and evacuation button, so the door's exit button
    // is left empty here.
    QTest::newRow("evacuation button") << true << true << 5u << DefaultsFull << 0u;
}

// Checks the door record built from the name, relay, button and sensor settings. Fields that do
// not depend on the row are compared with fixed values.
void tst_SupremaW2Defaults::door()
{
    QFETCH(bool, relay);
    QFETCH(bool, evacuation);
    auto config = configuration();
    config->isUseRelay = relay;
    config->hasEvacuationButton = evacuation;
    // The second value is the normally closed flag and the third the port: this button is expected
    // as switch type 0 on port 3, the sensor below as switch type 1 on port 4.
    config->button = {true, false, 3};
    config->sensor = {true, true, 4};
    QCOMPARE(bs2::setDefaultConfigurationForW2(config), QList<QString>());
    const BS2Door stored = readDoor(DefaultsFull);
    QCOMPARE(QString::fromUtf8(stored.name), QStringLiteral("Проходная_door"));
    QCOMPARE(uint(stored.entryDeviceID), DefaultsFull);
    QCOMPARE(uint(stored.exitDeviceID), 0u);
    QTEST(uint(stored.autoLockTimeout), "autoLock");
    QTEST(uint(stored.relay.deviceID), "relayDevice");
    QCOMPARE(int(stored.relay.port), 0);
    QTEST(uint(stored.exitButton.deviceID), "buttonDevice");
    // With an evacuation button the port is 0 along with the device, not the configured 3.
    QCOMPARE(int(stored.exitButton.port), evacuation ? 0 : 3);
    QCOMPARE(int(stored.exitButton.switchType), 0);
    QCOMPARE(uint(stored.sensor.deviceID), DefaultsFull);
    QCOMPARE(int(stored.sensor.port), 4);
    QCOMPARE(int(stored.sensor.switchType), 1);
    QCOMPARE(uint(stored.heldOpenTimeout), 10u);
    QCOMPARE(int(stored.instantLock), 1);
    QCOMPARE(int(stored.unconditionalLock), 1);
    // These four bytes are compared as raw memory, which ties the check to the layout of BS2Door:
    // byte 520 must be 1 and the next three 0.
    const auto *bytes = reinterpret_cast<const uint8_t *>(&stored);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(bytes + 520), 4).toHex(),
             QByteArray("01000000"));
}

// A normally open button inverts each switch type of the normally closed row, so {1, 0, 1, 1, 0}
// becomes {0, 1, 0, 0, 1}. Items 1 and 4 react to the opposite state of the other three.
void tst_SupremaW2Defaults::evacuationTriggers_data()
{
    QTest::addColumn<bool>("evacuation");
    QTest::addColumn<bool>("closed");
    QTest::addColumn<QList<int>>("switchTypes");
    QTest::newRow("normally closed") << true << true << QList<int>{1, 0, 1, 1, 0};
    QTest::newRow("normally open") << true << false << QList<int>{0, 1, 0, 0, 1};
    // This row runs after two that stored five triggers each, so an empty list shows that old
    // triggers are cleared and not just left unwritten.
    QTest::newRow("no evacuation button") << false << true << QList<int>{};
}

void tst_SupremaW2Defaults::evacuationTriggers()
{
    QFETCH(bool, evacuation);
    QFETCH(bool, closed);
    auto config = configuration();
    config->hasEvacuationButton = evacuation;
    config->button = {true, closed, 2};
    QCOMPARE(bs2::setDefaultConfigurationForW2(config), QList<QString>());
    BS2TriggerActionConfig stored;
    std::memset(&stored, 0, sizeof stored);
    QCOMPARE(BS2_GetTriggerActionConfig(bs2::getContext(), DefaultsFull, &stored), BS_SDK_SUCCESS);
    QList<int> switchTypes;
    for (int i = 0; i < stored.numItems; ++i)
        switchTypes << stored.items[i].trigger.detail.input.switchType;
    // A mismatch ends the test here, so the loop below can count on five items.
    QTEST(switchTypes, "switchTypes");
    if (!evacuation)
        return;
    // Both arrays are indexed by trigger item: item 3, for example, must have action type 11 and
    // delay 1000.
    const int actions[] = {1, 2, 10, 11, 4};
    const int delays[] = {10, 150, 150, 1000, 150};
    for (int i = 0; i < 5; ++i) {
        const BS2TriggerAction &item = stored.items[i];
        QCOMPARE(int(item.trigger.type), int(BS2_TRIGGER_INPUT));
        QCOMPARE(uint(item.trigger.deviceID), DefaultsFull);
        QCOMPARE(int(item.trigger.detail.input.port), 2);
        QCOMPARE(int(item.trigger.detail.input.duration), 100);
        QCOMPARE(uint(item.trigger.detail.input.scheduleID), 1u);
        QCOMPARE(int(item.action.type), actions[i]);
        QCOMPARE(int(item.action.delay), delays[i]);
    }
    // Item 2 has action type 10 and its detail is read as a buzzer; item 3 has type 11 and is read
    // as an LED. The indexes have to follow the order of the actions array.
    const auto &buzzer = stored.items[2].action.detail.buzzer;
    QCOMPARE(int(buzzer.signal[1].tone), 3);
    QCOMPARE(int(buzzer.signal[1].duration), 350);
    QCOMPARE(int(buzzer.signal[2].duration), 1000);
    const auto &led = stored.items[3].action.detail.led;
    QCOMPARE(int(led.signal[0].color), 1);
    QCOMPARE(int(led.signal[1].color), 2);
    QCOMPARE(int(led.signal[1].duration), 500);
}

// Checks that the level and groups are written only when they differ from what is wanted. Two runs
// in a row show that nothing is rewritten, and a changed level 1 then shows that the number alone
// is not enough to keep it.
void tst_SupremaW2Defaults::levelAndGroupsLeftAloneWhenPresent()
{
    // The space at the end closes the call name, so a longer name with the same beginning is not
    // counted.
    const QRegularExpression writes(QStringLiteral("^call Set(AccessLevel|AccessGroup) "));
    QList<QString> errors;
    // The first run may write them; the device then holds them as they should be.
    simLinesDuring(&m_sim, DefaultsFull, writes,
                   [&] { errors = bs2::setDefaultConfigurationForW2(configuration()); });
    QCOMPARE(errors, QList<QString>());
    QCOMPARE(simLinesDuring(&m_sim, DefaultsFull, writes,
                            [&] { errors = bs2::setDefaultConfigurationForW2(configuration()); }),
             0);
    QCOMPARE(errors, QList<QString>());

    BS2AccessGroup *groups = nullptr;
    uint32_t found = 0;
    // The checks below expect the groups in the order of these numbers.
    const uint32_t ids[] = {1, 2};
    QCOMPARE(BS2_GetAccessGroup(bs2::getContext(), DefaultsFull, ids, 2, &groups, &found),
             BS_SDK_SUCCESS);
    QCOMPARE(found, 2u);
    QCOMPARE(QByteArray(groups[0].name), QByteArray("All"));
    QCOMPARE(uint(groups[0].accessLevels[0]), 1u);
    QCOMPARE(QByteArray(groups[1].name), QByteArray("NoCardIfFingerprint"));
    QCOMPARE(int(groups[1].numAccessLevels), 0);
    BS2_ReleaseObject(groups);
    // The default user is there, in group 1.
    char id[BS2_USER_ID_SIZE] = "2";
    BS2UserSmallBlob user{};
    QCOMPARE(BS2_GetUserSmallInfos(bs2::getContext(), DefaultsFull, id, 1, &user), BS_SDK_SUCCESS);
    QCOMPARE(QByteArray(user.name), QByteArray("DefaultUser"));
    QCOMPARE(uint(user.accessGroupId[0]), 1u);
    BS2_ReleaseObject(user.cardObjs);
    BS2_ReleaseObject(user.fingerObjs);

    // A level 1 that is not the default one is written again.
    BS2AccessLevel other{};
    other.id = 1;
    std::strcpy(other.name, "AllLevel");
    other.numDoorSchedules = 1;
    // Door 1 on schedule 5. Level 1 still exists, so the tested code has to compare its contents
    // to notice the change.
    other.doorSchedules[0] = {1, 5};
    QCOMPARE(BS2_SetAccessLevel(bs2::getContext(), DefaultsFull, &other, 1), BS_SDK_SUCCESS);
    QCOMPARE(simLinesDuring(&m_sim, DefaultsFull,
                            QRegularExpression(QStringLiteral("^call SetAccessLevel .* level=1$")),
                            [&] { bs2::setDefaultConfigurationForW2(configuration()); }),
             1);
}

void tst_SupremaW2Defaults::authentication_data()
{
    QTest::addColumn<bool>("indicator");
    QTest::addColumn<bool>("autonomous");
    QTest::addColumn<bool>("cardReader");
    QTest::addColumn<uint>("biometric");
    QTest::addColumn<uint>("card");
    QTest::addColumn<int>("serverMatching");
    QTest::addColumn<int>("matchTimeout");
    QTest::newRow("server matching") << false << false << true << 1u << 1u << 1 << 7;
    QTest::newRow("autonomous") << false << true << true << 1u << 1u << 0 << 7;
    QTest::newRow("no card reader") << false << false << false << 1u << 0u << 1 << 7;
    // An indicator gets neither authentication schedule, and its match time-out stays at the 5
    // stored before the run instead of taking the configured 7.
    QTest::newRow("indicator") << true << false << true << 0u << 0u << 1 << 5;
}

void tst_SupremaW2Defaults::authentication()
{
    QFETCH(bool, indicator);
    QFETCH(bool, autonomous);
    QFETCH(bool, cardReader);
    // As the device was made: match time-out 5, card only.
    BS2AuthConfig initial{};
    initial.matchTimeout = 5;
    // A non-zero start value is needed for the later check that slot 5 was cleared.
    initial.authSchedule[5] = 1;
    // Written again for each row: the rows before the indicator row leave a match time-out of 7,
    // and the indicator row expects to find 5 untouched.
    QCOMPARE(BS2_SetAuthConfig(bs2::getContext(), DefaultsFull, &initial), BS_SDK_SUCCESS);
    auto config = configuration();
    config->isUseAsIndicator = indicator;
    config->isAutonomous = autonomous;
    config->isUseCardReader = cardReader;
    QCOMPARE(bs2::setDefaultConfigurationForW2(config), QList<QString>());
    BS2AuthConfig stored{};
    QCOMPARE(BS2_GetAuthConfig(bs2::getContext(), DefaultsFull, &stored), BS_SDK_SUCCESS);
    QTEST(uint(stored.authSchedule[0]), "biometric");
    QTEST(uint(stored.authSchedule[2]), "card");
    QCOMPARE(uint(stored.authSchedule[5]), 0u);
    QTEST(int(stored.useServerMatching), "serverMatching");
    QTEST(int(stored.matchTimeout), "matchTimeout");
    QCOMPARE(int(stored.usePrivateAuth), 1);
    QCOMPARE(int(stored.authTimeout), 10);
}

// An unknown format name and a device without Wiegand support both end in format 0, and neither
// counts as an error.
void tst_SupremaW2Defaults::wiegandChain_data()
{
    QTest::addColumn<bool>("supported");
    QTest::addColumn<QString>("format");
    QTest::addColumn<uint>("formatId");
    QTest::newRow("MIFARE CSN 32bit") << true << QStringLiteral("MIFARE CSN 32bit") << 6u;
    QTest::newRow("unknown name") << true << QStringLiteral("no such format") << 0u;
    QTest::newRow("no Wiegand support") << false << QStringLiteral("MIFARE CSN 32bit") << 0u;
}

// Follows one format through three records: the Wiegand configuration must name it, carry the same
// definition as the matching slot of the multi configuration, and the card configuration must
// switch it on.
void tst_SupremaW2Defaults::wiegandChain()
{
    QFETCH(bool, supported);
    QFETCH(QString, format);
    QFETCH(uint, formatId);
    auto config = configuration();
    config->useWiegandFormat = true;
    config->wiegandFormat = format;
    config->savedConfiguration.wiegandSupported = supported;
    config->reverseCardByteOrder = true;
    QCOMPARE(bs2::setDefaultConfigurationForW2(config), QList<QString>());
    BS2WiegandConfig wiegand{};
    QCOMPARE(BS2_GetWiegandConfig(bs2::getContext(), DefaultsFull, &wiegand), BS_SDK_SUCCESS);
    QCOMPARE(uint(wiegand.formatID), formatId);
    QCOMPARE(uint(wiegand.csnIndex), formatId);
    BS2WiegandMultiConfig multi{};
    QCOMPARE(BS2_GetWiegandMultiConfig(bs2::getContext(), DefaultsFull, &multi), BS_SDK_SUCCESS);
    // Stays zeroed when no format is expected, so the same comparison then demands a cleared
    // format on the device.
    BS2WiegandFormat expected{};
    for (const BS2WiegandSlot &slot : multi.formats) {
        // Without the formatId test, a slot numbered 0 would match in the rows that expect no
        // format.
        if (formatId && slot.formatID == formatId)
            expected = slot.format;
    }
    QCOMPARE(uint(wiegand.format.length), uint(expected.length));
    QVERIFY(std::memcmp(&wiegand.format, &expected, sizeof expected) == 0);
    // If the slot were missing, a zeroed format would equal the zeroed expected value; the length
    // of 32 rules that out.
    if (formatId)
        QCOMPARE(uint(wiegand.format.length), 32u);
    BS2CardConfig card{};
    QCOMPARE(BS2_GetCardConfig(bs2::getContext(), DefaultsFull, &card), BS_SDK_SUCCESS);
    // Depends on whether a usable format was found, not on useWiegandFormat, which is true in each
    // row.
    QCOMPARE(int(card.useWiegandFormat), formatId ? 1 : 0);
    // Expected to be 0 although the configuration asks for reversed card bytes.
    QCOMPARE(int(card.byteOrder), 0);
}

// With both readers off, their configurations must not even be read. The pattern therefore counts
// Get calls as well as Set calls, and the empty error list shows that the steps were skipped and
// did not fail.
void tst_SupremaW2Defaults::readersOffReadNothing()
{
    auto config = configuration(DefaultsFingerOnly);
    config->isUseCardReader = false;
    config->isUseFingerprintReader = false;
    QList<QString> errors;
    QCOMPARE(
        simLinesDuring(&m_sim, DefaultsFingerOnly,
                       QRegularExpression(QStringLiteral("^call (Get|Set)(CardConfig|WiegandConfig|"
                                                         "WiegandMultiConfig|FingerprintConfig) ")),
                       [&] { errors = bs2::setDefaultConfigurationForW2(config); }),
        0);
    QCOMPARE(errors, QList<QString>());
}

// The normal run fills entry 8 of the LED and buzzer tables first, so the second run as an
// indicator has something to clear.
void tst_SupremaW2Defaults::refusalIndication()
{
    auto config = configuration();
    QCOMPARE(bs2::setDefaultConfigurationForW2(config), QList<QString>());
    BS2StatusConfig status{};
    QCOMPARE(BS2_GetStatusConfig(bs2::getContext(), DefaultsFull, &status), BS_SDK_SUCCESS);
    QCOMPARE(int(status.led[8].enabled), 1);
    QCOMPARE(int(status.led[8].count), 1);
    QCOMPARE(int(status.led[8].signal[0].color), 1);
    QCOMPARE(int(status.led[8].signal[0].duration), 1000);
    QCOMPARE(int(status.led[8].signal[0].delay), 100);
    QCOMPARE(int(status.buzzer[8].signal[2].tone), 3);
    QCOMPARE(int(status.buzzer[8].signal[2].duration), 100);
    QCOMPARE(int(status.buzzer[8].signal[2].delay), 2);

    config->isUseAsIndicator = true;
    QCOMPARE(bs2::setDefaultConfigurationForW2(config), QList<QString>());
    QCOMPARE(BS2_GetStatusConfig(bs2::getContext(), DefaultsFull, &status), BS_SDK_SUCCESS);
    const BS2LedStatus clearLed{};
    const BS2BuzzerStatus clearBuzzer{};
    // Comparing the whole entry with a zeroed one covers each signal, not just the fields checked
    // above.
    QVERIFY(std::memcmp(&status.led[8], &clearLed, sizeof clearLed) == 0);
    QVERIFY(std::memcmp(&status.buzzer[8], &clearBuzzer, sizeof clearBuzzer) == 0);
}

// Checks that one failed step does not stop the later ones and that the texts come in the order of
// the steps. The failure for the status step is set up first, yet the door text is expected first.
void tst_SupremaW2Defaults::failuresInStepOrder()
{
    m_sim.send(QStringLiteral("fail SetStatusConfig -601"));
    // The simulator is a separate process, so its answer has to arrive before the tested calls
    // start; otherwise they could run before the failure is in place.
    QVERIFY(
        m_sim.waitFor(QRegularExpression(QStringLiteral("^ok fail SetStatusConfig"))).hasMatch());
    m_sim.send(QStringLiteral("fail SetDoor -10008"));
    QVERIFY(m_sim.waitFor(QRegularExpression(QStringLiteral("^ok fail SetDoor"))).hasMatch());
    QCOMPARE(bs2::setDefaultConfigurationForW2(configuration()),
             QList<QString>(
                 {QStringLiteral("дверь (%1)").arg(bs2::getErrorDescription(-10008)),
                  QStringLiteral("статусы индикаторов (%1)").arg(bs2::getErrorDescription(-601))}));
    // No configuration means nothing to do: the list is empty and no error is reported.
    QCOMPARE(bs2::setDefaultConfigurationForW2(nullptr), QList<QString>());

    // An unreadable level 1: one text, and the groups are left alone.
    m_sim.send(QStringLiteral("fail GetAccessLevel -601"));
    QVERIFY(
        m_sim.waitFor(QRegularExpression(QStringLiteral("^ok fail GetAccessLevel"))).hasMatch());
    QList<QString> errors;
    QCOMPARE(simLinesDuring(&m_sim, DefaultsFull,
                            QRegularExpression(QStringLiteral("^call (Get|Set)AccessGroup ")),
                            [&] { errors = bs2::setDefaultConfigurationForW2(configuration()); }),
             0);
    // Neither the door nor the status text appears again, so a failure that was set up applies to
    // one call only.
    QCOMPARE(errors,
             QList<QString>(
                 {QStringLiteral("группа доступа (%1)").arg(bs2::getErrorDescription(-601))}));
}

// The class has Q_OBJECT and is defined in a .cpp file, so the moc output has to be included below
// it.
TARN_TEST_GUILESS_MAIN(tst_SupremaW2Defaults)
#include "tst_supremaw2defaults.moc"
