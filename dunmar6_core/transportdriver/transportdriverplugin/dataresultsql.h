// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <krcore/dataresult.h>
#include <krcore/fieldtype.h>

#include <QString>
#include <QVariant>

#include <memory>

class QSqlQuery;

namespace kr {

// A result set over one executed query, shared with whoever built it. A non-empty temporary
// table name is dropped when the result set is destroyed.
class DataResultSql : public kr::DataResult
{
public:
    DataResultSql();
    DataResultSql(std::shared_ptr<QSqlQuery> query, const QString &tempTableName);
    ~DataResultSql() override;

    bool fetch(int row) override;
    bool fetchFirst() override;
    bool fetchLast() override;
    bool fetchNext() override;
    bool fetchPrevious() override;
    // Moves to the next row: it advances the cursor.
    bool hasNext() override;
    kr::TransportError lastError() const override;
    int count() override;
    kr::DataRecord record() override;
    void clone(const kr::DataResult *other) override;

    // A column's value as a field of that type holds it. A date and time the local zone skips
    // (its summer-time change; the centre stamps on UTC) is no local date and time: it keeps
    // its text, to the millisecond, instead of becoming null or the start of its day.
    static QVariant fieldValue(const QVariant &value, kr::FieldType type, bool isArray,
                               const QString &linkClass, const QString &linkField);

private:
    int m_count = -1;
    std::shared_ptr<QSqlQuery> m_query;
    QString m_tempTableName;
};

} // namespace kr
