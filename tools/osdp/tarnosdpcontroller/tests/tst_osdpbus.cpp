// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The controller on one end of a pseudo-terminal pair, the peripheral simulator on the other:
// what goes out on the wire, what comes back as signals, and how the bus survives a line
// that goes away.
#include "simulatedosdpbus.h"

#include <tarnosdpcontroller/osdpcommand.h>
#include <tarnosdpcontroller/osdpledcommand.h>
#include <tarnosdpcontroller/osdpoutputcommand.h>
#include <tarnosdpcontroller/tarnosdpcontroller.h>
#include <tarnosdpcontroller/tarnosdpdevice.h>

#include <support/logcapture.h>
#include <tarncore/controllerstateresult.h>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QMap>
#include <QScopeGuard>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>

#include <algorithm>

static QRegularExpression record(const QString &pattern)
{
    return QRegularExpression(pattern);
}

static void addBaudRows()
{
    QTest::addColumn<int>("baud");
    QTest::addRow("9600") << 9600;
    QTest::addRow("115200") << 115200;
}

class tst_OsdpBus : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void startUpClosesAndShowsTheBackground_data() { addBaudRows(); }
    void startUpClosesAndShowsTheBackground();
    void cardsAndInputsComeBackByRoleIds_data() { addBaudRows(); }
    void cardsAndInputsComeBackByRoleIds();
    void openingLeavesAtOnce();
    void aCardReadAsTheBusComesUpGetsItsOpening();
    void commandsOnTheWire();
    void errorsFollowTheLine();
    void sameSettingsTwiceRestartTwice();
    void aDeadBusDoesNotSlowTheOther();
    void stuckThreadKeepsItsSettings();
    void bothPeripheralsArePolledInTurn();
    void refusedCloseIsRecordedAndCollectCardLeavesNoFault();
    void openingIsTheReadersNextFrameAfterTheCard_data();
    void openingIsTheReadersNextFrameAfterTheCard();
    void openingDecidedOffTheBusThreadIsTheBussNextFrame_data();
    void openingDecidedOffTheBusThreadIsTheBussNextFrame();
    void noProbeOfAnAbsentNeighbourBetweenACardAndItsOpening_data();
    void noProbeOfAnAbsentNeighbourBetweenACardAndItsOpening();
    void indicationsKeepTheirOrderAroundPassageCommands();
    void aFullIndicationQueueSaysWhatItDrops();
    void aMissingPortIsRetriedWithABackOffAndLoggedOnce();
};

