// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "dataqueryexecutor.h"

#include "dataquery.h"
#include "dataresult.h"

namespace kr {

// Runs a query through the connection and forwards row access to the result it got back. Without a
// result the accessors answer false, -1 or an empty record.
DataQueryExecutor::DataQueryExecutor(const DataConnection &connection) : m_connection(connection) {}

// Defined here because the header only forward-declares DataResult, which unique_ptr must see
// complete to delete.
DataQueryExecutor::~DataQueryExecutor() = default;

bool DataQueryExecutor::exec(const DataQuery &query)
{
    // Dropped first, so a failed run never leaves the previous query's rows readable.
    m_result.reset();
    if (!m_connection.isValid()) {
        m_error = TransportError(QStringLiteral("no connection"));
        return false;
    }
    m_result.reset(m_connection.createResult(query));
    if (!m_result) {
        m_error = m_connection.lastError();
        return false;
    }
    return true;
}

bool DataQueryExecutor::first()
{
    return m_result && m_result->fetchFirst();
}

bool DataQueryExecutor::next()
{
    return m_result && m_result->fetchNext();
}

bool DataQueryExecutor::hasNext()
{
    return m_result && m_result->hasNext();
}

int DataQueryExecutor::size()
{
    return m_result ? m_result->count() : -1;
}

DataRecord DataQueryExecutor::record()
{
    return m_result ? m_result->record() : DataRecord();
}

} // namespace kr
