// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The check point's device object against simulated devices: the registry hands it the
// device's realtime events, which end server-matching requests, move the door and the
// evacuation button, or become autonomous events.
#include "simdevicesettings.h"
#include "supremabs2context.h"
#include "supremadevice.h"
#include "supremadeviceconfiguration.h"
#include "supremadeviceshandler.h"

#include <bs2sdk.h>
#include <bs2simprocess.h>

#include <support/testclasses.h>

#include <QMutex>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QWaitCondition>

namespace {

constexpr uint DeviceMain = 41;
constexpr uint Autonomous = 42;
constexpr uint GivingUp = 43;
constexpr uint Burst = 44;

std::shared_ptr<SupremaInputDeviceSettings> input(Tarn::DeviceType type, uint port)
{
    return std::make_shared<SupremaInputDeviceSettings>(
        QUuid::createUuid(), QStringLiteral("input"), type, false, port, false);
}

std::shared_ptr<SupremaDeviceSettings> deviceSettings(quint16 port, bool autonomous,
                                                      Tarn::DeviceType sensor)
{
    auto settings = simDeviceSettings(port, autonomous);
    settings->setIsUseInput0(true);
    settings->setInput0Settings(input(sensor, 0));
    return settings;
}

BS2Event sdkEvent(uint8_t mainCode)
{
    BS2Event event{};
    event.deviceID = DeviceMain;
    event.mainCode = mainCode;
    return event;
}

// Holds the first call of one function to one device in the library, in the caller's thread,
// until the test lets it go.
struct CallLatch
{
    QString function;
    uint deviceId = 0;
    QMutex mutex;
    QWaitCondition changed;
    bool held = false;
    bool released = false;

    static void hook(const char *function, uint32_t deviceId, void *data)
    {
        auto *latch = static_cast<CallLatch *>(data);
        QMutexLocker locker(&latch->mutex);
        if (latch->held || deviceId != latch->deviceId ||
            QLatin1String(function) != latch->function)
            return;
        latch->held = true;
        latch->changed.wakeAll();
        while (!latch->released)
            latch->changed.wait(&latch->mutex);
    }
    bool isHeld()
    {
        QMutexLocker locker(&mutex);
        return held;
    }
    void release()
    {
        QMutexLocker locker(&mutex);
        released = true;
        changed.wakeAll();
    }
};

} // namespace

class tst_SupremaDevice : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void authEventsEndWaitingRequest_data();
    void authEventsEndWaitingRequest();
    void authEventsWhileNothingWaits();
    void doorEventsFromDevice();
    void recentlyAcceptedRefusal();
    void indicationRefusesWaitingRequestFirst();
    void evacuationButton();
    void autonomousEvents();
    void olderRequestsGiveUpLeavesNewCardWaiting_data();
    void olderRequestsGiveUpLeavesNewCardWaiting();
    void otherRequestsAnswerLeavesNewCardWaiting_data();
    void otherRequestsAnswerLeavesNewCardWaiting();
    void requestWhileDecisionUnderWayKeepsItsPlace_data();
    void requestWhileDecisionUnderWayKeepsItsPlace();
    void burstBehindAllowedCardAnsweredOnce_data();
    void burstBehindAllowedCardAnsweredOnce();

private:
    bool connectDevice(SupremaDevice *device,
                       const std::shared_ptr<SupremaDeviceSettings> &settings, uint id);
    // A card at the simulated device, reported to the device object; its sequence number.
    int presentCard(const QByteArray &hex, SupremaDevice *device = nullptr,
                    uint deviceId = DeviceMain);
    // The first simulator line from index from on that matches the pattern (%1: the device).
    QRegularExpressionMatch simLine(const QString &pattern, uint deviceId, int from);
    // The device object for the simulator's device GivingUp, on the test's clock.
    bool connectGivingUp(SupremaDevice *device, std::atomic<qint64> *now);
    // The events the device sent so far have been handled: events come in order, and the
    // door's closing and opening sent after them have been.
    bool eventsHandled(SupremaDevice *device);
    // The card still waits once the device's event is handled: its acceptance goes out.
    void acceptWaitingCard(SupremaDevice *device, QSignalSpy *confirmed, int card, int from);

    Bs2SimProcess m_sim;
    std::unique_ptr<SupremaDevice> m_main;
};

