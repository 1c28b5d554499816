// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "dataconnection.h"
#include "datarecord.h"
#include "krcore_export.h"
#include "transporterror.h"

#include <memory>

namespace kr {

class DataQuery;
class DataResult;

// Runs queries of the query model on a connection and walks the rows:
//     DataQueryExecutor executor(connection);
//     if (executor.exec(query)) while (executor.next()) use(executor.record());
class KRCORE_EXPORT DataQueryExecutor
{
public:
    explicit DataQueryExecutor(const DataConnection &connection);
    ~DataQueryExecutor();
    DataQueryExecutor(const DataQueryExecutor &) = delete;
    DataQueryExecutor &operator=(const DataQueryExecutor &) = delete;

    // Runs the query; false with lastError() when the connection or the driver fails.
    bool exec(const DataQuery &query);
    bool first();
    // The next row; the first one right after exec().
    bool next();
    bool hasNext();
    // Rows of the result, -1 before a successful exec().
    int size();
    DataRecord record();
    TransportError lastError() const { return m_error; }

private:
    DataConnection m_connection;
    std::unique_ptr<DataResult> m_result;
    TransportError m_error;
};

} // namespace kr
