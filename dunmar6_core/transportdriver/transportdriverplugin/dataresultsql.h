// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <krcore/dataresult.h>

#include <QString>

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

private:
    int m_count = -1;
    std::shared_ptr<QSqlQuery> m_query;
    QString m_tempTableName;
};

} // namespace kr
