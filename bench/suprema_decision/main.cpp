// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// A card request of a simulated Suprema device (bs2-device-sim over loopback) decided by the
// passage controller: the Suprema controller made by the real plug-in file, the real client
// finder and access rule over a generated site written on the loader's path, and the device's
// answer (VerifyUserSmall accepting) seen by the simulator. Ceiling, same run and alternating
// with it: the bare round trip, a second SDK context whose callback accepts at once. Both are
// timed on the simulator's lines. Run by hand from a Release build:
//   build/bin/bench_suprema_decision [requests]
//   build/bin/bench_suprema_decision --blip [minutes (15)]   (see blipsoak.h)
//   build/bin/bench_suprema_decision --burst [attempts (10)]   (see burstruns.h)
//   build/bin/bench_suprema_decision --stop [cards (700)] [ms apart (30)]   (see burstruns.h)
#include "benchmeasures.h"
#include "blipsoak.h"
#include "burstruns.h"
#include "decisionsite.h"
#include "simroundtrip.h"

#include <bs2-device-sim/bs2simprocess.h>
#include <tarncheckpointcontroller/tarncheckpointcontroller.h>

#include <tarnapihandler/tarnclientfinder.h>
#include <tarnbaseservice/heaptrimmer.h>
#include <tarncore/tarnabstractcheckpointcontroller.h>
#include <tarnsupremacontroller/supremadevice.h>
#include <tarnsupremacontroller/tarnsupremacontroller.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QStandardPaths>

#include <random>

using namespace BenchMeasures;

