// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "sqlbase.h"

#include <krcore/dataresult.h>
#include <krcore/variantops.h>

#include <QCoreApplication>
#include <QDate>
#include <QDateTime>
#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QTime>

namespace kr {

static constexpr int reopenAttempts = 100;
static constexpr int reopenPauseMs = 100;

SqlBase::SqlBase(QObject *parent) : kr::TransportDriver(parent) {}

SqlBase::~SqlBase() = default;

QSqlDatabase SqlBase::connection()
{
    QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    // A driver that was never opened, or was closed on purpose, has nothing to re-open.
    if (db.isOpen() || !m_isOpen)
        return db;
    for (int attempt = 0; attempt < reopenAttempts; ++attempt) {
        if (reopenConnection()) {
            if (!testCurrentSession())
                return QSqlDatabase();
            break;
        }
        QThread::msleep(reopenPauseMs);
    }
    return QSqlDatabase::database(m_connectionName, false);
}

bool SqlBase::execQuery(QSqlQuery *query, const QString &sql, bool retry)
{
    if (query->exec(sql))
        return true;
    if (retry) {
        QSqlQuery probe(connection());
        if (!probe.exec(QStringLiteral("SELECT 1"))) {
            probe = QSqlQuery();
            connection().close();
            const QSqlDatabase db = connection();
            if (db.isOpen() && query->exec(sql))
                return true;
        }
    }
    qWarning().noquote() << QStringLiteral("Error when exec query: %2\n sql: %1")
                                .arg(query->lastQuery(), query->lastError().text());
    m_lastError = kr::TransportError(query->lastError());
    return false;
}

void SqlBase::close()
{
    if (!m_isOpen)
        return;
    m_isOpen = false;
    if (!QCoreApplication::instance())
        return;
    {
        // Taken without opening: a lost connection is not re-opened only to be closed.
        QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connectionName);
}

void SqlBase::killIdleSessions()
{
    const QSqlDatabase db = connection();
    QSqlQuery query(db);
    execQuery(&query,
              QStringLiteral("SELECT pg_terminate_backend(pid) FROM pg_stat_activity\n"
                             "        WHERE datname = '%1'\n"
                             "        AND pid <> pg_backend_pid()\n"
                             "        AND state = 'idle'\n"
                             "        AND state_change < current_timestamp - INTERVAL '480' MINUTE")
                  .arg(db.databaseName().replace(QLatin1Char('\''), QLatin1String("''"))),
              true);
}

// The query model's SQL renderer is not part of this driver yet: until then every operation
// that needs it answers with this error.
static kr::TransportError queryTranslationMissing()
{
    return kr::TransportError(QStringLiteral("Failed to create SQL query"),
                              QStringLiteral("query translation is not supported yet"), QString(),
                              2);
}

kr::DataResult *SqlBase::createResult(const kr::DataQuery &)
{
    m_lastError = queryTranslationMissing();
    return nullptr;
}

QList<kr::DataResult *> SqlBase::createMultyGroupResults(const kr::DataQuery &query)
{
    QList<kr::DataResult *> results;
    if (kr::DataResult *result = createResult(query))
        results.append(result);
    return results;
}

QString SqlBase::createView(const kr::DataQuery &, const QString &, bool)
{
    m_lastError = queryTranslationMissing();
    qWarning().noquote() << "can't create view:" << m_lastError.toString();
    return QString();
}

void SqlBase::dropTempViews(const QStringList &names)
{
    const QSqlDatabase db = connection();
    QSqlQuery query(db);
    const bool cascade = db.driverName() == QLatin1String("QPSQL");
    for (const QString &name : names) {
        const QString sql =
            QStringLiteral("DROP VIEW %1").arg(kr::variantops::quotedIdentStr(name));
        execQuery(&query, cascade ? sql + QLatin1String(" CASCADE") : sql, true);
    }
}

bool SqlBase::dropTempTable(const QString &name)
{
    QSqlQuery query(connection());
    return execQuery(
        &query, QStringLiteral("DROP TABLE IF EXISTS %1").arg(kr::variantops::quotedIdentStr(name)),
        true);
}

QList<IConflictFunction *> SqlBase::getConflictFunctions()
{
    // The consistency checks come with their own subsystem; none are handed out yet.
    return {};
}

QString SqlBase::castFieldNameForExp(const QString &name, kr::FieldType) const
{
    return name;
}

bool SqlBase::createInternalEntity()
{
    return true;
}

QString SqlBase::variantToSqlForExp(const QVariant &value, const QString &nullText) const
{
    if (value.isNull())
        return nullText;
    switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return value.toString();
    case QMetaType::QDate:
        return QStringLiteral("date '%1'").arg(value.toDate().toString(Qt::ISODate));
    case QMetaType::QDateTime:
        return QStringLiteral("timestamp '%1'").arg(value.toDateTime().toString(Qt::ISODateWithMs));
    case QMetaType::QTime:
        return QStringLiteral("timestamp '%1'").arg(value.toTime().toString(Qt::ISODateWithMs));
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        QStringList items;
        const QVariantList list = value.toList();
        for (const QVariant &item : list)
            items.append(variantToSqlForExp(item, QStringLiteral("NULL")));
        return QLatin1Char('(') + items.join(QLatin1Char(',')) + QLatin1Char(')');
    }
    default:
        return kr::variantops::variantToSqlForExp(value, nullText, true);
    }
}

} // namespace kr