void tst_OsdpBus::startUpClosesAndShowsTheBackground()
{
    QFETCH(int, baud);
    SimulatedOsdpBus bus;
    QVERIFY2(bus.start(baud, {1, 2}), qPrintable(bus.errorString()));
    SimulatedPeripheral first;
    SimulatedPeripheral second;
    second.address = 2;
    TarnOsdpController controller;
    controller.processCheckPointControllerSettings(bus.controllerSettings({first, second}));
    for (int address : {1, 2}) {
        QTRY_COMPARE_WITH_TIMEOUT(
            bus.records(
                   record(QStringLiteral("^OUT .* addr=%1 output=0 code=1 timer=50$").arg(address)))
                .size(),
            1, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(
            bus.records(record(QStringLiteral("^LED .* addr=%1 .*perm_code=1 perm_on=9 perm_off=9 "
                                              "perm_on_color=6 perm_off_color=0")
                                   .arg(address)))
                .size(),
            1, 15000);
    }
    QTRY_COMPARE_WITH_TIMEOUT(controller.passageState(first.lock), Tarn::ClosedPassageState, 15000);
    QCOMPARE(controller.passageState(second.device), Tarn::ClosedPassageState);
    QTRY_VERIFY_WITH_TIMEOUT(controller.checkCheckPointControllerState().ok, 15000);
}

void tst_OsdpBus::cardsAndInputsComeBackByRoleIds()
{
    QFETCH(int, baud);
    SimulatedOsdpBus bus;
    QVERIFY2(bus.start(baud, {1}), qPrintable(bus.errorString()));
    const SimulatedPeripheral peripheral;
    TarnOsdpController controller;
    QSignalSpy cards(&controller, &TarnAbstractCheckPointController::newCardReaded);
    QSignalSpy passed(&controller, &TarnAbstractCheckPointController::passageConfirmed);
    QSignalSpy down(&controller, &TarnAbstractCheckPointController::buttonDown);
    QSignalSpy connected(controller.device(), &TarnOsdpDevice::deviceConnectedStateChanged);
    controller.processCheckPointControllerSettings(bus.controllerSettings({peripheral}));
    QTRY_COMPARE_WITH_TIMEOUT(connected.size(), 1, 15000);

    QVERIFY(bus.control(QStringLiteral("card 1 23793241 26")));
    QTRY_COMPARE_WITH_TIMEOUT(cards.size(), 1, 10000);
    QCOMPARE(cards.at(0).at(0).toUuid(), peripheral.reader);
    QCOMPARE(cards.at(0).at(1).toLongLong(), 23793241);
    QCOMPARE(cards.at(0).at(2).value<Tarn::TarnCardType>(), Tarn::DefaultCardType);
    QCOMPARE(cards.at(0).at(3).toString(), QString());

    QVERIFY(bus.control(QStringLiteral("input 1 2 1")));
    QTRY_COMPARE_WITH_TIMEOUT(passed.size(), 1, 10000);
    QCOMPARE(passed.at(0).at(0).toUuid(), peripheral.passSensor);
    QVERIFY(bus.control(QStringLiteral("input 1 1 1")));
    QTRY_COMPARE_WITH_TIMEOUT(down.size(), 1, 10000);
    QCOMPARE(down.at(0).at(0).toUuid(), peripheral.button);
    // The evacuation button comes as a button; the passage controller knows it by its role.
    QVERIFY(bus.control(QStringLiteral("input 1 0 1")));
    QTRY_COMPARE_WITH_TIMEOUT(down.size(), 2, 10000);
    QCOMPARE(down.at(1).at(0).toUuid(), peripheral.evacuationButton);
}

// A command is sent on the refresh right after it is queued, not after a status poll.
void tst_OsdpBus::openingLeavesAtOnce()
{
    SimulatedOsdpBus bus;
    QVERIFY2(bus.start(115200, {1}), qPrintable(bus.errorString()));
    const SimulatedPeripheral peripheral;
    TarnOsdpController controller;
    controller.processCheckPointControllerSettings(bus.controllerSettings({peripheral}));
    QTRY_COMPARE_WITH_TIMEOUT(controller.passageState(peripheral.lock), Tarn::ClosedPassageState,
                              15000);
    const QRegularExpression opened(QStringLiteral("^OUT .* addr=1 output=0 code=5 timer=50$"));
    QVERIFY(controller.openPassage(peripheral.lock));
    QTRY_COMPARE_WITH_TIMEOUT(bus.records(opened).size(), 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(controller.passageState(peripheral.lock),
                              Tarn::AllowedWaitingPassageState, 10000);
    QVERIFY(controller.showAllowedIndication(peripheral.reader));
    QTRY_COMPARE_WITH_TIMEOUT(
        bus.records(record(QStringLiteral("^LED .* addr=1 .*temp_on_color=2 "))).size(), 1, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(
        bus.records(record(QStringLiteral("^BUZ .* addr=1 reader=0 code=2 on=5 off=0 count=1$")))
            .size(),
        1, 10000);
}

// The card is read while the bus thread still settles after the set-up (its first second, in
// which it carries out no command): the opening decided on it goes once that second is over,
// after the start-up close.
void tst_OsdpBus::aCardReadAsTheBusComesUpGetsItsOpening()
{
    SimulatedOsdpBus bus;
    QVERIFY2(bus.start(115200, {1}), qPrintable(bus.errorString()));
    const SimulatedPeripheral peripheral;
    TarnOsdpController controller;
    QSignalSpy cards(&controller, &TarnAbstractCheckPointController::newCardReaded);
    QSignalSpy connected(controller.device(), &TarnOsdpDevice::deviceConnectedStateChanged);
    controller.processCheckPointControllerSettings(bus.controllerSettings({peripheral}));
    QTRY_COMPARE_WITH_TIMEOUT(connected.size(), 1, 15000);
    QVERIFY(bus.control(QStringLiteral("card 1 23793241 26")));
    QTRY_COMPARE_WITH_TIMEOUT(cards.size(), 1, 10000);
    QVERIFY(controller.openPassage(peripheral.lock));
    const QRegularExpression output(QStringLiteral("^OUT .* addr=1 output=0 code=(\\d+) "));
    const auto codes = [&] {
        QStringList sent;
        for (const QString &line : bus.records(output))
            sent << output.match(line).captured(1);
        return sent;
    };
    QTRY_COMPARE_WITH_TIMEOUT(codes(), QStringList({QStringLiteral("1"), QStringLiteral("5")}),
                              10000);
}

static std::shared_ptr<OsdpCommand> customOutput(const QUuid &device, int outputNo, int code,
                                                 const QDateTime &start)
{
    auto command = std::make_shared<OsdpCommand>(device, OsdpCommand::CustomCommand, start);
    command->setOutputCommand(std::make_shared<OsdpOutputCommand>(
        quint8(outputNo), OsdpOutputCommand::OutputControlState(code), 0));
    return command;
}

// What reaches the wire for commands without an output, a relay kept out of evacuations,
// commands due later, parts set by hand and a peripheral the settings do not know.
void tst_OsdpBus::commandsOnTheWire()
{
    SimulatedOsdpBus bus;
    QVERIFY2(bus.start(115200, {1}), qPrintable(bus.errorString()));
    const SimulatedPeripheral peripheral;
    QJsonObject settings = bus.controllerSettings({peripheral});
    QJsonArray devices = settings.value(QStringLiteral("complete_device_settings")).toArray();
    QJsonObject device = devices.at(0).toObject();
    QJsonObject relay = device.value(QStringLiteral("relay_settings")).toObject();
    relay.insert(QStringLiteral("is_open_relay_by_evacuation_down"), false);
    device.insert(QStringLiteral("relay_settings"), relay);
    devices.replace(0, device);
    settings.insert(QStringLiteral("complete_device_settings"), devices);
    TarnOsdpController controller;
    controller.processCheckPointControllerSettings(settings);
    QTRY_COMPARE_WITH_TIMEOUT(controller.passageState(peripheral.lock), Tarn::ClosedPassageState,
                              15000);
    const QRegularExpression anyOut(QStringLiteral("^OUT "));
    QTRY_COMPARE_WITH_TIMEOUT(bus.records(anyOut).size(), 1, 10000);

    QVERIFY(controller.evacuationOpenPassage(peripheral.lock));
    QTRY_COMPARE_WITH_TIMEOUT(controller.passageState(peripheral.lock), Tarn::PassageStateType(7),
                              10000);
    QVERIFY(controller.wateStatePassage(peripheral.lock));
    QTRY_COMPARE_WITH_TIMEOUT(controller.passageState(peripheral.lock), Tarn::PassageStateType(5),
                              10000);

    TarnOsdpDevice *thread = controller.device();
    const QDateTime now = QDateTime::currentDateTime();
    const QUuid stranger = QUuid::createUuid();
    QTest::ignoreMessage(QtCriticalMsg, qPrintable(QStringLiteral("Не известное OSDP устройство ") +
                                                   stranger.toString(QUuid::WithoutBraces)));
    thread->addCommand(customOutput(stranger, 3, 2, now));
    thread->addCommand(customOutput(peripheral.device, 1, 4, now.addMSecs(1500)));
    thread->addCommand(customOutput(peripheral.device, 2, 3, now));
    auto permanentOnly =
        std::make_shared<OsdpCommand>(peripheral.device, OsdpCommand::CustomCommand, now);
    permanentOnly->setPermanentLedCommand(
        std::make_shared<OsdpLedCommand>(0, 1, OsdpLedCommand::PermanentOrCancel, 3,
                                         OsdpLedCommand::Magenta, 4, OsdpLedCommand::White, 0));
    thread->addCommand(permanentOnly);
    QTRY_COMPARE_WITH_TIMEOUT(bus.records(anyOut).size(), 3, 15000);
    const QStringList outs = bus.records(anyOut);
    // Nothing went out for the evacuation, the wait or the stranger; the due one went first.
    QVERIFY2(outs.at(1).contains(QStringLiteral("output=2 code=3 ")), qPrintable(outs.at(1)));
    QVERIFY2(outs.at(2).contains(QStringLiteral("output=1 code=4 ")), qPrintable(outs.at(2)));
    QTRY_COMPARE_WITH_TIMEOUT(
        bus.records(record(QStringLiteral("^LED .* led=1 temp_code=0 temp_on=0 temp_off=0 "
                                          "temp_on_color=0 temp_off_color=0 temp_timer=0 "
                                          "perm_code=1 perm_on=3 perm_off=4 perm_on_color=5 "
                                          "perm_off_color=7")))
            .size(),
        1, 10000);
    QCOMPARE(controller.passageState(peripheral.lock), Tarn::PassageStateType(5));
}

static QSet<QString> itemsOf(const QString &error)
{
    const QStringList items = error.split(QStringLiteral("; \n"));
    return QSet<QString>(items.cbegin(), items.cend());
}

void tst_OsdpBus::errorsFollowTheLine()
{
    SimulatedOsdpBus bus;
    QVERIFY2(bus.start(115200, {1, 2}), qPrintable(bus.errorString()));
    SimulatedPeripheral first;
    first.name = QStringLiteral("Вход");
    SimulatedPeripheral second;
    second.address = 2;
    second.name = QStringLiteral("Выход");
    TarnOsdpController controller;
    QSignalSpy reported(&controller, &TarnAbstractCheckPointController::checkPointControllerError);
    QSignalSpy connected(controller.device(), &TarnOsdpDevice::deviceConnectedStateChanged);
    controller.processCheckPointControllerSettings(bus.controllerSettings({first, second}));
    QTRY_COMPARE_WITH_TIMEOUT(connected.size(), 2, 15000);

    // Both peripherals silent: two peripheral errors, one item each.
    QVERIFY(bus.control(QStringLiteral("silent all on")));
    const QSet<QString> lost{QStringLiteral("Вход: Соединение потеряно"),
                             QStringLiteral("Выход: Соединение потеряно")};
    QTRY_COMPARE_WITH_TIMEOUT(itemsOf(controller.lastError()), lost, 30000);
    QCOMPARE(controller.checkCheckPointControllerState().code, 2);
    QVERIFY(reported.size() >= 2);

    // The library refuses commands for an offline peripheral: the refusal is the
    // peripheral's error and the lock is not taken for open.
    QVERIFY(controller.openPassage(first.lock));
    const QSet<QString> refused{QStringLiteral("Вход: Ошибка при отправке команды OSDP_CMD_OUTPUT"),
                                QStringLiteral("Выход: Соединение потеряно")};
    QTRY_COMPARE_WITH_TIMEOUT(itemsOf(controller.lastError()), refused, 15000);
    QCOMPARE(controller.passageState(first.lock), Tarn::ClosedPassageState);

    // The line goes away: the general error hides the peripheral errors, and the burst of port
    // errors before the port is closed costs a bounded number of log lines.
    TestSupport::LogCapture log;
    bus.remove();
    const QString openError =
        QStringLiteral("Ошибка при открытии com-порта (%1): ").arg(bus.controllerPath());
    QTRY_VERIFY_WITH_TIMEOUT(controller.lastError().startsWith(openError), 30000);
    QVERIFY(!controller.lastError().contains(QStringLiteral("Соединение потеряно")));
    const QList<TestSupport::LogRecord> records = log.records();
    const auto portErrors = std::count_if(records.cbegin(), records.cend(), [](const auto &r) {
        return r.type == QtCriticalMsg && r.text.startsWith(QStringLiteral("Ошибка com-порта"));
    });
    // A round is cut at its limit; the line may go while a second round starts.
    QVERIFY2(portErrors <= 2 * TarnOsdpDevice::MAXIMUM_COMPORT_ERROR_COUNT,
             qPrintable(QString::number(portErrors)));

    // Back: the first successful open clears every error, and the bus works again.
    QElapsedTimer back;
    back.start();
    QVERIFY2(bus.bringBack(), qPrintable(bus.errorString()));
    QTRY_COMPARE_WITH_TIMEOUT(controller.lastError(), QString(),
                              TarnOsdpDevice::MAXIMUM_WAIT_UNCONNECTED_MS + 15000);
    qInfo() << "reopened" << back.elapsed() << "ms after the line came back";
    QVERIFY(controller.checkCheckPointControllerState().ok);
    // The port is open before the control panel has the peripheral back.
    QTRY_VERIFY_WITH_TIMEOUT(controller.device()->deviceIsConnected(first.device), 15000);
    QVERIFY(controller.openPassage(first.lock));
    QTRY_COMPARE_WITH_TIMEOUT(
        bus.records(record(QStringLiteral("^OUT .* addr=1 output=0 code=5 "))).size(), 1, 15000);
}

void tst_OsdpBus::sameSettingsTwiceRestartTwice()
{
    SimulatedOsdpBus bus;
    QVERIFY2(bus.start(115200, {1}), qPrintable(bus.errorString()));
    const SimulatedPeripheral peripheral;
    TarnOsdpController controller;
    const QJsonObject settings = bus.controllerSettings({peripheral});
    const QRegularExpression closing(QStringLiteral("^OUT .* addr=1 output=0 code=1 "));
    const QRegularExpression background(QStringLiteral("^LED .* addr=1 .*perm_on_color=6 "));
    controller.processCheckPointControllerSettings(settings);
    QTRY_COMPARE_WITH_TIMEOUT(bus.records(closing).size(), 1, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(bus.records(background).size(), 1, 15000);
    controller.processCheckPointControllerSettings(settings);
    QTRY_COMPARE_WITH_TIMEOUT(bus.records(closing).size(), 2, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(bus.records(background).size(), 2, 15000);
}

// Openings requested one after the other, each waited for on the wire; false when one does
// not come.
static bool openings(TarnOsdpController *controller, SimulatedOsdpBus *bus,
                     const SimulatedPeripheral &peripheral, int count)
{
    const QRegularExpression out(QStringLiteral("^OUT .* addr=1 "));
    for (int i = 0; i < count; ++i) {
        const qsizetype before = bus->records(out).size();
        controller->openPassage(peripheral.lock);
        if (!QTest::qWaitFor([&] { return bus->records(out).size() > before; }, 10000))
            return false;
    }
    return true;
}

// A dead bus waiting under the process-wide lock (a callback's wait, or its wait before the
// next try of the port) would hold every exchange of the live bus until it ends. Once the dead
// bus waits 8 s between tries of its port, the live bus's openings all come within one wait:
// counted against the dead bus's tries, not timed.
void tst_OsdpBus::aDeadBusDoesNotSlowTheOther()
{
    SimulatedOsdpBus live;
    SimulatedOsdpBus dying;
    QVERIFY2(live.start(115200, {1}), qPrintable(live.errorString()));
    QVERIFY2(dying.start(115200, {1}), qPrintable(dying.errorString()));
    const SimulatedPeripheral peripheral;
    TarnOsdpController liveController;
    TarnOsdpController dyingController;
    liveController.processCheckPointControllerSettings(live.controllerSettings({peripheral}));
    dyingController.processCheckPointControllerSettings(dying.controllerSettings({peripheral}));
    // Settled: the start-up close went out on both.
    QTRY_COMPARE_WITH_TIMEOUT(liveController.passageState(peripheral.lock),
                              Tarn::ClosedPassageState, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(dyingController.passageState(peripheral.lock),
                              Tarn::ClosedPassageState, 15000);
    QVERIFY(openings(&liveController, &live, peripheral, 3));

    dying.remove();
    TarnOsdpDevice *dead = dyingController.device();
    // Waits of 1, 2 and 4 s after the first three failed tries, 8 s after the fourth.
    QTRY_VERIFY_WITH_TIMEOUT(dead->failedOpenCount() >= 4, 60000);
    const int failed = dead->failedOpenCount();
    QVERIFY(dead->unconnectedWaitMs() >= 8000);
    QVERIFY(openings(&liveController, &live, peripheral, 3));
    QCOMPARE(dead->failedOpenCount(), failed);
    QVERIFY(!dyingController.lastError().isEmpty());
}

// A bus thread that cannot end in time is never replaced under itself.
void tst_OsdpBus::stuckThreadKeepsItsSettings()
{
    SimulatedOsdpBus bus;
    QVERIFY2(bus.start(115200, {1}), qPrintable(bus.errorString()));
    const SimulatedPeripheral peripheral;
    // The bus thread is held in a callback, as a wait there or the process-wide lock held by
    // another bus would hold it, for longer than the stop waits; `held` says it is there.
    QSemaphore held;
    QSemaphore release;
    TarnOsdpController controller;
    connect(
        controller.device(), &TarnOsdpDevice::newCardReaded, controller.device(),
        [&] {
            held.release();
            release.acquire();
        },
        Qt::DirectConnection);
    controller.processCheckPointControllerSettings(bus.controllerSettings({peripheral}));
    QTRY_VERIFY_WITH_TIMEOUT(controller.checkCheckPointControllerState().ok, 15000);
    const auto running = controller.device()->controllerSettings();
    SimulatedPeripheral other;
    other.address = 2;
    {
        const QSemaphoreReleaser letGo(release);
        QVERIFY(bus.control(QStringLiteral("card 1 23793241 26")));
        QVERIFY(held.tryAcquire(1, 15000));
        QTest::ignoreMessage(QtCriticalMsg, QRegularExpression(QStringLiteral(
                                                "не остановился за 5000 мс.*не перезапущен")));
        controller.processCheckPointControllerSettings(bus.controllerSettings({other}));
        QCOMPARE(controller.device()->controllerSettings(), running);
        QVERIFY(controller.device()->isRunning());
    }
    QTRY_VERIFY_WITH_TIMEOUT(!controller.device()->isRunning(), 15000);
    QCOMPARE(controller.device()->controllerSettings(), running);
    QCOMPARE(controller.checkCheckPointControllerState().text,
             QStringLiteral("Контроллер не запущен"));
}

// Two peripherals on one bus are polled in turn: neither is left out, and neither gets more
// than its share. (The bus thread's wait for the next due POLL is checked on a hand-moved clock
// in the controller's unit tests; a busy machine only slows both.)
void tst_OsdpBus::bothPeripheralsArePolledInTurn()
{
    SimulatedOsdpBus bus;
    QVERIFY2(bus.start(115200, {1, 2}), qPrintable(bus.errorString()));
    SimulatedPeripheral first;
    SimulatedPeripheral second;
    second.address = 2;
    TarnOsdpController controller;
    controller.processCheckPointControllerSettings(bus.controllerSettings({first, second}));
    QTRY_VERIFY_WITH_TIMEOUT(controller.checkCheckPointControllerState().ok, 15000);
    const int before[] = {bus.pollCount(1), bus.pollCount(2)};
    QVERIFY(before[0] >= 0 && before[1] >= 0);
    QTRY_VERIFY_WITH_TIMEOUT(
        bus.pollCount(1) - before[0] >= 40 && bus.pollCount(2) - before[1] >= 40, 60000);
    const int polls[] = {bus.pollCount(1) - before[0], bus.pollCount(2) - before[1]};
    qInfo("POLLs: %d and %d", polls[0], polls[1]);
    QVERIFY2(std::abs(polls[0] - polls[1]) <= std::max(polls[0], polls[1]) / 5 + 2,
             qPrintable(QStringLiteral("%1 vs %2").arg(polls[0]).arg(polls[1])));
}

void tst_OsdpBus::refusedCloseIsRecordedAndCollectCardLeavesNoFault()
{
    SimulatedOsdpBus bus;
    QVERIFY2(bus.start(115200, {1}), qPrintable(bus.errorString()));
    const SimulatedPeripheral peripheral;
    TarnOsdpController controller;
    controller.processCheckPointControllerSettings(bus.controllerSettings({peripheral}));
    QTRY_COMPARE_WITH_TIMEOUT(controller.passageState(peripheral.lock), Tarn::ClosedPassageState,
                              15000);
    QVERIFY(controller.checkCheckPointControllerState().ok);

    // A healthy bus asked to collect a card: refused, and the controller stays working.
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^Картоприемник не поддерживается")));
    QVERIFY(!controller.collectCard(peripheral.lock));
    const ControllerStateResult state = controller.checkCheckPointControllerState();
    QVERIFY(state.ok);
    QCOMPARE(state.code, 0);

    QVERIFY(controller.wateStatePassage(peripheral.lock));
    QTRY_COMPARE_WITH_TIMEOUT(controller.passageState(peripheral.lock), Tarn::PassageStateType(5),
                              10000);
    QVERIFY(bus.control(QStringLiteral("silent all on")));
    QTRY_VERIFY_WITH_TIMEOUT(controller.lastError().contains(QStringLiteral("Соединение потеряно")),
                             30000);
    // The library refuses the close for the offline peripheral; the close is recorded all the
    // same, once.
    QSignalSpy changed(controller.device(), &TarnOsdpDevice::passageStateChanged);
    QVERIFY(controller.closePassage(peripheral.lock));
    QTRY_COMPARE_WITH_TIMEOUT(controller.passageState(peripheral.lock), Tarn::ClosedPassageState,
                              10000);
    QTRY_VERIFY_WITH_TIMEOUT(controller.lastError().contains(
                                 QStringLiteral("Ошибка при отправке команды OSDP_CMD_OUTPUT")),
                             10000);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed.at(0).at(0).toUuid(), peripheral.lock);
    QCOMPARE(changed.at(0).at(1).value<Tarn::PassageStateType>(), Tarn::ClosedPassageState);
}

// The reader at address 1 and three neighbours, each with a lock, all online and every lock's
// start-up command gone: one still queued for a neighbour would go before the reader's opening.
static SimulatedPeripheral startReaderWithThreeNeighbours(SimulatedOsdpBus *bus,
                                                          TarnOsdpController *controller)
{
    QList<SimulatedPeripheral> peripherals{SimulatedPeripheral()};
    [&] {
        QVERIFY2(bus->start(115200, {1, 2, 3, 4}), qPrintable(bus->errorString()));
        for (int address = 2; address <= 4; ++address) {
            SimulatedPeripheral neighbour;
            neighbour.address = address;
            peripherals.append(neighbour);
        }
        QSignalSpy connected(controller->device(), &TarnOsdpDevice::deviceConnectedStateChanged);
        controller->processCheckPointControllerSettings(bus->controllerSettings(peripherals));
        QTRY_COMPARE_WITH_TIMEOUT(connected.size(), 4, 15000);
        for (const SimulatedPeripheral &peripheral : std::as_const(peripherals))
            QTRY_COMPARE_WITH_TIMEOUT(controller->passageState(peripheral.lock),
                                      Tarn::ClosedPassageState, 15000);
        // The start's close and indication are on the wire once every peripheral has had two
        // POLLs since (a POLL goes only when nothing else waits for it): a neighbour falling
        // silent with one still due would have it sent again after a card.
        for (const SimulatedPeripheral &peripheral : std::as_const(peripherals)) {
            const int polls = bus->pollCount(peripheral.address);
            QVERIFY(polls >= 0);
            QTRY_VERIFY_WITH_TIMEOUT(bus->pollCount(peripheral.address) >= polls + 2, 15000);
        }
    }();
    return peripherals.constFirst();
}

void tst_OsdpBus::openingIsTheReadersNextFrameAfterTheCard_data()
{
    QTest::addColumn<int>("silent");
    QTest::addRow("one neighbour falls silent") << 1;
    QTest::addRow("three neighbours fall silent") << 3;
}

// Status requests and indications queued for the reader before its opening once went first,
// one per round, while silent neighbours made every round a reply time-out long. The opening
// is decided on the bus thread here, so that the count of frames does not depend on how fast
// the machine decides.
void tst_OsdpBus::openingIsTheReadersNextFrameAfterTheCard()
{
    QFETCH(int, silent);
    SimulatedOsdpBus bus;
    TarnOsdpController controller;
    const SimulatedPeripheral reader = startReaderWithThreeNeighbours(&bus, &controller);
    if (QTest::currentTestFailed())
        return;
    TarnOsdpDevice *device = controller.device();
    connect(
        device, &TarnOsdpDevice::newCardReaded, device,
        [device, lock = reader.lock] { device->openPassage(lock); }, Qt::DirectConnection);
    QVERIFY(bus.control(QStringLiteral("trace 1 on")));
    for (int address = 2; address <= silent + 1; ++address)
        QVERIFY(bus.control(QStringLiteral("silent %1 on").arg(address)));

    const QRegularExpression frames(
        QStringLiteral("^FRAME .* addr=1 code=0x([0-9a-f]+) reply=(\\S+)$"));
    const QRegularExpression opened(QStringLiteral("^OUT .* addr=1 output=0 code=5 "));
    // Fewer cards than fit in the 8 s the silent ones stay online for the control panel.
    for (int card = 0; card < 4; ++card) {
        const qsizetype before = bus.records(opened).size();
        device->addCheckStateCommand(); // status requests for every peripheral
        QVERIFY(bus.control(QStringLiteral("card 1 23793241 26")));
        QTRY_VERIFY_WITH_TIMEOUT(bus.records(opened).size() > before, 15000);
        // The frames to the reader from the one that fetched the card on.
        const auto framesAfterTheCard = [&] {
            QStringList after;
            for (const QString &line : bus.records(frames)) {
                const QRegularExpressionMatch match = frames.match(line);
                if (match.captured(2) == QLatin1String("0x50"))
                    after.clear();
                after << match.captured(1);
            }
            return after;
        };
        // The simulator writes the OUT's record before its frame line.
        QTRY_VERIFY_WITH_TIMEOUT(framesAfterTheCard().contains(QStringLiteral("68")), 15000);
        const QStringList after = framesAfterTheCard();
        QVERIFY2(after.size() >= 2 && after.at(1) == QLatin1String("68"),
                 qPrintable(QStringLiteral("card %1: %2").arg(card).arg(after.join(' '))));
    }
}

void tst_OsdpBus::openingDecidedOffTheBusThreadIsTheBussNextFrame_data()
{
    QTest::addColumn<int>("silent");
    QTest::addRow("one neighbour falls silent with the card") << 1;
    QTest::addRow("three neighbours fall silent with the card") << 3;
}

// The opening is decided on this thread, as the passage controller decides it, after the card
// read has come from the bus thread; the neighbours, answering until then, stop as the card
// comes (the simulator's "silent" lines just before its "card" line). No frame of the bus, to
// any address, goes between the reply that carried the card and the OUT. The bus waits for
// the decision far longer than its 50 ms here, which a loaded machine's thread may miss; the
// panel's own test holds the 50 ms on an injected clock.
void tst_OsdpBus::openingDecidedOffTheBusThreadIsTheBussNextFrame()
{
    QFETCH(int, silent);
    osdp_cp_set_card_read_hold_for_testing(60000);
    const auto restoreHold = qScopeGuard([] { osdp_cp_set_card_read_hold_for_testing(0); });
    SimulatedOsdpBus bus;
    TarnOsdpController controller;
    const SimulatedPeripheral reader = startReaderWithThreeNeighbours(&bus, &controller);
    if (QTest::currentTestFailed())
        return;
    connect(&controller, &TarnAbstractCheckPointController::newCardReaded, &controller,
            [&controller, lock = reader.lock] { controller.openPassage(lock); });
    for (int address = 1; address <= 4; ++address)
        QVERIFY(bus.control(QStringLiteral("trace %1 on").arg(address)));

    const QRegularExpression frames(
        QStringLiteral("^FRAME .* addr=(\\d+) code=0x([0-9a-f]+) reply=(\\S+)$"));
    const QRegularExpression opened(QStringLiteral("^OUT .* addr=1 output=0 code=5 "));
    // The frames of the bus from the one that fetched the last card on.
    const auto framesAfterTheCard = [&] {
        QStringList after;
        for (const QString &line : bus.records(frames)) {
            const QRegularExpressionMatch match = frames.match(line);
            if (match.captured(1) == QLatin1String("1") &&
                match.captured(3) == QLatin1String("0x50"))
                after.clear();
            after << match.captured(1) + QLatin1Char('/') + match.captured(2);
        }
        return after;
    };
    // Whether address answered a frame among those from line from on.
    const auto answeredSince = [&](int address, qsizetype from) {
        const QStringList lines = bus.records(frames);
        return std::any_of(lines.cbegin() + std::min(from, lines.size()), lines.cend(),
                           [&](const QString &line) {
                               const QRegularExpressionMatch match = frames.match(line);
                               return match.captured(1).toInt() == address &&
                                      match.captured(3) != QLatin1String("none");
                           });
    };
    for (int card = 0; card < 3; ++card) {
        const qsizetype before = bus.records(opened).size();
        for (int address = 2; address <= silent + 1; ++address)
            QVERIFY(bus.control(QStringLiteral("silent %1 on").arg(address)));
        QVERIFY(bus.control(QStringLiteral("card 1 23793241 26")));
        QTRY_VERIFY_WITH_TIMEOUT(bus.records(opened).size() > before, 15000);
        // The simulator writes the OUT's record before its frame line.
        QTRY_VERIFY_WITH_TIMEOUT(framesAfterTheCard().contains(QStringLiteral("1/68")), 15000);
        const QStringList after = framesAfterTheCard();
        QVERIFY2(after.size() >= 2 && after.at(1) == QLatin1String("1/68"),
                 qPrintable(QStringLiteral("card %1: %2").arg(card).arg(after.join(' '))));
        // They answer again before the next card.
        const qsizetype resumed = bus.records(frames).size();
        for (int address = 2; address <= silent + 1; ++address)
            QVERIFY(bus.control(QStringLiteral("silent %1 off").arg(address)));
        for (int address = 2; address <= silent + 1; ++address)
            QTRY_VERIFY_WITH_TIMEOUT(answeredSince(address, resumed), 15000);
    }
}

void tst_OsdpBus::noProbeOfAnAbsentNeighbourBetweenACardAndItsOpening_data()
{
    QTest::addColumn<int>("absent");
    QTest::addRow("one absent neighbour") << 1;
    QTest::addRow("three absent neighbours") << 3;
}

// An absent peripheral is probed with ID attempts, one per round (three in its first probe).
// A card fetched between two of them once saw the next attempt, a reply time-out, go before
// its opening; the probes now wait for it. Each card is presented as an attempt has just
// begun, so that further attempts would fall between the card and its opening.
void tst_OsdpBus::noProbeOfAnAbsentNeighbourBetweenACardAndItsOpening()
{
    QFETCH(int, absent);
    SimulatedOsdpBus bus;
    QVERIFY2(bus.start(115200, {1, 2, 3, 4}), qPrintable(bus.errorString()));
    QList<SimulatedPeripheral> peripherals{SimulatedPeripheral()};
    for (int address = 2; address <= absent + 1; ++address) {
        SimulatedPeripheral neighbour;
        neighbour.address = address;
        peripherals.append(neighbour);
        QVERIFY(bus.control(QStringLiteral("silent %1 on").arg(address)));
    }
    for (int address = 1; address <= absent + 1; ++address)
        QVERIFY(bus.control(QStringLiteral("trace %1 on").arg(address)));
    const SimulatedPeripheral reader = peripherals.constFirst();
    TarnOsdpController controller;
    TarnOsdpDevice *device = controller.device();
    controller.processCheckPointControllerSettings(bus.controllerSettings(peripherals));
    QTRY_COMPARE_WITH_TIMEOUT(controller.passageState(reader.lock), Tarn::ClosedPassageState,
                              15000);
    connect(
        device, &TarnOsdpDevice::newCardReaded, device,
        [device, lock = reader.lock] { device->openPassage(lock); }, Qt::DirectConnection);

    const QRegularExpression frames(
        QStringLiteral("^FRAME .* addr=(\\d+) code=0x([0-9a-f]+) reply=(\\S+)$"));
    // The ID attempts so far to each absent peripheral.
    const auto idAttempts = [&] {
        QMap<QString, int> attempts;
        for (const QString &line : bus.records(frames)) {
            const QRegularExpressionMatch match = frames.match(line);
            if (match.captured(1) != QLatin1String("1") && match.captured(2) == QLatin1String("61"))
                ++attempts[match.captured(1)];
        }
        return attempts;
    };
    const QRegularExpression opened(QStringLiteral("^OUT .* addr=1 output=0 code=5 "));
    for (int card = 0; card < 4; ++card) {
        const QMap<QString, int> before = idAttempts();
        const auto probeBegun = [&] {
            const QMap<QString, int> now = idAttempts();
            for (auto it = now.cbegin(); it != now.cend(); ++it) {
                if (it.value() > before.value(it.key()))
                    return true;
            }
            return false;
        };
        // The probes of an absent peripheral grow rarer, up to 16 s apart here.
        QTRY_VERIFY_WITH_TIMEOUT(probeBegun(), 40000);
        const qsizetype opensBefore = bus.records(opened).size();
        QVERIFY(bus.control(QStringLiteral("card 1 23793241 26")));
        QTRY_VERIFY_WITH_TIMEOUT(bus.records(opened).size() > opensBefore, 15000);
        // The frames on the bus from the one that fetched the card on.
        const auto framesAfterTheCard = [&] {
            QStringList after;
            for (const QString &line : bus.records(frames)) {
                const QRegularExpressionMatch match = frames.match(line);
                if (match.captured(3) == QLatin1String("0x50"))
                    after.clear();
                after << match.captured(1) + QLatin1Char(':') + match.captured(2);
            }
            return after;
        };
        // The simulator writes the OUT's record before its frame line.
        QTRY_VERIFY_WITH_TIMEOUT(framesAfterTheCard().contains(QStringLiteral("1:68")), 15000);
        const QStringList after = framesAfterTheCard();
        const QStringList between = after.mid(0, after.indexOf(QStringLiteral("1:68")));
        QVERIFY2(between.size() < after.size() &&
                     between.filter(QRegularExpression(QStringLiteral("^[2-4]:61$"))).isEmpty(),
                 qPrintable(QStringLiteral("card %1: %2").arg(card).arg(after.join(' '))));
    }
}

// The LED and buzzer parts of a passage command wait with the indications, in the order they
// were asked for; the output goes ahead of them.
void tst_OsdpBus::indicationsKeepTheirOrderAroundPassageCommands()
{
    SimulatedOsdpBus bus;
    QVERIFY2(bus.start(115200, {1}), qPrintable(bus.errorString()));
    const SimulatedPeripheral peripheral;
    TarnOsdpController controller;
    TarnOsdpDevice *device = controller.device();
    controller.processCheckPointControllerSettings(bus.controllerSettings({peripheral}));
    QTRY_COMPARE_WITH_TIMEOUT(controller.passageState(peripheral.lock), Tarn::ClosedPassageState,
                              15000);
    const QRegularExpression leds(QStringLiteral("^LED .* addr=1 "));
    QTRY_COMPARE_WITH_TIMEOUT(bus.records(leds).size(), 1, 15000); // the background
    const QRegularExpression opened(QStringLiteral("^OUT .* addr=1 output=0 code=5 "));

    QVERIFY(controller.showForbiddenIndication(peripheral.reader));
    device->addCommand(std::make_shared<OsdpCommand>(
        peripheral.device, OsdpCommand::EvacuationStateCommand, QDateTime::currentDateTime()));
    QVERIFY(controller.openPassage(peripheral.lock));
    QVERIFY(controller.showAllowedIndication(peripheral.reader));
    QTRY_COMPARE_WITH_TIMEOUT(bus.records(leds).size(), 4, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(bus.records(opened).size(), 1, 15000);
    QStringList shown;
    for (const QString &line : bus.records(leds).mid(1)) {
        if (line.contains(QLatin1String("temp_on=2 temp_off=2 temp_on_color=1 ")))
            shown << QStringLiteral("forbidden");
        else if (line.contains(QLatin1String("perm_on=8 perm_off=8 perm_on_color=1 "
                                             "perm_off_color=4")))
            shown << QStringLiteral("evacuation");
        else if (line.contains(QLatin1String("temp_on=10 temp_off=0 temp_on_color=2 ")))
            shown << QStringLiteral("allowed");
        else
            shown << line;
    }
    QCOMPARE(shown, QStringList({QStringLiteral("forbidden"), QStringLiteral("evacuation"),
                                 QStringLiteral("allowed")}));
    const QRegularExpression buzzers(QStringLiteral("^BUZ .* addr=1 reader=0 code=2 on=(\\d+) "));
    QTRY_COMPARE_WITH_TIMEOUT(bus.records(buzzers).size(), 3, 15000);
    QStringList tones;
    for (const QString &line : bus.records(buzzers))
        tones << buzzers.match(line).captured(1);
    QCOMPARE(tones, QStringList({QStringLiteral("2"), QStringLiteral("8"), QStringLiteral("5")}));
}

void tst_OsdpBus::aFullIndicationQueueSaysWhatItDrops()
{
    SimulatedOsdpBus bus;
    QVERIFY2(bus.start(115200, {1}), qPrintable(bus.errorString()));
    const SimulatedPeripheral peripheral;
    TarnOsdpController controller;
    controller.processCheckPointControllerSettings(bus.controllerSettings({peripheral}));
    QTRY_COMPARE_WITH_TIMEOUT(controller.passageState(peripheral.lock), Tarn::ClosedPassageState,
                              15000);
    QTRY_COMPARE_WITH_TIMEOUT(
        bus.records(QRegularExpression(QStringLiteral("^LED .* addr=1 "))).size(), 1, 15000);
    // A silent reader takes no indication, so they pile up.
    QVERIFY(bus.control(QStringLiteral("silent 1 on")));
    TestSupport::LogCapture log;
    for (int i = 0; i < TarnOsdpDevice::MAXIMUM_HOUSEKEEPING_PARTS; ++i)
        QVERIFY(controller.showForbiddenIndication(peripheral.reader));
    const QString warning = QStringLiteral("Очередь индикации устройства OSDP %1 полна")
                                .arg(peripheral.device.toString(QUuid::WithoutBraces));
    // The first drop may be of a buzzer part whose indication's LED went out before the reader
    // fell silent: waited for until a drop names an LED.
    const auto namesAnLed = [&log, &warning] {
        const QList<TestSupport::LogRecord> records = log.records();
        return std::any_of(records.cbegin(), records.cend(), [&warning](const auto &r) {
            return r.text.startsWith(warning) && r.text.contains(QLatin1String("LED"));
        });
    };
    QTRY_VERIFY_WITH_TIMEOUT(namesAnLed(), 15000);
}

// A port that is missing is tried again later and later, and said once, not at every try.
void tst_OsdpBus::aMissingPortIsRetriedWithABackOffAndLoggedOnce()
{
    SimulatedOsdpBus bus;
    QVERIFY2(bus.start(115200, {1}), qPrintable(bus.errorString()));
    const SimulatedPeripheral peripheral;
    const QJsonObject settings = bus.controllerSettings({peripheral});
    bus.remove();
    TestSupport::LogCapture log;
    TarnOsdpController controller;
    TarnOsdpDevice *device = controller.device();
    controller.processCheckPointControllerSettings(settings);
    QTRY_VERIFY_WITH_TIMEOUT(device->failedOpenCount() >= 3, 60000);
    QVERIFY(device->unconnectedWaitMs() >= 4 * TarnOsdpDevice::WAIT_UNCONNECTED_MS);
    QVERIFY(device->unconnectedWaitMs() <= TarnOsdpDevice::MAXIMUM_WAIT_UNCONNECTED_MS);
    const auto said = [&log](const QString &start) {
        const QList<TestSupport::LogRecord> records = log.records();
        return std::count_if(records.cbegin(), records.cend(), [&](const auto &r) {
            return (r.type == QtWarningMsg || r.type == QtCriticalMsg) && r.text.startsWith(start);
        });
    };
    QCOMPARE(said(QStringLiteral("Общая ошибка контроллера: Ошибка при открытии com-порта")), 1);
    QVERIFY(said(QStringLiteral("Ошибка com-порта")) <= 1);

    QVERIFY2(bus.bringBack(), qPrintable(bus.errorString()));
    QTRY_COMPARE_WITH_TIMEOUT(controller.lastError(), QString(),
                              TarnOsdpDevice::MAXIMUM_WAIT_UNCONNECTED_MS + 15000);
    QCOMPARE(device->failedOpenCount(), 0);
    QCOMPARE(device->unconnectedWaitMs(), int(TarnOsdpDevice::WAIT_UNCONNECTED_MS));
}

QTEST_GUILESS_MAIN(tst_OsdpBus)
#include "tst_osdpbus.moc"
