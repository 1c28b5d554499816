// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Card given to the peripheral simulator -> OUT on its wire, through the OSDP controller (made
// by a controller plug-in for "OsdpController"), the passage controller, the real client
// finder and access rule over a generated site written on the loader's path. One bus at
// 115200 baud over a socat pseudo-terminal pair with 1 and then 8 peripherals, one check point
// each; each configuration runs in a child process of its own, since the caches and the
// plug-ins are process-wide. Latency runs from writing the simulator's "card" control line to
// the simulator's record of the opening OUT (code 5) for that address.
// The pty moves bytes without pacing them, so the wire floor (POLL, card reply and OUT at 10
// bits per byte) is computed and printed beside the result.
#include "benchmeasures.h"
#include "decisionsite.h"

#include <tarncheckpointcontroller/checkpointinfoprivate.h>
#include <tarncheckpointcontroller/tarncheckpointcontroller.h>

#include <tarncore/tarnabstractcheckpointcontroller.h>
#include <tarncore/tarncheckpointdevice.h>

#include <tarnapihandler/tarnclientfinder.h>

#include <osdp-pd-sim/ptypair.h>
#include <osdp-pd-sim/simulatorprocess.h>
#include <osdp/osdpconstants.h>
#include <osdp/osdpframe.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>

#include <memory>
#include <random>

using namespace BenchMeasures;

namespace {

constexpr int baudRate = 115200;
constexpr int cardBits = 32;

std::size_t frameBytes(std::size_t data)
{
    return 1 + OsdpConstants::headerBytes + data + 2;
}

double wireMs(std::size_t bytes)
{
    return double(OsdpCheck::wireTimeMicros(bytes, baudRate)) / 1000.0;
}

QJsonObject busSettings(const QString &port, const DecisionSite &site, int peripherals)
{
    QJsonArray devices;
    for (int i = 0; i < peripherals; ++i) {
        devices.append(QJsonObject{
            {QStringLiteral("device_number"), i + 1},
            {QStringLiteral("device_name"), QStringLiteral("Считыватель %1").arg(i + 1)},
            {QStringLiteral("reader_device_id"), site.readers().at(i).toString()},
            {QStringLiteral("locking_device_id"), site.locks().at(i).toString()},
            {QStringLiteral("use_relay"), true},
            {QStringLiteral("relay_settings"), QJsonObject{{QStringLiteral("control_code"), 5},
                                                           {QStringLiteral("timer_count"), 50}}}});
    }
    return {{QStringLiteral("connection"), QJsonObject{{QStringLiteral("serial_port"), port},
                                                       {QStringLiteral("baudrate"), baudRate}}},
            {QStringLiteral("complete_device_settings"), devices}};
}

int countOf(const SimulatorProcess &sim, const QRegularExpression &pattern)
{
    int count = 0;
    const QStringList lines = sim.lines();
    for (const QString &line : lines)
        count += pattern.match(line).hasMatch();
    return count;
}

// The bus with its peripherals, a generated site with one check point each and the passage
// controller serving them, settled: every peripheral got its start-up close and the set-up
// second is over.
struct ControllerBus
{
    PtyPair pty;
    SimulatorProcess sim;
    DecisionSiteSize size;
    std::unique_ptr<DecisionSite> site;
    std::unique_ptr<TarnCheckPointController> controller;

