// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Doors, device configuration, the users cache and the actions container.
#include "supremaactionscontainer.h"
#include "supremadeviceconfiguration.h"
#include "supremadevicedoors.h"
#include "supremadevicesettings.h"
#include "supremausers.h"

#include <support/logcapture.h>
#include <support/testclasses.h>

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// The load hook succeeds without adding a user, so whatever size() reports after load() is the
// base class's own doing, and the counter tells whether load() reached the hook at all.
class FakeUsers : public SupremaUsersBase
{
public:
    int loads = 0;

protected:
    bool loadImpl(uint, QString *) override
    {
        ++loads;
        return true;
    }
};

std::shared_ptr<SupremaUser> user(quint32 id, quint8 cards, quint8 fingers)
{
    return std::make_shared<SupremaUser>(SupremaUser{id, cards, fingers, false});
}

// Returns a raw heap record. The tests hand it straight to addAction() and never delete it
// themselves.
BS2Action *action(uint deviceId)
{
    auto *record = new BS2Action;
    // Plain new leaves the fields of this C struct indeterminate, so every byte is cleared before
    // the id is set.
    std::memset(record, 0, sizeof *record);
    record->deviceID = deviceId;
    return record;
}

} // namespace

// The actions tests share one singleton container, so each works on device ids of its own (501,
// 502 and 600 to 605) and leftovers of one cannot change the counts of another.
class tst_SupremaDeviceModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void doorStates();
    void doorWithoutRecordOrElements();
    void doorsLookup();
    void configurationInputs_data();
    void configurationInputs();
    void configurationUpdateKeepsSavedPart();
    void usersCache();
    void usersLoadWithoutDeviceId();
    void actionsKeptUntilThirtySeconds();
    void actionsSweepRuns();
    void actionsAddRemoveAndSweepFromManyThreads();
    void cleanup();
};

// Qt Test calls this after each test function and data row. The clocks installed by the actions
// tests capture that test's local variables by reference, so the singleton must not carry them
// into the next test.
void tst_SupremaDeviceModel::cleanup()
{
    SupremaActionsContainer::getInstance()->setClockForTesting({}, 15000);
}

void tst_SupremaDeviceModel::doorStates()
{
    SupremaDeviceDoor door(std::make_shared<bs2::SupremaBS2Door>());
    QCOMPARE(door.statusDescription(), QStringLiteral("неизвестен"));
    QSignalSpy changed(&door, &SupremaDeviceDoor::statusChanged);
    QSignalSpy unlocked(&door, &SupremaDeviceDoor::unlocked);
    QSignalSpy locked(&door, &SupremaDeviceDoor::locked);
    QSignalSpy opened(&door, &SupremaDeviceDoor::opened);

    // The first report moves the door out of the unknown state: the text changes, but neither
    // statusChanged nor locked is emitted.
    door.setIsUnlocked(false);
    QCOMPARE(changed.count() + locked.count(), 0);
    QCOMPARE(door.statusDescription(), QStringLiteral("заблокирована и закрыта"));

    // Separate spies cannot show the order between two signals, so both write into one list. It is
    // connected after the first report and starts empty.
    QStringList order;
    connect(&door, &SupremaDeviceDoor::unlocked, this,
            [&] { order << QStringLiteral("unlocked"); });
    connect(&door, &SupremaDeviceDoor::statusChanged, this,
            [&] { order << QStringLiteral("changed"); });
    door.setIsUnlocked(true);
    // Repeating the same state must emit nothing, or the list below would hold more than its two
    // entries.
    door.setIsUnlocked(true);
    QCOMPARE(order, QStringList({QStringLiteral("unlocked"), QStringLiteral("changed")}));
    door.setIsOpened(true);
    QCOMPARE(opened.count(), 1);
    // One change came from unlocking and one from opening; the first report and the repeated
    // unlock added none.
    QCOMPARE(changed.count(), 2);
    QCOMPARE(door.statusDescription(), QStringLiteral("разблокирована и открыта"));
}

