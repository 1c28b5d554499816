// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The library's callbacks reach the device objects through the registry: connections,
// dropped links, server-matching requests and device events of a simulated device.
#include "bs2/supremabs2safedevice.h"
#include "supremabs2context.h"
#include "supremadevicebase.h"
#include "supremadeviceshandler.h"

#include <bs2simprocess.h>

#include <support/testclasses.h>

#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

namespace {

constexpr uint HandlerMain = 31;
constexpr uint NoInfo = 32;
constexpr uint Silent = 33;
// Devices of their own, one a row: a link of a device that was left may still be up.
constexpr uint SilentLoad = 34;
constexpr uint NoInfoReportedFirst = 37;

std::shared_ptr<SupremaDeviceSettings> deviceSettings(const QString &ip, quint16 port)
{
    auto settings = std::make_shared<SupremaDeviceSettings>();
    settings->setDeviceId(QUuid::createUuid());
    settings->setIp(ip);
    settings->setPort(port);
    settings->setIsUseCardReader(true);
    settings->setCardReaderSettings(std::make_shared<SupremaCardReaderSettings>(
        QUuid::createUuid(), QStringLiteral("reader"), false,
        SupremaCardReaderSettings::ReverseByteOrder, 5, false, QString()));
    return settings;
}

// A device object registered with the registry for as long as it lives.
struct RegisteredDevice
{
    explicit RegisteredDevice(const std::shared_ptr<SupremaDeviceSettings> &settings)
        : device(new bs2::SupremaBS2SafeDevice(0), true, true, settings)
    {
        entry->device = &device;
        entry->eventHandler = [this](const void *) { ++events; };
        SupremaDevicesHandler::getHandler()->addDevice(entry);
        device.setDisconnectWaitForTesting(2000);
    }
    ~RegisteredDevice()
    {
        SupremaDevicesHandler::getHandler()->removeDevice(&device);
        device.stop();
    }

    SupremaDeviceBase device;
    std::shared_ptr<SupremaDevicesHandler::SupremaBS2DeviceHandler> entry =
        std::make_shared<SupremaDevicesHandler::SupremaBS2DeviceHandler>();
    std::atomic<int> events{0};
};

} // namespace

class tst_SupremaDevicesHandler : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void addressesAsAddresses_data();
    void addressesAsAddresses();
    void unconnectedDeviceNeverMatched();
    void connectionAndServerMatching();
    void failedInformationQuery_data();
    void failedInformationQuery();
    void silentDeviceNeverHoldsUpTheOthers();
    void silentDeviceIsLeftAtOnce_data();
    void silentDeviceIsLeftAtOnce();

private:
    Bs2SimProcess m_sim;
};

void tst_SupremaDevicesHandler::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY2(
        m_sim.start({QString::number(HandlerMain), QString::number(NoInfo), QString::number(Silent),
                     QString::number(SilentLoad), QString::number(SilentLoad + 1),
                     QString::number(SilentLoad + 2), QString::number(NoInfoReportedFirst)}),
        qPrintable(m_sim.errorString()));
    QVERIFY(bs2::SupremaBS2Context::init(0));
}

void tst_SupremaDevicesHandler::addressesAsAddresses_data()
{
    QTest::addColumn<QString>("configured");
    QTest::addColumn<QString>("reported");
    QTest::addColumn<bool>("same");
    QTest::newRow("leading zeros")
        << QStringLiteral("192.168.001.010") << QStringLiteral("192.168.1.10") << true;
    QTest::newRow("blank around") << QStringLiteral(" 10.0.0.5 ") << QStringLiteral("10.0.0.5")
                                  << true;
    QTest::newRow("other address")
        << QStringLiteral("192.168.1.10") << QStringLiteral("192.168.1.100") << false;
    QTest::newRow("not an address")
        << QStringLiteral("door-12") << QStringLiteral("0.0.0.0") << false;
}

