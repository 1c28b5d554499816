// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "sqlbase.h"
#include "checks/checkbehaviorfields.h"
#include "checks/checkcomputedfields.h"
#include "checks/checkduplicationrecords.h"
#include "checks/checkdurtymultygroup.h"
#include "checks/checkemptypatyents.h"
#include "checks/checkfirstlastrecords.h"

#include <krcore/dataquery.h>
#include <krcore/dataresult.h>
#include <krcore/dbstructcollection.h>
#include <krcore/kodbstruct.h>
#include <krcore/variantops.h>

#include <QCoreApplication>
#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QUuid>

#include <stdexcept>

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

// The statement itself says the server ended the connection (connection exceptions, an
// administrator's or a crash's shutdown): the Qt driver may already have opened a fresh one
// behind our back, on which a probe succeeds but the connection's session state is gone.
// Qt's SQLite driver reports every failed step (a constraint, a locked table) as a connection
// error with SQLite's own code: that is no loss, and closing would drop the open transaction.
static bool isConnectionLoss(const QSqlError &error)
{
    const QString code = error.nativeErrorCode();
    return (error.type() == QSqlError::ConnectionError && code.isEmpty()) ||
           code.startsWith(QLatin1String("08")) || code.startsWith(QLatin1String("57P"));
}

bool SqlBase::reopenAfterFailure(const QSqlError &failure)
{
    if (!isConnectionLoss(failure)) {
        QSqlQuery probe(connection());
        // A probe refused for the state of an open transaction (SQLSTATE class 25) shows a
        // live connection: re-opening it would drop the transaction and run the statement
        // outside it.
        if (probe.exec(QStringLiteral("SELECT 1")) ||
            probe.lastError().nativeErrorCode().startsWith(QLatin1String("25"))) {
            return false;
        }
    }
    connection().close();
    return connection().isOpen();
}

void SqlBase::reportFailure(const QSqlQuery &query)
{
    qWarning().noquote() << QStringLiteral("Error when exec query: %2\n sql: %1")
                                .arg(query.lastQuery(), query.lastError().text());
    m_lastError = kr::TransportError(query.lastError());
}

bool SqlBase::execQuery(QSqlQuery *query, const QString &sql, bool retry)
{
    if (query->exec(sql))
        return true;
    if (retry && reopenAfterFailure(query->lastError()) && query->exec(sql))
        return true;
    reportFailure(*query);
    return false;
}

bool SqlBase::execPrepared(QSqlQuery *query, bool retry)
{
    if (query->exec())
        return true;
    if (retry) {
        const QString sql = query->lastQuery();
        const QVariantList values = query->boundValues();
        if (reopenAfterFailure(query->lastError())) {
            // The server forgot the prepared statement with the old session.
            *query = QSqlQuery(connection());
            if (query->prepare(sql)) {
                for (const QVariant &value : values)
                    query->addBindValue(value);
                if (query->exec())
                    return true;
            }
        }
    }
    reportFailure(*query);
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
                             "        AND application_name = 'dunmar5-nix'\n"
                             "        AND usename = current_user\n"
                             "        AND state = 'idle'\n"
                             "        AND state_change < current_timestamp - INTERVAL '480' MINUTE")
                  .arg(db.databaseName().replace(QLatin1Char('\''), QLatin1String("''"))),
              true);
}

