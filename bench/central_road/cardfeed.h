// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "centralsite.h"

#include <QList>
#include <QTimer>

// A card at every site, every interval, each site's two readers in turn: the numbered cards
// (five to a client), or the demo's one of client 1.
class CardFeed
{
public:
    CardFeed(const QList<CentralSite *> &sites, int intervalMs, bool numbered);
    int rounds() const { return m_rounds; }

private:
    QList<CentralSite *> m_sites;
    QTimer m_timer;
    int m_next = 3;
    int m_rounds = 0;
};
