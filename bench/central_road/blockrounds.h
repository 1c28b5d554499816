// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "centralsite.h"

#include <QList>

class CentralDatabase;

// The demo's client 1, whose cards the benchmark gives and whom it blocks.
QString demoClient1();

// Central block rounds with cards going on: client 1 blocked centrally, then each site's first
// card refused with 5 after that; then unblocked until each site allows it again. Every round
// waits for every site up to the limit: a site that has not refused by then is a failure and
// counts with the limit as its figure, as does a site still refusing from the round before.
struct BlockRounds
{
    int rounds = 0;
    int completeRounds = 0; // every site refused within the limit
    int failures = 0;       // site rounds without a refusal within the limit
    int notAllowedAgain = 0;
    QList<double> all; // block -> first refused card (ms), failures at the limit
    QList<QList<double>> perSite;

    double p99() const;
};

BlockRounds measureBlocks(const QList<CentralSite *> &sites, int rounds, int intervalMs,
                          int limitMs, CentralDatabase *central);
