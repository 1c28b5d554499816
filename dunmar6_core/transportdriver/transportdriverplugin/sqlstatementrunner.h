// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QSqlDatabase>
#include <QString>

class QSqlQuery;

namespace kr {

// Statements on a driver's connection for the jobs that do not see the driver: the driver
// runs them with its re-open after a lost connection and keeps a failure as its last error.
class SqlStatementRunner
{
public:
    virtual ~SqlStatementRunner() = default;

    virtual QSqlDatabase connection() = 0;
    // Runs sql on query; with retry, once more on a connection that was lost and came back.
    virtual bool execQuery(QSqlQuery *query, const QString &sql, bool retry) = 0;
};

} // namespace kr
