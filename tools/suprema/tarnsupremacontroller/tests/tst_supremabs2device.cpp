// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// A device driven through the SDK, as a device thread holds it, against simulated devices.
#include "bs2/supremabs2safedevice.h"
#include "bs2simsync.h"
#include "supremabs2functions.h"
#include "supremadevicedoors.h"
#include "supremadevicesettings.h"

#include <bs2simprocess.h>

#include <support/testclasses.h>

#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

namespace {

// The ids serve twice: the simulator is started with them, and they appear in the report lines
// that the cases search for.
constexpr uint Main = 24;
// Kept apart from Main because refusedConnection() makes it turn connections away.
constexpr uint Refusing = 25;
constexpr uint Bare = 26; // connected without the defaults

} // namespace

// One simulator process plays the devices. A case drives a device object or sends the simulator a
// command, then looks for the "call ..." lines in which the simulator reports the SDK calls it
// received. Most cases share m_main, so what one changes on the device is seen by the next, and
// their order matters. Cases that count or search new lines first note how many lines there are
// already.
class tst_SupremaBS2Device : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void connectedAndLoadedWithDefaults();
    void refusedConnection();
    void serverMatchingAnswers_data();
    void serverMatchingAnswers();
    void answerWithoutDefaultUser();
    void doors();
    void clock();
    void fingerScan();
    void failedScan();
    void timeConfigurationRestoredOnFailure();
    void networkConfiguration();

private:
    // A device object for the simulated device id, connected (and loaded when load).
    std::unique_ptr<bs2::SupremaBS2SafeDevice> connected(uint id, bool load);

    // Declared before m_main, so it is destroyed after it: the device object never outlives the
    // simulator it is connected to.
    Bs2SimProcess m_sim;
    std::unique_ptr<bs2::SupremaBS2SafeDevice> m_main;
};

void tst_SupremaBS2Device::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY2(m_sim.start({QString::number(Main), QString::number(Refusing), QString::number(Bare)}),
             qPrintable(m_sim.errorString()));
    m_main = connected(Main, true);
    QVERIFY(m_main);
}

// Drops the device while the simulator is still running, ahead of the destruction of the members.
void tst_SupremaBS2Device::cleanupTestCase()
{
    m_main.reset();
}

// Gives back null when the device does not connect, stays unknown to the library or fails to load,
// so callers check the pointer first. The steps wait for one another: simulator report, then
// library, then load().
std::unique_ptr<bs2::SupremaBS2SafeDevice> tst_SupremaBS2Device::connected(uint id, bool load)
{
    auto device = std::make_unique<bs2::SupremaBS2SafeDevice>(0);
    SupremaDeviceSettings settings;
    settings.setIp(QStringLiteral("127.0.0.1"));
    settings.setPort(m_sim.port(id));
    device->implementation()->updateSettings(&settings);
    // Only lines after this point count, so a "connected" line from an earlier connection of the
    // same device cannot end the wait too soon.
    const int from = int(m_sim.lines().size());
    device->connectTo();
    if (!m_sim.waitFor(QRegularExpression(QStringLiteral("^connected %1$").arg(id)), 10000, from)
             .hasMatch())
        return nullptr;
    // The link is up once the library knows the device.
    const bool known = QTest::qWaitFor(
        [id] {
            // The content is not used; a successful call is the sign that the library knows the
            // device.
            BS2SimpleDeviceInfo info{};
            return BS2_GetDeviceInfo(bs2::getContext(), id, &info) == BS_SDK_SUCCESS;
        },
        10000);
    if (!known)
        return nullptr;
    QList<QString> errors;
    // The second argument true has the defaults put on the device, among them the door and the
    // user that connectedAndLoadedWithDefaults() looks for.
    if (load && !device->load(id, true, &errors)) {
        qWarning() << errors;
        return nullptr;
    }
    return device;
}

// Checks the result of the load made in initTestCase(), so the simulator's lines are searched
// without a starting point: the door was set before this case began.
void tst_SupremaBS2Device::connectedAndLoadedWithDefaults()
{
    QCOMPARE(m_main->id(), Main);
    const auto configuration = m_main->configuration();
    QCOMPARE(configuration->deviceId, quint32(Main));
    QVERIFY(configuration->savedConfiguration.cardSupported);
    QVERIFY(configuration->currentTime > 0);
    // The defaults reached the device: its door, and the default user.
    QVERIFY(m_sim
                .waitFor(QRegularExpression(
                    QStringLiteral("^call SetDoor %1 result=1 door=1$").arg(Main)))
                .hasMatch());
    // The SDK reads user ids as fields of fixed size. The initialiser fills the rest of the array
    // with zeros.
    char id[BS2_USER_ID_SIZE] = "2";
    BS2UserSmallBlob user{};
    QCOMPARE(BS2_GetUserSmallInfos(bs2::getContext(), Main, id, 1, &user), BS_SDK_SUCCESS);
    QCOMPARE(QByteArray(user.name), QByteArray("DefaultUser"));
    // The configuration is handed out as a copy.
    configuration->deviceId = 99;
    QCOMPARE(m_main->id(), Main);
}

