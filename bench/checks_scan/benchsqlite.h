// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "benchdatabase.h"

#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

// Filling a local folder with generated rows: the statements SQLite runs for the check benches.
namespace BenchSqlite {

// Runs the statements in order; false (after printing the failed one) at the first failure.
inline bool run(QSqlDatabase db, const QStringList &statements)
{
    for (const QString &sql : statements) {
        if (!::run(db, sql))
            return false;
    }
    return true;
}

// Rows 1..n of a recursive counter, as SQLite writes it.
inline QString counter(int n)
{
    return QStringLiteral(
               "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < %1) ")
        .arg(n);
}

// A uuid text from a number, as SQLite writes it (concatenated: printf's %012d is no place
// marker for QString::arg).
inline QString uuidSql(const QString &prefix, const QString &number)
{
    return QStringLiteral("printf('") + prefix + QStringLiteral("-%012d', ") + number +
           QLatin1Char(')');
}

inline double seconds(const QElapsedTimer &timer)
{
    return timer.nsecsElapsed() / 1e9;
}

} // namespace BenchSqlite
