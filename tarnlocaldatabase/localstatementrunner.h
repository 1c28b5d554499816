// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnlocaldatabase_export.h"

class QSqlQuery;
class QString;

// Statements run for the local saver's jobs, which do not see the saver itself. A statement
// runs on its query's connection, on the caller's thread.
class TARNLOCALDATABASE_EXPORT LocalStatementRunner
{
public:
    virtual ~LocalStatementRunner() = default;

    // Runs one statement on the query; a failure (also a missing query) is logged with the
    // statement and the driver's text, and answered false.
    virtual bool executeQuery(QSqlQuery *query, const QString &sql) = 0;
};
