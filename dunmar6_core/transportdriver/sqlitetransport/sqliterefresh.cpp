// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "sqliterefresh.h"
#include "sqlitecolumns.h"
#include "sqlitetablenames.h"
#include "transportdriverplugin/sqlstatementrunner.h"

#include <krcore/dataconnection.h>
#include <krcore/dataqueryexecutor.h>
#include <krcore/kodbstruct.h>
#include <krcore/sqlitescriptwriter.h>
#include <krcore/variantops.h>

#include <QDateTime>
#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>

namespace kr {

// Copies an entity's changed rows from a remote connection into the stored table of a local folder
// and remembers when the fetch began. A refresh has the table restored, reads the entity's time
// from cache, queries the remote side, writes the rows and only then moves the time on, so a
// failed fetch or write leaves the old time and the next run asks again from there. Writing rows
// also works as a call of its own. The runner and the error target belong to the caller and must
// outlive the object.
SqliteRefresh::SqliteRefresh(kr::SqlStatementRunner &runner, kr::SqliteRestore::Driver driver,
                             std::function<bool()> inTransaction, kr::TransportError *error)
    : m_runner(runner), m_driver(std::move(driver)), m_inTransaction(std::move(inTransaction)),
      m_error(error)
{
}

bool SqliteRefresh::refresh(const kr::KoDbStruct &entity, kr::DataConnection &remote)
{
    const QString name = entity.entityName();
    // The restore comes before the write because insertRows names every stored column of the model
    // in its statement.
    m_driver.restoreClass(name);
    const QString nameLiteral =
        kr::SqliteScriptWriter::sqliteLiteral(QVariant(name), QStringLiteral("NULL"));
    QSqlQuery query(m_runner.connection());
    bool refreshedBefore = false;
    QDateTime since;
    // A row found here decides two things below: whether the query gets a time condition, and
    // whether the cache row is updated or inserted at the end.
    if (m_runner.execQuery(
            &query,
            QStringLiteral("SELECT date_update FROM cache WHERE object_name=%1 ").arg(nameLiteral),
            true) &&
        query.next()) {
        refreshedBefore = true;
        since = QDateTime::fromMSecsSinceEpoch(query.value(0).toLongLong());
        qDebug().noquote()
            << QStringLiteral("last update %1 cache %2 ").arg(name, since.toString(Qt::TextDate));
    }
    // Ends the read, so that no open SELECT stays on cache during the remote fetch and the writes.
    query.finish();

    const kr::DataNodeList fields = entity.fieldList(false);
    kr::DataQuery rowsQuery(name, QStringLiteral("u"));
    rowsQuery.setFields(fields);
    // A later refresh takes the rows changed since the last one began.
    if (refreshedBefore) {
        // With 10:00 in the cache and a fetch begun at 10:30, rows stamped later than 10:00 are
        // taken and 10:30 is stored for the next run.
        kr::DataCondition condition(QStringLiteral("AND"));
        condition.append(kr::DataExpression(
            QStringLiteral(">"),
            kr::ObjectField(QStringLiteral("date_time_mod"), QStringLiteral("u")),
            kr::DataLiteral(since, kr::FieldTypeDateTime)));
        rowsQuery.append(condition);
    }
    // Taken before the fetch, so that a row changed while it runs is fetched next time.
    const qint64 startedAt = QDateTime::currentMSecsSinceEpoch();
    kr::DataQueryExecutor executor(remote);
    if (!executor.exec(rowsQuery)) {
        *m_error = executor.lastError();
        return false;
    }
    // With no rows the write is skipped, but the time below still moves on.
    if (executor.size() != 0) {
        qDebug() << "start update cache";
        QList<QMap<QString, QVariant>> rows;
        while (executor.next()) {
            const kr::DataRecord record = executor.record();
            QMap<QString, QVariant> row;
            for (const kr::DataNode &node : fields) {
                const QString field = node.toObjectField().name();
                row.insert(field, record.value(field));
            }
            rows.append(row);
        }
        if (!insertRows(rows, entity))
            return false;
    }
    const QString time = kr::SqliteScriptWriter::sqliteLiteral(QVariant(QString::number(startedAt)),
                                                               QStringLiteral("NULL"));
    // In both texts %1 is the name and %2 the time, so one arg call serves either statement
    // although they use the two in a different order.
    const QString sql =
        refreshedBefore
            ? QStringLiteral("UPDATE cache SET date_update=%2 WHERE object_name=%1 ")
            : QStringLiteral("INSERT INTO cache (object_name,date_update) VALUES(%1,%2)");
    return m_runner.execQuery(&query, sql.arg(nameLiteral, time), true);
}

bool SqliteRefresh::insertRows(const QList<QMap<QString, QVariant>> &rows,
                               const kr::KoDbStruct &entity)
{
    QStringList columns;
    QStringList quoted;
    for (const QString &name : entity.fieldNames()) {
        // The two lists grow together: columns holds the plain names used to look up row values,
        // quoted the same names for the SQL text, and position i means the same column in both.
        if (SqliteColumns::hasColumn(entity.field(name))) {
            columns.append(name);
            quoted.append(kr::variantops::quotedIdentStr(name));
        }
    }
    if (columns.isEmpty()) {
        *m_error = kr::TransportError(
            QStringLiteral("Entity %1 has no stored columns").arg(entity.entityName()));
        return false;
    }
    QSqlQuery query(m_runner.connection());
    // Present rows are replaced: a refresh brings rows changed on the remote side.
    if (!query.prepare(
            QStringLiteral("INSERT OR REPLACE INTO %1 (%2) VALUES(%3)")
                .arg(SqliteTableNames::storedTable(entity.tableName(), entity.schemaName(), true,
                                                   true),
                     quoted.join(QLatin1Char(',')),
                     QStringList(columns.size(), QStringLiteral("?")).join(QLatin1Char(','))))) {
        *m_error = kr::TransportError(query.lastError());
        return false;
    }
    // All rows or none: a transaction of its own unless the caller holds one.
    const bool ownTransaction = !m_inTransaction();
    if (ownTransaction && !m_driver.begin()) {
        *m_error = kr::TransportError(m_runner.connection().lastError());
        return false;
    }
    bool inserted = true;
    // The statement is prepared once and every place is bound again for each row, so a field
    // absent from a row does not keep the value of the row before.
    for (const QMap<QString, QVariant> &row : rows) {
        // Bound in the stored form of the driver's own saves (uuids and times as text).
        for (int i = 0; i < columns.size(); ++i)
            query.bindValue(i, kr::variantops::variantToSqliteValue(row.value(columns.at(i))));
        if (!query.exec()) {
            qDebug() << "failed exec" << query.lastError().text();
            *m_error = kr::TransportError(query.lastError());
            inserted = false;
            break;
        }
    }
    // The statement is reset before the transaction ends, as SQLite can refuse to finish one while
    // a statement is still active.
    query.finish();
    // Inside the caller's transaction a failure is only reported. Rows written before the failing
    // one stay in it until the caller rolls back.
    if (!ownTransaction)
        return inserted;
    if (!inserted) {
        // The reason of the failed insert is set aside, so that nothing the rollback leaves in
        // *m_error can replace it.
        const kr::TransportError error = *m_error;
        m_driver.rollback();
        *m_error = error;
        return false;
    }
    if (!m_driver.commit())
        return false;
    *m_error = kr::TransportError(m_runner.connection().lastError());
    return !m_error->isValid();
}

} // namespace kr
