// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnlocaldatabase_export.h"

#include <QString>
#include <QVariantHash>

#include <functional>

class LoadingEntityInfo;
class LocalSaveNotices;
class LocalStatementRunner;
class QSqlError;

// Own rows the central database refused because its own row is newer: the central row takes
// the local row's place and the send mark is cleared, in one batch under the process-wide local
// write lock. Only the refused version is replaced; a row edited again since keeps its mark, so
// the newer edit goes to the central database.
class TARNLOCALDATABASE_EXPORT LocalRefusedRows
{
public:
    // Stores the central row inside the open batch, as central rows are saved.
    using SaveCentral = std::function<bool(const QVariantHash &centralRow)>;

    LocalRefusedRows(LocalStatementRunner &runner, LocalSaveNotices &notices);

    // The refused version is given by its key and change time as local literals. False when
    // the row changed since or could not be replaced; *error takes the failure of the batch.
    bool replace(const LoadingEntityInfo &entity, const QVariantHash &centralRow,
                 const QString &idLiteral, const QString &changeTimeLiteral,
                 const QString &connectionName, const SaveCentral &saveCentral, QSqlError *error);

private:
    LocalStatementRunner &m_runner;
    LocalSaveNotices &m_notices;
};
