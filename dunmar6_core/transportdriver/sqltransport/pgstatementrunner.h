// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "transportdriverplugin/sqlstatementrunner.h"

#include <krcore/transporterror.h>

class QSqlError;

namespace kr {

// What the PostgreSQL driver's jobs run their statements through. The driver gives its own
// connection (opened again after a loss), its statement runs with one re-run after a lost
// connection, and its last error; a job's test can give a plain connection.
class PgStatementRunner : public SqlStatementRunner
{
public:
    virtual QString connectionName() const = 0;
    // The same as execQuery for a prepared query with bound values; a failure is logged and
    // made the last error.
    virtual bool execPrepared(QSqlQuery *query, bool retry) = 0;
    virtual void setLastError(const kr::TransportError &error) = 0;
    // After a failed statement: true when the connection was lost (the failure or a probe says
    // so) and came back.
    virtual bool reopenAfterFailure(const QSqlError &failure) = 0;
};

} // namespace kr