    bool start(int peripherals)
    {
        if (!pty.start() ||
            !sim.start(pty.firstPath(), baudRate, QStringLiteral("1-%1").arg(peripherals))) {
            print(QStringLiteral("bus: %1 %2").arg(pty.errorString(), sim.errorString()));
            return false;
        }
        size.clients = 2000;
        size.cards = 4000;
        size.checkPoints = peripherals;
        size.groups = 2;
        site = std::make_unique<DecisionSite>(size);
        QString error;
        if (!site->open(&error) || !site->write(&error) ||
            !site->setControllerConfig(busSettings(pty.secondPath(), *site, peripherals), &error)) {
            print(QStringLiteral("site: %1").arg(error));
            return false;
        }
        DecisionSite::fillCaches();
        TarnClientFinder::instance()->fill();
        controller = std::make_unique<TarnCheckPointController>();
        controller->setServiceId(QUuid::createUuid());
        controller->setCheckPointDeviceList(site->checkPointDevices());
        const QRegularExpression closing(QStringLiteral("^OUT .* code=1 "));
        waitFor([&] { return countOf(sim, closing) >= peripherals; }, 30000);
        if (countOf(sim, closing) < peripherals) {
            print(QStringLiteral("the bus did not start"));
            return false;
        }
        waitFor([] { return false; }, 1500);
        return true;
    }

