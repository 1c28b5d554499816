// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "iconflictfunction.h"

namespace kr {
class DataQuery;
class SqlBase;
} // namespace kr

// Rows of multi-group entities whose parent row is gone (or never was): counted per entity,
// one finding per entity that has any; the repair deletes them one by one through the driver,
// which logs each deletion.
class CheckDurtyMultyGroup : public IConflictFunction
{
    Q_OBJECT

public:
    // The driver must outlive the check.
    explicit CheckDurtyMultyGroup(kr::SqlBase *driver, QObject *parent = nullptr);

    QString functionName() override;
    QString functionDescription() override;
    bool hasTranscription() override { return false; }
    QString getTranscriptionQuery(const QString &entity) override { return entity; }
    void checkDatabase(const QStringList &entities) override;
    // False when the finding names nothing known, the rows cannot be listed, or a row could
    // not be loaded or deleted (the other rows are still deleted).
    bool resolveConflicts(Problem problem) override;

private:
    // The rows whose parent link matches no row of the main entity; counted or listed.
    static kr::DataQuery orphanQuery(const QString &entity, const QString &mainEntity,
                                     const QString &linkField, bool count);

    kr::SqlBase *m_driver; // not owned
};
