// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// A site on its central database, end to end, as scripts/run.sh --central runs it: demo sites
// written centrally (tarn-demo-site --central, each with its own site index), each served by
// the real TarnDecisionServer that fills its local copy through the real loader, its OSDP bus
// on a socat pty pair with osdp-pd-sim at the other end. Client 1's allowed card is given to
// check point 2's two readers in turn (no pass sensor, so no read waits for a passage).
//  - card -> central row: from the card's control line to the central commit of its journal
//    row, heard through a trigger of the benchmark's own (LISTEN);
//  - central block -> first refused card: from the UPDATE that blocks client 1 centrally to
//    the site's journal event of the first card refused with 5 (the service's WebSocket),
//    cards going on at their rate; then the client is unblocked until every site allows it;
//  - the floor: a bare INSERT + NOTIFY in one statement, to its notification, same server.
// First one site at 20 cards/s, then all sites at 5 cards/s each; at the end every journal
// row the sites reported must be in the central table once, and none other.
#include "benchmeasures.h"
#include "centraldatabase.h"
#include "centralsite.h"
#include "eventwait.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QHash>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>
#include <sys/resource.h>

using namespace BenchMeasures;

namespace {

constexpr int refused = 5;
// No card's decision: the end of a wait for a passage, the search for the card's owner.
constexpr int passageNotMade = 3;
constexpr int identificationInProgress = 9;
const QString client1 = QStringLiteral("de305170-7a3c-4d10-9b01-000000000701");

bool isFinal(int type)
{
    return type != passageNotMade && type != identificationInProgress;
}

bool isAllowed(int type)
{
    return type == 4 || type == 10;
}

using Sites = QList<CentralSite *>;

// Client 1's card at every site, every interval, each site's two readers in turn.
class CardFeed
{
public:
    CardFeed(const Sites &sites, int intervalMs) : m_sites(sites)
    {
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] {
            for (CentralSite *site : std::as_const(m_sites))
                site->presentCard(m_next);
            m_next = m_next == 3 ? 4 : 3;
            ++m_rounds;
        });
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.start(intervalMs);
    }
    int rounds() const { return m_rounds; }

private:
    Sites m_sites;
    QTimer m_timer;
    int m_next = 3;
    int m_rounds = 0;
};

double selfCpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
}

int finalDecisions(const Sites &sites)
{
    int count = 0;
    for (const CentralSite *site : sites) {
        for (const CentralSite::Decision &decision : site->decisions())
            count += isFinal(decision.type);
    }
    return count;
}

// Card -> central row of the decisions from index `from` of each site on: each direction's
// final decisions in order against its cards in order.
QList<double> cardToCentral(const Sites &sites, const QList<int> &from, const QList<int> &cardsFrom,
                            const CentralDatabase &central)
{
    QHash<QString, qint64> arrived;
    for (const auto &[id, nanos] : central.arrivals())
        arrived.insert(id, nanos);
    QList<double> latencies;
    for (int s = 0; s < sites.size(); ++s) {
        const CentralSite *site = sites.at(s);
        for (int direction : {1, 2}) {
            const QList<qint64> &cards = site->cardsAt(direction);
            qsizetype card = cardsFrom.at(2 * s + direction - 1);
            int unmatched = 0;
            for (qsizetype i = from.at(s); i < site->decisions().size(); ++i) {
                const CentralSite::Decision &decision = site->decisions().at(i);
                if (!isFinal(decision.type) || decision.direction != direction)
                    continue;
                if (card >= cards.size() || !arrived.contains(decision.rowId)) {
                    ++unmatched;
                    continue;
                }
                latencies.append(double(arrived.value(decision.rowId) - cards.at(card++)) / 1e6);
            }
            if (unmatched > 0 || card != cards.size())
                print(
                    QStringLiteral("site %1 direction %2: %3 cards, %4 matched, %5 rows unmatched")
                        .arg(s)
                        .arg(direction)
                        .arg(cards.size() - cardsFrom.at(2 * s + direction - 1))
                        .arg(card - cardsFrom.at(2 * s + direction - 1))
                        .arg(unmatched));
        }
    }
    return latencies;
}

