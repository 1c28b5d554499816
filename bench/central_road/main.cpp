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
// row the sites reported must be in the central table once, and none other, and, the services
// ended, each site's local journal must match the central one. For card ->
// central row each read is a card of its own (client 1's numbered cards, written centrally
// before the sites start), so that a row is paired with its read by the card's id: a read the
// check point does not take, because it still decides the read before, has no row.
#include "benchmeasures.h"
#include "centraldatabase.h"
#include "centralsite.h"
#include "eventwait.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <memory>
#include <sys/resource.h>

using namespace BenchMeasures;

namespace {

constexpr int refused = 5;
const QString client1 = QStringLiteral("de305170-7a3c-4d10-9b01-000000000701");

bool isAllowed(int type)
{
    return type == 4 || type == 10;
}

using Sites = QList<CentralSite *>;

// A card of client 1 at every site, every interval, each site's two readers in turn: the
// numbered cards, or the demo's one.
class CardFeed
{
public:
    CardFeed(const Sites &sites, int intervalMs, bool numbered) : m_sites(sites)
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

bool allSettled(const Sites &sites)
{
    for (CentralSite *site : sites) {
        if (!site->isSettled())
            return false;
    }
    return true;
}

// Where each site's decisions, cards and reads not taken stood before a part.
struct PartStart
{
    QList<qsizetype> decisions;
    QList<qsizetype> cards;
    QList<int> notTaken;
};

// The first decided event of each row from `from` on.
QList<CentralSite::Decision> decidedRows(const CentralSite *site, qsizetype from)
{
    QSet<QString> seen;
    QList<CentralSite::Decision> rows;
    for (qsizetype i = from; i < site->decisions().size(); ++i) {
        const CentralSite::Decision &decision = site->decisions().at(i);
        if (isDecision(decision.type) && !seen.contains(decision.rowId)) {
            seen.insert(decision.rowId);
            rows.append(decision);
        }
    }
    return rows;
}

// Numbered cards at every site for `perSite` cards each at the interval; card -> central row,
// each row paired with its read by the card's id.
bool measureCards(const Sites &sites, int perSite, int intervalMs, CentralDatabase *central,
                  const QHash<QString, qint64> &cardNumbers)
{
    if (!waitForEvents([&] { return allSettled(sites); }, 60000))
        print(QStringLiteral("earlier cards still undecided after 60 s"));
    PartStart start;
    for (CentralSite *site : sites) {
        start.decisions.append(site->decisions().size());
        start.cards.append(site->cards().size());
        start.notTaken.append(site->readsNotTaken());
    }
    {
        CardFeed feed(sites, intervalMs, true);
        waitForEvents([&] { return feed.rounds() >= perSite; }, perSite * intervalMs * 4 + 60000);
    }
    // Every card decided or not taken, every decided row's decision committed centrally.
    const auto allArrived = [&] {
        for (qsizetype s = 0; s < sites.size(); ++s) {
            for (const CentralSite::Decision &row : decidedRows(sites.at(s), start.decisions.at(s))) {
                if (central->decidedArrival(row.rowId) == 0)
                    return false;
            }
        }
        return true;
    };
    if (!waitForEvents([&] { return allSettled(sites); }, 180000) ||
        !waitForEvents(allArrived, 180000))
        print(QStringLiteral("not every card decided or not every row central after 180 s"));
    QList<double> latencies;
    QList<double> delivery;
    int decided = 0;
    int unpaired = 0;
    int withoutRow = 0;
    int logged = 0;
    for (qsizetype s = 0; s < sites.size(); ++s) {
        CentralSite *site = sites.at(s);
        QHash<qint64, qint64> presented;
        for (qsizetype c = start.cards.at(s); c < site->cards().size(); ++c)
            presented.insert(site->cards().at(c).number, site->cards().at(c).nanos);
        for (const CentralSite::Decision &row : decidedRows(site, start.decisions.at(s))) {
            ++decided;
            const qint64 arrived = central->decidedArrival(row.rowId);
            const auto card = presented.constFind(cardNumbers.value(row.identityId, -1));
            if (arrived == 0 || card == presented.constEnd()) {
                ++unpaired;
                continue;
            }
            latencies.append(double(arrived - *card) / 1e6);
            delivery.append(double(arrived - row.nanos) / 1e6);
            presented.remove(card.key());
        }
        withoutRow += int(presented.size());
        logged += site->readsNotTaken() - start.notTaken.at(s);
    }
    print(QStringLiteral("%1 site(s), %2 cards each at %3/s: %4 decided, %5 without a row (%6 "
                         "reads logged as not taken: the check point still deciding the read "
                         "before), %7 rows not paired; card -> central decided row %8")
              .arg(sites.size())
              .arg(perSite)
              .arg(1000.0 / intervalMs, 0, 'f', 0)
              .arg(decided)
              .arg(withoutRow)
              .arg(logged)
              .arg(unpaired)
              .arg(quantiles(latencies)));
    print(QStringLiteral("  the site's decision event -> central decided row %1")
              .arg(quantiles(delivery)));
    return !latencies.isEmpty();
}

// Block rounds with cards going on; block -> first refused card at each site.
bool measureBlocks(const Sites &sites, int rounds, int intervalMs, CentralDatabase *central)
{
    QList<QList<double>> perSite(sites.size());
    QList<double> all;
    CardFeed feed(sites, intervalMs, false);
    const auto firstAfter = [&](const CentralSite *site, qint64 since, bool wantRefused) {
        for (const CentralSite::Decision &decision : site->decisions()) {
            if (decision.nanos > since &&
                (wantRefused ? decision.type == refused : isAllowed(decision.type)))
                return decision.nanos;
        }
        return qint64(0);
    };
    // How many sites decided a card so since then.
    const auto sitesSince = [&](qint64 since, bool wantRefused) {
        return std::count_if(sites.begin(), sites.end(), [&](const CentralSite *site) {
            return firstAfter(site, since, wantRefused) != 0;
        });
    };
    const auto waitForEverySite = [&](int round, qint64 since, bool wantRefused) {
        if (waitForEvents([&] { return sitesSince(since, wantRefused) == sites.size(); }, 60000))
            return true;
        print(QStringLiteral("round %1: %2 of %3 sites %4 within 60 s")
                  .arg(round)
                  .arg(sitesSince(since, wantRefused))
                  .arg(sites.size())
                  .arg(wantRefused ? QStringLiteral("refused") : QStringLiteral("allowed again")));
        return false;
    };
    const QString update =
        QStringLiteral("UPDATE skud.client SET is_blocked = %1, block_reason = 'Пропуск утерян', "
                       "date_time_mod = localtimestamp WHERE id = '%2'");
    // Rounds that finished; a round some site did not finish ends the part, but what was
    // measured until then is still shown.
    int done = 0;
    for (; done < rounds; ++done) {
        const qint64 blocked = steadyNanos();
        if (!central->exec(update.arg(QStringLiteral("true"), client1)) ||
            !waitForEverySite(done, blocked, true))
            break;
        for (qsizetype s = 0; s < sites.size(); ++s) {
            const double ms = double(firstAfter(sites.at(s), blocked, true) - blocked) / 1e6;
            perSite[s].append(ms);
            all.append(ms);
        }
        const qint64 unblocked = steadyNanos();
        if (!central->exec(update.arg(QStringLiteral("false"), client1)) ||
            !waitForEverySite(done, unblocked, false))
            break;
        waitForEvents([] { return false; }, 500 + 37 * (done % 13));
    }
    print(QStringLiteral("%1 site(s), %2 of %3 blocks done, cards at %4/s a site: block -> first "
                         "refused card %5")
              .arg(sites.size())
              .arg(done)
              .arg(rounds)
              .arg(1000.0 / intervalMs, 0, 'f', 0)
              .arg(quantiles(all)));
    if (all.isEmpty())
        return false;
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
    return done == rounds;
}

bool startServers(const Sites &sites)
{
    for (CentralSite *site : sites) {
        if (!site->startServer()) {
            print(site->errorString());
            return false;
        }
    }
    QElapsedTimer started;
    started.start();
    const bool ready = waitForEvents(
        [&] {
            bool all = true;
            for (CentralSite *site : sites)
                all = site->isReady() && all;
            return all;
        },
        600000);
    print(QStringLiteral("%1 site(s) %2 %3 s after their servers started")
              .arg(sites.size())
              .arg(ready ? QStringLiteral("ready") : QStringLiteral("not all ready"))
              .arg(double(started.elapsed()) / 1000.0, 0, 'f', 1));
    for (CentralSite *site : sites) {
        if (!site->isReady())
            print(QStringLiteral("site %1 not ready: %2").arg(site->index()).arg(site->waitingFor()));
    }
    return ready;
}

QStringList idsOf(const QList<JournalRow> &rows)
{
    QStringList ids;
    for (const JournalRow &row : rows)
        ids.append(row.id);
    return ids;
}

// Every row the sites reported is in the central table, once; no other row is. What the
// sites reported is taken again at every look: the last cards' rows may still be on their way.
bool checkExactlyOnce(const Sites &sites, CentralDatabase *central)
{
    const auto reported = [&] {
        QSet<QString> ids;
        for (const CentralSite *site : sites) {
            for (const CentralSite::Decision &decision : site->decisions())
                ids.insert(decision.rowId);
        }
        return ids;
    };
    QElapsedTimer looked;
    bool same = false;
    waitForEvents(
        [&] {
            if (looked.isValid() && looked.elapsed() < 500)
                return same;
            looked.start();
            const QStringList rows = idsOf(central->journalRows());
            same = allSettled(sites) && QSet<QString>(rows.begin(), rows.end()) == reported() &&
                   rows.size() == reported().size();
            return same;
        },
        180000);
    const QStringList rows = idsOf(central->journalRows());
    const QSet<QString> distinct(rows.begin(), rows.end());
    const QSet<QString> heard = reported();
    QStringList extra;
    for (const QString &id : distinct) {
        if (!heard.contains(id))
            extra.append(id);
    }
    qsizetype missing = 0;
    for (const QString &id : heard)
        missing += !distinct.contains(id);
    print(QStringLiteral("central journal: %1 rows, %2 distinct ids; rows the sites reported %3, "
                         "of them missing centrally %4; central rows no site reported %5%6")
              .arg(rows.size())
              .arg(distinct.size())
              .arg(heard.size())
              .arg(missing)
              .arg(extra.size())
              .arg(extra.isEmpty() ? QString()
                                   : QStringLiteral(" (") + extra.mid(0, 3).join(QStringLiteral(", ")) +
                                         QStringLiteral(")")));
    return rows.size() == heard.size() && distinct == heard;
}

// Once the services have ended, each site's own local journal against the central one.
bool checkLocalJournals(const Sites &sites, CentralDatabase *central)
{
    QList<QList<JournalRow>> local;
    for (CentralSite *site : sites) {
        site->stopServer();
        QString error;
        local.append(JournalCrossCheck::localRows(site->dataFolder(), &error));
        if (!error.isEmpty())
            print(error);
    }
    return JournalCrossCheck::compare(central->journalRows(), local);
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
    const QHash<QString, qint64> cardNumbers =
        central.addNumberedCards(client1, cards + siteCards);
    if (cardNumbers.size() != cards + siteCards) {
        print(QStringLiteral("client 1's numbered cards were not written: ") +
              central.errorString());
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
    if (!measureCards(first, cards, 50, &central, cardNumbers) ||
        !measureBlocks(first, blocks, 50, &central))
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
    const qint64 sessionsFrom = central.sessions();
    central.startSampling(100);
    // Measures that did not finish still leave the processor time and the journals to check.
    const bool measured = measureCards(sites, siteCards, 200, &central, cardNumbers) &&
                          measureBlocks(sites, blocks, 200, &central);
    const double wallMs = double(steadyNanos() - wallFrom) / 1e6;
    central.stopSampling();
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
    print(QStringLiteral("central sessions opened meanwhile: %1 (%2 a second)")
              .arg(central.sessions() - sessionsFrom)
              .arg(double(central.sessions() - sessionsFrom) * 1000.0 / wallMs, 0, 'f', 1));
    print(QStringLiteral("central statements seen running: ") + central.busiestStatements(6));
    const bool once = checkExactlyOnce(sites, &central);
    return checkLocalJournals(sites, &central) && once && measured ? 0 : 1;
}
