// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "dataresult.h"

namespace kr {

// Keeps a result's query; clone() copies just that and ignores null.
DataResult::~DataResult() = default;

void DataResult::clone(const DataResult *other)
{
    if (other)
        m_query = other->m_query;
}

} // namespace kr
