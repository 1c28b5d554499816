// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "faultphase.h"

#include "benchmeasures.h"
#include "cardfeed.h"
#include "centraldatabase.h"
#include "eventwait.h"

#include <QElapsedTimer>

using BenchMeasures::print;

namespace {

// Takes the centre down and up again, killing and restarting one site during the outage and one
// after it. The pauses wait on a condition that never holds, so they last their full time while
// the event loop keeps serving sockets and timers.
void pause(int ms)
{
    waitForEvents([] { return false; }, ms);
}

bool killAndRestart(CentralSite *site, const QString &when)
{
    site->killServer();
    print(QStringLiteral("site %1 killed (SIGKILL) %2").arg(site->index()).arg(when));
    pause(2000);
    if (!site->restartServer()) {
        print(site->errorString());
        return false;
    }
    return true;
}

} // namespace

bool runFaultPhase(const QList<CentralSite *> &sites, CentralDatabase *central, int outageMs,
                   int intervalMs, QSet<int> *killed)
{
    print(QStringLiteral("-- faults, %1 site(s), load average %2")
              .arg(sites.size())
              .arg(BenchMeasures::loadAverage()));
    CardFeed feed(sites, intervalMs, CentralSite::demoCard);
    pause(5000);
    QElapsedTimer outage;
    outage.start();
    if (!central->stopServer()) {
        print(central->errorString());
        return false;
    }
    print(QStringLiteral("central PostgreSQL stopped"));
    pause(outageMs / 3);
    // The list must not be empty; with a single site, that one is killed twice.
    CentralSite *first = sites.constLast();
    CentralSite *second = sites.size() > 1 ? sites.at(sites.size() - 2) : first;
    *killed = {first->index(), second->index()};
    bool done = killAndRestart(first, QStringLiteral("while the centre is down"));
    // The clock has run since before the stop: of 30000 ms, 10000 pass before the kill and 2000 or
    // more in it, leaving at most 18000.
    pause(qMax(0, outageMs - int(outage.elapsed())));
    if (!central->startServer()) {
        print(central->errorString());
        return false;
    }
    print(QStringLiteral("central PostgreSQL started again after %1 s")
              .arg(double(outage.elapsed()) / 1000.0, 0, 'f', 1));
    pause(3000);
    // The call stands before done, so the second kill happens even if the first restart failed.
    done = killAndRestart(second, QStringLiteral("3 s after the centre came back")) && done;
    QElapsedTimer restarted;
    restarted.start();
    // isReady() itself resubscribes and sends the warm-up card, so it has to be polled; the second
    // site is not asked until the first is ready.
    const bool ready = waitForEvents([&] { return first->isReady() && second->isReady(); }, 180000);
    print(QStringLiteral("the killed sites %1 %2 s after the second restart")
              .arg(ready ? QStringLiteral("subscribed again") : QStringLiteral("not back"))
              .arg(double(restarted.elapsed()) / 1000.0, 0, 'f', 1));
    pause(15000);
    return done && ready;
}
