// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Many own rows of one entity in one transaction, with the rows and signals of single saves.
#include "tarnlocaldatasaver.h"

#include "exchangelocalinfo.h"
#include "loadingentityinfo.h"
#include "localaftersavestatements.h"
#include "localownruns.h"
#include "localsqlitestatement.h"

#include <krcore/dataconnection.h>

#include <QSqlDatabase>
#include <QSqlQuery>

int TarnLocalDataSaver::saveOwnEntityDataList(const QString &entityName, QList<QVariantHash> rows,
                                              const QString &connectionName)
{
    const std::shared_ptr<ExchangeLocalInfo> plan = exchangeInfo();
    if (rows.isEmpty())
        return 0;
    const int total = int(rows.size());
    if (!plan)
        return total;
    QString keyColumn;
    const bool runnable = LocalOwnRuns::afterSaveKey(
        LocalAfterSaveStatements::statementMap().value(entityName), &keyColumn);
    const QString pkey = plan->loadingEntityInfo(entityName).pkeyFieldName();
    QMutexLocker<QRecursiveMutex> locker(&kr::DataConnection::globalQueryMutex());
    QSqlQuery query(QSqlDatabase::database(connectionName, true));
    if (!beginBatch(&query))
        return total;
    // Runs of the same size share their prepared upserts; they go before the lock does.
    LocalUpsert::RunStatements statements;
    m_ownRunStatements = &statements;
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
        if (saveOwnRun(entityName, run, keyColumn, connectionName)) {
            run = QList<QVariantHash>();
            continue;
        }
        for (const QVariantHash &row : std::as_const(run)) {
            if (!saveRows(entityName, {row}, false, connectionName, nullptr))
                ++failed;
        }
    }
    m_ownRunStatements = nullptr;
    return endBatch(&query, true) ? failed : total;
}

bool TarnLocalDataSaver::saveOwnRun(const QString &entityName, const QList<QVariantHash> &rows,
                                    const QString &keyColumn, const QString &connectionName)
{
    if (rows.size() == 1)
        return false; // a single save as it stands
    const std::shared_ptr<ExchangeLocalInfo> plan = exchangeInfo();
    const QString pkey = plan ? plan->loadingEntityInfo(entityName).pkeyFieldName() : QString();
    const int mark = m_notices.heldCount();
    m_notices.setOwnRun(true);
    const bool saved = saveRows(entityName, rows, false, connectionName, nullptr);
    m_notices.setOwnRun(false);
    if (!saved)
        return false; // its savepoint took its notices with it
    QList<Notice> ordered;
    if (LocalOwnRuns::reorder(m_notices.held(mark), rows, entityName, pkey, keyColumn,
                              m_notices.singleNoticeLimit(), &ordered))
        m_notices.replaceHeld(mark, ordered);
    return true;
}
