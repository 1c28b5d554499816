// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "iconflictfunction.h"

#include <krcore/fieldtype.h>

#include <QList>
#include <QString>
#include <QStringList>

namespace kr {
class DataQuery;
class KoDbStruct;
class SqlBase;
} // namespace kr

// Floating-point fields that hold the text "nan" instead of a number (a local SQLite
// database can end up so): one finding per entity with such a row; the repair empties those
// fields (exactly "nan", nothing else) and saves each row through the driver.
class CheckNanData : public IConflictFunction
{
    Q_OBJECT

public:
    // The driver must outlive the check.
    explicit CheckNanData(kr::SqlBase *driver, QObject *parent = nullptr);

    QString functionName() override;
    QString functionDescription() override;
    bool hasTranscription() override { return false; }
    QString getTranscriptionQuery(const QString &entity) override { return entity; }
    void checkDatabase(const QStringList &entities) override;
    // False when the finding is malformed or names nothing known, nothing is marked any more,
    // or a row could not be loaded or saved (the other rows are still repaired).
    bool resolveConflicts(Problem problem) override;

private:
    bool isInspected(const kr::KoDbStruct &entity, const QString &field) const;
    // The inspected fields of the entity, in its field order.
    QStringList inspectedFields(const kr::KoDbStruct &entity) const;
    // field1 = 'nan' OR field2 = 'nan' ... appended to the query.
    void appendMarkerCondition(kr::DataQuery *query, const QStringList &fields) const;

    kr::SqlBase *m_driver; // not owned
    const QList<kr::FieldType> m_inspectedTypes{kr::FieldTypeDouble, kr::FieldTypeFloat};
    const QString m_marker = QStringLiteral("nan");
};
