// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "localupsert.h"
#include "tarnlocaldatabase_export.h"

#include <QList>
#include <QString>
#include <QVariantHash>

#include <functional>

class LocalSaveNotices;
class LocalStatementRunner;
class QSqlError;

// Many own rows of one entity stored, announced and sent as one single save per row would do
// it, in one batch under the process-wide local write lock: the rows go in runs of one
// multi-row upsert each (LocalOwnRuns) and the notices of a run are put back in the order single
// saves give them. A run the database refuses is saved row by row.
class TARNLOCALDATABASE_EXPORT LocalOwnListSave
{
public:
    // Saves own rows of the entity inside the open batch, as own rows are saved: while a run is
    // saved the notices are in an own run and runStatements() holds its prepared upserts.
    using SaveRows = std::function<bool(const QList<QVariantHash> &rows)>;

    LocalOwnListSave(LocalStatementRunner &runner, LocalSaveNotices &notices);

    // Returns how many rows failed (all of them when the batch did; *error takes its failure).
    // The rows of each stored run are let go of at once: the memory of rows handed over (moved
    // in) serves the notice rows of the next runs instead of fresh pages.
    int save(const QString &entityName, const QString &pkey, QList<QVariantHash> rows,
             const QString &connectionName, const SaveRows &saveRows, QSqlError *error);
    // The prepared upserts of the runs of the save in hand, by statement; null outside one.
    LocalUpsert::RunStatements *runStatements() const { return m_runStatements; }

private:
    // One run inside the open batch; false when it was rolled back.
    bool saveRun(const QString &entityName, const QString &pkey, const QList<QVariantHash> &rows,
                 const QString &keyColumn, const SaveRows &saveRows);

    LocalStatementRunner &m_runner;
    LocalSaveNotices &m_notices;
    LocalUpsert::RunStatements *m_runStatements = nullptr;
};