void tst_SupremaBS2Device::refusedConnection()
{
    m_sim.send(QStringLiteral("refuse %1 on").arg(Refusing));
    // The simulator must have taken the command before the device connects, or the connection
    // could still be accepted.
    QVERIFY(m_sim.waitFor(QRegularExpression(QStringLiteral("^ok refuse"))).hasMatch());
    bs2::SupremaBS2SafeDevice device(0);
    SupremaDeviceSettings settings;
    settings.setIp(QStringLiteral("127.0.0.1"));
    settings.setPort(m_sim.port(Refusing));
    device.implementation()->updateSettings(&settings);
    // Set up before connectTo(), so a failure reported at once is not missed. Only the start of
    // the message is compared, since the reason after it may vary.
    QSignalSpy failed(&device, &ISupremaDeviceImplementation::connectFailed);
    device.connectTo();
    QVERIFY(failed.wait(15000));
    QVERIFY2(failed.first().first().toString().startsWith(
                 QStringLiteral("Ошибка при подключении к устройству 127.0.0.1:%1. ")
                     .arg(m_sim.port(Refusing))),
             qPrintable(failed.first().first().toString()));
}

// A card is answered through VerifyUserSmall and a fingerprint through IdentifyUserSmall, whether
// the user is accepted or refused.
void tst_SupremaBS2Device::serverMatchingAnswers_data()
{
    QTest::addColumn<bool>("accept");
    QTest::addColumn<bool>("card");
    QTest::addColumn<QString>("answered");
    QTest::newRow("accepted card") << true << true << QStringLiteral("VerifyUserSmall");
    QTest::newRow("refused card") << false << true << QStringLiteral("VerifyUserSmall");
    QTest::newRow("accepted fingerprint") << true << false << QStringLiteral("IdentifyUserSmall");
    QTest::newRow("refused fingerprint") << false << false << QStringLiteral("IdentifyUserSmall");
}

// The simulator is told to present a card or a finger, and its request line gives the sequence
// number to answer. handleVerificationProcess() takes one number for a card and one for a finger,
// and 0 means that there is no such request. With sequence 7, a card gives (accept, 7, 0) and a
// finger (accept, 0, 7).
void tst_SupremaBS2Device::serverMatchingAnswers()
{
    QFETCH(bool, accept);
    QFETCH(bool, card);
    QFETCH(QString, answered);
    const int from = int(m_sim.lines().size());
    m_sim.send(
        card ? QStringLiteral("card %1 0a0b0c0d").arg(Main)
             : QStringLiteral("finger %1 %2").arg(Main).arg(QString(QByteArray(384, 'a').toHex())));
    const QRegularExpressionMatch request = m_sim.waitFor(
        QRegularExpression(QStringLiteral("^(verify|identify) %1 seq=(\\d+)").arg(Main)), 10000,
        from);
    QVERIFY(request.hasMatch());
    const auto sequence = static_cast<unsigned short>(request.captured(2).toUInt());
    QList<QString> errors;
    QVERIFY(m_main->handleVerificationProcess(accept, card ? sequence : 0, card ? 0 : sequence,
                                              &errors));
    QVERIFY(errors.isEmpty());
    // An accepted card on sequence 7 must read "call VerifyUserSmall 24 result=1 seq=7 answer=1
    // user=2". A refusal changes only the answer, to -714; result stays 1 because the SDK call
    // itself succeeds.
    const QString line = QStringLiteral("^call %1 %2 result=1 seq=%3 answer=%4 user=2$")
                             .arg(answered)
                             .arg(Main)
                             .arg(sequence)
                             .arg(accept ? 1 : -714);
    QVERIFY(m_sim.waitFor(QRegularExpression(line), 10000, from).hasMatch());
    // Only the request asked for is answered.
    QCOMPARE(
        m_sim.count(QRegularExpression(QStringLiteral("^call (Verify|Identify)UserSmall ")), from),
        1);
    // No request at all: only the user is read.
    QCOMPARE(
        simLinesDuring(&m_sim, Main,
                       QRegularExpression(QStringLiteral("^call (Verify|Identify)UserSmall ")),
                       [&] { QVERIFY(m_main->handleVerificationProcess(true, 0, 0, &errors)); }),
        0);
}

