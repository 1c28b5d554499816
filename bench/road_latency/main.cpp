// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Card given to the peripheral simulator -> OUT on its wire, through the real TarnDecisionServer
// process on the demo site (written by tarn-demo-site), its OSDP bus on one end of a socat
// pseudo-terminal pair and osdp-pd-sim on the other, as scripts/run.sh starts them. The card
// is read at the second door's entrance (address 3), which has no pass sensor, so no read
// waits for a passage. Two latencies a card: from writing the simulator's "card" control line
// to the simulator's record of the opening OUT (code 5) for that address, which includes the
// wait for the reader's next POLL; and from the card reply on the wire to that OUT, both on the
// simulator's clock, which is what the server and its control panel decide and send.
// Then the same with three of the bus's other peripherals falling silent (within the control
// panel's first 8 s), and with one, and with three, switched off.
// The pty moves bytes without pacing them, so the floor is computed: POLL, card reply and OUT
// at the bus baud (10 bits a byte) plus one poll period, the longest a card waits for a POLL.
#include "benchmeasures.h"
#include "roaddemosite.h"
#include "roadserver.h"

#include <osdp-pd-sim/ptypair.h>
#include <osdp-pd-sim/simulatorprocess.h>
#include <osdp/osdpconstants.h>
#include <osdp/osdpframe.h>

#include <QCoreApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cmath>
#include <limits>
#include <random>

using namespace BenchMeasures;

namespace {

constexpr int baudRate = 115200;
constexpr int address = 3;
constexpr int cardBits = 26;
// An allowed card of the demo site at its second door.
constexpr quint64 allowedCard = 1000001;

// Wire time of POLL, the raw card reply and one OUT, each framed (mark, header, data, CRC).
double wireFloorMs()
{
    const std::size_t framing = 1 + OsdpConstants::headerBytes + 2;
    const std::size_t pollData = 0;
    const std::size_t cardData = 4 + (cardBits + 7) / 8;
    const std::size_t outData = 4;
    const std::size_t bytes = 3 * framing + pollData + cardData + outData;
    return double(OsdpCheck::wireTimeMicros(bytes, baudRate)) / 1000.0;
}

struct Latencies
{
    QList<double> presented; // card control line -> OUT
    QList<double> fromReply; // card reply on the wire -> OUT

