// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "localownlistsave.h"

#include "localaftersavestatements.h"
#include "localownruns.h"
#include "localsavenotices.h"
#include "localwritelock.h"

#include <QSqlDatabase>
#include <QSqlQuery>

// Saves a list of rows in one batch, as runs written together, and falls back to single saves when
// a run is refused. save takes the write lock, cuts the runs and counts the failures; saveRun
// tries one run and reorders its notices. Both write through the caller's saveRows.
LocalOwnListSave::LocalOwnListSave(LocalStatementRunner &runner, LocalSaveNotices &notices)
    : m_runner(runner), m_notices(notices)
{
}

int LocalOwnListSave::save(const QString &entityName, const QString &pkey, QList<QVariantHash> rows,
                           const QString &connectionName, const SaveRows &saveRows,
                           QSqlError *error)
{
    if (rows.isEmpty())
        return 0;
    // Counted before the rows are moved out or cleared below, since a failed batch reports all of
    // them.
    const int total = int(rows.size());
    QString keyColumn;
    const bool runnable = LocalOwnRuns::afterSaveKey(
        LocalAfterSaveStatements::statementMap().value(entityName), &keyColumn);
    const LocalWriteLock locker(LocalWriteLock::OwnRows);
    QSqlQuery query(QSqlDatabase::database(connectionName, true));
    if (!m_notices.beginBatch(m_runner, &query))
        return total;
    // Runs of the same size share their prepared upserts; they go before the lock does.
    LocalUpsert::RunStatements statements;
    m_runStatements = &statements;
    // Statements that cannot be given back row by row leave every row a single save.
    QList<QList<QVariantHash>> runs;
    if (runnable) {
        runs = LocalOwnRuns::cut(std::move(rows), pkey, keyColumn);
    } else {
        for (const QVariantHash &row : std::as_const(rows))
            runs.append({row});
        rows.clear();
    }
    int failed = 0;
    for (QList<QVariantHash> &run : runs) {
        if (saveRun(entityName, pkey, run, keyColumn, saveRows)) {
            run = QList<QVariantHash>();
            continue;
        }
        // Runs of one row and refused runs end up here. If one row of a refused run of three is
        // bad, the other two can still be saved and failed grows by 1.
        for (const QVariantHash &row : std::as_const(run)) {
            if (!saveRows({row}))
                ++failed;
        }
    }
    // It points at a local, so it must not outlive this call.
    m_runStatements = nullptr;
    // Commits even when some rows failed, to keep the others; if ending the batch fails, every row
    // counts as failed.
    return m_notices.endBatch(m_runner, &query, true, error) ? failed : total;
}

bool LocalOwnListSave::saveRun(const QString &entityName, const QString &pkey,
                               const QList<QVariantHash> &rows, const QString &keyColumn,
                               const SaveRows &saveRows)
{
    if (rows.size() == 1)
        return false; // a single save as it stands
    // Notices held from this index on belong to this run, so those of earlier runs stay untouched.
    const int mark = m_notices.heldCount();
    m_notices.setOwnRun(true);
    const bool saved = saveRows(rows);
    m_notices.setOwnRun(false);
    if (!saved)
        return false; // its savepoint took its notices with it
    QList<LocalSaveNotices::Notice> ordered;
    // When reorder answers false the notices stay as held; the rows are saved either way.
    if (LocalOwnRuns::reorder(m_notices.held(mark), rows, entityName, pkey, keyColumn,
                              m_notices.singleNoticeLimit(), &ordered))
        m_notices.replaceHeld(mark, ordered);
    return true;
}