void tst_SupremaDevicesHandler::addressesAsAddresses()
{
    QFETCH(QString, configured);
    QFETCH(QString, reported);
    QFETCH(bool, same);
    SupremaDeviceBase device(new bs2::SupremaBS2SafeDevice(0), true, false,
                             deviceSettings(configured, 51211));
    QCOMPARE(device.isDevice(reported, 51211), same);
    QVERIFY(!device.isDevice(reported, 51212));
}

void tst_SupremaDevicesHandler::unconnectedDeviceNeverMatched()
{
    RegisteredDevice registered(deviceSettings(QStringLiteral("127.0.0.1"), 1));
    QSignalSpy errors(&registered.device, &SupremaDeviceBase::deviceError);
    BS2Event event{};
    SupremaDevicesHandler::getHandler()->handleDeviceEvent(0, &event);
    SupremaDevicesHandler::getHandler()->setDisconnected(0, QStringLiteral("lost"));
    QCOMPARE(registered.events.load(), 0);
    QVERIFY(errors.isEmpty());
}

void tst_SupremaDevicesHandler::connectionAndServerMatching()
{
    RegisteredDevice registered(
        deviceSettings(QStringLiteral("127.0.0.1"), m_sim.port(HandlerMain)));
    SupremaDeviceBase &device = registered.device;
    QSignalSpy reads(&device, &SupremaDeviceBase::cardRead);
    device.setSettings(device.settings(), true);
    QTRY_COMPARE_WITH_TIMEOUT(device.connectionStatus(), Connected, 20000);
    QCOMPARE(device.id(), HandlerMain);

    // A card request reaches the device object through the library's callback.
    int from = int(m_sim.lines().size());
    m_sim.send(QStringLiteral("card %1 00000001ffffffff").arg(HandlerMain));
    const QRegularExpressionMatch request = m_sim.waitFor(
        QRegularExpression(QStringLiteral("^verify %1 seq=(\\d+)").arg(HandlerMain)), 10000, from);
    QVERIFY(request.hasMatch());
    QTRY_COMPARE_WITH_TIMEOUT(reads.size(), 1, 10000);
    QCOMPARE(reads.first().at(1).value<quint64>(), quint64(0x1FFFFFFFF));
    QCOMPARE(device.acceptPassageOrOpenDoor(), SupremaDeviceBase::RequestAnswered);
    QVERIFY(
        m_sim
            .waitFor(QRegularExpression(
                         QStringLiteral("^call VerifyUserSmall %1 result=1 seq=%2 answer=1 user=2$")
                             .arg(HandlerMain)
                             .arg(request.captured(1))),
                     10000, from)
            .hasMatch());

    // Device events go to the entry's handler; a second entry of the same device is not asked.
    auto second = std::make_shared<SupremaDevicesHandler::SupremaBS2DeviceHandler>();
    std::atomic<int> secondEvents{0};
    second->device = &device;
    second->eventHandler = [&secondEvents](const void *) { ++secondEvents; };
    SupremaDevicesHandler::getHandler()->addDevice(second);
    // The device's own events of the passage came through the realtime log.
    QTRY_VERIFY_WITH_TIMEOUT(registered.events.load() >= 1, 10000);
    const int before = registered.events.load();
    BS2Event event{};
    SupremaDevicesHandler::getHandler()->handleDeviceEvent(HandlerMain, &event);
    QVERIFY(registered.events.load() > before);
    QCOMPARE(secondEvents.load(), 0);

    // The device drops the link: not connected until the library has it back.
    QSignalSpy statuses(&device, &SupremaDeviceBase::connectionStatusChanged);
    m_sim.send(QStringLiteral("drop %1").arg(HandlerMain));
    QTRY_VERIFY_WITH_TIMEOUT(statuses.contains(QVariantList{QVariant::fromValue(Connecting)}),
                             20000);
    QTRY_COMPARE_WITH_TIMEOUT(device.connectionStatus(), Connected, 30000);

    // Removing the device removes both of its entries.
    SupremaDevicesHandler::getHandler()->removeDevice(&device);
    const int removed = registered.events.load();
    SupremaDevicesHandler::getHandler()->handleDeviceEvent(HandlerMain, &event);
    QCOMPARE(registered.events.load(), removed);
    QCOMPARE(secondEvents.load(), 0);
}