// The query as the result set reads it: a column per field, each field as the model
// describes it (its type), the stored columns when the query names none.
static kr::DataQuery describedQuery(const kr::DataQuery &query)
{
    auto entityOf = [&query](const QString &alias) -> const kr::KoDbStruct * {
        if (alias.isEmpty() || alias == query.alias())
            return kr::DbStructCollection::init(query.className());
        for (const kr::DataLink &link : query.links()) {
            if (link.alias() == alias && link.subQuery().isNull())
                return kr::DbStructCollection::init(link.classname());
        }
        return nullptr;
    };
    kr::DataQuery described = query;
    kr::DataNodeList fields = query.fields();
    const QStringList names = query.fieldAliases();
    if (fields.isEmpty()) {
        if (const kr::KoDbStruct *entity = entityOf(QString())) {
            for (const QString &name : entity->fieldNames()) {
                const kr::ObjectField field = entity->field(name);
                if (!field.isComputed() || !field.computedScript().isEmpty())
                    fields.append(kr::ObjectField(name));
            }
        }
    }
    described.clearFieldList();
    for (int i = 0; i < fields.size(); ++i) {
        const kr::ObjectField field = fields.at(i).toObjectField();
        const kr::KoDbStruct *entity = field.isNull() ? nullptr : entityOf(field.objectAlias());
        if (entity && field.type() == kr::FieldTypeNone && entity->containsField(field.name())) {
            kr::ObjectField full = entity->field(field.name());
            full.setObjectAlias(field.objectAlias());
            described.addField(full, names.value(i));
        } else {
            described.addField(fields.at(i), names.value(i));
        }
    }
    return described;
}

kr::DataResult *SqlBase::createResult(const kr::DataQuery &query)
{
    QString sql;
    try {
        sql = QueryToSQL(query);
    } catch (const std::exception &) {
        // Nothing half-written is run.
        m_lastError = kr::TransportError(QStringLiteral("Failed to create SQL query"), QString(),
                                         QString(), 2);
        return nullptr;
    }
    auto sqlQuery = std::make_shared<QSqlQuery>(connection());
    if (!execQuery(sqlQuery.get(), sql, true))
        return nullptr;
    kr::DataResult *result = createResult(std::move(sqlQuery));
    result->setQuery(describedQuery(query));
    return result;
}

QList<kr::DataResult *> SqlBase::createMultyGroupResults(const kr::DataQuery &query)
{
    QList<kr::DataResult *> results;
    if (kr::DataResult *result = createResult(query))
        results.append(result);
    return results;
}

QString SqlBase::createView(const kr::DataQuery &query, const QString &name, bool exactName)
{
    QSqlQuery sqlQuery(connection());
    QString viewName = name;
    if (!exactName) {
        viewName = (name.isEmpty() ? query.className() : name) +
                   QString::fromLatin1(QUuid::createUuid().toString().toLatin1().toHex());
        viewName.truncate(63);
    }
    QString sql;
    try {
        sql = QueryToSQL(query);
    } catch (const std::exception &) {
        m_lastError = kr::TransportError(QStringLiteral("Failed to create SQL query"), QString(),
                                         QString(), 2);
        qWarning().noquote() << m_lastError.toString();
        return QString();
    }
    if (!execQuery(&sqlQuery,
                   QStringLiteral("CREATE TEMP VIEW %1 as %2")
                       .arg(kr::variantops::quotedIdentStr(viewName), sql),
                   true)) {
        qWarning().noquote() << sqlQuery.lastError().text();
        return QString();
    }
    return viewName;
}

QString SqlBase::QueryToSQL(const kr::DataQuery &query) const
{
    return renderQuery(query);
}

QString SqlBase::entityTableName(const kr::KoDbStruct &entity) const
{
    return convTableName(entity.tableName(), entity.schemaName(), true, true);
}

void SqlBase::dropTempViews(const QStringList &names)
{
    const QSqlDatabase db = connection();
    QSqlQuery query(db);
    const bool cascade =
        db.driverName() == QLatin1String("QPSQL") || db.driverName() == QLatin1String("PSQLWEB");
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
    // New, parentless checks for this driver; the caller owns them.
    auto *otherRecordValues = new CheckBehaviorFields(this);
    otherRecordValues->onlyOtherRecordValues = true;
    return {new CheckEmptyPatyents(this),     new CheckComputedFields(this),
            new CheckBehaviorFields(this),    otherRecordValues,
            new CheckDurtyMultyGroup(this),   new CheckFirstLastRecords(this),
            new CheckDuplicationRecords(this)};
}

bool SqlBase::createInternalEntity()
{
    return true;
}

} // namespace kr