// Cards at every site for `perSite` cards each at the interval; card -> central row.
bool measureCards(const Sites &sites, int perSite, int intervalMs, CentralDatabase *central)
{
    // The cards of an earlier part decided first, so that each direction's decisions from
    // here on are the cards from here on.
    const auto settled = [&] {
        for (const CentralSite *site : sites) {
            int decided = 0;
            for (const CentralSite::Decision &decision : site->decisions())
                decided += isFinal(decision.type);
            if (decided < site->cardsAt(1).size() + site->cardsAt(2).size())
                return false;
        }
        return true;
    };
    if (!waitForEvents(settled, 60000))
        print(QStringLiteral("earlier cards still undecided after 60 s"));
    QList<int> from;
    QList<int> cardsFrom;
    for (const CentralSite *site : sites) {
        from.append(int(site->decisions().size()));
        cardsFrom << int(site->cardsAt(1).size()) << int(site->cardsAt(2).size());
    }
    const int before = finalDecisions(sites);
    {
        CardFeed feed(sites, intervalMs);
        waitForEvents([&] { return feed.rounds() >= perSite; }, perSite * intervalMs * 4 + 60000);
    }
    const int expected = before + int(sites.size()) * perSite;
    // Every card decided, every row arrived centrally.
    const auto allArrived = [&] {
        QSet<QString> arrived;
        for (const auto &arrival : central->arrivals())
            arrived.insert(arrival.first);
        for (const CentralSite *site : sites) {
            for (const CentralSite::Decision &decision : site->decisions()) {
                if (!arrived.contains(decision.rowId))
                    return false;
            }
        }
        return true;
    };
    waitForEvents([&] { return finalDecisions(sites) >= expected && allArrived(); }, 180000);
    const QList<double> latencies = cardToCentral(sites, from, cardsFrom, *central);
    print(QStringLiteral("%1 site(s), %2 cards each at %3/s: %4 decided; card -> central row %5")
              .arg(sites.size())
              .arg(perSite)
              .arg(1000.0 / intervalMs, 0, 'f', 0)
              .arg(finalDecisions(sites) - before)
              .arg(quantiles(latencies)));
    // Cards paired with rows in order hold only when no card went undecided; the site's
    // journal event to the central commit of the same row holds always.
    QHash<QString, qint64> arrived;
    for (const auto &[id, nanos] : central->arrivals())
        arrived.insert(id, nanos);
    QList<double> delivery;
    for (qsizetype s = 0; s < sites.size(); ++s) {
        const QList<CentralSite::Decision> &decisions = sites.at(s)->decisions();
        for (qsizetype i = from.at(s); i < decisions.size(); ++i) {
            if (arrived.contains(decisions.at(i).rowId))
                delivery.append(
                    double(arrived.value(decisions.at(i).rowId) - decisions.at(i).nanos) / 1e6);
        }
    }
    print(QStringLiteral("  journal event at the site -> central row %1").arg(quantiles(delivery)));
    return !latencies.isEmpty();
}

