// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "cardfeed.h"

CardFeed::CardFeed(const QList<CentralSite *> &sites, int intervalMs, bool numbered)
    : m_sites(sites)
{
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this, numbered] {
        for (CentralSite *site : std::as_const(m_sites))
            site->presentCard(m_next, numbered);
        m_next = m_next == 3 ? 4 : 3;
        ++m_rounds;
    });
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.start(intervalMs);
}