void tst_SupremaDevice::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY2(m_sim.start({QString::number(DeviceMain), QString::number(Autonomous),
                          QString::number(GivingUp), QString::number(Burst)}),
             qPrintable(m_sim.errorString()));
    QVERIFY(bs2::SupremaBS2Context::init(0));
    m_main = std::make_unique<SupremaDevice>(0, true, true);
    QVERIFY(connectDevice(m_main.get(),
                          deviceSettings(m_sim.port(DeviceMain), false, Tarn::PassSensorDevice),
                          DeviceMain));
}

void tst_SupremaDevice::cleanupTestCase()
{
    if (m_main)
        m_main->stop();
    m_main.reset();
}

bool tst_SupremaDevice::connectDevice(SupremaDevice *device,
                                      const std::shared_ptr<SupremaDeviceSettings> &settings,
                                      uint id)
{
    device->setDisconnectWaitForTesting(2000);
    device->setSettings(settings, true);
    if (!QTest::qWaitFor([device] { return device->connectionStatus() == Connected; }, 30000))
        return false;
    return device->id() == id;
}

int tst_SupremaDevice::presentCard(const QByteArray &hex, SupremaDevice *device, uint deviceId)
{
    if (!device)
        device = m_main.get();
    // The read is reported from the library's thread, perhaps before the wait starts. A spy
    // would be called on that thread and could still be inside its slot when this function
    // returns and destroys it; a queued count is delivered here or dropped with its context.
    QObject context;
    int reads = 0;
    connect(
        device, &SupremaDeviceBase::cardRead, &context, [&reads] { ++reads; },
        Qt::QueuedConnection);
    const int from = int(m_sim.lines().size());
    m_sim.send(QStringLiteral("card %1 %2").arg(deviceId).arg(QString::fromLatin1(hex)));
    const QRegularExpressionMatch match =
        simLine(QStringLiteral("^verify %1 seq=(\\d+)"), deviceId, from);
    if (!match.hasMatch() || !QTest::qWaitFor([&reads] { return reads > 0; }, 10000))
        return -1;
    return match.captured(1).toInt();
}

QRegularExpressionMatch tst_SupremaDevice::simLine(const QString &pattern, uint deviceId, int from)
{
    return m_sim.waitFor(QRegularExpression(pattern.arg(deviceId)), 10000, from);
}

void tst_SupremaDevice::acceptWaitingCard(SupremaDevice *device, QSignalSpy *confirmed, int card,
                                          int from)
{
    // Events come in order: the door's, sent after the device's event, shows it has been handled.
    m_sim.send(QStringLiteral("event %1 0x52 1 0 0 0").arg(GivingUp));
    QVERIFY(confirmed->wait(10000));
    QVERIFY(device->isVerifyingUser());
    QCOMPARE(device->acceptPassage(), SupremaDeviceBase::RequestAnswered);
    QVERIFY(simLine(QStringLiteral("^call VerifyUserSmall %1 result=1 seq=") +
                        QString::number(card) + QStringLiteral(" answer=1 "),
                    GivingUp, from)
                .hasMatch());
    QVERIFY(device->waitForAnswersForTesting(30000));
}

bool tst_SupremaDevice::eventsHandled(SupremaDevice *device)
{
    QSignalSpy confirmed(device, &SupremaDeviceBase::passageConfirmed);
    m_sim.send(QStringLiteral("event %1 0x53 1 0 0 0").arg(GivingUp));
    m_sim.send(QStringLiteral("event %1 0x52 1 0 0 0").arg(GivingUp));
    return confirmed.wait(10000);
}

