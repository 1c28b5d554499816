// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QList>
#include <QSet>
#include <QString>

// A journal row as both sides name it: its id and its check point's id (without braces), and
// the event type and change time (as the side stores it) of the version held; a local row
// also whether it is still marked for sending.
struct JournalRow
{
    QString id;
    QString checkPoint;
    int eventType = 0;
    QString changeTime;
    bool marked = false;
};

namespace JournalCrossCheck {

// The rows of a site's own local journal: the SQLite file of its local copy under the data
// folder that holds the journal table, read only. Empty with *error set when there is none.
QList<JournalRow> localRows(const QString &dataFolder, QString *error);

// Every local row of every site (local[i] is demo site i's) is in the central journal once, in
// the version the site holds of its own rows, and every central row is in the local journal of
// the site its check point is of. Prints the counts, and the first of the site's own rows whose
// central version differs (killed: the sites killed in the fault phase); whether all hold.
bool compare(const QList<JournalRow> &central, const QList<QList<JournalRow>> &local,
             const QSet<int> &killed);

// How many of the sites' own local rows are centrally of another event type, or still marked
// for sending: versions not yet settled while the services run.
int unsettledOwnRows(const QList<JournalRow> &central, const QList<QList<JournalRow>> &local);

// How many of the demo sites' central rows each site's local journal lacks: the demo sites
// share their building, so each site's copy holds every site's rows.
QList<int> missingAtEachSite(const QList<JournalRow> &central,
                             const QList<QList<JournalRow>> &local);

} // namespace JournalCrossCheck