void tst_SupremaDeviceModel::doorWithoutRecordOrElements()
{
    // A door without a record must answer with defaults instead of dereferencing null: id 0, no
    // name, and both contacts normally closed.
    const SupremaDeviceDoor empty(nullptr);
    QCOMPARE(empty.id(), 0u);
    QVERIFY(empty.name().isEmpty());
    QVERIFY(empty.buttonNormalStateIsClosed());
    QVERIFY(empty.sensorNormalStateIsClosed());

    auto record = std::make_shared<bs2::SupremaBS2Door>();
    record->id = 3;
    record->name = "Вход";
    // Port 5 and the normally open state are stored without marking the button as used, so the
    // getters must hide them and give 0 and closed. The sensor is marked as used, so its stored 2
    // and false come through.
    record->buttonPort = 5;
    record->buttonNormalStateIsClosed = false;
    record->sensorIsUse = true;
    record->sensorPort = 2;
    record->sensorNormalStateIsClosed = false;
    const SupremaDeviceDoor door(record);
    QCOMPARE(door.name(), QStringLiteral("Вход"));
    QCOMPARE(door.buttonPort(), uint8_t(0)); // button not in use
    QVERIFY(door.buttonNormalStateIsClosed());
    QCOMPARE(door.sensorPort(), uint8_t(2));
    QVERIFY(!door.sensorNormalStateIsClosed());

    QVERIFY(SupremaDeviceDoor(nullptr) == empty);
    QVERIFY(!(door == empty));
    // Equality goes by the record's contents: a copy behind another pointer still compares equal.
    QVERIFY(SupremaDeviceDoor(std::make_shared<bs2::SupremaBS2Door>(*record)) == door);
}

void tst_SupremaDeviceModel::doorsLookup()
{
    SupremaDeviceDoors doors;
    QVERIFY(!doors.mainDoor());
    std::vector<std::shared_ptr<bs2::SupremaBS2Door>> records;
    // The main door is the first record, not the one with the lowest id. Id 4 appears twice to
    // test the lookup of duplicates.
    for (uint32_t id : {4u, 2u, 4u}) {
        records.push_back(std::make_shared<bs2::SupremaBS2Door>());
        records.back()->id = id;
        records.back()->openTimeout = id * 100;
    }
    doors.update(records);
    QCOMPARE(doors.mainDoor()->id(), 4u);
    QCOMPARE(doors.door(4)->openTimeout(), 400u);
    // Both records with id 4 have a timeout of 400, so the check above cannot tell them apart;
    // this one shows that the first is found.
    QCOMPARE(doors.door(4), doors.doors().front());
    QVERIFY(!doors.door(7));
    doors.clear();
    QVERIFY(doors.isEmpty());
}

void tst_SupremaDeviceModel::configurationInputs_data()
{
    QTest::addColumn<int>("type0");
    QTest::addColumn<int>("type1");
    QTest::addColumn<bool>("buttonUsed");
    QTest::addColumn<int>("buttonPort");
    QTest::addColumn<bool>("evacuation");
    QTest::addColumn<bool>("sensorUsed");
    // Both inputs are exit buttons, on ports 5 and 6. Port 6 is expected, so input_1 wins over
    // input_0.
    QTest::newRow("two exit buttons") << 7 << 7 << true << 6 << false << false;
    QTest::newRow("evacuation and door sensor") << 8 << 9 << true << 5 << true << true;
    QTest::newRow("exit button and pass sensor") << 7 << 10 << true << 5 << false << true;
    QTest::newRow("tamper sensors") << 11 << 11 << false << 0 << false << false;
}

