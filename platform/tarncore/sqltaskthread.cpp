// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "sqltaskthread.h"

#include <krcore/kodbconnect.h>

#include <QLoggingCategory>
#include <QSqlError>
#include <QSqlQuery>

static Q_LOGGING_CATEGORY(lcSql, "platform.tarncore.sql");

// A failed statement is quoted this far: a statement of literals may carry megabytes of a
// row's values, and every retry would log them again.
static constexpr int maxQuotedStatement = 1000;

static QString quotedStatement(const QString &sql)
{
    if (sql.size() <= maxQuotedStatement)
        return sql;
    return sql.left(maxQuotedStatement) + QStringLiteral("… (%1 символов)").arg(sql.size());
}

SqlTaskThread::SqlTaskThread(QObject *parent) : CancellableThread(parent) {}

SqlTaskThread::~SqlTaskThread() = default;

bool SqlTaskThread::executeQuery(QSqlQuery *query, const QString &sql)
{
    if (!query) {
        qCWarning(lcSql).noquote() << "no query to run" << sql;
        return false;
    }
    if (query->exec(sql))
        return true;
    qCWarning(lcSql).noquote() << QStringLiteral("Ошибка выполнения запроса %1\n(%2)")
                                      .arg(quotedStatement(sql), query->lastError().text());
    return false;
}

QSqlDatabase SqlTaskThread::newPSQLConnection()
{
    return KoDbConnect::newPGSQLConnection();
}

#include "moc_sqltaskthread.cpp"
