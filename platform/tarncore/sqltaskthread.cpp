// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "sqltaskthread.h"

#include <krcore/kodbconnect.h>

#include <QLoggingCategory>
#include <QSqlError>
#include <QSqlQuery>

// Runs SQL for worker threads and remembers the first error. executeQuery() logs a failed
// statement and stores the driver's text only while none is stored, so firstFailure() gives the
// earliest error, not a later one, until clearFirstFailure() empties it. The mutex covers that
// text alone, not the query or its connection.
static Q_LOGGING_CATEGORY(lcSql, "platform.tarncore.sql");

// A failed statement is quoted this far: a statement of literals may carry megabytes of a
// row's values, and every retry would log them again.
static constexpr int maxQuotedStatement = 1000;

static QString quotedStatement(const QString &sql)
{
    if (sql.size() <= maxQuotedStatement)
        return sql;
    // A statement of 2500 characters is logged as its first 1000, followed by the full length,
    // 2500.
    return sql.left(maxQuotedStatement) + QStringLiteral("… (%1 символов)").arg(sql.size());
}

SqlTaskThread::SqlTaskThread(QObject *parent) : CancellableThread(parent) {}

SqlTaskThread::~SqlTaskThread() = default;

bool SqlTaskThread::executeQuery(QSqlQuery *query, const QString &sql)
{
    // A null query returns before the failure text is touched, so firstFailure() does not show it.
    if (!query) {
        qCWarning(lcSql).noquote() << "no query to run" << sql;
        return false;
    }
    if (query->exec(sql))
        return true;
    const QString error = query->lastError().text();
    qCWarning(lcSql).noquote()
        << QStringLiteral("Ошибка выполнения запроса %1\n(%2)").arg(quotedStatement(sql), error);
    // Locked only after the statement has run, so a slow query does not hold up firstFailure() on
    // another thread.
    QMutexLocker locker(&m_failureMutex);
    if (m_firstFailure.isEmpty())
        m_firstFailure = error;
    return false;
}

QString SqlTaskThread::firstFailure() const
{
    QMutexLocker locker(&m_failureMutex);
    return m_firstFailure;
}

void SqlTaskThread::clearFirstFailure()
{
    QMutexLocker locker(&m_failureMutex);
    m_firstFailure.clear();
}

QSqlDatabase SqlTaskThread::newPSQLConnection()
{
    return KoDbConnect::newPGSQLConnection();
}

#include "moc_sqltaskthread.cpp"
