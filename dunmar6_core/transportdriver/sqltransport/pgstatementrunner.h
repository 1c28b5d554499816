// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <krcore/transporterror.h>

#include <QSqlDatabase>
#include <QString>

class QSqlQuery;

namespace kr {

// What the PostgreSQL driver's jobs run their statements through. The driver gives its own
// connection (opened again after a loss), its statement runs with one re-run after a lost
// connection, and its last error; a job's test can give a plain connection.
class PgStatementRunner
{
public:
    virtual ~PgStatementRunner() = default;

    virtual QString connectionName() const = 0;
    virtual QSqlDatabase connection() = 0;
    // Runs sql on query; false when it failed, the failure logged and made the last error.
    virtual bool execQuery(QSqlQuery *query, const QString &sql, bool retry) = 0;
    // The same for a prepared query with bound values.
    virtual bool execPrepared(QSqlQuery *query, bool retry) = 0;
    virtual void setLastError(const kr::TransportError &error) = 0;
};

} // namespace kr
