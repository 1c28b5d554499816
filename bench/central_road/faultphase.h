// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "centralsite.h"

#include <QList>
#include <QSet>

class CentralDatabase;

// Cards going on at every site while the central PostgreSQL is stopped for outageMs and
// started again; one site is killed (SIGKILL) while the centre is down and another just after
// it is back, each started again at once. Whether every step went through; *killed gets the
// indexes of the sites killed.
bool runFaultPhase(const QList<CentralSite *> &sites, CentralDatabase *central, int outageMs,
                   int intervalMs, QSet<int> *killed);