bool tst_SupremaDevice::connectGivingUp(SupremaDevice *device, std::atomic<qint64> *now)
{
    device->setClockForTesting([now] { return now->load(); });
    return connectDevice(
        device, deviceSettings(m_sim.port(GivingUp), false, Tarn::PassSensorDevice), GivingUp);
}

void tst_SupremaDevice::authEventsEndWaitingRequest_data()
{
    QTest::addColumn<int>("mainCode");
    QTest::addColumn<bool>("ends");
    for (int code : {0x10, 0x13, 0x16, 0x11, 0x14, 0x17, 0x18, 0x19})
        QTest::addRow("0x%x", code) << code << true;
    QTest::newRow("0x12 never") << 0x12 << false;
    QTest::newRow("0x15 never") << 0x15 << false;
    QTest::newRow("door event") << 0x53 << false;
}

void tst_SupremaDevice::authEventsEndWaitingRequest()
{
    QFETCH(int, mainCode);
    QFETCH(bool, ends);
    QVERIFY(presentCard("0102030405") > 0);
    QVERIFY(m_main->isVerifyingUser());
    QSignalSpy opened(m_main.get(), &SupremaDeviceBase::doorOpenedByButton);
    QSignalSpy confirmed(m_main.get(), &SupremaDeviceBase::passageConfirmed);
    // Through the simulator: the device's own end of the request arrives as a realtime event.
    const int from = int(m_sim.lines().size());
    m_sim.send(QStringLiteral("event %1 %2 0 5 0 0").arg(DeviceMain).arg(mainCode));
    QVERIFY(m_sim
                .waitFor(QRegularExpression(QStringLiteral("^ok event %1 ").arg(DeviceMain)), 10000,
                         from)
                .hasMatch());
    if (ends) {
        QTRY_VERIFY_WITH_TIMEOUT(!m_main->isVerifyingUser(), 10000);
    } else {
        // Delivered in order: a later mapped event shows the first one has been handled.
        m_sim.send(QStringLiteral("event %1 17 0 5 0 0").arg(DeviceMain));
        QTRY_VERIFY_WITH_TIMEOUT(!m_main->isVerifyingUser(), 10000);
        QVERIFY(m_sim
                    .waitFor(QRegularExpression(
                                 QStringLiteral("^event %1 id=\\d+ code=0x11$").arg(DeviceMain)),
                             10000, from)
                    .hasMatch());
    }
    QVERIFY(opened.isEmpty());
    QVERIFY(confirmed.isEmpty());
}

void tst_SupremaDevice::authEventsWhileNothingWaits()
{
    QVERIFY(!m_main->isVerifyingUser());
    QSignalSpy errors(m_main.get(), &SupremaDeviceBase::deviceError);
    for (uint8_t code : {0x10, 0x11}) {
        const BS2Event event = sdkEvent(code);
        SupremaDevicesHandler::getHandler()->handleDeviceEvent(DeviceMain, &event);
    }
    QVERIFY(!m_main->isVerifyingUser());
    QVERIFY(errors.isEmpty());
}

