// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Server matching of card requests from a simulated device (bs2-device-sim over loopback):
// from the card shown to the device to the device seeing the answer. Ours: the library's
// callback, the device registry, the device object's cardRead in the main thread, and
// acceptPassageOrOpenDoor there. Ceiling, same run: a bare C callback of a second SDK context
// answering with BS2_VerifyUserSmall at once. Both are timed on the simulator's lines, so the
// pipes to and from the simulator weigh on both alike.
#include "simroundtrip.h"

#include <bs2-device-sim/bs2simprocess.h>
#include <tarnsupremacontroller/bs2/supremabs2safedevice.h>
#include <tarnsupremacontroller/bs2/supremaw2factory.h>
#include <tarnsupremacontroller/supremabs2context.h>
#include <tarnsupremacontroller/supremadevicebase.h>
#include <tarnsupremacontroller/supremadeviceshandler.h>

#include <bs2sdk.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QStandardPaths>

#include <algorithm>
#include <cstdio>

namespace {

constexpr uint32_t OursId = 41;
constexpr uint32_t BareId = 42;
constexpr uint32_t SilentId = 43;

double percentile(QList<double> values, double share)
{
    std::sort(values.begin(), values.end());
    if (values.isEmpty())
        return 0;
    return values[std::min<qsizetype>(values.size() - 1, qsizetype(values.size() * share))];
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("requests"), QStringLiteral("Requests of each kind."),
                      QStringLiteral("n"), QStringLiteral("1000")});
    parser.process(app);
    const int requests = std::max(1, parser.value(QStringLiteral("requests")).toInt());

    Bs2SimProcess sim;
    if (!sim.start({QString::number(OursId), QString::number(BareId), QString::number(SilentId)})) {
        std::fprintf(stderr, "simulator: %s\n", qPrintable(sim.errorString()));
        return 1;
    }
    if (!bs2::SupremaBS2Context::init(0))
        return 1;

    // Ours: a registered device object whose card reads are accepted in the main thread.
    auto settings = std::make_shared<SupremaDeviceSettings>();
    settings->setDeviceId(QUuid::createUuid());
    settings->setIp(QStringLiteral("127.0.0.1"));
    settings->setPort(sim.port(OursId));
    settings->setIsUseCardReader(true);
    SupremaDeviceBase device(new bs2::SupremaBS2SafeDevice(0), true, true, settings);
    auto entry = std::make_shared<SupremaDevicesHandler::SupremaBS2DeviceHandler>();
    entry->device = &device;
    SupremaDevicesHandler::getHandler()->addDevice(entry);
    QObject receiver;
    QObject::connect(&device, &SupremaDeviceBase::cardRead, &receiver,
                     [&device] { device.acceptPassageOrOpenDoor(); });
    device.setSettings(settings, true);
    QElapsedTimer connecting;
    connecting.start();
    while (!device.isConnected() && connecting.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (!device.isConnected()) {
        std::fprintf(stderr, "device %u did not connect\n", OursId);
        return 1;
    }

    // Ceiling: a context of its own whose callback answers at once.
    SimRoundTrip::BareAcceptor bare;
    if (!bare.connect(sim.port(BareId)))
        return 1;

    const QString card = QStringLiteral("0102030405");
    QList<double> ours;
    QList<double> ceiling;
    // Alternating, so that the machine's load weighs on both alike.
    for (int i = 0; i < requests; ++i) {
        // The device object refuses a card shown again while the door it opened is unlocked;
        // each request here is answered before the next one is shown.
        const double own = SimRoundTrip::timedAcceptance(&sim, OursId, card);
        const double bareTime = SimRoundTrip::timedAcceptance(&sim, BareId, card);
        if (own < 0 || bareTime < 0) {
            std::fprintf(stderr, "request %d not answered\n", i);
            return 1;
        }
        ours << own;
        ceiling << bareTime;
    }
    const double ratio = percentile(ours, 0.99) / std::max(percentile(ceiling, 0.99), 1e-9);
    std::printf("requests %d\n", requests);
    std::printf("ours     p50 %.3f ms  p99 %.3f ms\n", percentile(ours, 0.5),
                percentile(ours, 0.99));
    std::printf("ceiling  p50 %.3f ms  p99 %.3f ms\n", percentile(ceiling, 0.5),
                percentile(ceiling, 0.99));
    std::printf("p99 ratio ours/bare %.2f (target <= 3)\n", ratio);

    // The same requests while another device greets, then answers nothing: its load (every
    // call waiting for the library's time-out, 2 s here) runs all through the measurement.
    BS2SIM_SetCallTimeout(2000);
    sim.send(QStringLiteral("silent %1 on").arg(SilentId));
    auto silentSettings = std::make_shared<SupremaDeviceSettings>();
    silentSettings->setDeviceId(QUuid::createUuid());
    silentSettings->setIp(QStringLiteral("127.0.0.1"));
    silentSettings->setPort(sim.port(SilentId));
    silentSettings->setIsUseCardReader(true);
    SupremaDeviceBase silent(new bs2::SupremaBS2SafeDevice(0), true, true, silentSettings);
    auto silentEntry = std::make_shared<SupremaDevicesHandler::SupremaBS2DeviceHandler>();
    silentEntry->device = &silent;
    SupremaDevicesHandler::getHandler()->addDevice(silentEntry);
    silent.setSettings(silentSettings, true);
    const int unanswered = int(sim.lines().size());
    if (!sim.waitFor(QRegularExpression(QStringLiteral("^unanswered \\w+ %1$").arg(SilentId)),
                     20000, unanswered)
             .hasMatch()) {
        std::fprintf(stderr, "device %u was not loading\n", SilentId);
        return 1;
    }
    QList<double> withSilent;
    for (int i = 0; i < requests; ++i) {
        const double own = SimRoundTrip::timedAcceptance(&sim, OursId, card);
        if (own < 0) {
            std::fprintf(stderr, "request %d not answered beside the silent device\n", i);
            return 1;
        }
        withSilent << own;
    }
    std::printf("one silent device loading: ours p50 %.3f ms  p99 %.3f ms, still loading: %s\n",
                percentile(withSilent, 0.5), percentile(withSilent, 0.99),
                silent.connectionStatus() == Connecting ? "yes" : "no");
    std::printf("p99 ratio with / without the silent device %.2f (target <= 1.5)\n",
                percentile(withSilent, 0.99) / std::max(percentile(ours, 0.99), 1e-9));

    SupremaDevicesHandler::getHandler()->removeDevice(&device);
    SupremaDevicesHandler::getHandler()->removeDevice(&silent);
    return 0;
}
