// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// A site on its central database, end to end, as scripts/run.sh --central runs it: demo sites
// written centrally (tarn-demo-site --central, each with its own site index) on an ordinary
// login role that owns the database, each served by the real TarnDecisionServer that fills
// its local copy through the real loader, its OSDP bus on a socat pty pair with osdp-pd-sim at
// the other end. Allowed cards are given to check point 2's two readers in turn (no pass
// sensor, so no read waits for a passage), at the same rate a site in both parts, the sites'
// cards spread evenly over each interval (--in-step: all at its start).
//  - card -> central row: from the card's control line to the central commit of its journal
//    row, heard through a trigger of the benchmark's own (LISTEN);
//  - central block -> first refused card: from the UPDATE that blocks a client centrally (a
//    copy of client 1, one for each round, whose card the sites are given) to the site's
//    journal event of the first card refused with 5 (the service's WebSocket), cards going
//    on; every round waits for every site up to the limit, and a site that did not refuse
//    counts as a failure at the limit;
//  - the floor: a bare INSERT + NOTIFY in one statement, to its notification, same server;
//  - the centre's cost of each part: sessions opened, statements, rows, processor time.
// First one site, then all sites; then faults (the central PostgreSQL stopped, two sites
// killed and started again) with cards going on. At the end every journal row the sites
// reported must be in the central table once, every site's copy must hold every site's rows
// (they share their building), and, once each site's own rows have settled (their last
// versions sent and loaded back, up to 120 s) and the services have ended, each site's local
// journal must match the central one. For card -> central row each read is a card of its own
// (numbered cards of clients like client 1, written centrally before the sites start), so that a
// row is paired with its read by the card's id: a read the check point does not take, because it
// still decides the read before, has no row.
#include "benchmeasures.h"
#include "blockrounds.h"
#include "cardfeed.h"
#include "centraldatabase.h"
#include "centralsite.h"
#include "eventwait.h"
#include "faultphase.h"
#include "partcost.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QSet>
#include <QTemporaryDir>

#include <algorithm>
#include <memory>

using namespace BenchMeasures;