void tst_SupremaDevicesHandler::failedInformationQuery_data()
{
    QTest::addColumn<uint>("id");
    QTest::addColumn<bool>("reportedFirst");
    QTest::newRow("as the library reports it") << NoInfo << false;
    // The failure came before the device knew its id, was routed to no device, and the device
    // stayed "connecting" for good.
    QTest::newRow("reported before the connect call returned") << NoInfoReportedFirst << true;
}

void tst_SupremaDevicesHandler::failedInformationQuery()
{
    QFETCH(uint, id);
    QFETCH(bool, reportedFirst);
    RegisteredDevice registered(deviceSettings(QStringLiteral("127.0.0.1"), m_sim.port(id)));
    SupremaDeviceBase &device = registered.device;
    QSignalSpy errors(&device, &SupremaDeviceBase::deviceError);
    const int from = int(m_sim.lines().size());
    m_sim.send(QStringLiteral("fail GetDeviceInfo -601"));
    QVERIFY(m_sim.waitFor(QRegularExpression(QStringLiteral("^ok fail GetDeviceInfo")), 10000, from)
                .hasMatch());
    BS2SIM_SetConnectedReportedFirst(reportedFirst);
    const auto restore = qScopeGuard([] { BS2SIM_SetConnectedReportedFirst(0); });
    device.setSettings(device.settings(), true);
    QTRY_COMPARE_WITH_TIMEOUT(device.connectionStatus(), ConnectionFailed, 20000);
    QVERIFY(!errors.isEmpty());
    QVERIFY2(errors.first().at(1).toString().startsWith(
                 QStringLiteral("Не удалось получить информацию об устройстве %1. ").arg(id)),
             qPrintable(errors.first().at(1).toString()));
}

// A device that greets, tells its information and then answers nothing once held the
// registry's lock through its whole load (every call waiting for the library's time-out): the
// card requests of every other device went unanswered, and it ended up "connected".
void tst_SupremaDevicesHandler::silentDeviceNeverHoldsUpTheOthers()
{
    BS2SIM_SetCallTimeout(500);
    m_sim.send(QStringLiteral("silent %1 on").arg(Silent));
    QVERIFY(m_sim.waitFor(QRegularExpression(QStringLiteral("^ok silent %1 on").arg(Silent)))
                .hasMatch());
    RegisteredDevice live(deviceSettings(QStringLiteral("127.0.0.1"), m_sim.port(HandlerMain)));
    RegisteredDevice silent(deviceSettings(QStringLiteral("127.0.0.1"), m_sim.port(Silent)));
    QSignalSpy reads(&live.device, &SupremaDeviceBase::cardRead);
    live.device.setSettings(live.device.settings(), true);
    QTRY_COMPARE_WITH_TIMEOUT(live.device.connectionStatus(), Connected, 20000);

    const int from = int(m_sim.lines().size());
    silent.device.setSettings(silent.device.settings(), true);
    const QRegularExpression unanswered(QStringLiteral("^unanswered \\w+ %1$").arg(Silent));
    QVERIFY(m_sim.waitFor(unanswered, 20000, from).hasMatch());
    m_sim.send(QStringLiteral("card %1 0102030405060708").arg(HandlerMain));
    QTRY_COMPARE_WITH_TIMEOUT(reads.size(), 1, 10000);
    // Answered while the silent device is still being loaded.
    QVERIFY(silent.device.connectionStatus() != Connected);
    QCOMPARE(live.device.forbidPassage(), SupremaDeviceBase::RequestAnswered);
    QVERIFY(m_sim
                .waitFor(QRegularExpression(
                             QStringLiteral("^call VerifyUserSmall %1 result=1 .*answer=-714")
                                 .arg(HandlerMain)),
                         10000, from)
                .hasMatch());

    // Its calls all timed out: not connected, whatever its greeting said.
    QTRY_COMPARE_WITH_TIMEOUT(silent.device.connectionStatus(), ConnectionFailed, 120000);
    QVERIFY(!silent.device.isConnected());
    m_sim.send(QStringLiteral("silent %1 off").arg(Silent));
    BS2SIM_SetCallTimeout(0);
}

