// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "localrefusedrows.h"

#include "loadingentityinfo.h"
#include "localsavenotices.h"
#include "localstatementrunner.h"
#include "tarnlocaldatabasemanagersettings.h"

#include <krcore/dataconnection.h>

#include <QSqlDatabase>
#include <QSqlQuery>

// Swaps a refused local row for the central one in a single batch: replace() takes the global
// write lock, opens the batch, clears the send mark of exactly the refused version and only then
// lets the callback store the central row. The number of rows the unmarking changed decides
// whether to go on, and each way out after the batch is open passes through endBatch().
LocalRefusedRows::LocalRefusedRows(LocalStatementRunner &runner, LocalSaveNotices &notices)
    : m_runner(runner), m_notices(notices)
{
}

bool LocalRefusedRows::replace(const LoadingEntityInfo &entity, const QVariantHash &centralRow,
                               const QString &idLiteral, const QString &changeTimeLiteral,
                               const QString &connectionName, const SaveCentral &saveCentral,
                               QSqlError *error)
{
    // Nothing is locked or opened yet, so *error is left untouched here.
    if (centralRow.isEmpty() || entity.entityName().isEmpty())
        return false;
    QMutexLocker<QRecursiveMutex> locker(&kr::DataConnection::globalQueryMutex());
    QSqlQuery query(QSqlDatabase::database(connectionName, true));
    if (!m_notices.beginBatch(m_runner, &query))
        return false;
    // The central upsert spares marked rows: the mark goes first, in the same transaction.
    const QString unmark =
        QStringLiteral("UPDATE %1 SET %2 = 0 WHERE %3 = %4 AND %2 = 1 AND "
                       "COALESCE(date_time_mod, '') = %5")
            .arg(entity.localTableName(), TarnLocalDatabaseManagerSettings::systemSavedFieldName(),
                 entity.pkeyFieldName(), idLiteral, changeTimeLiteral);
    if (!m_runner.executeQuery(&query, unmark))
        return m_notices.endBatch(m_runner, &query, false, error);
    if (query.numRowsAffected() != 1) {
        // Edited again since it was sent: the newer edit goes to the central database.
        m_notices.endBatch(m_runner, &query, true, error);
        // The batch is ended as a success because nothing in it failed, yet the answer is false
        // since no row was replaced.
        return false;
    }
    query.clear();
    // A failed save ends the batch as failed together with the unmarking, so the two stand or fall
    // as one.
    if (!saveCentral(centralRow))
        return m_notices.endBatch(m_runner, &query, false, error);
    return m_notices.endBatch(m_runner, &query, true, error);
}
