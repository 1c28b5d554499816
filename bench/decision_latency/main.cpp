// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Read -> lock command latency of the passage controller: a generated site on the loader's
// path, the caches filled from it, the real client finder and access rule, and the fake device
// controller emitting card reads for random cards at random check points at 200 reads per
// second. Each latency runs from the read's emission to the fake's openPassage or
// forbiddenPassage call for that lock. Printed beside the wire time of one OSDP card reply at
// 115200 baud, the read's own share of a real bus.
#include "benchmeasures.h"
#include "decisionsite.h"

#include <fakecontroller/fakecheckpointcontroller.h>
#include <tarncheckpointcontroller/tarncheckpointcontroller.h>

#include <tarnapihandler/tarnclientfinder.h>

#include <osdp/osdpconstants.h>
#include <osdp/osdpframe.h>

#include <tarncore/tarnentitydatacachecollection.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHash>
#include <QLoggingCategory>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <random>

using namespace BenchMeasures;

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    // The service logs to its own files; here only critical lines are printed, so the
    // terminal does not time the decision.
    printCriticalOnly();
    const int reads = argc > 1 ? QString::fromLatin1(argv[1]).toInt() : 4000;

    QElapsedTimer phase;
    phase.start();
    DecisionSite site{DecisionSiteSize()};
    QString error;
    if (!site.open(&error) || !site.write(&error)) {
        print(QStringLiteral("site: %1").arg(error));
        return 1;
    }
    print(
        QStringLiteral("site written on the loader's path in %1 s").arg(phase.elapsed() / 1000.0));

    phase.restart();
    DecisionSite::fillCaches();
    print(QStringLiteral("caches filled in %1 s").arg(phase.elapsed() / 1000.0));

    TarnClientFinder::instance()->fill();
    TarnCheckPointController controller;
    controller.setCheckPointDeviceList(site.checkPointDevices());
    const auto objects = controller.controllerObjectsHash();
    auto *fake = objects.isEmpty()
                     ? nullptr
                     : qobject_cast<FakeCheckPointController *>(objects.cbegin().value().get());
    if (!fake) {
        print(QStringLiteral("no fake controller: is the fake plug-in built?"));
        return 1;
    }

    std::mt19937 random(20261212);
    const QList<quint64> cards = site.cardNumbers();
    const QList<QUuid> readers = site.readers();
    const QList<QUuid> locks = site.locks();
    QHash<QUuid, QList<qint64>> readTimes; // lock -> emission times, oldest first
    int sent = 0;
    QTimer pace;
    pace.setTimerType(Qt::PreciseTimer);
    QObject::connect(&pace, &QTimer::timeout, &pace, [&] {
        const int door = int(random() % quint32(readers.size()));
        const quint64 number = cards.at(int(random() % quint32(cards.size())));
        readTimes[locks.at(door)].append(steadyNanos());
        Q_EMIT fake->newCardReaded(readers.at(door), qint64(number), Tarn::DefaultCardType,
                                   QString());
        if (++sent == reads)
            pace.stop();
    });
    // A real event loop, as the service runs: the main thread sleeps between events.
    QEventLoop loop;
    QObject::connect(&pace, &QTimer::timeout, &loop, [&] {
        if (!pace.isActive()) // the last decisions arrive through the finder's thread
            QTimer::singleShot(1000, &loop, &QEventLoop::quit);
    });
    pace.start(5); // 200 reads per second
    loop.exec();

    QList<double> latencies;
    int opened = 0;
    int forbidden = 0;
    const QList<FakeCheckPointController::Call> calls = fake->calls();
    for (const FakeCheckPointController::Call &call : calls) {
        const bool open = call.operation == QLatin1String("openPassage");
        if (!open && call.operation != QLatin1String("forbiddenPassage"))
            continue;
        QList<qint64> &times = readTimes[call.deviceId];
        if (times.isEmpty())
            continue;
        latencies.append(double(call.steadyNanos - times.takeFirst()) / 1e6);
        (open ? opened : forbidden) += 1;
    }
    // OSDP raw card reply of a 26-bit card: mark, header, reader, format, bit count (2),
    // 4 data bytes, CRC.
    const std::size_t replyBytes = 1 + OsdpConstants::headerBytes + 4 + 4 + 2;
    const double wireMs = double(OsdpCheck::wireTimeMicros(replyBytes, 115200)) / 1000.0;
    const double p50 = percentile(latencies, 0.50);
    const double p99 = percentile(latencies, 0.99);
    const double max =
        latencies.isEmpty() ? 0 : *std::max_element(latencies.cbegin(), latencies.cend());
    print(QStringLiteral("reads %1, decided %2 (opened %3, forbidden %4)")
              .arg(sent)
              .arg(latencies.size())
              .arg(opened)
              .arg(forbidden));
    print(QStringLiteral("read -> lock command: p50 %1 ms  p99 %2 ms  max %3 ms")
              .arg(p50, 0, 'f', 3)
              .arg(p99, 0, 'f', 3)
              .arg(max, 0, 'f', 3));
    print(QStringLiteral("OSDP card reply (%1 bytes) at 115200 baud: %2 ms; p99 / wire = %3 "
                         "(target at most 0.2)")
              .arg(replyBytes)
              .arg(wireMs, 0, 'f', 3)
              .arg(p99 / wireMs, 0, 'f', 3));
    return latencies.size() == sent ? 0 : 2;
}
