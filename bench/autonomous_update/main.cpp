// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Autonomous update: a generated site (100 000 clients, 200 000 cards, 500 check points) on the
// loader path, one controller record marked autonomous serving 50 of the check points, its
// device the fake controller. Measures a full run (users, groups, schedules over 365 days;
// the fake answers at once) against the time the caches took to load the site, and the main
// thread's longest stall while the run goes on in a worker and the main thread replaces the
// controller table, against the passage controller's check interval.
#include "benchmeasures.h"
#include "decisionsite.h"

#include <fakecontroller/fakeautonomouscontroller.h>
#include <fakecontroller/fakecheckpointcontroller.h>
#include <offline_decision_server/tarnautonomouscontrollersupdater.h>

#include <tarnlocaldatabase/tarnlocaldatabasemanager.h>

#include <krcore/kodbconnect.h>

#include <tarncore/tarncheckpointcontrollersettings.h>
#include <tarncore/tarncheckpointdevicecache.h>
#include <tarncore/tarncontrollerscache.h>
#include <tarncore/tarnentitydatacachecollection.h>
#include <tarncore/tarnfingercache.h>
#include <tarncore/tarnschedulecache.h>
#include <tarncore/tarnscheduledetailcache.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTimer>
#include <QtConcurrent>

#include <cstdio>

using namespace BenchMeasures;

// The autonomous controller record and the check-point devices that put 50 check points on it.
static QUuid addAutonomousController(int checkPoints)
{
    TarnLocalDatabaseManager manager;
    const QString connection = KoDbConnect::newLocalConnection().connectionName();
    const QUuid controller = QUuid::createUuid();
    const QDateTime now = QDateTime::currentDateTime();
    const auto row = [&now](const QUuid &id, const QString &entity) {
        return QVariantHash{{QStringLiteral("id"), id},
                            {QStringLiteral("obj_name"), entity},
                            {QStringLiteral("date_vnes_inf"), now},
                            {QStringLiteral("date_time_mod"), now}};
    };
    QVariantHash record = row(controller, QStringLiteral("controllers"));
    record.insert(QStringLiteral("name"), QStringLiteral("Автономный"));
    record.insert(QStringLiteral("controller_type_id"), int(Tarn::OsdpControllerType));
    record.insert(QStringLiteral("config"), QStringLiteral("{}"));
    record.insert(QStringLiteral("is_autonomous"), true);
    QList<QVariantHash> devices;
    const auto existing = TarnCheckPointDeviceCache::globalInstance()->checkPointDeviceList();
    for (const auto &device : existing) {
        if (devices.size() == checkPoints)
            break;
        QVariantHash link = row(QUuid::createUuid(), QStringLiteral("check_point_device"));
        link.insert(QStringLiteral("check_point_id"), device->checkPointId());
        link.insert(QStringLiteral("device_id"), device->deviceId());
        link.insert(QStringLiteral("controller_id"), controller);
        link.insert(QStringLiteral("device_direction_id"), 1);
        devices.append(link);
    }
    if (!manager.saveForeignEntityDataList(QStringLiteral("controllers"), {record}, connection) ||
        !manager.saveForeignEntityDataList(QStringLiteral("check_point_device"), devices,
                                           connection))
        return QUuid();
    return controller;
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    printCriticalOnly();

    DecisionSite site{DecisionSiteSize()};
    QString error;
    if (!site.open(&error) || !site.write(&error)) {
        print(QStringLiteral("site: %1").arg(error));
        return 1;
    }
    auto *caches = TarnEntityDataCacheCollection::globalInstance();
    caches->appendCache<TarnFingerCache>();
    caches->appendCache<TarnScheduleCache>();
    caches->appendCache<TarnScheduleDetailCache>();
    QElapsedTimer loading;
    loading.start();
    DecisionSite::fillCaches();
    const qint64 loadMs = loading.elapsed();

    const QUuid controller = addAutonomousController(50);
    if (controller.isNull()) {
        print(QStringLiteral("the autonomous controller could not be saved"));
        return 1;
    }
    caches->refreshAllData(true);
    waitFor(
        [controller] {
            const auto record = TarnControllersCache::globalInstance()->controllerById(controller);
            return record && record->controllerCheckPointIdSet().size() == 50;
        },
        600000);

    auto device = std::make_shared<FakeCheckPointController>();
    TarnAutonomousControllersUpdater updater;
    const TarnAutonomousControllersUpdater::ControllerTable table{{controller, device}};
    updater.setControllerObjectsHash(table);

    // Main thread: a 10 ms tick that records how late it comes, and the table replaced as a
    // settings change replaces it.
    qint64 longestStallNs = 0;
    qint64 lastTick = steadyNanos();
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 now = steadyNanos();
        longestStallNs = std::max(longestStallNs, now - lastTick - 10'000'000);
        lastTick = now;
        updater.setControllerObjectsHash(table);
        lastTick = steadyNanos();
    });
    tick.start(10);
    QElapsedTimer running;
    running.start();
    auto run = QtConcurrent::run([&updater] { return updater.runUpdate(QUuid()); });
    waitFor([&run] { return run.isFinished(); }, 3600000);
    const qint64 runMs = running.elapsed();
    tick.stop();

    const auto result = run.result();
    const int interval = TarnCheckPointControllerSettings().checkTimerInterval();
    print(QStringLiteral("users written: %1, schedules: %2, groups: %3 (%4)")
              .arg(device->autonomous()->writtenUsers().size())
              .arg(device->autonomous()->schedules().size())
              .arg(device->autonomous()->groups().size())
              .arg(result.messages.join(QLatin1String("; "))));
    print(QStringLiteral("cache load (ceiling): %1 ms").arg(loadMs));
    print(QStringLiteral("full run: %1 ms = %2 x cache load (target <= 0.5)")
              .arg(runMs)
              .arg(double(runMs) / double(std::max<qint64>(loadMs, 1)), 0, 'f', 3));
    print(QStringLiteral("main thread longest stall: %1 ms = %2 x check interval %3 ms (target "
                         "<= 0.2)")
              .arg(double(longestStallNs) / 1e6, 0, 'f', 2)
              .arg(double(longestStallNs) / 1e6 / interval, 0, 'f', 3)
              .arg(interval));
    return 0;
}
