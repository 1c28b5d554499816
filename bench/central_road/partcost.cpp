// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "partcost.h"

#include "benchmeasures.h"

#include <sys/resource.h>

namespace {

// Adds up user and system time of this whole process, all its threads together: 1 s and 250000 µs
// give 1250 ms.
double selfCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

} // namespace

PartCost::PartCost(const QList<CentralSite *> &sites, CentralDatabase *central)
    : m_sites(sites), m_central(central)
{
    // The baselines that print() subtracts are taken here, so what happened before construction
    // stays out of the figures. The statement statistics are reset before the counters are read,
    // and sampling starts last, after the processor readings. The database is held by a plain
    // pointer that print() uses again, so it must outlive this object.
    m_central->resetStatements();
    m_counters = m_central->counters();
    m_from = BenchMeasures::steadyNanos();
    m_centralCpuFrom = m_central->cpuMs();
    m_servicesCpuFrom = servicesCpuMs();
    m_selfCpuFrom = selfCpuMs();
    m_central->startSampling(100);
}

double PartCost::servicesCpuMs() const
{
    // A negative reading counts as 0, so that it cannot lower the sum of the other sites.
    double total = 0;
    for (const CentralSite *site : m_sites)
        total += qMax(0.0, site->cpuMs());
    return total;
}

// The baselines stay as they are, so a second call would again measure from construction, though
// sampling has ended by then.
double PartCost::print()
{
    using BenchMeasures::print;
    // Without this declaration the name print would find this method itself, not the benchmark's
    // output function. Sampling ends before any figure is read.
    m_central->stopSampling();
    const double wallMs = double(BenchMeasures::steadyNanos() - m_from) / 1e6;
    const double minutes = wallMs / 60000.0;
    const double sites = double(m_sites.size());
    const CentreCounters now = m_central->counters();
    // Processor time over wall time: 1500 ms within 60000 ms print as 2.5 %. Work on several cores
    // can exceed 100 %.
    const auto share = [&](double cpuMs) {
        return QStringLiteral("%1 % of one core").arg(100.0 * cpuMs / wallMs, 0, 'f', 1);
    };
    // 600 events at 4 sites in 2 minutes give 75.0. Needs at least one site and some time elapsed,
    // since both are divisors.
    const auto perSiteMinute = [&](qint64 count) {
        return QString::number(double(count) / sites / minutes, 'f', 1);
    };
    const double centralCpu = m_central->cpuMs() - m_centralCpuFrom;
    print(QStringLiteral("processor while %1 site(s) ran (%2 s): central PostgreSQL %3 (%4 ms "
                         "a site and minute), the services %5, this benchmark %6; load average %7")
              .arg(m_sites.size())
              .arg(wallMs / 1000.0, 0, 'f', 0)
              .arg(share(centralCpu))
              .arg(centralCpu / sites / minutes, 0, 'f', 0)
              .arg(share(servicesCpuMs() - m_servicesCpuFrom))
              .arg(share(selfCpuMs() - m_selfCpuFrom))
              .arg(BenchMeasures::loadAverage()));
    const qint64 sessions = now.sessions - m_counters.sessions;
    print(QStringLiteral("central, a site and minute: %1 sessions opened (%2 in all), %3 "
                         "statements, %4 rows returned or written by them, %5 rows read by "
                         "scans, %6 commits; the sites' sessions at a look: %7 on average, %8 "
                         "at most")
              .arg(perSiteMinute(sessions))
              .arg(sessions)
              .arg(perSiteMinute(now.statements - m_counters.statements))
              .arg(perSiteMinute(now.rowsReturned - m_counters.rowsReturned))
              .arg(perSiteMinute(now.rowsScanned - m_counters.rowsScanned))
              .arg(perSiteMinute(now.commits - m_counters.commits))
              .arg(m_central->heldSessionsAverage(), 0, 'f', 1)
              .arg(m_central->heldSessionsMost()));
    print(QStringLiteral("central statements seen running: ") + m_central->busiestStatements(6));
    print(QStringLiteral("the sites' statements by server time:") +
          m_central->costliestStatements(8));
    // The unrounded form of the first figure in the second line printed above.
    return double(sessions) / sites / minutes;
}