// Block rounds with cards going on; block -> first refused card at each site.
bool measureBlocks(const Sites &sites, int rounds, int intervalMs, CentralDatabase *central)
{
    QList<QList<double>> perSite(sites.size());
    QList<double> all;
    CardFeed feed(sites, intervalMs);
    const auto firstAfter = [&](const CentralSite *site, qint64 since, bool wantRefused) {
        for (const CentralSite::Decision &decision : site->decisions()) {
            if (decision.nanos > since &&
                (wantRefused ? decision.type == refused : isAllowed(decision.type)))
                return decision.nanos;
        }
        return qint64(0);
    };
    // Whether every site decided a card so since then.
    const auto everySite = [&](qint64 since, bool wantRefused) {
        for (const CentralSite *site : sites) {
            if (firstAfter(site, since, wantRefused) == 0)
                return false;
        }
        return true;
    };
    const QString update =
        QStringLiteral("UPDATE skud.client SET is_blocked = %1, block_reason = 'Пропуск утерян', "
                       "date_time_mod = localtimestamp WHERE id = '%2'");
    for (int round = 0; round < rounds; ++round) {
        const qint64 blocked = steadyNanos();
        if (!central->exec(update.arg(QStringLiteral("true"), client1)))
            return false;
        if (!waitForEvents([&] { return everySite(blocked, true); }, 60000)) {
            print(QStringLiteral("round %1: not every site refused within 60 s").arg(round));
            return false;
        }
        for (qsizetype s = 0; s < sites.size(); ++s) {
            const double ms = double(firstAfter(sites.at(s), blocked, true) - blocked) / 1e6;
            perSite[s].append(ms);
            all.append(ms);
        }
        const qint64 unblocked = steadyNanos();
        if (!central->exec(update.arg(QStringLiteral("false"), client1)))
            return false;
        if (!waitForEvents([&] { return everySite(unblocked, false); }, 60000)) {
            print(QStringLiteral("round %1: not every site allowed again within 60 s").arg(round));
            return false;
        }
        waitForEvents([] { return false; }, 500 + 37 * (round % 13));
    }
    print(QStringLiteral("%1 site(s), %2 blocks, cards at %3/s a site: block -> first refused "
                         "card %4")
              .arg(sites.size())
              .arg(rounds)
              .arg(1000.0 / intervalMs, 0, 'f', 0)
              .arg(quantiles(all)));
    if (sites.size() > 1) {
        QList<double> p99s;
        for (const QList<double> &samples : std::as_const(perSite))
            p99s.append(percentile(samples, 0.99));
        std::sort(p99s.begin(), p99s.end());
        print(QStringLiteral("  p99 at each site: lowest %1 ms, median %2 ms, highest %3 ms")
                  .arg(p99s.constFirst(), 0, 'f', 1)
                  .arg(percentile(p99s, 0.5), 0, 'f', 1)
                  .arg(p99s.constLast(), 0, 'f', 1));
    }
    return true;
}

bool startServers(const Sites &sites)
{
    for (CentralSite *site : sites) {
        if (!site->startServer()) {
            print(site->errorString());
            return false;
        }
    }
    const bool ready = waitForEvents(
        [&] {
            bool all = true;
            for (CentralSite *site : sites)
                all = site->isReady() && all;
            return all;
        },
        900000);
    for (qsizetype s = 0; s < sites.size(); ++s) {
        if (!sites.at(s)->isReady())
            print(QStringLiteral("site %1 not ready%2")
                      .arg(s)
                      .arg(sites.at(s)->hasEnded() ? QStringLiteral(": its server ended")
                                                   : QString()));
    }
    return ready;
}