    // Writes the card at the reader; the milliseconds to its opening OUT, -1 when none came.
    double cardToOpening(int address, quint64 card)
    {
        const QRegularExpression opened(
            QStringLiteral("^OUT .* addr=%1 output=0 code=5 ").arg(address));
        const int before = countOf(sim, opened);
        const qint64 start = steadyNanos();
        sim.send(QStringLiteral("card %1 %2 %3").arg(address).arg(card).arg(cardBits));
        waitFor([&] { return countOf(sim, opened) > before; }, 5000);
        if (countOf(sim, opened) <= before)
            return -1;
        return double(steadyNanos() - start) / 1e6;
    }
};

int runBus(int peripherals, int samples)
{
    print(QStringLiteral("== %1 peripheral(s), 115200 baud, load average %2 ==")
              .arg(peripherals)
              .arg(loadAverage()));
    ControllerBus bus;
    if (!bus.start(peripherals))
        return 1;
    const QList<quint64> cards = bus.site->passingCardNumbers();
    std::mt19937 random(20261212);
    std::uniform_int_distribution<int> pause(100, 300);
    std::uniform_int_distribution<int> pick(0, int(cards.size()) - 1);
    // Where the time goes: the read's arrival at the passage controller as a base signal.
    qint64 readAt = 0;
    qint64 writtenAt = 0;
    for (const auto &object : bus.controller->controllerObjectsHash()) {
        QObject::connect(object.get(), &TarnAbstractCheckPointController::newCardReaded,
                         object.get(), [&readAt] { readAt = steadyNanos(); });
    }
    QList<double> latencies;
    QList<double> reads;
    for (int i = 0; i < samples; ++i) {
        waitFor([] { return false; }, pause(random));
        writtenAt = steadyNanos();
        const double latency = bus.cardToOpening(i % peripherals + 1, cards.at(pick(random)));
        if (latency < 0) {
            print(QStringLiteral("card %1 gave no opening").arg(i));
            return 1;
        }
        latencies.append(latency);
        reads.append(double(readAt - writtenAt) / 1e6);
    }
    const double floor = wireMs(frameBytes(0) + frameBytes(4 + (cardBits + 7) / 8) + frameBytes(4));
    const double poll = double(OsdpConstants::pollInterval.count());
    const double target = poll + 2 * floor;
    const double p99 = percentile(latencies, 0.99);
    print(QStringLiteral("card -> OUT ") + quantiles(latencies));
    print(QStringLiteral("  of which card -> read signal p50 %1 ms  p99 %2 ms")
              .arg(percentile(reads, 0.5), 0, 'f', 2)
              .arg(percentile(reads, 0.99), 0, 'f', 2));
    print(QStringLiteral("wire floor (POLL + card reply + OUT) %1 ms; target p99 <= poll period "
                         "%2 ms + 2 x floor = %3 ms; p99 / target %4")
              .arg(floor, 0, 'f', 3)
              .arg(poll, 0, 'f', 0)
              .arg(target, 0, 'f', 2)
              .arg(p99 / target, 0, 'f', 2));
    print(QStringLiteral("load average at the end %1").arg(loadAverage()));
    return 0;
}

// Four readers on the bus, each its own check point. Check point 1 waits for a passage, so
// cards shown again at reader 1 are not handled; 100 ms after the last of them, a card at
// reader 3: its card -> OUT, against the same with no card at reader 1.
int runRepeated(int samples, int repeated)
{
    print(QStringLiteral("== %1 card(s) at busy reader 1, then a card at reader 3; 115200 baud, "
                         "load average %2 ==")
              .arg(repeated)
              .arg(loadAverage()));
    ControllerBus bus;
    if (!bus.start(4))
        return 1;
    const auto busyDevice = bus.controller->checkPointDeviceByDeviceId(bus.site->readers().at(0));
    const auto busyPoint =
        busyDevice ? bus.controller->checkPointInfo(busyDevice->checkPointId()) : nullptr;
    if (!busyPoint) {
        print(QStringLiteral("check point 1 is not served"));
        return 1;
    }
    const QList<quint64> cards = bus.site->passingCardNumbers();
    std::mt19937 random(20261217);
    std::uniform_int_distribution<int> pause(300, 500);
    std::uniform_int_distribution<int> pick(0, int(cards.size()) - 1);
    QList<double> latencies;
    for (int i = 0; i < samples; ++i) {
        busyPoint->setLastPassageState(Tarn::AllowedWaitingPassageState, busyDevice->id());
        waitFor([] { return false; }, pause(random));
        for (int k = 0; k < repeated; ++k) {
            bus.sim.send(QStringLiteral("card 1 %1 %2").arg(cards.at(pick(random))).arg(cardBits));
            waitFor([] { return false; }, 100);
        }
        const double latency = bus.cardToOpening(3, cards.at(pick(random)));
        if (latency < 0) {
            print(QStringLiteral("card %1 at reader 3 gave no opening").arg(i));
            return 1;
        }
        latencies.append(latency);
    }
    print(QStringLiteral("reader 3 card -> OUT ") + quantiles(latencies));
    print(QStringLiteral("load average at the end %1").arg(loadAverage()));
    return 0;
}

// A card at reader 1 and the frames that follow it on the wire (the simulator's trace of all
// four addresses, on its clock): to the reader's first command after its card (OUT, LED or
// buzzer) and to reader 3's LED, queued as the card is read and held with the bus's other
// exchanges until the card's hold ends.
struct CardFrames
{
    double decided = -1;
    double released = -1;
};

CardFrames framesAfterCard(const SimulatorProcess &sim, qsizetype from)
{
    static const QRegularExpression frame(
        QStringLiteral("^FRAME t=(\\S+) addr=(\\d+) code=0x([0-9a-f]+) reply=(\\S+)$"));
    const QStringList lines = sim.lines();
    double cardAt = -1;
    CardFrames result;
    for (qsizetype i = from; i < lines.size(); ++i) {
        const QRegularExpressionMatch match = frame.match(lines.at(i));
        if (!match.hasMatch())
            continue;
        const double at = match.captured(1).toDouble();
        const bool reader = match.captured(2) == QLatin1String("1");
        if (cardAt < 0) {
            if (reader && match.captured(4) == QLatin1String("0x50"))
                cardAt = at;
            continue;
        }
        const QString code = match.captured(3);
        if (reader && result.decided < 0 &&
            (code == QLatin1String("68") || code == QLatin1String("69") ||
             code == QLatin1String("6a")))
            result.decided = at - cardAt;
        if (match.captured(2) == QLatin1String("3") && code == QLatin1String("69") &&
            result.released < 0)
            result.released = at - cardAt;
        if (result.decided >= 0 && result.released >= 0)
            break;
    }
    return result;
}

// Four readers on the bus, each its own check point; cards at reader 1, an allowed and a
// refused one (a blocked client's) in turn, 200-400 ms apart. As each card's read reaches
// the controller, an indication is asked for reader 3: its LED waits for the card's hold.
// For each card: card reply -> the reader's first command (the opening OUT, or the refusal's
// OUT, LED or buzzer) and card reply -> reader 3's LED, the end of the hold.
int runHeld(int samples)
{
    print(QStringLiteral("== opening and refusal at reader 1 and how long each holds the bus; "
                         "115200 baud, load average %1 ==")
              .arg(loadAverage()));
    ControllerBus bus;
    if (!bus.start(4))
        return 1;
    const QList<quint64> passing = bus.site->passingCardNumbers();
    QList<quint64> refused;
    for (quint64 card : bus.site->cardNumbers()) {
        if (!passing.contains(card))
            refused.append(card);
    }
    if (refused.isEmpty()) {
        print(QStringLiteral("the site has no refused card"));
        return 1;
    }
    for (int address = 1; address <= 4; ++address)
        bus.sim.send(QStringLiteral("trace %1 on").arg(address));
    const QUuid neighbour = bus.site->readers().at(2);
    for (const auto &object : bus.controller->controllerObjectsHash()) {
        TarnAbstractCheckPointController *controller = object.get();
        QObject::connect(
            controller, &TarnAbstractCheckPointController::newCardReaded, controller,
            [controller, neighbour] { controller->showBackgroundIndication(neighbour); });
    }
    std::mt19937 random(20261218);
    std::uniform_int_distribution<int> pause(200, 400);
    QList<double> decided[2];
    QList<double> released[2];
    for (int i = 0; i < 2 * samples; ++i) {
        waitFor([] { return false; }, pause(random));
        const int kind = i % 2;
        const QList<quint64> &cards = kind == 0 ? passing : refused;
        const qsizetype from = bus.sim.lines().size();
        bus.sim.send(
            QStringLiteral("card 1 %1 %2").arg(cards.at(i / 2 % cards.size())).arg(cardBits));
        CardFrames frames;
        waitFor(
            [&] {
                frames = framesAfterCard(bus.sim, from);
                return frames.decided >= 0 && frames.released >= 0;
            },
            5000);
        if (frames.decided < 0 || frames.released < 0) {
            print(QStringLiteral("card %1 got no command or held the bus").arg(i));
            return 1;
        }
        decided[kind].append(frames.decided);
        released[kind].append(frames.released);
    }
    for (int kind = 0; kind < 2; ++kind) {
        print(QStringLiteral("%1: card -> reader's command ")
                  .arg(kind == 0 ? QStringLiteral("opening") : QStringLiteral("refusal")) +
              quantiles(decided[kind]));
        print(QStringLiteral("  card -> reader 3's LED queued with the read (the hold) ") +
              quantiles(released[kind]));
    }
    print(QStringLiteral("load average at the end %1").arg(loadAverage()));
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    keepOnlyCriticalLogs();
    const QStringList args = app.arguments();
    // --held [samples]: an opening's and a refusal's hold of the bus, side by side.
    if (args.size() > 1 && args.at(1) == QLatin1String("--held"))
        return runHeld(args.size() > 2 ? args.at(2).toInt() : 100);
    // --repeated [samples]: the busy reader's cards (0, 1 and 3) before a card at another.
    const bool repeated = args.size() > 1 && args.at(1) == QLatin1String("--repeated");
    const int first = repeated ? 2 : 1;
    const int samples = args.size() > first ? args.at(first).toInt() : (repeated ? 100 : 300);
    if (args.size() > first + 1) {
        const int mode = args.at(first + 1).toInt();
        return repeated ? runRepeated(samples, mode) : runBus(mode, samples);
    }
    int status = 0;
    for (int mode : repeated ? QList<int>{0, 1, 3} : QList<int>{1, 8}) {
        QStringList childArgs{QString::number(samples), QString::number(mode)};
        if (repeated)
            childArgs.prepend(args.at(1));
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(app.applicationFilePath(), childArgs);
        if (!child.waitForFinished(-1) || child.exitCode() != 0)
            status = 1;
    }
    return status;
}
