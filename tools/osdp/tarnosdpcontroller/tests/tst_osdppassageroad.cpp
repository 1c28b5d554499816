// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// A card on the simulator's reader to the lock's output on its wire: the passage controller
// makes the real OSDP controller through a controller plug-in, the real client finder and
// access rule decide on a local database written the loader's way, and the journal rows and
// the wire show the result.
#include "simulatedosdpbus.h"

#include <passagesupport/passagesite.h>
#include <passagesupport/serveddoor.h>
#include <tarncheckpointcontroller/checkpointinfoprivate.h>
#include <tarncheckpointcontroller/tarncheckpointcontroller.h>
#include <tarnosdpcontroller/tarnosdpcontroller.h>
#include <tarnosdpcontroller/tarnosdpdevice.h>

#include <support/logcapture.h>
#include <tarnapihandler/tarnclientfinder.h>

#include <QFuture>
#include <QSignalSpy>
#include <QTest>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <atomic>

using namespace PassageTest;

class tst_OsdpPassageRoad : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void cardOpensTheDoorAndThePassSensorClosesIt();
    void stateReadsAndErrorReportsNeverDeadlock();
    void silentNeighboursNeverStarveTheReader_data();
    void silentNeighboursNeverStarveTheReader();
    void cardReadAsTheDevicesGoIsJournalled();
    void aCardThatIsNotHandledHoldsNoOtherReader_data();
    void aCardThatIsNotHandledHoldsNoOtherReader();

private:
    // A door whose controller record names the simulated bus (with further peripherals on
    // it); the passage controller serves it.
    Door serveOsdpDoor(SimulatedPeripheral *peripheral,
                       const QList<SimulatedPeripheral> &neighbours = {},
                       const DoorOptions &options = passSensorDoor());
    static DoorOptions passSensorDoor()
    {
        DoorOptions options;
        options.passSensor = true;
        return options;
    }
    TarnOsdpController *osdpController(const Door &door) const;
    // The door's controller once its bus has closed the lock; null when it does not.
    TarnOsdpController *closingController(const Door &door) const;
    int outputs(const QString &pattern) const
    {
        return int(m_bus.records(QRegularExpression(pattern)).size());
    }

    PassageSite m_site;
    SimulatedOsdpBus m_bus;
    std::unique_ptr<TarnCheckPointController> m_controller;
    std::unique_ptr<JournalRows> m_rows;
};

void tst_OsdpPassageRoad::initTestCase()
{
    m_site.initialize();
    if (QTest::currentTestFailed())
        return;
    QVERIFY(TarnClientFinder::instance());
    TarnClientFinder::instance()->fill();
}

void tst_OsdpPassageRoad::init()
{
    QVERIFY2(m_bus.start(115200, {1}), qPrintable(m_bus.errorString()));
    m_controller = std::make_unique<TarnCheckPointController>();
    m_controller->setServiceId(QUuid::createUuid());
    m_rows = std::make_unique<JournalRows>(m_controller.get());
}

void tst_OsdpPassageRoad::cleanup()
{
    m_rows.reset();
    m_controller.reset();
    m_bus.remove();
}

Door tst_OsdpPassageRoad::serveOsdpDoor(SimulatedPeripheral *peripheral,
                                        const QList<SimulatedPeripheral> &neighbours,
                                        const DoorOptions &options)
{
    const Door door = m_site.addDoor(options);
    peripheral->reader = door.reader;
    peripheral->lock = door.lock;
    if (options.passSensor)
        peripheral->passSensor = door.sensor;
    m_site.save(
        QStringLiteral("controllers"),
        {PassageSite::controllerRow(
            door.controller, QStringLiteral("Шина OSDP"), QStringLiteral("OsdpController"),
            m_bus.controllerSettings(QList<SimulatedPeripheral>{*peripheral} + neighbours))});
    m_controller->setCheckPointDeviceList({door.checkPointDevice});
    return door;
}

TarnOsdpController *tst_OsdpPassageRoad::osdpController(const Door &door) const
{
    return qobject_cast<TarnOsdpController *>(
        m_controller->controllerObjectsHash().value(door.controller).get());
}

