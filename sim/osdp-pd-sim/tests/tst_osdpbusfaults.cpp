// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// One bad peripheral never stalls the bus: the control panel against simulated peripherals
// that send noise, fall silent, are absent or answer BUSY for ever.
// What each peripheral waits for is counted in exchanges on the bus, which a loaded machine
// does not change. A bus held up by a bad peripheral is told by the panel's own timers (a
// silent one is given up 8 s after its last answer) or by turns that do not come within a
// wait, whose bounds are far from both a loaded machine and a stall.
#include "simbus.h"

#include <osdp/osdpconstants.h>
#include <support/testclasses.h>

#include <QScopeGuard>
#include <QTest>

#include <csignal>
#include <cstring>

namespace {

// Turns of each in the 8 s before a silent peripheral is given up: a round costs one 200 ms
// reply time-out, about 40 rounds, and a busy machine stretches it to a second at most, while a
// bus held by each try for seconds gives both a few.
constexpr int turnsBeforeOffline = 5;
// Bad peripherals get one try per round; the end of one round and the start of the next can
// fall between two turns of a live one.
constexpr int triesPerTwoRounds = 2;
// Turns of a live peripheral that a stalled bus does not give it within a wait's 20 s, while
// even a busy machine gives them within a few seconds.
constexpr int turnsInAWait = 12;

osdp_cmd outputCommand(uint8_t output, uint16_t timer)
{
    osdp_cmd cmd;
    std::memset(&cmd, 0, sizeof cmd);
    cmd.id = OSDP_CMD_OUTPUT;
    cmd.output = {output, 5, timer};
    return cmd;
}

} // namespace

class tst_OsdpBusFaults : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void falseStartOfFrameStopsNothing_data() { bauds(); }
    void falseStartOfFrameStopsNothing();
    void lateRepliesAreNotTakenForLostOnes();
    void silentNeighbourCostsOneTimeoutPerRound_data() { bauds(); }
    void silentNeighbourCostsOneTimeoutPerRound();
    void absentPeripheralsDoNotStarveTheLiveOne_data() { bauds(); }
    void absentPeripheralsDoNotStarveTheLiveOne();
    void busyForeverIsGivenUp_data() { bauds(); }
    void busyForeverIsGivenUp();

private:
    void bauds() { SimBus::addBaudRows(); }
};

void tst_OsdpBusFaults::falseStartOfFrameStopsNothing()
{
    QFETCH(int, baud);
    SimBus bus;
    QVERIFY2(bus.start(baud, QStringLiteral("1,2"), {1, 2}), qPrintable(bus.errorString()));
    QVERIFY(bus.runUntil([&] { return bus.panel().isOnline(0) && bus.panel().isOnline(1); }, 5000));

    for (const char *refused : {"raw 5", "raw 53 0x", "raw", "busy 9 on", "busy 1 maybe"})
        QVERIFY2(!bus.control(QLatin1String(refused)), refused);
    // A start byte claiming a 1024-byte frame.
    const qint64 noiseAt = bus.now();
    QVERIFY(bus.control(QStringLiteral("raw 53 00 00 04")));
    bus.runFor(1000);
    QVERIFY(bus.control(QStringLiteral("card 1 23793241 26")));
    const qint64 cardAt = bus.now();
    QVERIFY(bus.runUntil([&] { return bus.countEvents(0, OSDP_EVENT_CARDREAD) > 0; }, 10000));
    // The card comes with the reply to the first POLL sent after it (from the next ms: one of
    // the same ms may have gone before it).
    const int polls = bus.newFramesTo(1, cardAt + 1, bus.events().constLast().ms);
    QVERIFY2(polls <= 1, qPrintable(QString::number(polls)));
    QCOMPARE(bus.countStatus(0, 0) + bus.countStatus(1, 0), 0);
    // No reply after the noise was lost to it. A reply that came late on a busy machine, after
    // the panel had given up on it, is retried too, but not for the noise.
    QCOMPARE(bus.lostReplies(1, noiseAt), 0);
    QCOMPARE(bus.lostReplies(2, noiseAt), 0);
}

