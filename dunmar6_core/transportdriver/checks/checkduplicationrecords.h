// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "iconflictfunction.h"

#include <krcore/dataconnection.h>

#include <QList>
#include <QVariant>

namespace kr {
class DataQuery;
class SqlBase;
} // namespace kr

// Duplicated rows of multi-group entities: rows that agree on every compared field (the
// flagged search fields, else a unique primary date, else the person's fields, always with
// the parent link). One finding per entity with duplicate groups; the repair merges each
// group into its most recently changed row.
class CheckDuplicationRecords : public IConflictFunction
{
    Q_OBJECT

public:
    // The driver must outlive the check.
    explicit CheckDuplicationRecords(kr::SqlBase *driver, QObject *parent = nullptr);

    QString functionName() override;
    QString functionDescription() override;
    bool hasTranscription() override { return true; }
    // The saved text of the query listing the duplicated rows of the entity; empty when the
    // model has no such entity.
    QString getTranscriptionQuery(const QString &entity) override;
    void checkDatabase(const QStringList &entities) override;
    bool resolveConflicts(Problem problem) override;

    // The compared fields; the entity must exist.
    QStringList searchExchangeFieldList(const QString &entity) const;
    // The visible fields of the query's entity and its default ordering.
    void fillQueryFields(kr::DataQuery *query);
    // Merges the ids other than the survivor into it on the checked database; false when the
    // rights or the references refuse it or the merge fails.
    bool mergeRecords(const QString &entity, const QVariant &survivorId, QList<QVariant> ids);

private:
    // Groups of rows equal on the compared fields, with their sizes (column 0).
    static kr::DataQuery duplicateGroupQuery(const QString &entity, const QStringList &fields);
    // Only the parent link to compare: every group of two rows would count as duplicated.
    static bool comparesOnlyTheParent(const QString &entity, const QStringList &fields);

    kr::SqlBase *m_driver; // not owned
};

// Whether a row of the entity holds one of the ids in the field (an element of it, for a list
// field), read through the connection; *ok is false when that cannot be read.
bool hasRecords(QString entity, QString field, QList<QVariant> ids, kr::DataConnection connection,
                bool *ok);
