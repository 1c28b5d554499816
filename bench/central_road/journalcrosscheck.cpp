// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "journalcrosscheck.h"

#include "benchmeasures.h"
#include "demositeids.h"
#include "demositeindex.h"

#include <QDir>
#include <QHash>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QUuid>

namespace JournalCrossCheck {

namespace {

// Reads the journal table out of sites' local SQLite files and compares it with the central
// journal's rows, matching them by row id. A check point id is turned into a site number through a
// map built from the demo ids, and that number must equal the position of the site's list in the
// caller's data. The comparisons work on plain lists and keep no state between calls, so they can
// be repeated while the services run. Only the reading step touches the disk.
const QString localTable = QStringLiteral("skud_check_point_journal_real");
// The differing rows named one by one.
constexpr qsizetype maxRowsShown = 20;

// Brings an id to QUuid's lower-case form without braces, so that ids from different sources
// compare as equal strings. Text that is no UUID becomes the all-zero id.
QString plainId(const QVariant &value)
{
    return QUuid::fromString(value.toString()).toString(QUuid::WithoutBraces);
}

// The rows of the journal table when the file has one.
bool readJournal(const QString &path, QList<JournalRow> *rows)
{
    bool found = false;
    {
        // The path doubles as the connection name. The inner block ends the query and the database
        // handle before removeDatabase, which Qt requires to happen with no handle left open.
        QSqlDatabase file = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), path);
        file.setDatabaseName(path);
        file.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=10000"));
        QSqlQuery query(file);
        // The order matters: the file is opened before its tables are listed, and the query runs
        // only when the table is there. The coalesces turn a null event type into 0 and a null
        // mark into not marked.
        found = file.open() && file.tables().contains(localTable) &&
                query.exec(QStringLiteral("SELECT id, check_point_id, "
                                          "coalesce(check_point_event_type_id, 0), "
                                          "CAST(date_time_mod AS TEXT), "
                                          "coalesce(is_need_send_to_main, 0) FROM ") +
                           localTable);
        while (found && query.next())
            rows->append({plainId(query.value(0)), plainId(query.value(1)), query.value(2).toInt(),
                          query.value(3).toString(), query.value(4).toInt() != 0});
    }
    QSqlDatabase::removeDatabase(path);
    // True also for a table without rows, so an empty journal differs from a file that has none.
    return found;
}

} // namespace

QList<JournalRow> localRows(const QString &dataFolder, QString *error)
{
    const QDir localdb(QDir(dataFolder).filePath(QStringLiteral("localdb")));
    QList<JournalRow> rows;
    // The first file whose table can be read ends the search; files that cannot be opened or lack
    // the table are passed over.
    for (const QString &name : localdb.entryList({QStringLiteral("*.db")}, QDir::Files)) {
        if (readJournal(localdb.filePath(name), &rows))
            return rows;
    }
    *error = QStringLiteral("no local journal in ") + localdb.path();
    return rows;
}

namespace {

// The demo site of each check point of the sites.
QHash<QString, int> sitesOfCheckPoints(int sites)
{
    QHash<QString, int> siteOf;
    for (int site = 0; site < sites; ++site) {
        // Three check points a site, keyed in the same form as plainId gives, so 20 sites make 60
        // entries.
        for (const QUuid &checkPoint :
             {DemoSiteIds::checkPoint1, DemoSiteIds::checkPoint2, DemoSiteIds::checkPoint3})
            siteOf.insert(DemoSiteIndex::siteId(checkPoint, site).toString(QUuid::WithoutBraces),
                          site);
    }
    return siteOf;
}

} // namespace

