// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "transportdriverplugin/dataresultsql.h"

namespace kr {

// Result set of the SQLite driver: never owns a temporary table.
class DataResultSqlite : public kr::DataResultSql
{
public:
    DataResultSqlite() = default;
    explicit DataResultSqlite(std::shared_ptr<QSqlQuery> query);
    ~DataResultSqlite() override;
};

} // namespace kr
