// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Check timer of the passage controller: 500 check points of a generated site, their states
// spread over a passage awaited, a search running, an operator opening and running guest
// groups, while 4 worker threads open check points at 100 openings a second in all. Measures
// the main-thread time of one check and the time from an openCheckPoint call to the fake's
// openPassage, both against the check interval: an opening waits for the next check by design.
#include "benchmeasures.h"
#include "decisionsite.h"

#include <fakecontroller/fakecheckpointcontroller.h>
#include <tarncheckpointcontroller/checkpointinfoprivate.h>
#include <tarncheckpointcontroller/tarncheckpointcontroller.h>

#include <tarnapihandler/tarnclientfinder.h>

#include <tarncore/tarncheckpointcontrollersettings.h>
#include <tarncore/tarncheckpointdevice.h>
#include <tarncore/tarncheckpointdevicecache.h>
#include <tarncore/tarnclientpermissionscache.h>
#include <tarncore/tarnentitydatacachecollection.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHash>
#include <QLoggingCategory>
#include <QMutex>
#include <QThread>
#include <QTimer>
#include <QtConcurrent>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>

using namespace BenchMeasures;

// States 2, 5 and 6 with a record, and guest groups, in turn over the check points.
static void spreadStates(TarnCheckPointController *controller, const QList<QUuid> &checkPoints,
                         const QList<QUuid> &devices, const QUuid &responsible)
{
    // The two lists run in parallel: devices.at(i) is the device of checkPoints.at(i). A check
    // point the controller has no info for is passed over and keeps its state.
    for (int i = 0; i < checkPoints.size(); ++i) {
        const auto info = controller->checkPointInfo(checkPoints.at(i));
        if (!info)
            continue;
        // Kinds 0 to 2 are indexes into the states array below, and kind 3 starts a guest group.
        // The branch for 3 must therefore leave the loop body before the array is read. Of 500
        // check points each kind gets 125.
        const int kind = i % 4;
        if (kind == 3) {
            controller->startEnterGuestGroup(checkPoints.at(i), responsible, QUuid::createUuid(),
                                             5);
            continue;
        }
        static const Tarn::PassageStateType states[] = {Tarn::AllowedWaitingPassageState,
                                                        Tarn::WaitingClientSearchPassageState,
                                                        Tarn::OperatorOpenedPassageState};
        // The state goes into info first, because the same info is then handed over for the
        // journal record.
        info->setLastPassageState(states[kind], devices.at(i));
        controller->makeNewCheckPointJournalRecord(devices.at(i), info, QUuid(), QUuid());
    }
}