void tst_SupremaDevice::doorEventsFromDevice()
{
    QSignalSpy confirmed(m_main.get(), &SupremaDeviceBase::passageConfirmed);
    m_sim.send(QStringLiteral("event %1 0x52 1 0 0 0").arg(DeviceMain));
    QVERIFY(confirmed.wait(10000));
    QCOMPARE(confirmed.first().first().toUuid(), m_main->settings()->input0Settings()->deviceId());
    m_sim.send(QStringLiteral("event %1 0x53 1 0 0 0").arg(DeviceMain));

    SupremaDevice device(0, true, true);
    const auto settings = deviceSettings(m_sim.port(Autonomous), false, Tarn::DoorSensorDevice);
    QVERIFY(connectDevice(&device, settings, Autonomous));
    QSignalSpy opened(&device, &SupremaDeviceBase::doorOpened);
    QSignalSpy closed(&device, &SupremaDeviceBase::doorClosed);
    m_sim.send(QStringLiteral("event %1 0x52 1 0 0 0").arg(Autonomous));
    m_sim.send(QStringLiteral("event %1 0x53 1 0 0 0").arg(Autonomous));
    QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, 10000);
    QCOMPARE(opened.size(), 1);
    QCOMPARE(opened.first().first().toUuid(), settings->input0Settings()->deviceId());
    // An unknown door is not this device's.
    m_sim.send(QStringLiteral("event %1 0x52 9 0 0 0").arg(Autonomous));
    m_sim.send(QStringLiteral("event %1 0x53 1 0 0 0").arg(Autonomous));
    m_sim.send(QStringLiteral("event %1 0x52 1 0 0 0").arg(Autonomous));
    QTRY_COMPARE_WITH_TIMEOUT(opened.size(), 2, 10000);
    device.stop();
}

void tst_SupremaDevice::recentlyAcceptedRefusal()
{
    QVERIFY(presentCard("0a0b0c0d0e") > 0);
    QCOMPARE(m_main->acceptPassageOrOpenDoor(), SupremaDeviceBase::RequestAnswered);
    // The device unlocks its door for the accepted user.
    m_sim.send(QStringLiteral("event %1 0x50 1 0 0 0").arg(DeviceMain));
    QTRY_VERIFY_WITH_TIMEOUT(m_main->isRecentlyAcceptedPassage(), 10000);
    const int from = int(m_sim.lines().size());
    m_sim.send(QStringLiteral("card %1 0102030405").arg(DeviceMain));
    QVERIFY(
        m_sim
            .waitFor(QRegularExpression(
                         QStringLiteral("^call VerifyUserSmall %1 result=1 seq=\\d+ answer=-714 ")
                             .arg(DeviceMain)),
                     10000, from)
            .hasMatch());
    QVERIFY(!m_main->isVerifyingUser());
    m_sim.send(QStringLiteral("event %1 0x51 1 0 0 0").arg(DeviceMain));
    QTRY_VERIFY_WITH_TIMEOUT(!m_main->isRecentlyAcceptedPassage(), 10000);
}

void tst_SupremaDevice::indicationRefusesWaitingRequestFirst()
{
    for (bool success : {true, false}) {
        const int sequence = presentCard("1112131415");
        QVERIFY(sequence > 0);
        const int from = int(m_sim.lines().size());
        QVERIFY(success ? m_main->setSuccessIndication() : m_main->setFailIndication());
        QVERIFY(!m_main->isVerifyingUser());
        const QRegularExpressionMatch refusal = m_sim.waitFor(
            QRegularExpression(
                QStringLiteral("^call VerifyUserSmall %1 result=1 seq=%2 answer=-714 ")
                    .arg(DeviceMain)
                    .arg(sequence)),
            10000, from);
        QVERIFY(refusal.hasMatch());
        const QRegularExpression action(
            QStringLiteral("^call RunAction %1 result=1 ").arg(DeviceMain));
        QVERIFY(m_sim.waitFor(action, 10000, from).hasMatch());
        const QStringList lines = m_sim.lines();
        int refusalLine = -1;
        int actionLine = -1;
        for (int i = from; i < lines.size(); ++i) {
            if (refusalLine < 0 && lines[i].startsWith(QStringLiteral("call VerifyUserSmall")))
                refusalLine = i;
            if (actionLine < 0 && lines[i].startsWith(QStringLiteral("call RunAction")))
                actionLine = i;
        }
        QVERIFY2(refusalLine >= 0 && refusalLine < actionLine,
                 qPrintable(lines.mid(from).join('\n')));
        // The indication's second action (light and sound), so that it does not come among
        // the next turn's lines.
        QVERIFY(m_sim.waitFor(action, 10000, actionLine + 1).hasMatch());
    }
}