void tst_SupremaDeviceModel::configurationInputs()
{
    QFETCH(int, type0);
    QFETCH(int, type1);
    QFETCH(bool, buttonUsed);
    QFETCH(int, buttonPort);
    QFETCH(bool, evacuation);
    QFETCH(bool, sensorUsed);
    SupremaDeviceSettings settings;
    QVERIFY(settings.setSettings(
        {{QStringLiteral("ip"), QStringLiteral("10.0.0.9")},
         {QStringLiteral("input_0"),
          QJsonObject{{QStringLiteral("device_type_id"), type0}, {QStringLiteral("port"), 5}}},
         {QStringLiteral("input_1"),
          QJsonObject{{QStringLiteral("device_type_id"), type1},
                      {QStringLiteral("port"), 6},
                      {QStringLiteral("normal_state_is_closed"), false}}}}));
    SupremaDeviceConfiguration configuration;
    configuration.update(&settings);
    QCOMPARE(configuration.button.isUse, buttonUsed);
    QCOMPARE(int(configuration.button.port), buttonPort);
    QCOMPARE(configuration.hasEvacuationButton, evacuation);
    QCOMPARE(configuration.sensor.isUse, sensorUsed);
    // In the rows with a sensor it sits on input_1, the input configured as normally open, so that
    // flag must reach the sensor.
    if (sensorUsed)
        QVERIFY(!configuration.sensor.normalStateIsClosed);
    QVERIFY(!configuration.isUseRelay);
    QCOMPARE(configuration.relayOpenTimeout, 10u);
    // The settings carry no device id, hence the 0 before the address.
    QCOMPARE(configuration.description(), QStringLiteral("0 (10.0.0.9)"));
}

void tst_SupremaDeviceModel::configurationUpdateKeepsSavedPart()
{
    SupremaDeviceConfiguration configuration;
    configuration.deviceId = 77;
    configuration.hasEvacuationButton = true;
    configuration.savedConfiguration.wiegandFormatName = QStringLiteral("DESFire 56bit");
    const SupremaDeviceSettings defaults;
    // Values from the settings replace the old ones, so id 77 becomes 0 and the evacuation flag is
    // cleared, while savedConfiguration survives.
    configuration.update(&defaults);
    QCOMPARE(configuration.deviceId, 0u);
    QCOMPARE(configuration.savedConfiguration.wiegandFormatName, QStringLiteral("DESFire 56bit"));
    QVERIFY(configuration.reverseCardByteOrder == false);
    QVERIFY(configuration.useWiegandFormat);
    QCOMPARE(configuration.wiegandFormat, QStringLiteral("MIFARE CSN 32bit"));
    QCOMPARE(configuration.cardVerificationTimeout, quint8(1));
    QCOMPARE(configuration.fingerprintIdentificationTimeout, quint8(3));
    QVERIFY(configuration.button.isUse && configuration.sensor.isUse);
    QVERIFY(!configuration.hasEvacuationButton);

    SupremaDeviceConfiguration other = configuration;
    // The saved part takes no part in equality, whereas the time zone set below does.
    other.savedConfiguration.cardSupported = true;
    QVERIFY(other == configuration);
    other.timezone = 3;
    QVERIFY(other != configuration);
    configuration.updateTimeConfiguration(&other);
    QVERIFY(other == configuration);
    // A null settings pointer leaves the configuration as it was.
    configuration.update(nullptr);
    QVERIFY(other == configuration);
}

void tst_SupremaDeviceModel::usersCache()
{
    FakeUsers first;
    first.addUser(user(3, 1, 2));
    first.addUser(user(4, 0, 1));
    // The second user with id 3 is ignored, not merged or swapped in. Users 3, 4 and 0 remain,
    // with 1+0+1 = 2 cards and 2+1+0 = 3 fingerprints; the null user is skipped, but id 0 is
    // accepted.
    first.addUser(user(3, 5, 5));
    first.addUser(nullptr);
    first.addUser(user(0, 1, 0));
    QCOMPARE(first.size(), 3);
    QCOMPARE(first.totalCardsCount(), 2u);
    QCOMPARE(first.totalFingerprintCount(), 3u);
    // get() takes a position, not a user id: user 3 is cached, yet the last position is 2.
    QVERIFY(!first.get(3));

    FakeUsers second;
    second.addUser(user(0, 1, 0));
    second.addUser(user(4, 0, 1));
    second.addUser(user(3, 1, 2));
    // The order of adding does not matter for equality.
    QVERIFY(first == second);
    // Same ids and the same card total of 2, but spread differently over users 3 and 4, so
    // comparing sizes or card totals would not be enough.
    FakeUsers third;
    third.addUser(user(0, 1, 0));
    third.addUser(user(4, 1, 0));
    third.addUser(user(3, 0, 2));
    QVERIFY(!(first == third));

    // The id has to be set before load(), which otherwise refuses to run. The load drops the three
    // cached users, and the fake hook adds none back.
    first.setDeviceId(9);
    first.load();
    QVERIFY(first.isLoaded());
    QCOMPARE(first.size(), 0);
    QCOMPARE(first.loads, 1);
}

