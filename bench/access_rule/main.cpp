// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Card search + access rule per identification over a generated site loaded into the entity
// caches from a local database; prints the latency percentiles, alone and during full reloads
// of the card cache, the fill time and the resident memory.
#include "decisioncaches.h"
#include "localfixture.h"
#include "sitegenerator.h"

#include <krcore/configinfo.h>
#include <krcore/settingshandler.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTextStream>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Takes the VmRSS line of /proc/self/status, whose value is in KiB. Six characters is the length
// of "VmRSS:", so mid(6) leaves the padded number with its unit, and trimming makes the number the
// first field. Returns -1 when the file cannot be opened or has no such line.
qint64 residentKib()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> lines = status.readAll().split('\n');
    for (const QByteArray &line : lines) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
    return -1;
}

// Picks one sample without interpolation from nanoseconds sorted ascending and returns
// microseconds. With 200000 samples p = 0.99 reads index 198000, while p = 1.0 gives 200000, which
// the min pulls back to the last element, the maximum. The vector must hold at least one sample,
// since at() throws on an empty one.
double percentile(const std::vector<qint64> &sorted, double p)
{
    const size_t index = std::min(sorted.size() - 1, size_t(p * double(sorted.size())));
    return double(sorted.at(index)) / 1000.0;
}

// Writes every card again with a new change stamp, where the loader writes cards.
bool changeEveryCard(QString *error)
{
    const QDateTime stamp = QDateTime::currentDateTime();
    QList<QVariantHash> rows;
    const auto cards = TarnCardCache::globalInstance()->cardsList();
    rows.reserve(cards.size());
    for (const auto &card : cards) {
        QVariantHash row = card->toVariantHash();
        row.remove(QStringLiteral("obj_name"));
        row.insert(QStringLiteral("date_time_mod"), stamp);
        // Null columns are left out of the row instead of being written as nulls. erase() returns
        // the following iterator, so the loop header needs no step of its own.
        for (auto it = row.begin(); it != row.end();)
            it = it->isNull() ? row.erase(it) : std::next(it);
        rows.append(row);
    }
    return LocalFixture::insertRows(QStringLiteral("cards"), rows, error);
}

// Card search + rule for random cards at random check points, timed one by one.
class Identifications
{
public:
    // Construct this only after the caches are filled, because both lists are copied here once and
    // measure() draws from them by index. The shared pointers keep these cards usable as a source
    // of numbers while a reload replaces the records in the cache.
    explicit Identifications(int count)
        : m_count(count), m_cards(TarnCardCache::globalInstance()->cardsList()),
          m_checkPoints(TarnCheckPointCache::globalInstance()->checkPointList())
    {
    }

    // Identifications until isDone(number made so far).
    template <class Done> std::vector<qint64> measure(Done isDone)
    {
        auto *cardCache = TarnCardCache::globalInstance();
        auto *permissions = TarnClientPermissionsCache::globalInstance();
        // One moment serves the whole call, so the rule is asked about the same time for each
        // identification, and reading the clock stays out of the timings.
        const QDateTime now = QDateTime::currentDateTime();
        std::vector<qint64> nanoseconds;
        nanoseconds.reserve(size_t(m_count));
        // The counters start again with each call, so they describe the latest call only; main
        // prints them before the reload phases overwrite them.
        allowed = 0;
        notFound = 0;
        // The condition is asked before each identification, so a call can end with no samples at
        // all.
        while (!isDone(int(nanoseconds.size()))) {
            // The card number and the check point are chosen before the timer starts, which keeps
            // the random draws and the formatting of the number out of the measured span.
            const QString number =
                TarnCard::personalIdHEX(m_cards.at(m_random.bounded(m_cards.size()))->cardUid());
            const QUuid checkPoint = m_checkPoints.at(m_random.bounded(m_checkPoints.size()))->id();
            QElapsedTimer one;
            one.start();
            const auto found = cardCache->cardsByNumber(number);
            bool isAllowed = false;
            // There is no early exit: each record found under the number is checked, and one
            // allowed record is enough to allow the identification.
            for (const auto &record : found) {
                const auto result = permissions->checkClientPermissions(
                    record->clientId(), Tarn::CardIdentity, record->id(), checkPoint, QUuid(), now);
                isAllowed = isAllowed || result.allowed;
            }
            // The elapsed time is read before the vector stores it, so a growing vector does not
            // lengthen the sample it stores. Growth can happen in the reload phases, which may
            // make more than the reserved m_count identifications.
            nanoseconds.push_back(one.nsecsElapsed());
            allowed += isAllowed ? 1 : 0;
            notFound += found.isEmpty() ? 1 : 0;
        }
        return nanoseconds;
    }

    int allowed = 0;
    int notFound = 0;

private:
    int m_count;
    QList<std::shared_ptr<TarnCard>> m_cards;
    QList<std::shared_ptr<TarnCheckPoint>> m_checkPoints;
    // The fixed seed repeats the same sequence of draws in each run of the program; later
    // measure() calls continue the sequence instead of restarting it.
    QRandomGenerator m_random{7};
};

} // namespace