void tst_SupremaBS2Device::answerWithoutDefaultUser()
{
    auto device = connected(Bare, false);
    QVERIFY(device);
    QList<QString> saved;
    // The result is ignored on purpose: the load may report errors here, and the case needs only
    // the id, checked next.
    device->load(Bare, false, &saved); // a bare device has no Wiegand formats to report
    QCOMPARE(device->id(), Bare);
    QList<QString> errors;
    // No device asked with sequence 5. The case is about the step before the answer: user 2 cannot
    // be read from a device without the defaults, and that error must be the only one.
    QVERIFY(!device->handleVerificationProcess(true, 5, 0, &errors));
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.first().startsWith(
                 QStringLiteral(
                     "Не удалось получить данные пользователя с идентификатором 2 устройства %1. ")
                     .arg(Bare)),
             qPrintable(errors.first()));
    QCOMPARE(device->lastError(), errors.first());
}

void tst_SupremaBS2Device::doors()
{
    const int from = int(m_sim.lines().size());
    QVERIFY2(m_main->unlockDoor(1), qPrintable(m_main->lastError()));
    QVERIFY(m_main->lockDoor(1));
    QVERIFY(m_sim
                .waitFor(QRegularExpression(
                             QStringLiteral("^call LockDoor %1 result=1 flag=4 door=1$").arg(Main)),
                         10000, from)
                .hasMatch());
    // A door the device does not have: the call must return false and name the door and the device
    // in lastError().
    QVERIFY(!m_main->releaseDoor(9));
    QVERIFY2(m_main->lastError().startsWith(
                 QStringLiteral("Не удалось освободить дверь 9 устройства %1. ").arg(Main)),
             qPrintable(m_main->lastError()));
    // An empty set of doors is enough for prepareDoors() to release door 1. The pattern below asks
    // for door=1, so the failed release of door 9 cannot match it.
    SupremaDeviceDoors doors;
    QVERIFY2(m_main->prepareDoors(&doors), qPrintable(m_main->lastError()));
    QVERIFY(
        m_sim
            .waitFor(QRegularExpression(
                         QStringLiteral("^call ReleaseDoor %1 result=1 flag=4 door=1$").arg(Main)),
                     10000, from)
            .hasMatch());
}

// The time arrives through a signal, not as a return value. The case must stay ahead of
// timeConfigurationRestoredOnFailure(), which sets the device to a fixed time; 600 s of difference
// from this computer's clock are allowed.
void tst_SupremaBS2Device::clock()
{
    QSignalSpy time(m_main.get(), &ISupremaDeviceImplementation::currentTimeChanged);
    m_main->loadCurrentTime();
    QVERIFY(time.wait(10000));
    QVERIFY(qAbs(qint64(time.first().first().value<uint32_t>()) -
                 QDateTime::currentSecsSinceEpoch()) < 600);
}

void tst_SupremaBS2Device::fingerScan()
{
    QSignalSpy scanned(m_main.get(), &ISupremaDeviceImplementation::fingerScanned);
    // Atomic, so the count stays correct even if the callback runs on another thread.
    std::atomic<int> ready{0};
    m_main->startFingerScan([&] { ++ready; });
    QVERIFY(scanned.wait(15000));
    const auto result =
        scanned.first().first().value<std::shared_ptr<SupremaFingerprintScanResult>>();
    QVERIFY(result);
    QVERIFY(result->success);
    QCOMPARE(result->templateData, QByteArray(384, char(0x5A)));
    QCOMPARE(result->templateType, Tarn::SupremaTemplate);
    QCOMPARE(ready.load(), 1);
    const auto image = m_main->getLastFingerprint();
    QVERIFY(image);
    QCOMPARE(image->width, 16u);
    QCOMPARE(image->height, 16u);
    // One byte per pixel: 16 x 16 = 256, so index 255 below is the last pixel.
    QCOMPARE(image->size, 256);
    QCOMPARE(image->data[255], quint8(0x5A));
}

