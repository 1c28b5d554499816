// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "cardfeed.h"

// Gives the current card at each site on every tick of a repeating timer, going from reader 3 to
// reader 4 and back from tick to tick. The card is read when it is given, so setCard also changes
// those still due in the running interval.
CardFeed::CardFeed(const QList<CentralSite *> &sites, int intervalMs, qint64 card)
    : m_sites(sites), m_card(card)
{
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this, intervalMs] {
        const int address = m_next;
        m_next = m_next == 3 ? 4 : 3;
        const auto present = [this, address](qsizetype s) {
            m_sites.at(s)->presentCard(address, m_card);
            if (s == m_sites.size() - 1)
                ++m_rounds;
        };
        // With 4 sites and 1000 ms the delays are 0, 250, 500 and 750 ms, so the last site
        // completes the round.
        for (qsizetype s = 0; s < m_sites.size(); ++s) {
            if (s_inStep) {
                present(s);
                continue;
            }
            // The timer is the context: the cards still due go with the feed.
            QTimer::singleShot(int(intervalMs * s / m_sites.size()), Qt::PreciseTimer, &m_timer,
                               [present, s] { present(s); });
        }
    });
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.start(intervalMs);
}