void tst_SupremaDevice::evacuationButton()
{
    // No evacuation button among the inputs: the error, no signal.
    QSignalSpy errors(m_main.get(), &SupremaDeviceBase::deviceError);
    QSignalSpy started(m_main.get(), &SupremaDevice::evacuationStartedByButton);
    m_main->onEvacuationButtonPressed(true);
    QCOMPARE(errors.size(), 1);
    QVERIFY(errors.first().at(1).toString().startsWith(
        QStringLiteral("Не найдена кнопка эвакуации на устройстве")));
    QVERIFY(started.isEmpty());

    // The button pressed and released at the device.
    SupremaDevice device(0, true, true);
    auto settings = deviceSettings(m_sim.port(Autonomous), false, Tarn::DoorSensorDevice);
    settings->setIsUseInput1(true);
    settings->setInput1Settings(input(Tarn::EvacuationButtonDevice, 1));
    QVERIFY(connectDevice(&device, settings, Autonomous));
    QSignalSpy deviceStarted(&device, &SupremaDevice::evacuationStartedByButton);
    QSignalSpy deviceFinished(&device, &SupremaDevice::evacuationFinishedByButton);
    m_sim.send(QStringLiteral("event %1 0x3f 0 0 1 1").arg(Autonomous));
    m_sim.send(QStringLiteral("event %1 0x3f 0 0 1 0").arg(Autonomous));
    QTRY_COMPARE_WITH_TIMEOUT(deviceFinished.size(), 1, 10000);
    QCOMPARE(deviceStarted.size(), 1);
    QCOMPARE(deviceStarted.first().first().toUuid(), settings->input1Settings()->deviceId());
    device.stop();
}

void tst_SupremaDevice::autonomousEvents()
{
    SupremaDevice device(0, true, true);
    const auto settings = deviceSettings(m_sim.port(Autonomous), true, Tarn::DoorSensorDevice);
    QVERIFY(connectDevice(&device, settings, Autonomous));
    QSignalSpy receipts(&device, &SupremaDeviceBase::eventReceipt);
    QSignalSpy opened(&device, &SupremaDeviceBase::doorOpened);
    m_sim.send(QStringLiteral("event %1 0x10 0 7 0 0").arg(Autonomous));
    m_sim.send(QStringLiteral("event %1 0x12 0 7 0 0").arg(Autonomous));
    m_sim.send(QStringLiteral("event %1 0x19 0 8 0 0").arg(Autonomous));
    // Forced open: an autonomous event and a door event at once.
    m_sim.send(QStringLiteral("event %1 0x54 1 0 0 0").arg(Autonomous));
    QTRY_COMPARE_WITH_TIMEOUT(opened.size(), 1, 10000);
    QCOMPARE(receipts.size(), 3);
    const QList<int> types = {10, 2, 11};
    for (int i = 0; i < 3; ++i) {
        const auto event = receipts.at(i).first().value<TarnAutonomousControllerEvent>();
        QCOMPARE(event.eventType, types.at(i));
        QCOMPARE(event.deviceId, settings->deviceId());
    }
    QCOMPARE(receipts.first().first().value<TarnAutonomousControllerEvent>().userId, 7u);
    device.stop();
}

// A card the service answered while the device held its calls stays open on the device, which
// gives it up when its matching time-out ends. A new card comes then, and the older card's
// give-up (a failed authentication naming no request) follows it a few milliseconds later:
// the new card still waits for its decision, and the decision answers it.
void tst_SupremaDevice::olderRequestsGiveUpLeavesNewCardWaiting_data()
{
    QTest::addColumn<int>("offsetMs");
    for (const int offsetMs : {1, 5, 10, 20})
        QTest::addRow("give-up %d ms after the new card", offsetMs) << offsetMs;
}