namespace {

constexpr uint32_t OursId = 51;
constexpr uint32_t BareId = 52;

QJsonObject element(const QUuid &id, Tarn::DeviceType type)
{
    return {{QStringLiteral("id"), id.toString(QUuid::WithoutBraces)},
            {QStringLiteral("name"), QStringLiteral("Элемент %1").arg(int(type))},
            {QStringLiteral("device_type_id"), int(type)}};
}

// The device with the site's first reader and lock; its bytes are the number's, most
// significant first.
QJsonObject deviceSettings(quint16 port, const DecisionSite &site)
{
    QJsonObject reader = element(site.readers().constFirst(), Tarn::CardReaderDevice);
    reader.insert(QStringLiteral("check_timeout"), 10);
    QJsonObject relay = element(site.locks().constFirst(), Tarn::LockDevice);
    relay.insert(QStringLiteral("open_timeout"), 3);
    const QJsonObject device{
        {QStringLiteral("id"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
        {QStringLiteral("name"), QStringLiteral("Suprema")},
        {QStringLiteral("ip"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("port"), int(port)},
        {QStringLiteral("card_reader"), reader},
        {QStringLiteral("relay"), relay}};
    return {{QStringLiteral("complete_device_settings"), device}};
}

} // namespace

int main(int argc, char *argv[])
{
    // The service's allocator, as its main sets it and its main thread trims it.
    HeapTrimmer::configureAllocator();
    QCoreApplication app(argc, argv);
    HeapTrimmer trimmer;
    QStandardPaths::setTestModeEnabled(true);
    keepOnlyCriticalLogs();
    print(QStringLiteral("allocator: %1").arg(HeapTrimmer::allocatorName()));
    const bool blip = argc > 1 && QString::fromLatin1(argv[1]) == QLatin1String("--blip");
    const bool burst = argc > 1 && QString::fromLatin1(argv[1]) == QLatin1String("--burst");
    const bool stop = argc > 1 && QString::fromLatin1(argv[1]) == QLatin1String("--stop");
    const int argument = blip || burst || stop ? 2 : 1;
    // Bounded: a burst run's attempts take about 10 s each.
    const int requests = argc > argument
                             ? std::clamp(QString::fromLatin1(argv[argument]).toInt(), 1, 100000)
                             : (blip    ? 15
                                : burst ? 10
                                : stop  ? 700
                                        : 1000);
    print(QStringLiteral("load average at the start %1").arg(loadAverage()));

    Bs2SimProcess sim;
    if (!sim.start({QString::number(OursId), QString::number(BareId)})) {
        print(QStringLiteral("simulator: %1").arg(sim.errorString()));
        return 1;
    }
    DecisionSiteSize size;
    size.checkPoints = 1;
    size.controllerType = QStringLiteral("SupremaController");
    DecisionSite site(size);
    QElapsedTimer phase;
    phase.start();
    QString error;
    if (!site.open(&error) || !site.write(&error) ||
        !site.setControllerConfig(deviceSettings(sim.port(OursId), site), &error)) {
        print(QStringLiteral("site: %1").arg(error));
        return 1;
    }
    print(QStringLiteral("site of %1 clients, %2 cards written in %3 s")
              .arg(size.clients)
              .arg(size.cards)
              .arg(phase.elapsed() / 1000.0));
    DecisionSite::fillCaches();
    TarnClientFinder::instance()->fill();

    TarnCheckPointController controller;
    controller.setServiceId(QUuid::createUuid());
    controller.setCheckPointDeviceList(site.checkPointDevices());
    const auto objects = controller.controllerObjectsHash();
    auto *suprema = objects.isEmpty()
                        ? nullptr
                        : qobject_cast<TarnSupremaController *>(objects.cbegin().value().get());
    if (!suprema) {
        print(QStringLiteral("no Suprema controller: is its plug-in built?"));
        return 1;
    }
    waitFor([suprema] { return suprema->checkCheckPointControllerState().ok; }, 60000);
    SimRoundTrip::BareAcceptor bare;
    if (!suprema->checkCheckPointControllerState().ok || !bare.connect(sim.port(BareId))) {
        print(QStringLiteral("the devices did not connect"));
        return 1;
    }

    const QList<quint64> cards = site.passingCardNumbers();
    if (stop) {
        const int gapMs = argc > 3 ? std::clamp(QString::fromLatin1(argv[3]).toInt(), 1, 1000) : 30;
        const int result = runStopWithAnswersStuck(&sim, OursId, suprema->device(),
                                                   std::min(requests, 2000), gapMs);
        print(QStringLiteral("load average at the end %1").arg(loadAverage()));
        return result;
    }
    if (blip || burst) {
        const int result = blip ? runBlipSoak(&sim, OursId, &controller, cards, requests)
                                : runBurstAttempts(&sim, OursId, &controller, suprema->device(),
                                                   site.checkPoints().constFirst(), cards,
                                                   std::min(requests, 100));
        print(QStringLiteral("load average at the end %1").arg(loadAverage()));
        return result;
    }
    std::mt19937 random(20261213);
    std::uniform_int_distribution<int> pick(0, int(cards.size()) - 1);
    QList<double> ours;
    QList<double> ceiling;
    for (int i = 0; i < requests; ++i) {
        const QString card =
            QStringLiteral("%1").arg(cards.at(pick(random)), 10, 16, QLatin1Char('0'));
        const double own = SimRoundTrip::timedAcceptance(&sim, OursId, card);
        const double bareTime = SimRoundTrip::timedAcceptance(&sim, BareId, card);
        if (own < 0 || bareTime < 0) {
            print(
                QStringLiteral("request %1 (card %2) not accepted; the simulator's last lines:\n%3")
                    .arg(i)
                    .arg(card)
                    .arg(sim.lines()
                             .mid(std::max(0, int(sim.lines().size()) - 8))
                             .join(QLatin1Char('\n'))));
            return 1;
        }
        ours << own;
        ceiling << bareTime;
        // The door the accepted card unlocked locks again (the device refuses cards until
        // then); not timed.
        sim.send(QStringLiteral("event %1 0x51 1 0 0 0").arg(OursId));
        waitFor([suprema] { return !suprema->device()->isRecentlyAcceptedPassage(); }, 10000);
    }
    const double ratio = percentile(ours, 0.99) / std::max(percentile(ceiling, 0.99), 1e-9);
    print(QStringLiteral("requests %1").arg(requests));
    print(QStringLiteral("decided  ") + quantiles(ours));
    print(QStringLiteral("bare     ") + quantiles(ceiling));
    print(QStringLiteral("p99 ratio decided/bare %1 (target <= 5)").arg(ratio, 0, 'f', 2));
    print(QStringLiteral("load average at the end %1").arg(loadAverage()));
    return 0;
}
