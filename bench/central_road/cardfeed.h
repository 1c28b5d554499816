// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "centralsite.h"

#include <QList>
#include <QTimer>

// A card at every site, every interval, each site's two readers in turn: the numbered cards
// (five to a client), or the demo's one of client 1. The sites take their turns spread evenly
// over the interval: each site is a machine of its own whose doors keep no step with another
// site's, and here they share one machine, so cards given to all at the same instant would
// measure twenty processes fighting for its cores rather than the road.
class CardFeed
{
public:
    CardFeed(const QList<CentralSite *> &sites, int intervalMs, bool numbered);
    // Every site's card at the same instant instead: the worst case of sites sharing a machine.
    static void setInStep(bool inStep) { s_inStep = inStep; }
    // Rounds in which every site was given its card.
    int rounds() const { return m_rounds; }

private:
    QList<CentralSite *> m_sites;
    static inline bool s_inStep = false;
    QTimer m_timer;
    int m_next = 3;
    int m_rounds = 0;
};