namespace {

using Sites = QList<CentralSite *>;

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
double measureCards(const Sites &sites, int perSite, int intervalMs, CentralDatabase *central,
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
        CardFeed feed(sites, intervalMs, CentralSite::numberedCard);
        waitForEvents([&] { return feed.rounds() >= perSite; }, perSite * intervalMs * 4 + 60000);
    }
    // Every card decided or not taken, every decided row's decision committed centrally.
    const auto allArrived = [&] {
        for (qsizetype s = 0; s < sites.size(); ++s) {
            for (const CentralSite::Decision &row :
                 decidedRows(sites.at(s), start.decisions.at(s))) {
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
    QList<std::pair<qint64, double>> byTime; // card given, its latency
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
            byTime.append({*card, latencies.constLast()});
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
    // Where in the part the tail lies: a start still settling shows in the first quarter.
    std::sort(byTime.begin(), byTime.end());
    QStringList quarters;
    for (int q = 0; q < 4 && byTime.size() >= 4; ++q) {
        QList<double> part;
        for (qsizetype i = byTime.size() * q / 4; i < byTime.size() * (q + 1) / 4; ++i)
            part.append(byTime.at(i).second);
        quarters.append(QString::number(percentile(part, 0.99), 'f', 1));
    }
    print(QStringLiteral("  card -> central decided row p99 in each quarter of the part (ms): ") +
          quarters.join(QStringLiteral(", ")));
    return latencies.isEmpty() ? -1 : percentile(latencies, 0.99);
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
            print(
                QStringLiteral("site %1 not ready: %2").arg(site->index()).arg(site->waitingFor()));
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

// Every row the sites reported is in the central table, once. What the sites reported is
// taken again at every look: the last cards' rows may still be on their way. A site killed
// may have saved a row it never reported; central rows no site reported are named here and
// checked against the sites' local journals at the end.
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
    if (!waitForEvents([&] { return allSettled(sites); }, 60000))
        print(QStringLiteral("not every card decided 60 s after the last"));
    QElapsedTimer waited;
    waited.start();
    QElapsedTimer looked;
    bool same = false;
    waitForEvents(
        [&] {
            if (looked.isValid() && looked.elapsed() < 1000)
                return same;
            looked.start();
            const QStringList rows = idsOf(central->journalRows());
            const QSet<QString> distinct(rows.begin(), rows.end());
            same = distinct.contains(reported()) && rows.size() == distinct.size();
            return same;
        },
        300000);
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
    print(QStringLiteral("central journal %1 s after the cards settled: %2 rows, %3 distinct ids; "
                         "rows the sites reported %4, of them missing centrally %5; central rows "
                         "no site reported %6%7")
              .arg(double(waited.elapsed()) / 1000.0, 0, 'f', 1)
              .arg(rows.size())
              .arg(distinct.size())
              .arg(heard.size())
              .arg(missing)
              .arg(extra.size())
              .arg(extra.isEmpty()
                       ? QString()
                       : QStringLiteral(" (") + extra.mid(0, 3).join(QStringLiteral(", ")) +
                             QStringLiteral(")")));
    return missing == 0 && rows.size() == distinct.size();
}

// Each site's copy holds every site's central rows, the services still running; up to the
// time-out, looking every 10 s.
bool checkCopies(const Sites &sites, CentralDatabase *central, int timeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    QElapsedTimer looked;
    QList<int> missing;
    const auto look = [&] {
        const QList<JournalRow> rows = central->journalRows();
        QList<QList<JournalRow>> local;
        for (const CentralSite *site : sites) {
            QString error;
            local.append(JournalCrossCheck::localRows(site->dataFolder(), &error));
        }
        missing = JournalCrossCheck::missingAtEachSite(rows, local);
        looked.start();
        return std::all_of(missing.begin(), missing.end(),
                           [](int lacking) { return lacking == 0; });
    };
    bool held = waitForEvents(
        [&] { return looked.isValid() && looked.elapsed() < 10000 ? false : look(); }, timeoutMs);
    if (!held)
        held = look();
    QList<int> sorted = missing;
    std::sort(sorted.begin(), sorted.end());
    print(QStringLiteral("sites' copies %1 s after the check began: %2 of %3 sites hold every "
                         "site's central rows; rows missing at a site: lowest %4, median %5, "
                         "highest %6")
              .arg(double(waited.elapsed()) / 1000.0, 0, 'f', 1)
              .arg(std::count(missing.begin(), missing.end(), 0))
              .arg(sites.size())
              .arg(sorted.value(0))
              .arg(sorted.value(sorted.size() / 2))
              .arg(sorted.value(sorted.size() - 1)));
    return held;
}

// Each site's own rows as the central journal holds them: the last versions of the last cards
// may still be on their way (sent, or loaded back) when the copies hold every row. Up to the
// time-out, looking every 5 s, the services running; false when some are still unsettled.
bool waitOwnRowsSettled(const Sites &sites, CentralDatabase *central, int timeoutMs)
{
    QElapsedTimer waited;
    waited.start();
    QElapsedTimer looked;
    int unsettled = 0;
    const auto look = [&] {
        QList<QList<JournalRow>> local;
        for (const CentralSite *site : sites) {
            QString error;
            local.append(JournalCrossCheck::localRows(site->dataFolder(), &error));
        }
        unsettled = JournalCrossCheck::unsettledOwnRows(central->journalRows(), local);
        looked.start();
        return unsettled == 0;
    };
    const bool settled = waitForEvents(
        [&] { return looked.isValid() && looked.elapsed() < 5000 ? false : look(); }, timeoutMs);
    print(QStringLiteral("sites' own rows %1 s after the copies were checked: %2 still marked "
                         "for sending or centrally of another event type")
              .arg(double(waited.elapsed()) / 1000.0, 0, 'f', 1)
              .arg(unsettled));
    return settled;
}

// Once the services have ended, each site's own local journal against the central one.
bool checkLocalJournals(const Sites &sites, CentralDatabase *central, const QSet<int> &killed)
{
    waitOwnRowsSettled(sites, central, 120000);
    QList<QList<JournalRow>> local;
    for (CentralSite *site : sites) {
        site->stopServer();
        QString error;
        local.append(JournalCrossCheck::localRows(site->dataFolder(), &error));
        if (!error.isEmpty())
            print(error);
    }
    return JournalCrossCheck::compare(central->journalRows(), local, killed);
}

// One part's figures, for the targets at the end.
struct PartFigures
{
    double cardP99 = -1;
    BlockRounds blocks;
    double sessionsPerSiteMinute = 0;
};

PartFigures runPart(const Sites &sites, int cards, const QList<NumberedClient> &blockClients,
                    int intervalMs, int limitMs, CentralDatabase *central,
                    const QHash<QString, qint64> &cardNumbers)
{
    print(QStringLiteral("-- %1 site(s), load average %2").arg(sites.size()).arg(loadAverage()));
    PartFigures figures;
    PartCost cost(sites, central);
    figures.cardP99 = measureCards(sites, cards, intervalMs, central, cardNumbers);
    figures.blocks = measureBlocks(sites, blockClients, intervalMs, limitMs, central);
    figures.sessionsPerSiteMinute = cost.print();
    return figures;
}

QString verdict(bool met)
{
    return met ? QStringLiteral("met") : QStringLiteral("NOT met");
}

void printTargets(const PartFigures &one, const PartFigures &many, int siteCount)
{
    const double blockRatio = one.blocks.p99() > 0 ? many.blocks.p99() / one.blocks.p99() : -1;
    const double cardRatio = one.cardP99 > 0 ? many.cardP99 / one.cardP99 : -1;
    print(QStringLiteral("targets, %1 sites against one:").arg(siteCount));
    print(QStringLiteral("  every block round complete: %1 of %2 (%3)")
              .arg(many.blocks.completeRounds)
              .arg(many.blocks.rounds)
              .arg(verdict(many.blocks.rounds > 0 &&
                           many.blocks.completeRounds == many.blocks.rounds)));
    print(QStringLiteral("  block -> refusal p99 %1 ms, %2 x one site's %3 ms (<= 2 x: %4; <= "
                         "5 s: %5)")
              .arg(many.blocks.p99(), 0, 'f', 0)
              .arg(blockRatio, 0, 'f', 2)
              .arg(one.blocks.p99(), 0, 'f', 0)
              .arg(verdict(blockRatio >= 0 && blockRatio <= 2))
              .arg(verdict(!many.blocks.all.isEmpty() && many.blocks.p99() <= 5000)));
    print(QStringLiteral("  card -> central row p99 %1 ms, %2 x one site's %3 ms (<= 2 x: %4)")
              .arg(many.cardP99, 0, 'f', 0)
              .arg(cardRatio, 0, 'f', 2)
              .arg(one.cardP99, 0, 'f', 0)
              .arg(verdict(cardRatio >= 0 && cardRatio <= 2)));
    print(QStringLiteral("  central sessions opened a minute per site %1 (<= 2: %2)")
              .arg(many.sessionsPerSiteMinute, 0, 'f', 1)
              .arg(verdict(many.sessionsPerSiteMinute <= 2)));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    keepOnlyCriticalLogs();
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption cardsOption(QStringLiteral("cards"),
                                         QStringLiteral("Cards at one site (250)."),
                                         QStringLiteral("n"), QStringLiteral("250"));
    const QCommandLineOption sitesOption(QStringLiteral("sites"),
                                         QStringLiteral("Sites of the second part (20)."),
                                         QStringLiteral("n"), QStringLiteral("20"));
    const QCommandLineOption siteCardsOption(QStringLiteral("site-cards"),
                                             QStringLiteral("Cards at each of the sites (250)."),
                                             QStringLiteral("n"), QStringLiteral("250"));
    const QCommandLineOption blocksOption(QStringLiteral("blocks"),
                                          QStringLiteral("Block rounds of each part (10)."),
                                          QStringLiteral("n"), QStringLiteral("10"));
    const QCommandLineOption rateOption(QStringLiteral("rate"),
                                        QStringLiteral("Cards a second at each site (5)."),
                                        QStringLiteral("n"), QStringLiteral("5"));
    const QCommandLineOption limitOption(
        QStringLiteral("block-limit"),
        QStringLiteral("Seconds a block round waits for every site (30)."), QStringLiteral("s"),
        QStringLiteral("30"));
    const QCommandLineOption outageOption(
        QStringLiteral("outage"), QStringLiteral("Seconds the central server is stopped (30)."),
        QStringLiteral("s"), QStringLiteral("30"));
    const QCommandLineOption inStepOption(
        QStringLiteral("in-step"),
        QStringLiteral("Every site's card at the same instant, not spread over the interval."));
    parser.addOptions({cardsOption, sitesOption, siteCardsOption, blocksOption, rateOption,
                       limitOption, outageOption, inStepOption});
    parser.process(app);
    const int cards = parser.value(cardsOption).toInt();
    const int siteCount = parser.value(sitesOption).toInt();
    const int siteCards = parser.value(siteCardsOption).toInt();
    const int blocks = parser.value(blocksOption).toInt();
    const int rate = parser.value(rateOption).toInt();
    const int limitMs = parser.value(limitOption).toInt() * 1000;
    const int outageMs = parser.value(outageOption).toInt() * 1000;
    if (cards < 1 || siteCount < 1 || siteCards < 1 || blocks < 1 || rate < 1 || rate > 100 ||
        limitMs < 1000 || outageMs < 3000) {
        print(QStringLiteral("the counts are positive numbers, the rate at most 100, the limit "
                             "at least 1 s, the outage at least 3 s"));
        return 2;
    }
    const int intervalMs = 1000 / rate;
    CardFeed::setInStep(parser.isSet(inStepOption));

    print(QStringLiteral("== central road, cards %1, load average %2 ==")
              .arg(parser.isSet(inStepOption) ? QStringLiteral("at every site at once")
                                              : QStringLiteral("spread over each interval"),
                   loadAverage()));
    CentralDatabase central;
    QTemporaryDir folder;
    if (!folder.isValid() || !central.start()) {
        print(central.errorString());
        return 1;
    }
    // A failed run keeps its sites' folders (configuration, logs, local databases).
    const auto keep = [&folder](int code) {
        if (code != 0) {
            folder.setAutoRemove(false);
            print(QStringLiteral("the sites' folders are kept in ") + folder.path());
        }
        return code;
    };
    std::vector<std::unique_ptr<CentralSite>> owned;
    Sites sites;
    QSet<quint16> taken;
    for (int index = 0; index < siteCount; ++index) {
        owned.push_back(std::make_unique<CentralSite>(
            index, folder.filePath(QStringLiteral("site-%1").arg(index))));
        sites.append(owned.back().get());
        if (!sites.back()->prepare(central.address(), central.password(), &taken)) {
            print(sites.back()->errorString());
            return keep(1);
        }
    }
    if (!central.finishSetUp()) {
        print(central.errorString());
        return 1;
    }
    // The reads' cards, then a client of its own for each block round of the two parts.
    const int readCards = (cards + siteCards + 4) / 5 * 5;
    const int numbered = readCards + 5 * 2 * blocks;
    const QHash<QString, qint64> cardNumbers = central.addNumberedCards(demoClient1(), numbered);
    const QList<NumberedClient> blockClients = central.numberedClients(
        CentralSite::firstNumberedCard + readCards, CentralSite::firstNumberedCard + numbered - 1);
    if (cardNumbers.size() != numbered || blockClients.size() != 2 * blocks) {
        print(QStringLiteral("the numbered cards were not written: ") + central.errorString());
        return 1;
    }
    QList<double> floor;
    for (int i = 0; i < 200; ++i)
        floor.append(central.roundTripMs());
    print(QStringLiteral("floor: INSERT + NOTIFY round trip ") + quantiles(floor));

    const Sites first{sites.constFirst()};
    if (!startServers(first))
        return keep(1);
    const PartFigures one = runPart(first, cards, blockClients.mid(0, blocks), intervalMs, limitMs,
                                    &central, cardNumbers);
    if (!startServers(sites.mid(1)))
        return keep(1);
    // Measures that did not finish still leave the faults and the journals to check.
    const PartFigures many = runPart(sites, siteCards, blockClients.mid(blocks), intervalMs,
                                     limitMs, &central, cardNumbers);
    QSet<int> killed;
    const bool faults = runFaultPhase(sites, &central, outageMs, intervalMs, &killed);
    const bool once = checkExactlyOnce(sites, &central);
    const bool copies = checkCopies(sites, &central, 300000);
    printTargets(one, many, siteCount);
    const bool local = checkLocalJournals(sites, &central, killed);
    print(QStringLiteral("  exactly once across the faults: %1; every site holds every site's "
                         "rows: %2; local journals match the central one: %3; load average %4")
              .arg(verdict(once && faults), verdict(copies), verdict(local), loadAverage()));
    return keep(faults && once && copies && local && many.blocks.completeRounds == blocks ? 0 : 1);
}