// Walks the local rows first, counting them against the centre and noting who holds each id, then
// walks the central rows against those notes.
bool compare(const QList<JournalRow> &central, const QList<QList<JournalRow>> &local,
             const QSet<int> &killed)
{
    const QHash<QString, int> siteOf = sitesOfCheckPoints(int(local.size()));
    QHash<QString, int> centralCount;
    QHash<QString, JournalRow> centralRow;
    for (const JournalRow &row : central) {
        // The count reveals an id present more than once; centralRow keeps just the last such row.
        ++centralCount[row.id];
        centralRow.insert(row.id, row);
    }
    QStringList differing; // the first of the site's own rows centrally of another event type
    QHash<QString, QSet<int>> heldAt; // the sites whose local journal holds the row
    int localTotal = 0;
    int own = 0;
    int notCentral = 0;
    int severalCentral = 0;
    int otherVersion = 0; // the site's own row, centrally of another event type
    for (int site = 0; site < local.size(); ++site) {
        for (const JournalRow &row : local.at(site)) {
            ++localTotal;
            // An unknown check point gives -1, which equals no site, so its row is not the site's
            // own.
            const bool isOwn = siteOf.value(row.checkPoint, -1) == site;
            own += isOwn;
            const auto atCentre = centralRow.constFind(row.id);
            // Only the site's own rows are compared by event type. A row absent centrally is left
            // to notCentral below.
            if (isOwn && atCentre != centralRow.cend() && atCentre->eventType != row.eventType) {
                ++otherVersion;
                // Limits the lines printed, not the count: with 25 differing rows, otherVersion is
                // 25 and 20 are named.
                if (differing.size() < maxRowsShown)
                    differing.append(
                        QStringLiteral("  site %1%2, row %3: local event type %4 changed %5%8, "
                                       "central event type %6 changed %7")
                            .arg(site)
                            .arg(killed.contains(site) ? QStringLiteral(" (killed)") : QString())
                            .arg(row.id)
                            .arg(row.eventType)
                            .arg(row.changeTime)
                            .arg(atCentre->eventType)
                            .arg(atCentre->changeTime)
                            .arg(row.marked ? QStringLiteral(" (still to be sent)") : QString()));
            }
            heldAt[row.id].insert(site);
            const int count = centralCount.value(row.id);
            notCentral += count == 0;
            severalCentral += count > 1;
        }
    }
    int withoutSite = 0;
    int notAtItsSite = 0;
    for (const JournalRow &row : central) {
        const int site = siteOf.value(row.checkPoint, -1);
        withoutSite += site < 0;
        // A central row of no known site counts only in withoutSite. Being held by another site
        // does not help: the row's own site must have it.
        notAtItsSite += site >= 0 && !heldAt.value(row.id).contains(site);
    }
    // Each arg fills the lowest marker left, so otherVersion, given last, lands in %9 although
    // that stands before %6.
    BenchMeasures::print(
        QStringLiteral("local journals of %1 sites: %2 rows (%3 the site's own, the others "
                       "other sites' rows loaded back), of them not central %4, more than once "
                       "central %5; the site's own rows whose central version has another event "
                       "type %9; central rows %6: of no site's check point %7, missing from "
                       "their site's local journal %8")
            .arg(local.size())
            .arg(localTotal)
            .arg(own)
            .arg(notCentral)
            .arg(severalCentral)
            .arg(central.size())
            .arg(withoutSite)
            .arg(notAtItsSite)
            .arg(otherVersion));
    for (const QString &line : std::as_const(differing))
        BenchMeasures::print(line);
    // Without the test on localTotal, empty journals on both sides would pass as a match.
    return localTotal > 0 && notCentral == 0 && severalCentral == 0 && withoutSite == 0 &&
           notAtItsSite == 0 && otherVersion == 0;
}

int unsettledOwnRows(const QList<JournalRow> &central, const QList<QList<JournalRow>> &local)
{
    const QHash<QString, int> siteOf = sitesOfCheckPoints(int(local.size()));
    QHash<QString, int> centralType;
    for (const JournalRow &row : central)
        centralType.insert(row.id, row.eventType);
    int unsettled = 0;
    for (int site = 0; site < local.size(); ++site) {
        for (const JournalRow &row : local.at(site)) {
            // A row the centre lacks falls back to its own type, so it counts only while marked. A
            // row both marked and of another type counts once.
            unsettled += siteOf.value(row.checkPoint, -1) == site &&
                         (row.marked || centralType.value(row.id, row.eventType) != row.eventType);
        }
    }
    return unsettled;
}

QList<int> missingAtEachSite(const QList<JournalRow> &central,
                             const QList<QList<JournalRow>> &local)
{
    const QHash<QString, int> siteOf = sitesOfCheckPoints(int(local.size()));
    QList<int> missing;
    for (const QList<JournalRow> &rows : local) {
        QSet<QString> held;
        for (const JournalRow &row : rows)
            held.insert(row.id);
        int lacking = 0;
        // Central rows of other check points are ignored. With central rows A, B and C of demo
        // sites and a copy holding A and B, the site lacks 1; an empty copy lacks all 3.
        for (const JournalRow &row : central)
            lacking += siteOf.contains(row.checkPoint) && !held.contains(row.id);
        missing.append(lacking);
    }
    return missing;
}

} // namespace JournalCrossCheck
