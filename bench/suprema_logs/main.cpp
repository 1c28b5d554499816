// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// A simulated device holding N stored events (bs2-device-sim, reached through the SDK
// stand-in over loopback): the time of bs2::getLogs over all of them against bare
// BS2_GetLog pages of 1000 on the same link in the same run, which is the ceiling.
// Rounds alternate between the two; the medians are compared.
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

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.isEmpty() ? 0 : values[values.size() / 2];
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
                      QStringLiteral("n"), QStringLiteral("7")});
    parser.process(app);
    const int events = std::max(1, parser.value(QStringLiteral("events")).toInt());
    const int rounds = std::max(1, parser.value(QStringLiteral("rounds")).toInt());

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
    QElapsedTimer timer;
    for (int round = 0; round < rounds; ++round) {
        timer.start();
        const qint64 read = readBare();
        bare << double(timer.nsecsElapsed()) / 1e6;
        QString error;
        timer.start();
        const auto list = bs2::getLogs(QUuid::createUuid(), DeviceId, {}, {}, &error);
        ours << double(timer.nsecsElapsed()) / 1e6;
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
    const double oursMs = median(ours);
    const double bareMs = median(bare);
    std::printf("events %d, rounds %d\n", events, rounds);
    std::printf("bare BS2_GetLog pages: median %.1f ms (%.0f events/s)\n", bareMs,
                events / bareMs * 1000);
    std::printf("bs2::getLogs:          median %.1f ms (%.0f events/s)\n", oursMs,
                events / oursMs * 1000);
    std::printf("ratio ours/bare (throughput): %.2f (target >= 0.8)\n", bareMs / oursMs);
    BS2_DisconnectDevice(bs2::getContext(), DeviceId);
    return 0;
}