    bool isEmpty() const { return presented.isEmpty(); }
    qsizetype size() const { return presented.size(); }
    void append(const Latencies &other)
    {
        presented.append(other.presented);
        fromReply.append(other.fromReply);
    }
};

// A row with silent neighbours against the run without: both latencies and their p99 ratios.
// The ratio from the card reply is the one with a target: before the reply, a card waits for
// the reader's POLL, which a probe of an absent peripheral can hold for its reply time-out.
void printRow(const QString &name, const Latencies &row, const Latencies &base)
{
    print(name + QStringLiteral(": card -> OUT ") + quantiles(row.presented));
    print(name + QStringLiteral(": card reply -> OUT ") + quantiles(row.fromReply));
    print(QStringLiteral("p99 / p99 without silent neighbours: card reply -> OUT %1 (target <= "
                         "1.5), card -> OUT %2; load average %3")
              .arg(percentile(row.fromReply, 0.99) / percentile(base.fromReply, 0.99), 0, 'f', 2)
              .arg(percentile(row.presented, 0.99) / percentile(base.presented, 0.99), 0, 'f', 2)
              .arg(loadAverage()));
}

int run(int samples)
{
    print(QStringLiteral("== demo site, real server process, %1 baud, load average %2 ==")
              .arg(baudRate)
              .arg(loadAverage()));
    QTemporaryDir dir;
    PtyPair pty;
    SimulatorProcess sim;
    QProcess server;
    if (!RoadDemoSite::start(&server, dir, &pty, &sim, address, baudRate))
        return 1;

    const QRegularExpression opened(
        QStringLiteral("^OUT t=([0-9.]+) addr=%1 output=0 code=5 ").arg(address));
    const QRegularExpression cardReply(
        QStringLiteral("^FRAME t=([0-9.]+) addr=%1 code=0x%2 reply=0x%3$")
            .arg(address)
            .arg(OsdpConstants::Command::poll, 2, 16, QLatin1Char('0'))
            .arg(OsdpConstants::Reply::raw, 2, 16, QLatin1Char('0')));
    sim.send(QStringLiteral("trace %1 on").arg(address));
    std::mt19937 random(20261213);
    std::uniform_int_distribution<int> pause(100, 300);
    // Card -> OUT times of count cards, fewer when the steady clock passes until; empty when
    // one gave no opening.
    const auto measure = [&](int count, qint64 until = std::numeric_limits<qint64>::max()) {
        Latencies latencies;
        for (int i = 0; i < count && steadyNanos() < until; ++i) {
            waitFor([] { return false; }, pause(random));
            const int from = int(sim.lines().size());
            const auto open = [&] { return sim.find(opened, from).hasMatch(); };
            const qint64 start = steadyNanos();
            sim.send(QStringLiteral("card %1 %2 %3").arg(address).arg(allowedCard).arg(cardBits));
            waitFor(open, 5000);
            if (!open()) {
                print(QStringLiteral("card %1 gave no opening").arg(i));
                return Latencies();
            }
            latencies.presented.append(double(steadyNanos() - start) / 1e6);
            const QRegularExpressionMatch reply = sim.find(cardReply, from);
            if (!reply.hasMatch()) {
                print(QStringLiteral("card %1: no card reply traced").arg(i));
                return Latencies();
            }
            latencies.fromReply.append(sim.find(opened, from).captured(1).toDouble() -
                                       reply.captured(1).toDouble());
        }
        return latencies;
    };
    const Latencies base = measure(samples);
    if (base.isEmpty()) {
        RoadServer::stop(&server);
        return 1;
    }

    const double wire = wireFloorMs();
    const double poll = double(OsdpConstants::pollInterval.count());
    const double floor = wire + poll;
    print(QStringLiteral("card -> OUT ") + quantiles(base.presented));
    print(QStringLiteral("card reply -> OUT ") + quantiles(base.fromReply));
    print(QStringLiteral("floor: wire (POLL + card reply + OUT) %1 ms + poll period %2 ms = %3 ms")
              .arg(wire, 0, 'f', 3)
              .arg(poll, 0, 'f', 0)
              .arg(floor, 0, 'f', 2));
    print(QStringLiteral("p99 / floor %1 (target <= 1.20); load average %2")
              .arg(percentile(base.presented, 0.99) / floor, 0, 'f', 2)
              .arg(loadAverage()));

    // Three neighbours that fall silent while online: the control panel keeps them online for
    // 8 s without an answer, trying them again all along. They are switched off for 7 s at a
    // time (the cards of the first half second, the round in which each is tried once before
    // the panel can know, left out) and on again, so they never go offline.
    const QList<int> falling{4, 1, 2};
    Latencies fallen;
    while (fallen.size() < samples) {
        for (int neighbour : falling)
            sim.send(QStringLiteral("silent %1 on").arg(neighbour));
        const qint64 switched = steadyNanos();
        waitFor([] { return false; }, 500);
        const Latencies part =
            measure(int(samples - fallen.size()), switched + qint64(7000) * 1000000);
        for (int neighbour : falling)
            sim.send(QStringLiteral("silent %1 off").arg(neighbour));
        if (part.isEmpty()) {
            RoadServer::stop(&server);
            return 1;
        }
        fallen.append(part);
        waitFor([] { return false; }, 1500);
    }
    printRow(QStringLiteral("3 neighbours just fallen silent (online for the panel)"), fallen,
             base);

    // Neighbours of the reader on its bus switched off: first check point 2's exit, then also
    // check point 1's two readers. Measured once the library has taken them offline (8 s
    // without an answer), so the rows show the steady state with absent peripherals.
    const QList<QList<int>> silentRows{{4}, {4, 1, 2}};
    for (const QList<int> &row : silentRows) {
        for (int neighbour : row)
            sim.send(QStringLiteral("silent %1 on").arg(neighbour));
        waitFor([] { return false; }, 10000);
        const Latencies silent = measure(samples);
        if (silent.isEmpty()) {
            RoadServer::stop(&server);
            return 1;
        }
        printRow(QStringLiteral("%1 silent neighbour(s)").arg(row.size()), silent, base);
    }
    RoadServer::stop(&server);
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    keepOnlyCriticalLogs();
    const double samples = RoadServer::positiveArgument(500);
    if (samples < 1 || samples != std::floor(samples)) {
        print(QStringLiteral("usage: bench_road_latency [cards, default 500]"));
        return 2;
    }
    return run(int(samples));
}
