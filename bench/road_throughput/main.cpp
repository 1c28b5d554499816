// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Card rate the real TarnDecisionServer process keeps up with: 64 readers on 4 OSDP buses
// (osdp-pd-sim on a socat pseudo-terminal pair each, addresses 1-16), every reader the entrance
// of a check point of its own without a pass sensor, so that no read waits for a passage. The
// rate rises step by step; at each step cards go to the readers in turn at even spacing, and the
// latency runs from writing the simulator's "card" line to its record of the opening OUT for
// that address. The last rate whose p99 stays within 100 ms is printed against the buses'
// physical limit, computed in the same run: the wire capacity left after polling 16 peripherals
// every poll period, divided by the bytes of one decision's exchanges.
#include "benchmeasures.h"
#include "roadserver.h"
#include "throughputsite.h"

#include <demositeids.h>
#include <osdp-pd-sim/ptypair.h>
#include <osdp-pd-sim/simulatorprocess.h>
#include <osdp/osdpconstants.h>
#include <osdp/osdpframe.h>

#include <QCoreApplication>
#include <QQueue>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <cmath>
#include <memory>
#include <vector>

using namespace BenchMeasures;

namespace {

constexpr int baudRate = 115200;
constexpr int buses = 4;
constexpr int readersPerBus = 16;
constexpr int cardBits = 26;
// A card with no opening within this time counts as beyond the bound.
constexpr double lostMs = 5000.0;
constexpr int stepSeconds = 6;
constexpr int minimumCards = 60;

// Bytes of one framed message with dataBytes of data (mark, header, data, CRC).
std::size_t frameBytes(std::size_t dataBytes)
{
    return 1 + OsdpConstants::headerBytes + dataBytes + 2;
}

struct Limit
{
    double capacity = 0; // bytes a second of one bus
    double polling = 0;  // bytes a second the idle polls of one bus take
    std::size_t decision = 0;
    double rate = 0; // decisions a second of all buses
};

Limit physicalLimit()
{
    Limit limit;
    limit.capacity = baudRate / 10.0;
    const double pollsPerSecond = 1000.0 / double(OsdpConstants::pollInterval.count());
    limit.polling = double(readersPerBus) * pollsPerSecond * double(2 * frameBytes(0));
    // POLL and the raw card reply, OUT (one output), LED (one record), BUZ, each with an ACK.
    const std::size_t cardReply = 4 + (cardBits + 7) / 8;
    limit.decision = frameBytes(0) + frameBytes(cardReply) + frameBytes(4) + frameBytes(14) +
                     frameBytes(5) + 3 * frameBytes(0);
    limit.rate = buses * (limit.capacity - limit.polling) / double(limit.decision);
    return limit;
}

struct Bus
{
    PtyPair pty;
    SimulatorProcess simulator;
    int scanned = 0;
    // Send times of the cards waiting for their opening, per address.
    std::vector<QQueue<qint64>> waiting = std::vector<QQueue<qint64>>(readersPerBus + 1);
};

class Road
{
public:
    bool start(QTemporaryDir *dir, QProcess *server);
    // Cards at rate a second for one step; the latencies in ms, lost cards as lostMs.
    QList<double> step(double rate);

private:
    void collect(qint64 now, QList<double> *latencies);