// Returns 1 when the setup fails, 2 when the openings carried out do not match those accepted, and
// 0 otherwise. The optional argument is the length of the run in seconds.
int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    printCriticalOnly();
    const int seconds = argc > 1 ? QString::fromLatin1(argv[1]).toInt() : 20;

    DecisionSiteSize size;
    size.clients = 100;
    size.cards = 100;
    DecisionSite site{size};
    QString error;
    if (!site.open(&error) || !site.write(&error)) {
        print(QStringLiteral("site: %1").arg(error));
        return 1;
    }
    // Must come after the site is written and before the lookups below, which take permissions and
    // check point devices from the global caches.
    DecisionSite::fillCaches();

    TarnCheckPointController controller;
    controller.setCheckPointDeviceList(site.checkPointDevices());
    const auto objects = controller.controllerObjectsHash();
    // The cast gives null when the first controller object is of another class. The latencies are
    // later read from the call list of this one object.
    auto *fake = objects.isEmpty()
                     ? nullptr
                     : qobject_cast<FakeCheckPointController *>(objects.cbegin().value().get());
    const auto permissions = TarnClientPermissionsCache::globalInstance()->clientPermissionsHash();
    if (!fake || permissions.isEmpty()) {
        print(QStringLiteral("no fake controller or no client: is the fake plug-in built?"));
        return 1;
    }
    // Three lists share one index: the check point, its device and its lock. The workers open by
    // check point but note the time under the lock, the id by which the fake's calls are matched
    // later.
    QList<QUuid> checkPoints;
    const QList<QUuid> devices = site.checkPointDevices();
    for (const QUuid &id : devices)
        checkPoints.append(
            TarnCheckPointDeviceCache::globalInstance()->checkPointDeviceById(id)->checkPointId());
    const QList<QUuid> locks = site.locks();
    spreadStates(&controller, checkPoints, devices, permissions.cbegin().key());

    // The controller's own timer is replaced by one of the same interval that times each check.
    const int interval = controller.checkPointControllerSettings()->checkTimerInterval();
    controller.setClock([] { return QDateTime::currentDateTime(); });
    QList<double> ticks;
    QTimer check;
    // The controller is the context object, so the check runs in the main thread. The list of tick
    // times is touched in that thread alone and needs no lock.
    QObject::connect(&check, &QTimer::timeout, &controller, [&] {
        const qint64 start = steadyNanos();
        controller.checkTick();
        ticks.append(double(steadyNanos() - start) / 1e6);
    });
    check.start(interval);

    // Guards openTimes while the workers run. Once they have finished, the main thread reads the
    // table without it.
    QMutex callsMutex;
    QHash<QUuid, QList<qint64>> openTimes; // lock -> call times, oldest first
    std::atomic_bool running{true};
    std::atomic_int opened{0};
    // Each worker holds its thread until the run ends, so the pool needs as many threads as there
    // are workers. With fewer, the later ones would start only after running had been cleared. A
    // pool of their own also keeps them from occupying the global one.
    QThreadPool pool;
    pool.setMaxThreadCount(4);
    QList<QFuture<void>> workers;
    for (int worker = 0; worker < 4; ++worker) {
        workers.append(QtConcurrent::run(&pool, [&, worker] {
            // Starting at its own number and stepping by 4, each worker gets numbers no other has:
            // worker 1 takes 1, 5, 9.
            for (int i = worker; running; i += 4) {
                // Spreads successive openings over the site: with 500 check points, 1 gives door
                // 419 and 2 gives 338. As 7919 and 500 have no common divisor, 500 successive
                // numbers reach 500 different doors.
                const int door = (i * 7919) % checkPoints.size();
                {
                    // The time is stored before the call, so it covers the call itself and is in
                    // the table before the fake can see the opening. The lock is released before
                    // openCheckPoint, so the workers do not hold each other up on this mutex
                    // during the call.
                    QMutexLocker locker(&callsMutex);
                    openTimes[locks.at(door)].append(steadyNanos());
                }
                if (controller.openCheckPoint(checkPoints.at(door), QUuid(), Tarn::EnterDirection,
                                              QUuid()))
                    ++opened;
                QThread::msleep(40); // 25 a second per worker
            }
        }));
    }
    // The check timer fires only while the main thread runs an event loop, so the run is spent in
    // one and not in a sleep.
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, &loop, &QEventLoop::quit);
    loop.exec();
    // The workers are stopped and joined first, so no new opening can arrive while the queue
    // drains. Openings accepted near the end still need a check to be carried out, hence the wait
    // for an empty queue.
    running = false;
    for (auto &worker : workers)
        worker.waitForFinished();
    waitFor([&controller] { return controller.queuedCommandCount() == 0; }, 10 * interval);

    QList<double> latencies;
    const auto calls = fake->calls();
    for (const auto &call : calls) {
        if (call.operation != QLatin1String("openPassage"))
            continue;
        // Takes the oldest call time noted for this lock, so the n-th openPassage is paired with
        // the n-th call. This relies on the fake listing the calls of one lock in the order they
        // were made.
        QList<qint64> &times = openTimes[call.deviceId];
        if (!times.isEmpty())
            latencies.append(double(call.steadyNanos - times.takeFirst()) / 1e6);
    }
    const double tickP50 = percentile(ticks, 0.50);
    const double tickP99 = percentile(ticks, 0.99);
    const double openP50 = percentile(latencies, 0.50);
    const double openP99 = percentile(latencies, 0.99);
    print(QStringLiteral("check points %1, check interval %2 ms, %3 s, checks %4, openings %5 "
                         "(carried out %6)")
              .arg(checkPoints.size())
              .arg(interval)
              .arg(seconds)
              .arg(ticks.size())
              .arg(opened.load())
              .arg(latencies.size()));
    // A p99 of 2 ms at an interval of 100 ms would give 0.02, just within the target.
    print(QStringLiteral("check: p50 %1 ms  p99 %2 ms; p99 / interval = %3 (target at most 0.02)")
              .arg(tickP50, 0, 'f', 3)
              .arg(tickP99, 0, 'f', 3)
              .arg(tickP99 / interval, 0, 'f', 4));
    print(QStringLiteral("openCheckPoint -> openPassage: p50 %1 ms  p99 %2 ms; p99 / interval = %3 "
                         "(target at most 1.1)")
              .arg(openP50, 0, 'f', 1)
              .arg(openP99, 0, 'f', 1)
              .arg(openP99 / interval, 0, 'f', 3));
    // The printed targets do not affect the exit code. It depends on each accepted opening having
    // found its openPassage.
    return latencies.size() == opened.load() ? 0 : 2;
}