// What a busy machine does to the bus: the simulator stopped until the panel has retried a
// frame, then let go, answers the first frame late and the retry again. The lost replies the
// noise test counts are none.
void tst_OsdpBusFaults::lateRepliesAreNotTakenForLostOnes()
{
    SimBus bus;
    QVERIFY2(bus.start(115200, QStringLiteral("1,2"), {1, 2}), qPrintable(bus.errorString()));
    QVERIFY(bus.runUntil([&] { return bus.panel().isOnline(0) && bus.panel().isOnline(1); }, 5000));

    const auto simulator = static_cast<pid_t>(bus.simulator().processId());
    const qint64 stoppedAt = bus.now();
    QCOMPARE(::kill(simulator, SIGSTOP), 0);
    auto resume = qScopeGuard([&] { ::kill(simulator, SIGCONT); });
    const auto retried = [&] {
        return bus.repeatedFrames(1, stoppedAt) + bus.repeatedFrames(2, stoppedAt) > 0;
    };
    QVERIFY(bus.runUntil(retried, 10000));
    resume.dismiss();
    QCOMPARE(::kill(simulator, SIGCONT), 0);
    // Frames go to both after the retried ones, and a card at each shows them answered.
    const qsizetype mark = bus.sentMark();
    QVERIFY(bus.runUntil(
        [&] { return bus.firstNewFrameTo(1, mark) >= 0 && bus.firstNewFrameTo(2, mark) >= 0; },
        10000));
    bus.clearEvents();
    QVERIFY(bus.control(QStringLiteral("card 1 23793241 26")));
    QVERIFY(bus.control(QStringLiteral("card 2 23793241 26")));
    QVERIFY(bus.runUntil(
        [&] {
            return bus.countEvents(0, OSDP_EVENT_CARDREAD) > 0 &&
                   bus.countEvents(1, OSDP_EVENT_CARDREAD) > 0;
        },
        10000));

    QVERIFY(bus.repeatedFrames(1, stoppedAt) + bus.repeatedFrames(2, stoppedAt) > 0);
    QCOMPARE(bus.lostReplies(1, stoppedAt), 0);
    QCOMPARE(bus.lostReplies(2, stoppedAt), 0);
}

void tst_OsdpBusFaults::silentNeighbourCostsOneTimeoutPerRound()
{
    QFETCH(int, baud);
    SimBus bus;
    QVERIFY2(bus.start(baud, QStringLiteral("1,2"), {1, 2}), qPrintable(bus.errorString()));
    QVERIFY(bus.runUntil([&] { return bus.panel().isOnline(0) && bus.panel().isOnline(1); }, 5000));

    QVERIFY(bus.control(QStringLiteral("silent 1 on")));
    const qint64 silentAt = bus.now();
    const osdp_cmd lost = outputCommand(1, 20);
    QCOMPARE(osdp_cp_submit_command(bus.panel().context(), 0, &lost), 0);
    bus.runFor(1000);

    // The neighbour's command goes out at once, between the silent one's retries.
    const osdp_cmd out = outputCommand(2, 30);
    const qsizetype submitted = bus.sentMark();
    QCOMPARE(osdp_cp_submit_command(bus.panel().context(), 1, &out), 0);
    QVERIFY(bus.runUntil([&] { return bus.countCommandResults(1, 0) > 0; }, 10000));
    // Only a retry of an exchange already under way may go before it.
    const qsizetype sent = bus.firstNewFrameTo(2, submitted);
    QVERIFY(sent >= 0);
    QCOMPARE(bus.sent(sent).frame.code, OsdpConstants::Command::output);
    const int triesBefore = bus.framesBetween(1, submitted, bus.firstFrameTo(2, submitted));
    QVERIFY2(triesBefore <= 1, qPrintable(QString::number(triesBefore)));

    QVERIFY(bus.runUntil([&] { return bus.countStatus(0, 0) > 0; }, 12000));
    const QString offlineError = bus.offlineTimeoutError(0, 1);
    QVERIFY2(offlineError.isEmpty(), qPrintable(offlineError));
    const qint64 offlineAt = bus.offlineAt(0);
    // Meanwhile it was tried on in every round (the neighbour's turns in between are its
    // command, the POLL right after it and a retry a loaded machine may cause), and the
    // neighbour, last in the round, waited for one try at most; so both had many turns before
    // the panel gave it up.
    const int untried = bus.largestGapInFrames(1, silentAt, offlineAt);
    QVERIFY2(untried <= 3, qPrintable(QString::number(untried)));
    const int waited = bus.mostFramesToOthers(2, silentAt, offlineAt);
    QVERIFY2(waited <= 1, qPrintable(QString::number(waited)));
    const int tries = bus.framesTo(1, silentAt, offlineAt);
    const int turns = bus.newFramesTo(2, silentAt, offlineAt);
    QVERIFY2(
        tries >= turnsBeforeOffline && turns >= turnsBeforeOffline,
        qPrintable(QStringLiteral("%1 tries, %2 turns of the neighbour").arg(tries).arg(turns)));
    QVERIFY(bus.panel().isOnline(1));

    // The command it never answered is reported failed, not only logged.
    QCOMPARE(bus.countCommandResults(0, -1), 1);
    QCOMPARE(bus.countCommandResults(0, 0), 0);
    for (const SimBus::Received &r : bus.events()) {
        if (r.pd == 0 && r.event.type == OSDP_EVENT_NOTIFICATION &&
            r.event.notif.type == OSDP_EVENT_NOTIFICATION_COMMAND)
            QCOMPARE(r.event.notif.arg0, int(OSDP_CMD_OUTPUT));
    }
    QVERIFY(bus.simulator()
                .find(QRegularExpression(QStringLiteral("^OUT .*addr=2 output=2 code=5 timer=30$")))
                .hasMatch());
    QVERIFY(!bus.simulator().find(QRegularExpression(QStringLiteral("^OUT .*addr=1 "))).hasMatch());
}