    std::vector<std::unique_ptr<Bus>> m_buses;
    const QRegularExpression m_opened{QStringLiteral("^OUT \\S+ addr=(\\d+) output=0 code=5 ")};
};

bool Road::start(QTemporaryDir *dir, QProcess *server)
{
    QStringList ports;
    const QString addresses = QStringLiteral("1-%1").arg(readersPerBus);
    for (int i = 0; i < buses; ++i) {
        auto bus = std::make_unique<Bus>();
        if (!bus->pty.start() || !bus->simulator.start(bus->pty.firstPath(), baudRate, addresses)) {
            print(QStringLiteral("bus %1: %2 %3")
                      .arg(i + 1)
                      .arg(bus->pty.errorString(), bus->simulator.errorString()));
            return false;
        }
        ports << bus->pty.secondPath();
        m_buses.push_back(std::move(bus));
    }
    QString error;
    if (!ThroughputSite::write(dir->path(), ports, readersPerBus, baudRate, &error)) {
        print(QStringLiteral("the site was not written: ") + error);
        return false;
    }
    if (!RoadServer::start(server, dir->path())) {
        print(QStringLiteral("the server did not start: ") + server->errorString());
        return false;
    }
    // Settled once every door got its start-up close and a further second is over.
    const auto settled = [&] {
        for (const auto &bus : m_buses) {
            for (int address = 1; address <= readersPerBus; ++address) {
                const QRegularExpression closing(
                    QStringLiteral("^OUT .* addr=%1 output=0 code=1 ").arg(address));
                if (!bus->simulator.find(closing).hasMatch())
                    return false;
            }
        }
        return true;
    };
    waitFor([&] { return settled() || server->state() == QProcess::NotRunning; }, 300000);
    if (!settled()) {
        print(QStringLiteral("the buses did not start"));
        return false;
    }
    waitFor([] { return false; }, 1000);
    for (const auto &bus : m_buses)
        bus->scanned = int(bus->simulator.lines().size());
    return true;
}

void Road::collect(qint64 now, QList<double> *latencies)
{
    for (const auto &bus : m_buses) {
        const QStringList lines = bus->simulator.lines();
        for (; bus->scanned < lines.size(); ++bus->scanned) {
            const QRegularExpressionMatch match = m_opened.match(lines.at(bus->scanned));
            const int address = match.hasMatch() ? match.captured(1).toInt() : 0;
            if (address < 1 || address > readersPerBus || bus->waiting[address].isEmpty())
                continue;
            latencies->append(double(now - bus->waiting[address].dequeue()) / 1e6);
        }
        for (QQueue<qint64> &queue : bus->waiting) {
            while (!queue.isEmpty() && double(now - queue.head()) / 1e6 > lostMs) {
                queue.dequeue();
                latencies->append(lostMs);
            }
        }
    }
}

QList<double> Road::step(double rate)
{
    const int cards = std::max(minimumCards, int(std::lround(rate * stepSeconds)));
    const double spacingNs = 1e9 / rate;
    QList<double> latencies;
    const qint64 begin = steadyNanos();
    int sent = 0;
    while (latencies.size() < cards) {
        const qint64 now = steadyNanos();
        // Readers in turn, the buses interleaved.
        for (; sent < cards && double(now - begin) >= sent * spacingNs; ++sent) {
            Bus &bus = *m_buses[std::size_t(sent % buses)];
            const int address = (sent / buses) % readersPerBus + 1;
            bus.waiting[std::size_t(address)].enqueue(steadyNanos());
            bus.simulator.send(QStringLiteral("card %1 %2 %3")
                                   .arg(address)
                                   .arg(DemoSiteIds::cardNumber1)
                                   .arg(cardBits));
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        collect(steadyNanos(), &latencies);
        QThread::usleep(200);
    }
    // Openings still due from the step are not counted in the next one.
    waitFor([] { return false; }, 1000);
    QList<double> late;
    collect(steadyNanos(), &late);
    return latencies;
}

int run(double boundMs)
{
    print(QStringLiteral("== %1 readers on %2 OSDP buses at %3 baud, real server process, "
                         "load average %4 ==")
              .arg(buses * readersPerBus)
              .arg(buses)
              .arg(baudRate)
              .arg(loadAverage()));
    const Limit limit = physicalLimit();
    print(QStringLiteral("physical limit: %1 B/s a bus - polls %2 B/s (%3 peripherals every "
                         "%4 ms) = %5 B/s left; one decision %6 B; %7 buses -> %8 cards/s")
              .arg(limit.capacity, 0, 'f', 0)
              .arg(limit.polling, 0, 'f', 0)
              .arg(readersPerBus)
              .arg(OsdpConstants::pollInterval.count())
              .arg(limit.capacity - limit.polling, 0, 'f', 0)
              .arg(limit.decision)
              .arg(buses)
              .arg(limit.rate, 0, 'f', 1));

    QTemporaryDir dir;
    QProcess server;
    Road road;
    if (!dir.isValid() || !road.start(&dir, &server)) {
        RoadServer::stop(&server);
        // The site and the server's log are kept for a look.
        dir.setAutoRemove(false);
        print(QStringLiteral("site kept: ") + dir.path());
        return 1;
    }
    double kept = 0;
    for (double rate = 2; server.state() == QProcess::Running; rate *= 1.25) {
        const QList<double> latencies = road.step(rate);
        const double p99 = percentile(latencies, 0.99);
        print(QStringLiteral("%1 cards/s: read -> OUT %2; load average %3")
                  .arg(rate, 6, 'f', 1)
                  .arg(quantiles(latencies), loadAverage()));
        if (p99 > boundMs)
            break;
        kept = rate;
    }
    const bool running = server.state() == QProcess::Running;
    RoadServer::stop(&server);
    if (!running) {
        print(QStringLiteral("the server ended during the run"));
        return 1;
    }
    print(QStringLiteral("highest rate with p99 <= %1 ms: %2 cards/s; physical limit %3 "
                         "cards/s; ratio %4 (target >= 0.50)")
              .arg(boundMs, 0, 'f', 0)
              .arg(kept, 0, 'f', 1)
              .arg(limit.rate, 0, 'f', 1)
              .arg(kept / limit.rate, 0, 'f', 2));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    keepOnlyCriticalLogs();
    // The p99 bound; a larger one shows where the rate itself gives out.
    const double bound = RoadServer::positiveArgument(100.0);
    if (bound <= 0) {
        print(QStringLiteral("usage: bench_road_throughput [p99 bound in ms, default 100]"));
        return 2;
    }
    return run(bound);
}
