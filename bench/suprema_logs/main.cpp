// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// A simulated device holding N stored events (bs2-device-sim, reached through the SDK
// stand-in over loopback): the time of bs2::getLogs over all of them against bare
// BS2_GetLog pages of 1000 on the same link in the same run, which is the ceiling.
// Rounds alternate between the two (bare, ours, bare, ours, ...) after a few unreported
// warm-up rounds. On a shared machine the load drifts within a run, so each round's ratio
// compares two reads taken a few milliseconds apart; the median of those ratios is the
// figure, with its quartiles and extremes as the spread.
#include <bs2-device-sim/bs2simprocess.h>
#include <tarnsupremacontroller/supremabs2context.h>
#include <tarnsupremacontroller/supremabs2functions.h>

#include <bs2sdk.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStandardPaths>

#include <algorithm>
#include <cstdio>

namespace {

constexpr uint32_t DeviceId = 21;

// The value at fraction q (0..1) of the sorted values, nearest rank.
double quantile(QList<double> values, double q)
{
    if (values.isEmpty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[qsizetype(q * double(values.size() - 1) + 0.5)];
}

// Every stored event through bare SDK pages; the number read.
qint64 readBare()
{
    qint64 total = 0;
    uint32_t last = 0;
    for (;;) {
        BS2Event *page = nullptr;
        uint32_t count = 0;
        if (BS2_GetLog(bs2::getContext(), DeviceId, last, BS2_MAX_LOG_PAGE, &page, &count) !=
                BS_SDK_SUCCESS ||
            count == 0) {
            BS2_ReleaseObject(page);
            return total;
        }
        total += count;
        last = page[count - 1].id;
        BS2_ReleaseObject(page);
    }
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("events"), QStringLiteral("Stored events."),
                      QStringLiteral("n"), QStringLiteral("20000")});
    parser.addOption({QStringLiteral("rounds"), QStringLiteral("Rounds of each reader."),
                      QStringLiteral("n"), QStringLiteral("201")});
    parser.addOption({QStringLiteral("warmup"), QStringLiteral("Unreported rounds first."),
                      QStringLiteral("n"), QStringLiteral("5")});
    parser.process(app);
    const int events = std::max(1, parser.value(QStringLiteral("events")).toInt());
    const int rounds = std::max(1, parser.value(QStringLiteral("rounds")).toInt());
    const int warmup = std::max(0, parser.value(QStringLiteral("warmup")).toInt());

    Bs2SimProcess sim;
    if (!sim.start({QString::number(DeviceId)})) {
        std::fprintf(stderr, "%s\n", qPrintable(sim.errorString()));
        return 1;
    }
    uint32_t connected = 0;
    if (!bs2::SupremaBS2Context::init(0) ||
        BS2_ConnectDeviceViaIP(bs2::getContext(), "127.0.0.1", sim.port(DeviceId), &connected) !=
            BS_SDK_SUCCESS) {
        std::fprintf(stderr, "cannot connect to the simulated device\n");
        return 1;
    }
    sim.send(QStringLiteral("log %1 %2 1700000000").arg(DeviceId).arg(events));
    if (!sim.waitFor(QRegularExpression(QStringLiteral("^stored %1 ").arg(DeviceId)), 60000)
             .hasMatch()) {
        std::fprintf(stderr, "the simulator did not store the events\n");
        return 1;
    }

    QList<double> ours;
    QList<double> bare;
    QList<double> ratios; // bare / ours of one round: throughput of ours against the ceiling
    QElapsedTimer timer;
    for (int round = 0; round < warmup + rounds; ++round) {
        timer.start();
        const qint64 read = readBare();
        const double bareMs = double(timer.nsecsElapsed()) / 1e6;
        QString error;
        timer.start();
        const auto list = bs2::getLogs(QUuid::createUuid(), DeviceId, {}, {}, &error);
        const double oursMs = double(timer.nsecsElapsed()) / 1e6;
        if (round >= warmup) {
            bare << bareMs;
            ours << oursMs;
            ratios << bareMs / oursMs;
        }
        if (read != events || list.size() != events || !error.isEmpty()) {
            std::fprintf(stderr, "read %lld bare, %lld ours: %s\n", static_cast<long long>(read),
                         static_cast<long long>(list.size()), qPrintable(error));
            return 1;
        }
        // Keep the simulator's output pipe drained: the process reads it in the event loop,
        // and a full pipe stops the simulator after some 25 rounds.
        QCoreApplication::processEvents();
        sim.lines();
    }
    const double oursMs = quantile(ours, 0.5);
    const double bareMs = quantile(bare, 0.5);
    std::printf("events %d, rounds %d (+%d warm-up), bare and ours alternating\n", events, rounds,
                warmup);
    std::printf("bare BS2_GetLog pages: median %.2f ms (%.0f events/s)\n", bareMs,
                events / bareMs * 1000);
    std::printf("bs2::getLogs:          median %.2f ms (%.0f events/s)\n", oursMs,
                events / oursMs * 1000);
    std::printf("ratio ours/bare (throughput), per round: median %.2f, quartiles %.2f-%.2f, "
                "range %.2f-%.2f (target >= 0.8)\n",
                quantile(ratios, 0.5), quantile(ratios, 0.25), quantile(ratios, 0.75),
                quantile(ratios, 0), quantile(ratios, 1));
    BS2_DisconnectDevice(bs2::getContext(), DeviceId);
    return 0;
}
