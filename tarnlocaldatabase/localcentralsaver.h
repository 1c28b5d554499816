// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "localaftersavestatements.h"
#include "localupsert.h"
#include "tarnlocaldatabase_export.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QVariantHash>

class LocalBulkLoad;
class LocalStatementRunner;
class QSqlQuery;

// What a bulk load of central rows (TarnLocalCentralLoad) needs of the saver: its portions
// written as central rows, the saver's batches around them, and the after-save statements
// run once over the whole load. Called on the load's thread; failures are answered false.
class TARNLOCALDATABASE_EXPORT LocalCentralSaver
{
public:
    virtual ~LocalCentralSaver() = default;

    // Central rows a save announces one by one; a save of more is one bulk change.
    virtual int singleNoticeLimit() const = 0;
    // A portion saved as central rows; the load prepares the upserts and collects the keys for
    // the after-save statements, which wait for the end of the load.
    virtual bool saveCentralPortion(const QString &entityName, const QList<QVariantHash> &rows,
                                    const QString &connectionName, LocalBulkLoad *load) = 0;
    // A savepoint around one batch; the notices of the batch are published when the outermost
    // batch commits and dropped when it rolls back. Under the global query lock.
    virtual bool beginBatch(QSqlQuery *query) = 0;
    virtual bool endBatch(QSqlQuery *query, bool commit) = 0;
    // After-save statements of central rows with each parameter marker replaced by the text
    // given for it ("NULL" without one); with kept, prepared once on the connection and kept.
    // False when one failed.
    virtual bool runCentralAfterSave(const QList<LocalAfterSaveStatements::Statement> &statements,
                                     const QHash<QString, QString> &replacements,
                                     const QString &connectionName,
                                     LocalUpsert::RunStatements *kept) = 0;
    // Runs the load's own statements (its key tables) as the saver runs its statements.
    virtual LocalStatementRunner &statements() = 0;
};
