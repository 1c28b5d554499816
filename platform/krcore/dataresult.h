// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "dataquery.h"
#include "datarecord.h"
#include "krcore_export.h"
#include "transporterror.h"

namespace kr {

// A cursor over the rows a driver returns for a query. The caller owns it.
class KRCORE_EXPORT DataResult
{
public:
    DataResult() = default;
    DataResult(const DataResult &) = delete;
    DataResult &operator=(const DataResult &) = delete;
    virtual ~DataResult();

    virtual bool fetch(int row) = 0;
    virtual bool fetchFirst() = 0;
    virtual bool fetchLast() = 0;
    virtual bool fetchNext() = 0;
    virtual bool fetchPrevious() = 0;
    virtual bool hasNext() = 0;
    virtual kr::TransportError lastError() const = 0;
    virtual int count() = 0;
    virtual kr::DataRecord record() = 0;
    // Copies the base part (the query) of another result set.
    virtual void clone(const kr::DataResult *other);

    void setQuery(const kr::DataQuery &query) { m_query = query; }
    kr::DataQuery query() const { return m_query; }

private:
    kr::DataQuery m_query;
};

} // namespace kr
