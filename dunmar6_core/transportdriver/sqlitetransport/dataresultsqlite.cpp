// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "dataresultsqlite.h"

#include <QSqlQuery>

namespace kr {

// Hands the query to the base result with an empty string as its second argument.
DataResultSqlite::DataResultSqlite(std::shared_ptr<QSqlQuery> query)
    : kr::DataResultSql(std::move(query), QString())
{
}

DataResultSqlite::~DataResultSqlite() = default;

} // namespace kr