void tst_SupremaDevice::olderRequestsGiveUpLeavesNewCardWaiting()
{
    QFETCH(int, offsetMs);
    SupremaDevice device(0, true, true);
    std::atomic<qint64> now{1000000000};
    QVERIFY(connectGivingUp(&device, &now));
    const auto ended = qScopeGuard([&device] { device.stop(); });
    const int from = int(m_sim.lines().size());
    QVERIFY(m_sim.command(QStringLiteral("hold %1 on").arg(GivingUp)));
    const int older = presentCard("2101", &device, GivingUp);
    QVERIFY(older > 0);
    QCOMPARE(device.forbidPassage(), SupremaDeviceBase::RequestAnswered);
    QVERIFY(simLine(QStringLiteral("^held GetUserSmallInfos %1$"), GivingUp, from).hasMatch());
    QVERIFY(
        m_sim.command(QStringLiteral("giveup %1 %2 %3").arg(GivingUp).arg(older).arg(offsetMs)));
    // The device answers again once the older card's time is over: that answer goes unsent.
    const int matchingTimeout =
        int(device.deviceConfiguration()->savedConfiguration.matchingTimeout);
    QVERIFY(matchingTimeout > 0);
    now += matchingTimeout * 1000;
    QVERIFY(m_sim.command(QStringLiteral("hold %1 off").arg(GivingUp)));
    QVERIFY(device.waitForAnswersForTesting(30000));

    QSignalSpy confirmed(&device, &SupremaDeviceBase::passageConfirmed);
    const int card = presentCard("2102", &device, GivingUp);
    QVERIFY(card > 0);
    QVERIFY(simLine(QStringLiteral("^event %1 id=\\d+ code=0x11$"), GivingUp, from).hasMatch());
    acceptWaitingCard(&device, &confirmed, card, from);
}

// The device's word on an answer the service sent to another request while a new card waits:
// the refusal of a card shown meanwhile (0x19), or an older card's acceptance that went out
// late (0x10). Neither ends the new card's request, and its decision answers it.
void tst_SupremaDevice::otherRequestsAnswerLeavesNewCardWaiting_data()
{
    QTest::addColumn<bool>("lateAcceptance");
    QTest::newRow("refusal of a card shown while it waits") << false;
    QTest::newRow("older card's acceptance sent late") << true;
}

void tst_SupremaDevice::otherRequestsAnswerLeavesNewCardWaiting()
{
    QFETCH(bool, lateAcceptance);
    SupremaDevice device(0, true, true);
    std::atomic<qint64> now{2000000000};
    QVERIFY(connectGivingUp(&device, &now));
    const auto ended = qScopeGuard([&device] { device.stop(); });
    const int from = int(m_sim.lines().size());
    int older = -1;
    if (lateAcceptance) {
        QVERIFY(m_sim.command(QStringLiteral("hold %1 on").arg(GivingUp)));
        older = presentCard("2201", &device, GivingUp);
        QVERIFY(older > 0);
        QCOMPARE(device.acceptPassage(), SupremaDeviceBase::RequestAnswered);
        QVERIFY(simLine(QStringLiteral("^held GetUserSmallInfos %1$"), GivingUp, from).hasMatch());
        // A door an earlier case's acceptance left unlocked would refuse the new card at once.
        m_sim.send(QStringLiteral("event %1 0x51 1 0 0 0").arg(GivingUp));
        QTRY_VERIFY_WITH_TIMEOUT(!device.isRecentlyAcceptedPassage(), 10000);
    }
    QSignalSpy confirmed(&device, &SupremaDeviceBase::passageConfirmed);
    const int card = presentCard("2202", &device, GivingUp);
    QVERIFY(card > 0);
    if (lateAcceptance) {
        QVERIFY(m_sim.command(QStringLiteral("hold %1 off").arg(GivingUp)));
        QVERIFY(simLine(QStringLiteral("^call VerifyUserSmall %1 result=1 seq=") +
                            QString::number(older) + QStringLiteral(" answer=1 "),
                        GivingUp, from)
                    .hasMatch());
    } else {
        m_sim.send(QStringLiteral("card %1 2203").arg(GivingUp));
        QVERIFY(simLine(QStringLiteral("^call VerifyUserSmall %1 result=1 seq=\\d+ answer=-714 "),
                        GivingUp, from)
                    .hasMatch());
    }
    const QString reported = lateAcceptance ? QStringLiteral("10") : QStringLiteral("19");
    QVERIFY(simLine(QStringLiteral("^event %1 id=\\d+ code=0x") + reported + QLatin1Char('$'),
                    GivingUp, from)
                .hasMatch());
    acceptWaitingCard(&device, &confirmed, card, from);
}