void tst_SupremaDevicesHandler::silentDeviceIsLeftAtOnce_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<uint>("id");
    QTest::newRow("stop") << QStringLiteral("stop") << SilentLoad;
    QTest::newRow("settings change") << QStringLiteral("settings") << SilentLoad + 1;
    QTest::newRow("destruction") << QStringLiteral("destruction") << SilentLoad + 2;
}

// A device that greets and then answers nothing kept its thread in its load for the whole of
// the library's time-outs; stopping waited two minutes for it and then terminated the thread,
// which never said it was disconnected. Now the load is cut short and its thread ends by itself.
void tst_SupremaDevicesHandler::silentDeviceIsLeftAtOnce()
{
    QFETCH(QString, how);
    QFETCH(uint, id);
    const int before = int(m_sim.lines().size());
    m_sim.send(QStringLiteral("silent %1 on").arg(id));
    QVERIFY(
        m_sim.waitFor(QRegularExpression(QStringLiteral("^ok silent %1 on").arg(id)), 10000, before)
            .hasMatch());
    auto registered = std::make_unique<RegisteredDevice>(
        deviceSettings(QStringLiteral("127.0.0.1"), m_sim.port(id)));
    SupremaDeviceBase &device = registered->device;
    QSignalSpy statuses(&device, &SupremaDeviceBase::connectionStatusChanged);
    const auto said = [&statuses] {
        QList<SupremaDeviceConnectionStatus> list;
        for (const QList<QVariant> &arguments : std::as_const(statuses))
            list << arguments.at(0).value<SupremaDeviceConnectionStatus>();
        return list;
    };
    const int from = int(m_sim.lines().size());
    device.setSettings(device.settings(), true);
    const QRegularExpression unanswered(QStringLiteral("^unanswered \\w+ %1$").arg(id));
    QVERIFY(m_sim.waitFor(unanswered, 20000, from).hasMatch()); // its load waits on it

    if (how == QLatin1String("stop")) {
        QVERIFY(device.stop());
        QVERIFY(!device.isRunning());
        QCOMPARE(device.connectionStatus(), Disconnected);
    } else if (how == QLatin1String("settings")) {
        const int again = int(m_sim.lines().size());
        device.setSettings(device.settings(), true);
        QVERIFY(device.isRunning()); // on the new settings
        QTRY_COMPARE_WITH_TIMEOUT(
            said().mid(0, 3),
            QList<SupremaDeviceConnectionStatus>({Connecting, Disconnected, Connecting}), 10000);
        // Loading again, so that the end of the test leaves it as the stop row does.
        QVERIFY(m_sim.waitFor(unanswered, 20000, again).hasMatch());
    } else {
        registered.reset();
        QCOMPARE(said(), QList<SupremaDeviceConnectionStatus>({Connecting, Disconnected}));
    }
    QVERIFY(!said().contains(Connected));
    const int after = int(m_sim.lines().size());
    m_sim.send(QStringLiteral("silent %1 off").arg(id));
    QVERIFY(
        m_sim.waitFor(QRegularExpression(QStringLiteral("^ok silent %1 off").arg(id)), 10000, after)
            .hasMatch());
}

TARN_TEST_GUILESS_MAIN(tst_SupremaDevicesHandler)
#include "tst_supremadeviceshandler.moc"
