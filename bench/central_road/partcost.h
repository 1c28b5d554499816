// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "centraldatabase.h"
#include "centralsite.h"

#include <QList>

// What a part of the run cost the central database and the services, from its start to
// print(): sessions opened, statements, rows, processor time, per site and minute.
class PartCost
{
public:
    PartCost(const QList<CentralSite *> &sites, CentralDatabase *central);
    // Prints the cost so far; the central sessions opened a minute per site.
    double print();

private:
    double servicesCpuMs() const;

    QList<CentralSite *> m_sites;
    CentralDatabase *m_central;
    qint64 m_from = 0;
    double m_centralCpuFrom = 0;
    double m_servicesCpuFrom = 0;
    double m_selfCpuFrom = 0;
    CentreCounters m_counters;
};