void tst_OsdpBusFaults::absentPeripheralsDoNotStarveTheLiveOne()
{
    QFETCH(int, baud);
    QList<int> configured;
    for (int address = 1; address <= 16; ++address)
        configured << address;
    // Only the fifth configured address is present: four absent ones are probed before it.
    const int live = 4;
    SimBus bus;
    QVERIFY2(bus.start(baud, QStringLiteral("5"), configured), qPrintable(bus.errorString()));
    QVERIFY(bus.runUntil([&] { return bus.panel().isOnline(live); }, 10000));

    // Its turns go on while the absent ones are probed; a bus held by each probe for seconds
    // does not give it these within the wait.
    const qint64 onlineAt = bus.now();
    QVERIFY(bus.runUntil([&] { return bus.newFramesTo(5, onlineAt, bus.now()) >= turnsInAWait; },
                         20000));
    // However many absent addresses there are, from its first answer on.
    const int waited = bus.mostFramesToOthers(5, 0, bus.now());
    QVERIFY2(waited <= triesPerTwoRounds, qPrintable(QString::number(waited)));

    QVERIFY(bus.control(QStringLiteral("card 5 11896620 26")));
    const qint64 cardAt = bus.now();
    QVERIFY(bus.runUntil([&] { return bus.countEvents(live, OSDP_EVENT_CARDREAD) > 0; }, 10000));
    const int polls = bus.newFramesTo(5, cardAt + 1, bus.events().constLast().ms);
    QVERIFY2(polls <= 1, qPrintable(QString::number(polls)));
    for (int pd = 0; pd < configured.size(); ++pd) {
        QCOMPARE(bus.panel().isOnline(pd), pd == live);
        QCOMPARE(bus.countStatus(pd, 0), 0);
    }
}

void tst_OsdpBusFaults::busyForeverIsGivenUp()
{
    QFETCH(int, baud);
    SimBus bus;
    QVERIFY2(bus.start(baud, QStringLiteral("1,2"), {1, 2}), qPrintable(bus.errorString()));
    QVERIFY(bus.control(QStringLiteral("busy 1 on")));
    const qint64 startAt = bus.now();
    QVERIFY(bus.runUntil([&] { return bus.panel().isOnline(1); }, 10000));
    QVERIFY(!bus.panel().isOnline(0));

    // Given up after a bounded number of tries: it then waits out its back-off, quietly, while
    // the neighbour has its POLLs (50 ms apart at least). A bus held by its tries does not get
    // there within the wait.
    QVERIFY(bus.runUntil(
        [&] { return bus.largestGapInFrames(1, startAt, bus.now()) >= turnsInAWait; }, 20000));
    QVERIFY(!bus.panel().isOnline(0));
    const int waited = bus.mostFramesToOthers(2, startAt, bus.now());
    QVERIFY2(waited <= triesPerTwoRounds, qPrintable(QString::number(waited)));

    // Once it answers again, it comes online like any other.
    QVERIFY(bus.control(QStringLiteral("busy 1 off")));
    QVERIFY(bus.runUntil([&] { return bus.panel().isOnline(0); }, 10000));
    QCOMPARE(bus.countStatus(1, 0), 0);
}

TARN_TEST_GUILESS_MAIN(tst_OsdpBusFaults)
#include "tst_osdpbusfaults.moc"
