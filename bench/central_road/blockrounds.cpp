// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "blockrounds.h"

#include "benchmeasures.h"
#include "cardfeed.h"
#include "centraldatabase.h"
#include "eventwait.h"

#include <algorithm>

using namespace BenchMeasures;

namespace {

// Times how long a central block takes to show at the sites. Each round writes the blocked flag
// for one client through CentralDatabase while a CardFeed keeps giving that client's card, then
// searches the decisions each site has recorded for the first refusal after the write. The client
// is then unblocked and the same search looks for an allowing decision, whose outcome decides
// whether the next round may count that site. Times of writes and decisions are subtracted from
// each other, so both must come from the same steady clock.
constexpr int refused = 5;
bool isAllowed(int type)
{
    // Any type other than these two and the refusal counts as neither, so both searches pass over
    // it.
    return type == 4 || type == 10;
}

// The time of the site's first decision so after `since`, 0 when there is none yet. The
// decisions are in the order heard, so the search starts at `since`.
qint64 firstAfter(const CentralSite *site, qint64 since, bool wantRefused)
{
    const QList<CentralSite::Decision> &decisions = site->decisions();
    // Strictly later than `since`: with decisions at 10, 20 and 30 and `since` 20, the search
    // starts at 30.
    auto decision = std::upper_bound(
        decisions.cbegin(), decisions.cend(), since,
        [](qint64 at, const CentralSite::Decision &heard) { return at < heard.nanos; });
    for (; decision != decisions.cend(); ++decision) {
        if (wantRefused ? decision->type == refused : isAllowed(decision->type))
            return decision->nanos;
    }
    return 0;
}

// Waits up to the limit for every site to decide a card so after `since`; the sites that did.
QList<bool> waitForEverySite(const QList<CentralSite *> &sites, qint64 since, bool wantRefused,
                             int limitMs)
{
    // Searches the decisions anew at each check, as more may have been heard in between.
    const auto done = [&] {
        return std::all_of(sites.begin(), sites.end(), [&](const CentralSite *site) {
            return firstAfter(site, since, wantRefused) != 0;
        });
    };
    waitForEvents(done, limitMs);
    // Asked again after the wait, because a timeout must still tell which sites decided. The
    // answers keep the order of `sites`, and measureBlocks pairs them by index.
    QList<bool> decided;
    for (const CentralSite *site : sites)
        decided.append(firstAfter(site, since, wantRefused) != 0);
    return decided;
}

} // namespace

QString demoClient1()
{
    return QStringLiteral("de305170-7a3c-4d10-9b01-000000000701");
}

double BlockRounds::p99() const
{
    // Failures are in these samples at the limit, so they push the figure up instead of dropping
    // out.
    return percentile(all, 0.99);
}

BlockRounds measureBlocks(const QList<CentralSite *> &sites, const QList<NumberedClient> &clients,
                          int intervalMs, int limitMs, CentralDatabase *central)
{
    BlockRounds result;
    // One list for each site beforehand, as the rounds append by site index.
    result.perSite.resize(sites.size());
    // value(0) gives a default client for an empty list, where at(0) would be out of range; no
    // round runs then.
    CardFeed feed(sites, intervalMs, clients.value(0).card);
    const QString update =
        QStringLiteral("UPDATE skud.client SET is_blocked = %1, block_reason = 'Пропуск утерян', "
                       "date_time_mod = localtimestamp WHERE id = '%2'");
    // Sites that still refused when the round began: their refusal is not this round's.
    QList<bool> allowing(sites.size(), true);
    // The counter is also the result: a break skips the increment, so only rounds run to their end
    // are counted.
    for (; result.rounds < clients.size(); ++result.rounds) {
        const NumberedClient &client = clients.at(result.rounds);
        feed.setCard(client.card);
        // Read before the write, so the figure includes the time the statement itself takes.
        const qint64 blocked = steadyNanos();
        if (!central->exec(update.arg(QStringLiteral("true"), client.id))) {
            print(QStringLiteral("the block was not written: ") + central->errorString());
            break;
        }
        const QList<bool> refusedNow = waitForEverySite(sites, blocked, true, limitMs);
        int failed = 0;
        for (qsizetype s = 0; s < sites.size(); ++s) {
            // A site that had not allowed again by the end of the last round is not measured, even
            // if it refuses now. With a limit of 10000 ms, a refusal 250000000 ns after the block
            // gives 250 ms, and an unmeasured site gives 10000 ms.
            const bool measured = refusedNow.at(s) && allowing.at(s);
            const double ms = measured
                                  ? double(firstAfter(sites.at(s), blocked, true) - blocked) / 1e6
                                  : double(limitMs);
            failed += !measured;
            result.perSite[s].append(ms);
            result.all.append(ms);
        }
        result.failures += failed;
        // Adds 1 only when no site failed, while `failures` grows by one for each failed site.
        result.completeRounds += failed == 0;
        if (failed > 0)
            print(QStringLiteral("round %1: %2 of %3 sites did not refuse within %4 s")
                      .arg(result.rounds + 1)
                      .arg(failed)
                      .arg(sites.size())
                      .arg(limitMs / 1000));
        const qint64 unblocked = steadyNanos();
        if (!central->exec(update.arg(QStringLiteral("false"), client.id))) {
            print(QStringLiteral("the unblock was not written: ") + central->errorString());
            break;
        }
        // Kept for the next round, where it decides which sites can be measured.
        allowing = waitForEverySite(sites, unblocked, false, limitMs);
        const int stillRefusing = int(std::count(allowing.begin(), allowing.end(), false));
        result.notAllowedAgain += stillRefusing;
        if (stillRefusing > 0)
            print(QStringLiteral("round %1: %2 of %3 sites did not allow again within %4 s")
                      .arg(result.rounds + 1)
                      .arg(stillRefusing)
                      .arg(sites.size())
                      .arg(limitMs / 1000));
        // The condition is never true, so this handles events for the whole pause and the feed
        // goes on. The pause runs from 500 to 944 ms (500 + 37 * 12) and starts over after 13
        // rounds, so blocks do not all fall at the same point of the card interval.
        waitForEvents([] { return false; }, 500 + 37 * (result.rounds % 13));
    }
    print(QStringLiteral("%1 site(s), cards at %2/s a site, %3 rounds: %4 complete, %5 site "
                         "rounds without a refusal within %6 s (counted at %6 s), %7 not allowed "
                         "again within it; block -> first refused card, all sites and rounds: %8")
              .arg(sites.size())
              .arg(1000.0 / intervalMs, 0, 'f', 0)
              .arg(result.rounds)
              .arg(result.completeRounds)
              .arg(result.failures)
              .arg(limitMs / 1000)
              .arg(result.notAllowedAgain)
              .arg(quantiles(result.all)));
    // With one site these figures would only repeat the line above. Each round appends a sample
    // for every site, so once `all` has one, no site's list is empty.
    if (sites.size() > 1 && !result.all.isEmpty()) {
        QList<double> p99s;
        for (const QList<double> &samples : std::as_const(result.perSite))
            p99s.append(percentile(samples, 0.99));
        // The first and last elements are read as lowest and highest below.
        std::sort(p99s.begin(), p99s.end());
        print(QStringLiteral("  p99 at each site: lowest %1 ms, median %2 ms, highest %3 ms")
                  .arg(p99s.constFirst(), 0, 'f', 1)
                  .arg(percentile(p99s, 0.5), 0, 'f', 1)
                  .arg(p99s.constLast(), 0, 'f', 1));
    }
    return result;
}