// Writes the site into the folder (run as a child process, so that the generator's memory
// is not counted).
int writeSite(const QString &folder)
{
    QTextStream out(stdout);
    QString error;
    if (!LocalFixture::create(folder, QStringLiteral(TRANSPORT_PLUGIN_DIR), &error)) {
        out << "cannot create the local database: " << error << Qt::endl;
        return 1;
    }
    SiteGenerator site{SiteSize()};
    if (!site.write(&error)) {
        out << "cannot write the site: " << error << Qt::endl;
        return 1;
    }
    return 0;
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    // Tested before the numeric argument, because the parent starts this same program with
    // "--write" and a folder.
    if (arguments.size() > 2 && arguments.at(1) == QStringLiteral("--write"))
        return writeSite(arguments.at(2));
    // Text that is not a number converts to 0, which max() raises to 1, so "abc" runs one
    // identification; without an argument 200000 are made.
    const int identifications =
        arguments.size() > 1 ? std::max(1, arguments.at(1).toInt()) : 200000;
    QTextStream out(stdout);
    QTemporaryDir root;
    QElapsedTimer timer;
    timer.start();
    // The validity test comes first, so no child starts without a folder. execute() blocks until
    // the child ends, and a nonzero result covers a failed start as well as writeSite() returning
    // 1.
    if (!root.isValid() || QProcess::execute(app.applicationFilePath(),
                                             {QStringLiteral("--write"), root.path()}) != 0) {
        out << "cannot write the site" << Qt::endl;
        return 1;
    }
    out << "site written in " << timer.elapsed() << " ms" << Qt::endl;
    kr::config::Info::pathInitialize(root.path());
    SettingsHandler::initialize(root.path());

    // Read before the cache collection is first asked for, so that the later difference covers the
    // caches and not the start of the program.
    const qint64 rssBefore = residentKib();
    auto *collection = TarnEntityDataCacheCollection::globalInstance();
    appendDecisionCaches(collection);
    timer.restart();
    collection->refreshAllData(true);
    const qint64 fillMs = timer.elapsed();
    const qint64 rssAfter = residentKib();
    if (!collection->isAllFilled()) {
        out << "not every cache filled" << Qt::endl;
        return 1;
    }
    const QJsonObject state = collection->stateObject();
    // Plain numbers such as caches_count sit beside the caches in this object. toObject() makes an
    // empty object of them, its duration reads as 0, and the threshold of 100 ms skips them
    // together with the quick caches.
    for (auto it = state.constBegin(); it != state.constEnd(); ++it) {
        const QJsonObject cache = it.value().toObject();
        if (cache.value(QStringLiteral("fill_duration_ms")).toInteger() >= 100)
            out << "  " << it.key() << ": " << cache.value(QStringLiteral("count")).toInt()
                << " records in " << cache.value(QStringLiteral("fill_duration_ms")).toInteger()
                << " ms" << Qt::endl;
    }
    out << "caches: " << state.value(QStringLiteral("caches_count")).toInt()
        << ", records: " << state.value(QStringLiteral("items_count")).toInteger() << Qt::endl;

    auto *cardCache = TarnCardCache::globalInstance();
    const int clientCount = TarnClientPermissionsCache::globalInstance()->count();
    // Stops the run before timing when the permissions cache lacks clients, as the rule would
    // otherwise be measured over clients it cannot find.
    if (clientCount != SiteSize().clients) {
        out << "client_permissions holds " << clientCount << " of " << SiteSize().clients
            << " clients: the view does not read the client table" << Qt::endl;
        return 1;
    }
    Identifications run(identifications);
    std::vector<qint64> quiet =
        run.measure([identifications](int made) { return made >= identifications; });
    std::sort(quiet.begin(), quiet.end());
    out << "identifications: " << quiet.size() << " (allowed " << run.allowed << ", card not found "
        << run.notFound << ")" << Qt::endl;
    out << "search + rule: p50 " << percentile(quiet, 0.50) << " us, p99 "
        << percentile(quiet, 0.99) << " us, max " << percentile(quiet, 1.0) << " us" << Qt::endl;

    // The same while full reloads of the card cache run in its worker, as a key-less change
    // notification starts them: first with the rows as they are (the records are kept), then
    // with every card changed in the local database (every record is made anew).
    const auto duringReloads = [&](const char *what, int reloads) {
        std::vector<qint64> reloading;
        QElapsedTimer reloadTimer;
        reloadTimer.start();
        // Each round starts one reload and identifies until it is no longer running; the samples
        // of all rounds are pooled before the percentiles are taken. The average time includes the
        // identification still under way when a reload ends: three rounds in 900 ms print as 3 x
        // 300 ms.
        for (int i = 0; i < reloads; ++i) {
            cardCache->processNotification(cardCache->changedNotificationName(), {});
            const std::vector<qint64> some =
                run.measure([cardCache](int) { return !cardCache->isReloadRunning(); });
            reloading.insert(reloading.end(), some.begin(), some.end());
        }
        const qint64 reloadMs = reloadTimer.elapsed();
        std::sort(reloading.begin(), reloading.end());
        out << "during full reloads of " << cardCache->count() << " cards, " << what << " ("
            << reloads << " x " << reloadMs / reloads << " ms): " << reloading.size()
            << " identifications, p50 " << percentile(reloading, 0.50) << " us, p99 "
            << percentile(reloading, 0.99) << " us, max " << percentile(reloading, 1.0)
            << " us; p99 ratio " << percentile(reloading, 0.99) / percentile(quiet, 0.99)
            << Qt::endl;
    };
    duringReloads("rows unchanged", 3);
    // Taken before the cards are changed, since the last line of the report speaks of unchanged
    // rows only.
    const qint64 rssReloaded = residentKib();
    QString error;
    if (!changeEveryCard(&error)) {
        out << "cannot change the cards: " << error << Qt::endl;
        return 1;
    }
    duringReloads("every card changed", 1);
    out << "fill: " << fillMs << " ms" << Qt::endl;
    out << "resident memory: " << rssAfter / 1024 << " MiB after the fill ("
        << (rssAfter - rssBefore) / 1024 << " MiB for the caches), " << rssReloaded / 1024
        << " MiB after the reloads of unchanged rows" << Qt::endl;
    return 0;
}
