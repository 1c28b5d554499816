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

#include <tarncheckpointcontroller/tarncheckpointcontroller.h>

#include <tarncore/tarnabstractcheckpointcontroller.h>

#include <tarnapihandler/tarnclientfinder.h>

#include <osdp-pd-sim/ptypair.h>
#include <osdp-pd-sim/simulatorprocess.h>
#include <osdp/osdpconstants.h>
#include <osdp/osdpframe.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QProcess>
#include <QRegularExpression>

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

int runBus(int peripherals, int samples)
{
    print(QStringLiteral("== %1 peripheral(s), 115200 baud, load average %2 ==")
              .arg(peripherals)
              .arg(loadAverage()));
    PtyPair pty;
    SimulatorProcess sim;
    if (!pty.start() ||
        !sim.start(pty.firstPath(), baudRate, QStringLiteral("1-%1").arg(peripherals))) {
        print(QStringLiteral("bus: %1 %2").arg(pty.errorString(), sim.errorString()));
        return 1;
    }
    DecisionSiteSize size;
    size.clients = 2000;
    size.cards = 4000;
    size.checkPoints = peripherals;
    size.groups = 2;
    DecisionSite site(size);
    QString error;
    if (!site.open(&error) || !site.write(&error) ||
        !site.setControllerConfig(busSettings(pty.secondPath(), site, peripherals), &error)) {
        print(QStringLiteral("site: %1").arg(error));
        return 1;
    }
    DecisionSite::fillCaches();
    TarnClientFinder::instance()->fill();

    TarnCheckPointController controller;
    controller.setServiceId(QUuid::createUuid());
    controller.setCheckPointDeviceList(site.checkPointDevices());
    // Settled once every peripheral got its start-up close and the set-up second is over.
    const QRegularExpression closing(QStringLiteral("^OUT .* code=1 "));
    waitFor([&] { return countOf(sim, closing) >= peripherals; }, 30000);
    if (countOf(sim, closing) < peripherals) {
        print(QStringLiteral("the bus did not start"));
        return 1;
    }
    waitFor([] { return false; }, 1500);

    // Cards of clients who may pass (every 50th client is blocked).
    QList<quint64> cards;
    const QList<quint64> all = site.cardNumbers();
    for (int n = 0; n < all.size(); ++n) {
        if ((n % size.clients) % 50 != 0)
            cards.append(all.at(n));
    }
    std::mt19937 random(20261212);
    std::uniform_int_distribution<int> pause(100, 300);
    std::uniform_int_distribution<int> pick(0, int(cards.size()) - 1);
    // Where the time goes: the read's arrival at the passage controller as a base signal.
    qint64 readAt = 0;
    for (const auto &object : controller.controllerObjectsHash()) {
        QObject::connect(object.get(), &TarnAbstractCheckPointController::newCardReaded,
                         object.get(), [&readAt] { readAt = steadyNanos(); });
    }
    QList<double> latencies;
    QList<double> reads;
    for (int i = 0; i < samples; ++i) {
        const int address = i % peripherals + 1;
        const QRegularExpression opened(
            QStringLiteral("^OUT .* addr=%1 output=0 code=5 ").arg(address));
        waitFor([] { return false; }, pause(random));
        const int before = countOf(sim, opened);
        const qint64 start = steadyNanos();
        sim.send(
            QStringLiteral("card %1 %2 %3").arg(address).arg(cards.at(pick(random))).arg(cardBits));
        waitFor([&] { return countOf(sim, opened) > before; }, 5000);
        if (countOf(sim, opened) <= before) {
            print(QStringLiteral("card %1 gave no opening").arg(i));
            return 1;
        }
        latencies.append(double(steadyNanos() - start) / 1e6);
        reads.append(double(readAt - start) / 1e6);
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

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    keepOnlyCriticalLogs();
    const QStringList args = app.arguments();
    const int samples = args.size() > 1 ? args.at(1).toInt() : 300;
    if (args.size() > 2)
        return runBus(args.at(2).toInt(), samples);
    int status = 0;
    for (int peripherals : {1, 8}) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        child.start(app.applicationFilePath(),
                    {QString::number(samples), QString::number(peripherals)});
        if (!child.waitForFinished(-1) || child.exitCode() != 0)
            status = 1;
    }
    return status;
}