// Every row the sites reported is in the central table, once; no other row is.
bool checkExactlyOnce(const Sites &sites, CentralDatabase *central)
{
    QSet<QString> reported;
    for (const CentralSite *site : sites) {
        for (const CentralSite::Decision &decision : site->decisions())
            reported.insert(decision.rowId);
    }
    const auto counts = [&] {
        return central
            ->value(QStringLiteral("SELECT count(*) || ' ' || count(DISTINCT id) FROM "
                                   "skud.check_point_journal"))
            .toString();
    };
    const QString expected = QStringLiteral("%1 %1").arg(reported.size());
    waitForEvents([&] { return counts() == expected; }, 180000);
    const qsizetype missing =
        reported.size() -
        central
            ->value(QStringLiteral("SELECT count(*) FROM skud.check_point_journal WHERE id::text = "
                                   "ANY('{%1}'::text[])")
                        .arg(QStringList(reported.begin(), reported.end()).join(QLatin1Char(','))))
            .toInt();
    print(QStringLiteral("central journal: rows and distinct ids %1, rows the sites reported %2, "
                         "of them missing centrally %3")
              .arg(counts())
              .arg(reported.size())
              .arg(missing));
    return counts() == expected && missing == 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    keepOnlyCriticalLogs();
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption cardsOption(QStringLiteral("cards"),
                                         QStringLiteral("Cards at one site (1000)."),
                                         QStringLiteral("n"), QStringLiteral("1000"));
    const QCommandLineOption sitesOption(QStringLiteral("sites"),
                                         QStringLiteral("Sites of the second part (20)."),
                                         QStringLiteral("n"), QStringLiteral("20"));
    const QCommandLineOption siteCardsOption(QStringLiteral("site-cards"),
                                             QStringLiteral("Cards at each of the sites (250)."),
                                             QStringLiteral("n"), QStringLiteral("250"));
    const QCommandLineOption blocksOption(QStringLiteral("blocks"),
                                          QStringLiteral("Block rounds of each part (30)."),
                                          QStringLiteral("n"), QStringLiteral("30"));
    parser.addOptions({cardsOption, sitesOption, siteCardsOption, blocksOption});
    parser.process(app);
    const int cards = parser.value(cardsOption).toInt();
    const int siteCount = parser.value(sitesOption).toInt();
    const int siteCards = parser.value(siteCardsOption).toInt();
    const int blocks = parser.value(blocksOption).toInt();
    if (cards < 1 || siteCount < 1 || siteCards < 1 || blocks < 1) {
        print(QStringLiteral("the counts are positive numbers"));
        return 2;
    }

    print(QStringLiteral("== central road, load average %1 ==").arg(loadAverage()));
    CentralDatabase central;
    QTemporaryDir folder;
    if (!folder.isValid() || !central.start()) {
        print(central.errorString());
        return 1;
    }
    std::vector<std::unique_ptr<CentralSite>> owned;
    Sites sites;
    for (int index = 0; index < siteCount; ++index) {
        owned.push_back(std::make_unique<CentralSite>(
            index, folder.filePath(QStringLiteral("site-%1").arg(index))));
        sites.append(owned.back().get());
        if (!sites.back()->prepare(central.address(), central.password())) {
            print(sites.back()->errorString());
            return 1;
        }
    }
    if (!central.finishSetUp()) {
        print(central.errorString());
        return 1;
    }
    QList<double> floor;
    for (int i = 0; i < 200; ++i)
        floor.append(central.roundTripMs());
    print(QStringLiteral("floor: INSERT + NOTIFY round trip ") + quantiles(floor));

    const Sites first{sites.constFirst()};
    if (!startServers(first))
        return 1;
    print(QStringLiteral("-- one site, load average %1").arg(loadAverage()));
    if (!measureCards(first, cards, 50, &central) || !measureBlocks(first, blocks, 50, &central))
        return 1;

    if (!startServers(sites.mid(1)))
        return 1;
    print(QStringLiteral("-- %1 sites, load average %2").arg(sites.size()).arg(loadAverage()));
    const qint64 wallFrom = steadyNanos();
    const double centralFrom = central.cpuMs();
    double servicesFrom = 0;
    for (const CentralSite *site : std::as_const(sites))
        servicesFrom += site->cpuMs();
    const double selfFrom = selfCpuMs();
    if (!measureCards(sites, siteCards, 200, &central) ||
        !measureBlocks(sites, blocks, 200, &central))
        return 1;
    const double wallMs = double(steadyNanos() - wallFrom) / 1e6;
    double services = 0;
    for (const CentralSite *site : std::as_const(sites))
        services += site->cpuMs();
    const auto share = [&](double cpuMs) {
        return QStringLiteral("%1 % of one core").arg(100.0 * cpuMs / wallMs, 0, 'f', 1);
    };
    print(QStringLiteral("processor while %1 sites ran (%2 s): central PostgreSQL %3, the %1 "
                         "services %4, this benchmark %5; load average %6")
              .arg(sites.size())
              .arg(wallMs / 1000.0, 0, 'f', 0)
              .arg(share(central.cpuMs() - centralFrom))
              .arg(share(services - servicesFrom))
              .arg(share(selfCpuMs() - selfFrom))
              .arg(loadAverage()));
    return checkExactlyOnce(sites, &central) ? 0 : 1;
}
