// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The conversion of one session window of N records (all within one window, so the converter
// builds its sessions from all of them as one group), N doubling from row to row: a time
// that doubles with N is linear, one that grows fourfold is quadratic.
#include <autotrassireventsconverter.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <functional>

using Records = QList<std::shared_ptr<BaseEvent>>;

static const qint64 Start = 1000000000;

static QString plate(int vehicle)
{
    return QStringLiteral("B%1").arg(vehicle, 6, 10, QLatin1Char('0'));
}

// As trassir-sim's "burst": a detection and a plate read per vehicle on one channel, 1 µs apart.
static Records backlog(int records)
{
    Records list;
    for (int i = 0; i < records / 2; ++i) {
        list.append(std::make_shared<PlateDetectedEvent>(
            Start + 2 * i, QStringLiteral("ch1"), QStringLiteral("srv"), QStringLiteral("ch1")));
        list.append(std::make_shared<PlateAuthenticatedEvent>(
            Start + 2 * i + 1, plate(i), QStringLiteral("ch1"), QStringLiteral("srv")));
    }
    return list;
}

// Vehicles passing: detection and plate at the entry camera, the gate's start and stop, the
// plate again at the exit camera, 1 µs apart.
static Records passages(int records)
{
    Records list;
    qint64 t = Start;
    for (int i = 0; list.size() + 5 <= records; ++i) {
        list.append(std::make_shared<PlateDetectedEvent>(
            t++, QStringLiteral("ch1"), QStringLiteral("srv"), QStringLiteral("ch1")));
        list.append(std::make_shared<PlateAuthenticatedEvent>(t++, plate(i), QStringLiteral("ch1"),
                                                              QStringLiteral("srv")));
        list.append(std::make_shared<GateStartMoveEvent>(t++, QStringLiteral("gate")));
        list.append(std::make_shared<GateStopMoveEvent>(t++, QStringLiteral("gate")));
        list.append(std::make_shared<PlateAuthenticatedEvent>(t++, plate(i), QStringLiteral("ch2"),
                                                              QStringLiteral("srv")));
    }
    return list;
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QMap<QString, AutoTrassirCameraRole> roles{
        {QStringLiteral("ch1"), AutoTrassirCameraRole(1)},
        {QStringLiteral("ch2"), AutoTrassirCameraRole(2)}};
    const std::pair<const char *, std::function<Records(int)>> shapes[] = {{"backlog", backlog},
                                                                           {"passages", passages}};
    std::printf("| window | records | events | time (median of 3) | µs per record | time / "
                "previous row |\n| --- | --- | --- | --- | --- | --- |\n");
    for (const auto &shape : shapes) {
        double previous = 0;
        for (int records = 10000; records <= 160000; records *= 2) {
            const Records list = shape.second(records);
            QList<double> times;
            qsizetype events = 0;
            for (int run = 0; run < 3; ++run) {
                QElapsedTimer timer;
                timer.start();
                events = toAutonomousEvents(QUuid(), roles, list).size();
                times.append(double(timer.nsecsElapsed()) / 1e6);
            }
            std::sort(times.begin(), times.end());
            const double median = times.at(1);
            std::printf("| %s | %lld | %lld | %.1f ms | %.2f | %s |\n", shape.first,
                        qlonglong(list.size()), qlonglong(events), median,
                        median * 1000 / double(list.size()),
                        previous > 0 ? qPrintable(QString::number(median / previous, 'f', 2)) : "");
            previous = median;
        }
    }
    return 0;
}
