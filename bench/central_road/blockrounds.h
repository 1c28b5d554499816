// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "centraldatabase.h"
#include "centralsite.h"

#include <QList>

// The demo's client 1, the template of the benchmark's clients.
QString demoClient1();

// Central block rounds with cards going on: a client blocked centrally, then each site's first
// card refused with 5 after that; then unblocked until each site allows it again. Every round
// waits for every site up to the limit: a site that has not refused by then is a failure and
// counts with the limit as its figure, as does a site still refusing from the round before.
// Each round gives the cards of a client of its own: after each save of journal rows a site
// runs a statement over the whole visit history of every client in them, and one client with
// thousands of visits in a few minutes measured that statement instead of the road.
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

// A round for each client.
BlockRounds measureBlocks(const QList<CentralSite *> &sites, const QList<NumberedClient> &clients,
                          int intervalMs, int limitMs, CentralDatabase *central);