// A card shown while a decision's answer, or an opening's unlock, is under way (held in the
// library until the card's request has been registered; the answer held 2 s, as on a slow
// link): the card keeps its place and waits for its own decision, the device's word on the
// first answer does not end it, and its acceptance answers it on the device, once, with no
// unlock by command.
void tst_SupremaDevice::requestWhileDecisionUnderWayKeepsItsPlace_data()
{
    QTest::addColumn<int>("decision"); // 0 acceptance, 1 refusal, 2 opening by command
    QTest::addColumn<QString>("held");
    QTest::addColumn<QString>("reported"); // the device's word on the first answer
    QTest::newRow("acceptance") << 0 << QStringLiteral("VerifyUserSmall") << QStringLiteral("10");
    QTest::newRow("refusal") << 1 << QStringLiteral("VerifyUserSmall") << QStringLiteral("19");
    QTest::newRow("opening by command") << 2 << QStringLiteral("UnlockDoor") << QString();
}

void tst_SupremaDevice::requestWhileDecisionUnderWayKeepsItsPlace()
{
    QFETCH(int, decision);
    QFETCH(QString, held);
    QFETCH(QString, reported);
    SupremaDevice device(0, true, true);
    std::atomic<qint64> now{3000000000};
    QVERIFY(connectGivingUp(&device, &now));
    // The door an earlier acceptance left unlocked is locked again (a card would be refused at
    // once after the acceptance).
    m_sim.send(QStringLiteral("event %1 0x51 1 0 0 0").arg(GivingUp));
    QVERIFY(eventsHandled(&device));
    CallLatch latch;
    latch.function = held;
    latch.deviceId = GivingUp;
    BS2SIM_SetCallHook(&CallLatch::hook, &latch);
    const auto ended = qScopeGuard([&] {
        latch.release();
        BS2SIM_SetCallHook(nullptr, nullptr);
        device.stop();
    });
    const int from = int(m_sim.lines().size());
    int first = -1;
    if (decision == 2) {
        QCOMPARE(device.acceptPassageOrOpenDoor(), SupremaDeviceBase::DoorUnlocked);
    } else {
        first = presentCard("2401", &device, GivingUp);
        QVERIFY(first > 0);
        QCOMPARE(decision == 0 ? device.acceptPassageOrOpenDoor() : device.forbidPassage(),
                 SupremaDeviceBase::RequestAnswered);
    }
    QTRY_VERIFY_WITH_TIMEOUT(latch.isHeld(), 10000);
    const int card = presentCard("2402", &device, GivingUp);
    QVERIFY(card > 0);
    QVERIFY(device.isVerifyingUser());
    now += 2000;
    latch.release();
    if (!reported.isEmpty()) {
        QVERIFY(simLine(QStringLiteral("^event %1 id=\\d+ code=0x") + reported + QLatin1Char('$'),
                        GivingUp, from)
                    .hasMatch());
    }
    QVERIFY(eventsHandled(&device));
    QVERIFY(device.isVerifyingUser());
    QCOMPARE(device.acceptPassageOrOpenDoor(), SupremaDeviceBase::RequestAnswered);
    const QString answer = QStringLiteral("^call VerifyUserSmall %1 result=1 seq=%2 answer=");
    QVERIFY(
        simLine(answer.arg(GivingUp).arg(card) + QStringLiteral("1 "), GivingUp, from).hasMatch());
    QVERIFY(device.waitForCommandsForTesting(30000));
    QCOMPARE(m_sim.count(QRegularExpression(answer.arg(GivingUp).arg(card)), from), 1);
    if (first > 0)
        QCOMPARE(m_sim.count(QRegularExpression(answer.arg(GivingUp).arg(first)), from), 1);
    const QRegularExpression unlocks(QStringLiteral("^call UnlockDoor %1 ").arg(GivingUp));
    QCOMPARE(m_sim.count(unlocks, from), decision == 2 ? 1 : 0);
}

