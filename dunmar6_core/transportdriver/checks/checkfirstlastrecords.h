// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "iconflictfunction.h"

namespace kr {
class DataConnection;
class KoDbStruct;
class SqlBase;
} // namespace kr

// Recounts the position columns of multi-group rows (row_number, is_first_row, is_last_row)
// within each group of one parent, by the primary date and then the id. The check offers one
// recount per multi-group entity without reading data; the repair runs one set-based UPDATE
// on a plain PostgreSQL connection, and otherwise reads the rows and rewrites those whose
// columns are wrong, object by object, through the checked driver.
class CheckFirstLastRecords : public IConflictFunction
{
    Q_OBJECT

public:
    // The driver must outlive the check.
    explicit CheckFirstLastRecords(kr::SqlBase *driver, QObject *parent = nullptr);

    QString functionName() override;
    QString functionDescription() override;
    bool hasTranscription() override { return false; }
    QString getTranscriptionQuery(const QString &entity) override { return entity; }
    void checkDatabase(const QStringList &entities) override;
    // False when the finding names nothing known, the statement or the row query fails, or a
    // row could not be loaded or saved (the other rows are still written).
    bool resolveConflicts(Problem problem) override;

private:
    bool recountSetBased(const kr::KoDbStruct &entity, const QString &linkField);
    bool recountObjects(const kr::KoDbStruct &entity, const QString &linkField);

    kr::SqlBase *m_driver; // not owned
};
