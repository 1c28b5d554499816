// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Own rows the central database refused because its copy is newer.
#include "tarnlocaldatasaver.h"

#include "exchangelocalinfo.h"
#include "loadingentityinfo.h"
#include "tarnlocaldatabasemanagersettings.h"

#include <krcore/dataconnection.h>

#include <QSqlDatabase>
#include <QSqlQuery>

bool TarnLocalDataSaver::replaceRefusedOwnRow(const QString &entityName,
                                              const QVariantHash &centralRow,
                                              const QString &idLiteral,
                                              const QString &changeTimeLiteral,
                                              const QString &connectionName)
{
    const std::shared_ptr<ExchangeLocalInfo> plan = exchangeInfo();
    if (!plan || !m_settings || centralRow.isEmpty())
        return false;
    const LoadingEntityInfo loading = plan->loadingEntityInfo(entityName);
    if (loading.entityName().isEmpty())
        return false;
    QMutexLocker<QRecursiveMutex> locker(&kr::DataConnection::globalQueryMutex());
    QSqlQuery query(QSqlDatabase::database(connectionName, true));
    if (!beginBatch(&query))
        return false;
    // The central upsert spares marked rows: the mark goes first, in the same transaction.
    const QString unmark =
        QStringLiteral("UPDATE %1 SET %2 = 0 WHERE %3 = %4 AND %2 = 1 AND "
                       "COALESCE(date_time_mod, '') = %5")
            .arg(loading.localTableName(), TarnLocalDatabaseManagerSettings::systemSavedFieldName(),
                 loading.pkeyFieldName(), idLiteral, changeTimeLiteral);
    if (!executeQuery(&query, unmark))
        return endBatch(&query, false);
    if (query.numRowsAffected() != 1) {
        // Edited again since it was sent: the newer edit goes to the central database.
        endBatch(&query, true);
        return false;
    }
    query.clear();
    if (!saveRows(entityName, {centralRow}, true, connectionName, nullptr))
        return endBatch(&query, false);
    return endBatch(&query, true);
}