TarnOsdpController *tst_OsdpPassageRoad::closingController(const Door &door) const
{
    TarnOsdpController *osdp = osdpController(door);
    const bool closed =
        osdp &&
        QTest::qWaitFor([&] { return osdp->passageState(door.lock) == Tarn::ClosedPassageState; },
                        30000);
    return closed ? osdp : nullptr;
}

void tst_OsdpPassageRoad::cardOpensTheDoorAndThePassSensorClosesIt()
{
    SimulatedPeripheral peripheral;
    const Door door = serveOsdpDoor(&peripheral);
    TarnOsdpController *osdp = closingController(door);
    QVERIFY(osdp);
    const Client client = m_site.addClient(door.checkPoint, 23793241);
    const QString closing = QStringLiteral("^OUT .* addr=1 output=0 code=1 timer=50$");
    QTRY_COMPARE_WITH_TIMEOUT(outputs(closing), 1, 15000);
    m_rows->clear();

    QVERIFY(m_bus.control(QStringLiteral("card 1 23793241 26")));
    QTRY_COMPARE_WITH_TIMEOUT(m_rows->rows().size(), 2, 30000);
    QCOMPARE(JournalRows::eventOf(m_rows->rows().at(0)), 9);
    const QVariantHash decided = m_rows->rows().at(1);
    QCOMPARE(JournalRows::eventOf(decided), 10);
    QCOMPARE(decided.value(QStringLiteral("client_id")).toUuid(), client.client);
    QCOMPARE(decided.value(QStringLiteral("identity_id")).toUuid(), client.card);
    QTRY_COMPARE_WITH_TIMEOUT(outputs(QStringLiteral("^OUT .* addr=1 output=0 code=5 timer=50$")),
                              1, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(outputs(QStringLiteral("^LED .* addr=1 .*temp_code=2 temp_on=10 "
                                                     "temp_off=0 temp_on_color=2 ")),
                              1, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(outputs(QStringLiteral("^BUZ .* addr=1 reader=0 code=2 on=5 off=0 "
                                                     "count=1$")),
                              1, 15000);

    m_rows->clear();
    QVERIFY(m_bus.control(QStringLiteral("input 1 2 1")));
    QTRY_COMPARE_WITH_TIMEOUT(m_rows->rows().size(), 1, 30000);
    QCOMPARE(JournalRows::eventOf(m_rows->rows().constFirst()), 4);
    QCOMPARE(m_rows->rows().constFirst().value(QStringLiteral("client_id")).toUuid(),
             client.client);
    QTRY_COMPARE_WITH_TIMEOUT(outputs(closing), 2, 15000);
}

// API threads read the controllers' state under the passage controller's lock while the
// controller reports errors, which the passage controller takes that lock for.
void tst_OsdpPassageRoad::stateReadsAndErrorReportsNeverDeadlock()
{
    SimulatedPeripheral peripheral;
    const Door door = serveOsdpDoor(&peripheral);
    TarnOsdpController *osdp = closingController(door);
    QVERIFY(osdp);
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    TarnCheckPointController *controller = m_controller.get();
    QFuture<void> reader = QtConcurrent::run([&] {
        while (!done) {
            controller->controllersState();
            ++reads;
        }
    });
    // A line that is gone keeps an error standing, so every report below carries a text.
    m_bus.remove();
    QTRY_VERIFY_WITH_TIMEOUT(osdp->lastError().startsWith(QStringLiteral("Ошибка при открытии")),
                             30000);
    const QString error = osdp->lastError();
    QSignalSpy reported(osdp, &TarnAbstractCheckPointController::checkPointControllerError);
    for (int i = 0; i < 500; ++i) {
        Q_EMIT osdp->device()->deviceError(peripheral.device, error);
        if (i % 50 == 0)
            QCoreApplication::processEvents();
    }
    done = true;
    reader.waitForFinished();
    QVERIFY(reads > 0);
    QVERIFY(reported.size() >= 500);
    QCOMPARE(osdp->lastError(), error);
}

void tst_OsdpPassageRoad::silentNeighboursNeverStarveTheReader_data()
{
    QTest::addColumn<int>("silent");
    QTest::addColumn<bool>("fallSilent"); // once the bus has settled, else from the start
    QTest::addRow("no silent neighbour") << 0 << false;
    QTest::addRow("one silent neighbour") << 1 << false;
    QTest::addRow("three silent neighbours") << 3 << false;
    QTest::addRow("one neighbour falls silent") << 1 << true;
    QTest::addRow("three neighbours fall silent") << 3 << true;
}

// Status requests and indications of the bus thread once took every turn of the live reader
// while silent neighbours slowed the rounds down: no POLL, so no card, for seconds. Then, for
// the control panel's first 8 s after neighbours fell silent (still online for it), each of
// them cost a reply time-out per round, and each passage command took a turn of the reader's
// POLL. Now at most one of them is tried between two POLLs of the reader: counted on the
// simulator's side, where a busy machine changes no count (it only slows every turn alike).
void tst_OsdpPassageRoad::silentNeighboursNeverStarveTheReader()
{
    QFETCH(int, silent);
    QFETCH(bool, fallSilent);
    m_bus.remove();
    QVERIFY2(m_bus.start(115200, {1, 2, 3, 4}), qPrintable(m_bus.errorString()));
    QList<SimulatedPeripheral> neighbours;
    for (int address = 2; address <= 4; ++address) {
        SimulatedPeripheral neighbour;
        neighbour.address = address;
        neighbours.append(neighbour);
        if (address - 1 <= silent && !fallSilent)
            QVERIFY(m_bus.control(QStringLiteral("silent %1 on").arg(address)));
    }
    SimulatedPeripheral reader;
    const Door door = serveOsdpDoor(&reader, neighbours, DoorOptions());
    TarnOsdpController *osdp = closingController(door);
    QVERIFY(osdp);
    m_site.addClient(door.checkPoint, 23793241);
    for (int address = 2; address <= silent + 1 && fallSilent; ++address)
        QVERIFY(m_bus.control(QStringLiteral("silent %1 on").arg(address)));
    const SimulatedOsdpBus::PollStats start = m_bus.pollStats(1);
    QVERIFY(start.count >= 0 && start.unanswered >= 0);

    const QRegularExpression opened(QStringLiteral("^OUT .* addr=1 output=0 code=5 "));
    constexpr int cards = 16;
    // Between two cards the reader has a few more POLLs, so that the silent ones get their
    // tries in between, however fast the machine runs the rounds.
    constexpr int pollsBetweenCards = 3;
    for (int i = 0; i < cards; ++i) {
        const qsizetype before = m_bus.records(opened).size();
        QVERIFY(m_bus.control(QStringLiteral("card 1 23793241 26")));
        QTRY_VERIFY2_WITH_TIMEOUT(m_bus.records(opened).size() > before,
                                  qPrintable(QStringLiteral("card %1 gave no opening").arg(i)),
                                  10000);
        const int polled = m_bus.pollCount(1);
        QVERIFY(polled >= 0);
        QTRY_VERIFY_WITH_TIMEOUT(m_bus.pollCount(1) >= polled + pollsBetweenCards, 10000);
    }
    const SimulatedOsdpBus::PollStats after = m_bus.pollStats(1);
    const int polls = after.count - start.count;
    const int tries = after.unanswered - start.unanswered;
    qInfo("%d silent: %d POLLs of the live reader, %d silent tries", silent, polls, tries);
    QVERIFY(polls >= cards * pollsBetweenCards);
    // One try per POLL; the slack is the round in which they fell silent (each is tried once
    // before the panel knows) and POLL replies that a loaded machine delays past the time-out.
    QVERIFY2(tries <= polls + silent + 2,
             qPrintable(QStringLiteral("%1 tries, %2 POLLs").arg(tries).arg(polls)));
}

// The card's reply has left the simulator, so the reader no longer keeps the card: whether the
// read is still on the wire or on its way to the passage controller when the devices go, the
// bus stops only after handing it on, and the card gets its journal row.
void tst_OsdpPassageRoad::cardReadAsTheDevicesGoIsJournalled()
{
    SimulatedPeripheral peripheral;
    const Door door = serveOsdpDoor(&peripheral);
    TarnOsdpController *osdp = closingController(door);
    QVERIFY(osdp);
    QVERIFY(m_bus.control(QStringLiteral("trace 1 on")));
    m_rows->clear();

    // No event loop from the card to the release: the read cannot reach the passage
    // controller before the devices go.
    SimulatorProcess &simulator = m_bus.simulator();
    const int from = int(simulator.lines().size());
    simulator.send(QStringLiteral("card 1 23793241 26"));
    QVERIFY(simulator.waitForLine(
        QRegularExpression(QStringLiteral("^FRAME .* addr=1 code=0x60 reply=0x50$")), from, 30000));
    m_controller->setCheckPointDeviceList({});

    const QList<QVariantHash> rows = m_rows->rows();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(JournalRows::eventOf(rows.at(0)), 9);
    QCOMPARE(JournalRows::additionOf(rows.at(0))
                 .value(QStringLiteral("reader_data"))
                 .toObject()
                 .value(QStringLiteral("card_uid_long"))
                 .toDouble(),
             23793241.0);
}

void tst_OsdpPassageRoad::aCardThatIsNotHandledHoldsNoOtherReader_data()
{
    QTest::addColumn<int>("repeated");
    QTest::addRow("one repeated card") << 1;
    QTest::addRow("three repeated cards") << 3;
}

// Two check points on one bus: reader 1's opens and waits for its passage, so the same card
// shown there again is not handled; then a card at reader 3, of the other check point. A card
// read holds the bus's other exchanges until its fate is known, and the passage controller
// knows at once that it will not handle the repeated card: the bus goes on, costing reader 3
// no more than a turn or two of its POLLs (measured in the bus's own turns, on the simulator's
// clock). Reader 3's card then opens its door with the bus's next frame.
void tst_OsdpPassageRoad::aCardThatIsNotHandledHoldsNoOtherReader()
{
    QFETCH(int, repeated);
    m_bus.remove();
    QVERIFY2(m_bus.start(115200, {1, 2, 3, 4}), qPrintable(m_bus.errorString()));
    QList<SimulatedPeripheral> peripherals;
    for (int address = 1; address <= 4; ++address) {
        SimulatedPeripheral peripheral;
        peripheral.address = address;
        peripherals.append(peripheral);
    }
    const Door first = m_site.addDoor(passSensorDoor());
    DoorOptions secondOptions = passSensorDoor();
    secondOptions.controller = first.controller;
    const Door second = m_site.addDoor(secondOptions);
    for (const auto &[door, index] : {std::pair{first, 0}, std::pair{second, 2}}) {
        peripherals[index].reader = door.reader;
        peripherals[index].lock = door.lock;
        peripherals[index].passSensor = door.sensor;
    }
    m_site.save(QStringLiteral("controllers"),
                {PassageSite::controllerRow(first.controller, QStringLiteral("Шина OSDP"),
                                            QStringLiteral("OsdpController"),
                                            m_bus.controllerSettings(peripherals))});
    m_controller->setCheckPointDeviceList({first.checkPointDevice, second.checkPointDevice});
    TarnOsdpController *osdp = osdpController(first);
    QVERIFY(osdp);
    QTRY_COMPARE_WITH_TIMEOUT(osdp->passageState(first.lock), Tarn::ClosedPassageState, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(osdp->passageState(second.lock), Tarn::ClosedPassageState, 30000);
    m_site.addClient(first.checkPoint, 23793241);
    m_site.addClient(second.checkPoint, 23793242);
    for (int address = 1; address <= 4; ++address)
        QVERIFY(m_bus.control(QStringLiteral("trace %1 on").arg(address)));
    const QRegularExpression frames(
        QStringLiteral("^FRAME t=(\\S+) addr=(\\d+) code=0x([0-9a-f]+) reply=(\\S+)$"));
    const auto cardReplies = [&](int address) {
        return m_bus
            .records(QRegularExpression(
                QStringLiteral("^FRAME .* addr=%1 code=0x60 reply=0x50$").arg(address)))
            .size();
    };

    // Reader 3's turns before the cards, the measure of the bus's pace.
    const QRegularExpression pollsOfReader3(QStringLiteral("^FRAME .* addr=3 code=0x60 "));
    QTRY_VERIFY_WITH_TIMEOUT(m_bus.records(pollsOfReader3).size() > 10, 30000);
    QVERIFY(m_bus.control(QStringLiteral("card 1 23793241 26")));
    QTRY_COMPARE_WITH_TIMEOUT(outputs(QStringLiteral("^OUT .* addr=1 output=0 code=5 ")), 1, 30000);
    QTRY_COMPARE_WITH_TIMEOUT(m_controller->checkPointInfo(first.checkPoint)->lastPassageState(),
                              Tarn::AllowedWaitingPassageState, 30000);

    TestSupport::LogCapture log;
    for (int i = 1; i <= repeated; ++i) {
        QVERIFY(m_bus.control(QStringLiteral("card 1 23793241 26")));
        QTRY_COMPARE_WITH_TIMEOUT(cardReplies(1), 1 + i, 30000);
    }
    QVERIFY(m_bus.control(QStringLiteral("card 3 23793242 26")));
    QTRY_COMPARE_WITH_TIMEOUT(outputs(QStringLiteral("^OUT .* addr=3 output=0 code=5 ")), 1, 30000);
    QCOMPARE(m_controller->checkPointInfo(first.checkPoint)->lastPassageState(),
             Tarn::AllowedWaitingPassageState);
    const auto ignoredLines = [&log] {
        const QList<TestSupport::LogRecord> records = log.records();
        return std::count_if(records.cbegin(), records.cend(), [](const auto &record) {
            return record.text.contains(QStringLiteral("но обработан не будет"));
        });
    };
    QTRY_COMPARE_WITH_TIMEOUT(int(ignoredLines()), repeated, 30000);

    // The simulator writes the OUT's record before its frame line.
    QTRY_VERIFY_WITH_TIMEOUT(
        !m_bus.records(QRegularExpression(QStringLiteral("^FRAME .* addr=3 code=0x68 "))).isEmpty(),
        30000);
    struct Frame
    {
        double at;
        int address;
        QString code;
        QString reply;
    };
    QList<Frame> bus;
    for (const QString &line : m_bus.records(frames)) {
        const QRegularExpressionMatch match = frames.match(line);
        bus.append({match.captured(1).toDouble(), match.captured(2).toInt(), match.captured(3),
                    match.captured(4)});
    }
    // Reader 3's POLL turn on this bus, the median time between two of its POLLs.
    QList<double> turns;
    double lastPoll = -1;
    for (const Frame &frame : std::as_const(bus)) {
        if (frame.address != 3 || frame.code != QLatin1String("60"))
            continue;
        if (lastPoll >= 0)
            turns.append(frame.at - lastPoll);
        lastPoll = frame.at;
    }
    QVERIFY(turns.size() >= 10);
    std::sort(turns.begin(), turns.end());
    const double turn = turns.at(turns.size() / 2);
    int ignoredSeen = 0;
    for (qsizetype i = 0; i + 1 < bus.size(); ++i) {
        const Frame &frame = bus.at(i);
        if (frame.reply != QLatin1String("0x50"))
            continue;
        if (frame.address == 1 && ignoredSeen++ > 0) {
            // A repeated card: the bus goes on within a turn or two of reader 3's POLLs (four
            // allowed for a loaded machine; held for a second, it was twenty).
            const double held = bus.at(i + 1).at - frame.at;
            QVERIFY2(held <= 4 * turn,
                     qPrintable(QStringLiteral("card %1 held the bus %2 turns of reader 3")
                                    .arg(ignoredSeen - 1)
                                    .arg(held / turn)));
        }
    }
    QCOMPARE(ignoredSeen, 1 + repeated);
}

QTEST_GUILESS_MAIN(tst_OsdpPassageRoad)
#include "tst_osdppassageroad.moc"