// An allowed card with a burst of cards behind it in one write to the device: every request
// gets one answer on the device (the burst's while one waits refused at once, the next waiting
// one by its own decision), and no decision turns into an unlock by command.
void tst_SupremaDevice::burstBehindAllowedCardAnsweredOnce_data()
{
    QTest::addColumn<int>("behind");
    QTest::newRow("20 behind") << 20;
    QTest::newRow("60 behind") << 60;
    QTest::newRow("60 behind, again") << 60;
}

void tst_SupremaDevice::burstBehindAllowedCardAnsweredOnce()
{
    QFETCH(int, behind);
    SupremaDevice device(0, true, true);
    QVERIFY(connectDevice(&device, deviceSettings(m_sim.port(Burst), false, Tarn::PassSensorDevice),
                          Burst));
    const auto ended = qScopeGuard([&device] { device.stop(); });
    // The passage controller's part: every card read is allowed.
    QList<SupremaDeviceBase::PassageOutcome> outcomes;
    QObject context;
    connect(
        &device, &SupremaDeviceBase::cardRead, &context,
        [&] { outcomes.append(device.acceptPassageOrOpenDoor()); }, Qt::QueuedConnection);
    const int from = int(m_sim.lines().size());
    QStringList burst;
    for (int i = 0; i <= behind; ++i)
        burst.append(QStringLiteral("card %1 25%2").arg(Burst).arg(i, 4, 10, QLatin1Char('0')));
    m_sim.send(burst.join(QLatin1Char('\n')));
    const QRegularExpression requests(QStringLiteral("^verify %1 seq=(\\d+) ").arg(Burst));
    QTRY_COMPARE_WITH_TIMEOUT(m_sim.count(requests, from), behind + 1, 10000);
    const QRegularExpression answers(
        QStringLiteral("^call VerifyUserSmall %1 result=1 seq=(\\d+) ").arg(Burst));
    QTRY_COMPARE_WITH_TIMEOUT(m_sim.count(answers, from), behind + 1, 20000);
    QVERIFY(device.waitForCommandsForTesting(30000));
    QMap<QString, int> asked;
    QMap<QString, int> answered;
    const QStringList lines = m_sim.lines();
    for (int i = from; i < lines.size(); ++i) {
        const QRegularExpressionMatch request = requests.match(lines[i]);
        if (request.hasMatch())
            ++asked[request.captured(1)];
        const QRegularExpressionMatch answer = answers.match(lines[i]);
        if (answer.hasMatch())
            ++answered[answer.captured(1)];
    }
    QCOMPARE(answered.keys(), asked.keys());
    for (auto it = answered.cbegin(); it != answered.cend(); ++it)
        QVERIFY2(it.value() == 1, qPrintable(it.key()));
    QVERIFY(!outcomes.contains(SupremaDeviceBase::DoorUnlocked));
    const QRegularExpression unlocks(QStringLiteral("^call UnlockDoor %1 ").arg(Burst));
    QCOMPARE(m_sim.count(unlocks, from), 0);
}

TARN_TEST_GUILESS_MAIN(tst_SupremaDevice)
#include "tst_supremadevice.moc"