void tst_SupremaDeviceModel::usersLoadWithoutDeviceId()
{
    TestSupport::LogCapture capture;
    FakeUsers users;
    users.addUser(user(5, 1, 1));
    // Without a device id the hook is not called and the cached user stays; only a critical
    // message is logged.
    users.load();
    QCOMPARE(users.loads, 0);
    QCOMPARE(users.size(), 1);
    QVERIFY(capture.contains(
        QStringLiteral("Ошибка при загрузке пользователей устройства. Не задан id."),
        QtCriticalMsg));
}

void tst_SupremaDeviceModel::actionsKeptUntilThirtySeconds()
{
    SupremaActionsContainer *container = SupremaActionsContainer::getInstance();
    const QDateTime start = QDateTime::currentDateTimeUtc();
    std::atomic<qint64> offset{0};
    // The clock is moved by hand, and the long interval leaves the sweeping to the explicit
    // removeDated() calls. The offset is atomic because the container may read the clock from
    // another thread.
    container->setClockForTesting([&] { return start.addMSecs(offset.load()); }, 3600000);
    container->addAction(501, action(501));
    offset = 1;
    container->addAction(501, action(501));
    offset = 29999;
    container->removeDated();
    QCOMPARE(container->count(501), 2);
    // The actions were added at 0 and 1 ms. At 29999 both are kept; at 30000 the first is exactly
    // thirty seconds old and goes, while the second, at 29999, stays.
    offset = 30000;
    container->removeDated();
    QCOMPARE(container->count(501), 1);
    container->remove(501);
    QCOMPARE(container->count(501), 0);
}

void tst_SupremaDeviceModel::actionsSweepRuns()
{
    SupremaActionsContainer *container = SupremaActionsContainer::getInstance();
    const QDateTime start = QDateTime::currentDateTimeUtc();
    std::atomic<qint64> offset{0};
    container->setClockForTesting([&] { return start.addMSecs(offset.load()); }, 20);
    // Added from a thread that never runs an event loop.
    std::thread([&] { container->addAction(502, action(502)); }).join();
    // Moved only after the adding thread has been joined, so the action is stamped at offset 0 and
    // is now due. No removeDated() follows: the container's own sweep must remove it.
    offset = 30000;
    QTRY_COMPARE_WITH_TIMEOUT(container->count(502), 0, 10000);
}

void tst_SupremaDeviceModel::actionsAddRemoveAndSweepFromManyThreads()
{
    SupremaActionsContainer *container = SupremaActionsContainer::getInstance();
    const QDateTime start = QDateTime::currentDateTimeUtc();
    std::atomic<qint64> offset{0};
    container->setClockForTesting([&] { return start.addMSecs(offset.load()); }, 1);
    std::vector<std::thread> threads;
    for (uint device = 600; device < 606; ++device) {
        // The device is captured by value because the loop goes on changing it; the offset may be
        // a reference since all threads are joined before it goes out of scope.
        threads.emplace_back([container, device, &offset] {
            for (int i = 0; i < 300; ++i) {
                container->addAction(device, action(device));
                // Six threads of 300 steps move the clock by 180000 ms in total, so actions fall
                // due while others are still being added and removed.
                offset += 100;
                // True at i = 49, 99 and so on up to 299, so each thread's last step empties its
                // own device.
                if (i % 50 == 49)
                    container->remove(device);
            }
        });
    }
    for (std::thread &thread : threads)
        thread.join();
    // Makes anything still held old enough for the final sweep.
    offset += 30000;
    container->removeDated();
    for (uint device = 600; device < 606; ++device)
        QCOMPARE(container->count(device), 0);
}

TARN_TEST_GUILESS_MAIN(tst_SupremaDeviceModel)
#include "tst_supremadevicemodel.moc"
