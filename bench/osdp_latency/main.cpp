// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Card read to event callback latency, OUT round trip and the poll cycle of one OSDP bus at
// 115200 baud with 1, 8 and 16 simulated peripherals on a socat pseudo-terminal pair, the
// card latency of one live peripheral among 15 configured but absent, and the card read to
// opening OUT of a reader whose neighbours fall silent just as its card comes.
// The pty moves bytes without pacing them, so the wire-time floor (10 bits per byte at the
// baud rate) is what a real line would add; the ratios compare the measurement with it.
#include "latencystats.h"

#include <osdp-pd-sim/linepanel.h>
#include <osdp-pd-sim/ptypair.h>
#include <osdp-pd-sim/simulatorprocess.h>
#include <osdp/osdpconstants.h>
#include <osdp/osdpframe.h>
#include <osdp/osdpframedecoder.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>

#include <cstdio>
#include <cstring>
#include <random>

namespace {

constexpr int baudRate = 115200;
constexpr int cardBits = 26;

// Bytes on the wire, mark included: header 6, data, CRC 2.
std::size_t frameBytes(std::size_t data)
{
    return 1 + OsdpConstants::headerBytes + data + 2;
}

double wireMs(std::size_t bytes)
{
    return double(OsdpCheck::wireTimeMicros(bytes, baudRate)) / 1000.0;
}

void print(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// One bus: the simulator plays addresses 1 to live, the panel is configured for 1 to configured.
struct BenchBus
{
    PtyPair pty;
    SimulatorProcess sim;
    LinePanel panel;
    QElapsedTimer clock;
    int cardEvents = 0;
    int commandsDone = 0;

    bool open(int live, int configured);
    // Cards arrive at random moments of the poll cycle (up to cycleMs long), not in step with it.
    bool measureCards(int live, int samples, int cycleMs, LatencyStats *card);
};

bool BenchBus::open(int live, int configured)
{
    clock.start();
    panel.setEventHandler([this](int, const osdp_event &event) {
        if (event.type == OSDP_EVENT_CARDREAD)
            ++cardEvents;
        else if (event.type == OSDP_EVENT_NOTIFICATION &&
                 event.notif.type == OSDP_EVENT_NOTIFICATION_COMMAND)
            ++commandsDone;
    });
    if (!pty.start()) {
        print(pty.errorString());
        return false;
    }
    if (!sim.start(pty.firstPath(), baudRate, QStringLiteral("1-%1").arg(live))) {
        print(sim.errorString());
        return false;
    }
    QList<int> addresses;
    for (int a = 1; a <= configured; ++a)
        addresses << a;
    if (!panel.open(pty.secondPath(), baudRate, addresses)) {
        print(panel.errorString());
        return false;
    }
    const auto allOnline = [&] {
        for (int i = 0; i < live; ++i) {
            if (!panel.isOnline(i))
                return false;
        }
        return true;
    };
    if (!panel.runUntil(allOnline, 10000)) {
        print(QStringLiteral("peripherals did not come online"));
        return false;
    }
    return true;
}

bool BenchBus::measureCards(int live, int samples, int cycleMs, LatencyStats *card)
{
    std::mt19937 random(20261212);
    std::uniform_int_distribution<int> pause(0, cycleMs + 10);
    for (int i = 0; i < samples; ++i) {
        panel.runUntil([] { return false; }, pause(random));
        const int before = cardEvents;
        const qint64 start = clock.nsecsElapsed();
        sim.send(QStringLiteral("card %1 %2 %3").arg(i % live + 1).arg(1000 + i).arg(cardBits));
        if (!panel.runUntil([&] { return cardEvents > before; }, 3000)) {
            print(QStringLiteral("card read %1 lost").arg(i));
            return false;
        }
        card->add(double(clock.nsecsElapsed() - start) / 1e6);
    }
    return true;
}

// Configured peripherals that are absent are probed one per round, so a live peripheral
// waits at most one reply time-out more than on a bus of its own.
bool runWithAbsent(int absent, int samples)
{
    BenchBus bus;
    if (!bus.open(1, 1 + absent))
        return false;
    LatencyStats card;
    // A round holds the live peripheral's poll and one probe that times out.
    const int cycleMs =
        int(OsdpConstants::pollInterval.count() + OsdpConstants::replyTimeout.count());
    if (!bus.measureCards(1, samples, cycleMs, &card))
        return false;
    const double floor = wireMs(frameBytes(0) + frameBytes(4 + (cardBits + 7) / 8));
    const double target = double(OsdpConstants::pollInterval.count()) +
                          double(OsdpConstants::replyTimeout.count()) + floor;
    print(QStringLiteral("== 1 live + %1 configured-but-absent peripherals: card-to-event latency"
                         " ==")
              .arg(absent));
    print(QStringLiteral("card->event   %1").arg(card.summary()));
    print(QStringLiteral("  target p99 <= poll period + reply time-out + wire floor = %1 ms;"
                         "  p99 / target %2")
              .arg(target, 0, 'f', 3)
              .arg(card.percentile(99) / target, 0, 'f', 2));
    return true;
}

bool runBus(int peripherals, int samples)
{
    BenchBus bus;
    if (!bus.open(peripherals, peripherals))
        return false;
    LinePanel &panel = bus.panel;
    SimulatorProcess &sim = bus.sim;
    const QElapsedTimer &clock = bus.clock;
    const int &commandsDone = bus.commandsDone;

    // Poll cycle: time between two POLLs to the same peripheral while the bus is idle.
    OsdpFrameDecoder sent;
    QHash<int, qint64> lastPoll;
    LatencyStats cycle;
    panel.setSendObserver([&](const uint8_t *bytes, int count) {
        sent.feed(bytes, static_cast<std::size_t>(count));
        OsdpFrame frame;
        while (sent.next(&frame) == OsdpFrameDecoder::Result::Frame) {
            if (frame.code != OsdpConstants::Command::poll)
                continue;
            const qint64 now = clock.nsecsElapsed();
            if (lastPoll.contains(frame.address))
                cycle.add(double(now - lastPoll[frame.address]) / 1e6);
            lastPoll[frame.address] = now;
        }
    });
    panel.runUntil([] { return false; }, 3000);
    panel.setSendObserver({});

    LatencyStats card;
    if (!bus.measureCards(peripherals, samples, int(OsdpConstants::pollInterval.count()), &card))
        return false;

    LatencyStats out;
    osdp_cmd cmd;
    std::memset(&cmd, 0, sizeof cmd);
    cmd.id = OSDP_CMD_OUTPUT;
    for (int i = 0; i < samples; ++i) {
        cmd.output = {static_cast<uint8_t>(i % 4), 5, static_cast<uint16_t>(i)};
        const int before = commandsDone;
        const qint64 start = clock.nsecsElapsed();
        if (osdp_cp_submit_command(panel.context(), i % peripherals, &cmd) != 0 ||
            !panel.runUntil([&] { return commandsDone > before; }, 3000)) {
            print(QStringLiteral("OUT %1 failed").arg(i));
            return false;
        }
        out.add(double(clock.nsecsElapsed() - start) / 1e6);
    }
    panel.runUntil([&] { return sim.lines().filter(QStringLiteral("OUT ")).size() >= samples; },
                   2000);
    const int recorded = static_cast<int>(sim.lines().filter(QStringLiteral("OUT ")).size());

    const std::size_t pollBytes = frameBytes(0);
    const std::size_t ackBytes = frameBytes(0);
    const std::size_t rawBytes = frameBytes(4 + (cardBits + 7) / 8);
    const std::size_t outBytes = frameBytes(OsdpConstants::outputRecordBytes);
    const double cycleFloor = wireMs(std::size_t(peripherals) * (pollBytes + ackBytes));
    const double intervalMs = double(OsdpConstants::pollInterval.count());
    const double cycleProtocolFloor = std::max(cycleFloor, intervalMs);
    const double cardFloor = wireMs(pollBytes + rawBytes);
    const double outFloor = wireMs(outBytes + ackBytes);

    print(QStringLiteral("== %1 peripheral(s) at %2 baud ==").arg(peripherals).arg(baudRate));
    print(QStringLiteral("poll cycle    mean %1 ms  %2")
              .arg(cycle.mean(), 0, 'f', 3)
              .arg(cycle.summary()));
    print(QStringLiteral(
              "  wire floor %1 ms  ratio %2;  with the %3 ms poll interval floor %4 ms  ratio %5")
              .arg(cycleFloor, 0, 'f', 3)
              .arg(cycle.mean() / cycleFloor, 0, 'f', 2)
              .arg(intervalMs)
              .arg(cycleProtocolFloor, 0, 'f', 3)
              .arg(cycle.mean() / cycleProtocolFloor, 0, 'f', 2));
    // A card waits for the next POLL: uniformly up to one poll interval.
    const double cardP50Floor = cardFloor + intervalMs * 0.5;
    const double cardP99Floor = cardFloor + intervalMs * 0.99;
    print(QStringLiteral("card->event   %1").arg(card.summary()));
    print(QStringLiteral("  wire floor %1 ms  ratio p50 %2  p99 %3;  with the poll wait"
                         " floor p50 %4 ms p99 %5 ms  ratio p50 %6  p99 %7")
              .arg(cardFloor, 0, 'f', 3)
              .arg(card.percentile(50) / cardFloor, 0, 'f', 2)
              .arg(card.percentile(99) / cardFloor, 0, 'f', 2)
              .arg(cardP50Floor, 0, 'f', 3)
              .arg(cardP99Floor, 0, 'f', 3)
              .arg(card.percentile(50) / cardP50Floor, 0, 'f', 2)
              .arg(card.percentile(99) / cardP99Floor, 0, 'f', 2));
    print(QStringLiteral("OUT round trip %1  (simulator recorded %2)")
              .arg(out.summary())
              .arg(recorded));
    print(QStringLiteral("  wire floor %1 ms  ratio p50 %2  p99 %3")
              .arg(outFloor, 0, 'f', 3)
              .arg(out.percentile(50) / outFloor, 0, 'f', 2)
              .arg(out.percentile(99) / outFloor, 0, 'f', 2));
    return true;
}

// A reader and three neighbours, all answering; with each card, silent of the neighbours stop
// answering (the simulator's "silent" lines go just before its "card" line, so they fall silent
// in the round that fetches the card). The opening is submitted decisionMs after the card read
// is handed on, as the service decides it away from the bus thread. Measured on the panel's
// side: card read handed on -> opening OUT written, and the frames to other peripherals in
// between. The neighbours answer again before the next card.
bool runFallingSilent(int silent, int samples)
{
    constexpr int peripherals = 4;
    constexpr int decisionMs = 5;
    BenchBus bus;
    if (!bus.open(peripherals, peripherals))
        return false;
    LinePanel &panel = bus.panel;
    const QElapsedTimer &clock = bus.clock;
    qint64 cardAt = -1;
    qint64 outAt = -1;
    int between = 0;
    OsdpFrameDecoder sent;
    panel.setSendObserver([&](const uint8_t *bytes, int count) {
        sent.feed(bytes, static_cast<std::size_t>(count));
        OsdpFrame frame;
        while (sent.next(&frame) == OsdpFrameDecoder::Result::Frame) {
            if (cardAt < 0 || outAt >= 0)
                continue;
            if (frame.address == 1 && frame.code == OsdpConstants::Command::output)
                outAt = clock.nsecsElapsed();
            else
                ++between;
        }
    });
    panel.setEventHandler([&](int, const osdp_event &event) {
        if (event.type == OSDP_EVENT_CARDREAD && cardAt < 0)
            cardAt = clock.nsecsElapsed();
    });
    osdp_cmd opening;
    std::memset(&opening, 0, sizeof opening);
    opening.id = OSDP_CMD_OUTPUT;
    opening.flags = OSDP_CMD_FLAG_AHEAD;
    opening.output = {0, 5, 50};
    std::mt19937 random(20261216);
    std::uniform_int_distribution<int> pause(0, int(OsdpConstants::pollInterval.count()) + 10);
    LatencyStats latency;
    int mostBetween = 0;
    int cardsWithTries = 0;
    for (int i = 0; i < samples; ++i) {
        panel.runUntil([] { return false; }, pause(random));
        cardAt = outAt = -1;
        between = 0;
        for (int neighbour = 2; neighbour <= silent + 1; ++neighbour)
            bus.sim.send(QStringLiteral("silent %1 on").arg(neighbour));
        bus.sim.send(QStringLiteral("card 1 %1 %2").arg(1000 + i).arg(cardBits));
        if (!panel.runUntil([&] { return cardAt >= 0; }, 3000)) {
            print(QStringLiteral("card read %1 lost").arg(i));
            return false;
        }
        panel.runUntil([&] { return clock.nsecsElapsed() - cardAt >= decisionMs * 1000000LL; },
                       1000);
        if (osdp_cp_submit_command(panel.context(), 0, &opening) != 0 ||
            !panel.runUntil([&] { return outAt >= 0; }, 3000)) {
            print(QStringLiteral("opening %1 failed").arg(i));
            return false;
        }
        latency.add(double(outAt - cardAt) / 1e6);
        mostBetween = std::max(mostBetween, between);
        cardsWithTries += between > 0;
        for (int neighbour = 2; neighbour <= silent + 1; ++neighbour)
            bus.sim.send(QStringLiteral("silent %1 off").arg(neighbour));
        // Each is tried again within a few rounds and answers: online and answering again.
        panel.runUntil([] { return false; }, 1500);
    }
    print(QStringLiteral("== reader + 3 neighbours, %1 falling silent with each card, opening "
                         "submitted %2 ms after the card read ==")
              .arg(silent)
              .arg(decisionMs));
    print(QStringLiteral("card read -> opening OUT  %1").arg(latency.summary()));
    print(QStringLiteral("  max %1 ms; cards with frames to others before their OUT %2 of %3 "
                         "(most %4)")
              .arg(latency.percentile(100), 0, 'f', 3)
              .arg(cardsWithTries)
              .arg(samples)
              .arg(mostBetween));
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption samplesOption(QStringLiteral("samples"),
                                           QStringLiteral("Card reads and OUTs per bus size."),
                                           QStringLiteral("n"), QStringLiteral("200"));
    parser.addOption(samplesOption);
    const QCommandLineOption fallingOption(
        QStringLiteral("falling"),
        QStringLiteral("Cards per row of neighbours falling silent (0 leaves the rows out)."),
        QStringLiteral("n"), QStringLiteral("50"));
    parser.addOption(fallingOption);
    const QCommandLineOption onlyFallingOption(QStringLiteral("only-falling"),
                                               QStringLiteral("Run the rows of neighbours falling "
                                                              "silent alone."));
    parser.addOption(onlyFallingOption);
    parser.process(app);
    const int samples = std::max(1, parser.value(samplesOption).toInt());
    const int falling = std::max(0, parser.value(fallingOption).toInt());
    if (falling > 0) {
        for (int silent : {0, 1, 3}) {
            if (!runFallingSilent(silent, falling))
                return 1;
        }
    }
    if (parser.isSet(onlyFallingOption))
        return 0;
    print(QStringLiteral("pty pair: bytes are not paced at the baud rate; the wire floor is what"
                         " a real %1 baud line adds")
              .arg(baudRate));
    for (int peripherals : {1, 8, 16}) {
        if (!runBus(peripherals, samples))
            return 1;
    }
    return runWithAbsent(15, samples) ? 0 : 1;
}