// A failed scan is reported twice: fingerScanned still fires, with success false and the text in
// the result, and the error signal fires once. Code that waits for fingerScanned is therefore not
// left hanging.
void tst_SupremaBS2Device::failedScan()
{
    m_sim.send(QStringLiteral("scan %1 -300").arg(Main));
    QVERIFY(m_sim.waitFor(QRegularExpression(QStringLiteral("^ok scan"))).hasMatch());
    QSignalSpy scanned(m_main.get(), &ISupremaDeviceImplementation::fingerScanned);
    QSignalSpy failed(m_main.get(), &ISupremaDeviceImplementation::error);
    m_main->startFingerScan([] {});
    QVERIFY(scanned.wait(15000));
    const auto result =
        scanned.first().first().value<std::shared_ptr<SupremaFingerprintScanResult>>();
    QVERIFY(!result->success);
    QVERIFY2(result->error.startsWith(
                 QStringLiteral("Не удалось отсканировать палец устройством %1. ").arg(Main)),
             qPrintable(result->error));
    QCOMPARE(failed.size(), 1);
    // Main is shared, so its scans are set back to succeed for whatever runs later.
    m_sim.send(QStringLiteral("scan %1 1").arg(Main));
}

// The time zone and the clock are written by separate SDK calls. If the clock fails after the zone
// has been written, the old zone must return both to the device and to the configuration held by
// the object.
void tst_SupremaBS2Device::timeConfigurationRestoredOnFailure()
{
    auto wanted = m_main->configuration();
    wanted->syncTime = false;
    // Seconds from UTC: 10800 is three hours, and the 3600 tried later is one hour.
    wanted->timezone = 10800;
    wanted->currentTime = 1800000000;
    const int from = int(m_sim.lines().size());
    QVERIFY2(m_main->updateTimeConfiguration(wanted), qPrintable(m_main->lastError()));
    QVERIFY(
        m_sim
            .waitFor(
                QRegularExpression(
                    QStringLiteral("^call SetDeviceTime %1 result=1 time=1800000000$").arg(Main)),
                10000, from)
            .hasMatch());
    QCOMPARE(m_main->configuration()->timezone, 10800);

    m_sim.send(QStringLiteral("fail SetDeviceTime -601"));
    QVERIFY(m_sim.waitFor(QRegularExpression(QStringLiteral("^ok fail SetDeviceTime"))).hasMatch());
    wanted->timezone = 3600;
    // The first write carries 3600. SetDeviceTime then fails, and the second write puts 10800
    // back; a single write would mean the device kept the new zone.
    QCOMPARE(simLinesDuring(&m_sim, Main,
                            QRegularExpression(QStringLiteral("^call SetSystemConfig ")),
                            [&] { QVERIFY(!m_main->updateTimeConfiguration(wanted)); }),
             2); // changed, then written back
    QVERIFY(m_main->lastError().startsWith(
        QStringLiteral("Не удалось изменить время устройства %1. ").arg(Main)));
    QCOMPARE(m_main->configuration()->timezone, 10800);
    // Read from the device through the SDK, because the object's own copy could be right while the
    // device is not.
    BS2SystemConfig system{};
    QCOMPARE(BS2_GetSystemConfig(bs2::getContext(), Main, &system), BS_SDK_SUCCESS);
    QCOMPARE(int(system.timezone), 10800);
}

void tst_SupremaBS2Device::networkConfiguration()
{
    auto wanted = m_main->configuration();
    wanted->gateway = QStringLiteral("192.168.1.1");
    wanted->dnsAddress = QStringLiteral("192.168.1.2");
    QVERIFY2(m_main->updateNetworkConfiguration(wanted), qPrintable(m_main->lastError()));
    // Loads again from the device, so the values compared below are those it stored and not the
    // ones just passed in. The defaults are left out this time.
    QList<QString> errors;
    QVERIFY(m_main->load(Main, false, &errors));
    QCOMPARE(m_main->configuration()->gateway, QStringLiteral("192.168.1.1"));
    QCOMPARE(m_main->configuration()->dnsAddress, QStringLiteral("192.168.1.2"));

    m_sim.send(QStringLiteral("fail SetIPConfig -601"));
    // The space at the end keeps this from matching a longer function name such as SetIPConfigExt.
    QVERIFY(m_sim.waitFor(QRegularExpression(QStringLiteral("^ok fail SetIPConfig "))).hasMatch());
    wanted->dnsAddress = QStringLiteral("10.0.0.9");
    QVERIFY(!m_main->updateNetworkConfiguration(wanted));
    QVERIFY(m_main->lastError().startsWith(
        QStringLiteral("Не удалось изменить настройки ip-адреса с устройства %1. ").arg(Main)));
    BS2IpConfigExt ext{};
    QCOMPARE(BS2_GetIPConfigExt(bs2::getContext(), Main, &ext), BS_SDK_SUCCESS);
    QCOMPARE(QByteArray(ext.dnsAddr), QByteArray("192.168.1.2"));
}

TARN_TEST_GUILESS_MAIN(tst_SupremaBS2Device)
#include "tst_supremabs2device.moc"
