// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "centralsite.h"

#include <QList>
#include <QTimer>

// A card at every site, every interval, each site's two readers in turn: the given card, or
// each site's next numbered one (CentralSite::numberedCard). The sites take their turns spread
// evenly over the interval: each site is a machine of its own whose doors keep no step with
// another site's, and here they share one machine, so cards given to all at the same instant
// would measure twenty processes fighting for its cores rather than the road.
class CardFeed
{
public:
    CardFeed(const QList<CentralSite *> &sites, int intervalMs, qint64 card);
    // From the next card on.
    void setCard(qint64 card) { m_card = card; }
    // Every site's card at the same instant instead: the worst case of sites sharing a machine.
    static void setInStep(bool inStep) { s_inStep = inStep; }
    // Rounds in which every site was given its card.
    int rounds() const { return m_rounds; }

private:
    QList<CentralSite *> m_sites;
    static inline bool s_inStep = false;
    QTimer m_timer;
    qint64 m_card = 0;
    int m_next = 3;
    int m_rounds = 0;
};
