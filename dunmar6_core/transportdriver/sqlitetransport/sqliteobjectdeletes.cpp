// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "sqliteobjectdeletes.h"
#include "sqlitedeletionlog.h"
#include "sqlitesqltext.h"
#include "sqlitetablenames.h"
#include "transportdriverplugin/sqlstatementrunner.h"

#include <krcore/dbstructcollection.h>
#include <krcore/kodbstruct.h>

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

namespace kr {

// Columns of the entity's own table, in model order.
static QStringList storedColumns(const kr::KoDbStruct &entity)
{
    QStringList names;
    // Fields without a column of their own are left out, as naming them in a SELECT on the stored
    // table would fail.
    for (const QString &name : entity.fieldNames()) {
        if (entity.completeFieldDescription(name).hasOwnColumn())
            names.append(name);
    }
    return names;
}

static QStringList quotedAll(const QStringList &names)
{
    QStringList result;
    for (const QString &name : names)
        result.append(sqliteQuoted(name));
    return result;
}

// The row as compact JSON, each column's value as text; {} when there is no row.
static QByteArray jsonCopy(QSqlQuery &query, const QStringList &columns)
{
    // Values are matched to names by position, so the query must have selected exactly these
    // columns in this order. The callers select by a key, so one row is expected; with several,
    // the last would win.
    QJsonObject object;
    while (query.next()) {
        for (int i = 0; i < columns.size(); ++i)
            object.insert(columns.at(i), query.value(i).toString());
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

static QString storedTableOf(const kr::KoDbStruct &entity)
{
    return SqliteTableNames::storedTable(entity.tableName(), entity.schemaName(), true, true);
}

SqliteObjectDeletes::SqliteObjectDeletes(kr::SqlStatementRunner &runner,
                                         const QString &driverConnection, const QString &folder,
                                         const QVariant &operatorId, Delete deleteTwin)
    : m_runner(runner), m_driverConnection(driverConnection), m_folder(folder),
      m_operatorId(operatorId), m_deleteTwin(std::move(deleteTwin))
{
}

// Reads the row's copy, checks the date guard, deletes the row, then does the same without a guard
// for the rows of its multi-record groups. It neither commits nor writes the log: the log
// statements are only queued in logRows, and the caller's savepoint undoes the deletes on Failed.
SqliteObjectDeletes::Outcome SqliteObjectDeletes::deleteRows(const kr::DataObject &object,
                                                             const kr::KoDbStruct &entity,
                                                             QStringList *logRows,
                                                             kr::TransportError *error)
{
    QSqlQuery query(m_runner.connection());
    const QString table = storedTableOf(entity);
    const QString idLiteral = sqliteLiteral(object.idValue());
    const QStringList columns = storedColumns(entity);
    // Stays an empty JSON object if the copy cannot be read, so the deletion is still logged.
    QByteArray copy = "{}";
    // The copy has to be read before the DELETE, as afterwards there is nothing left to copy.
    if (m_runner.execQuery(&query,
                           QStringLiteral("SELECT  %1  FROM %2 WHERE %3= %4")
                               .arg(quotedAll(columns).join(QLatin1Char(',')), table,
                                    sqliteQuoted(object.idField()), idLiteral),
                           true)) {
        copy = jsonCopy(query, columns);
    }
    // Without a date of its own the object is no older than any stored row.
    const QVariant date = object.fieldData(QStringLiteral("date_time_mod"));
    // The stored date must not be later than the object's. An object dated 2024-05-01 does not
    // delete a row modified on 2024-05-02, while an undated one gets 3999-01-01 and passes for
    // both. A stored NULL date fails the comparison, so such a row is held back.
    const QString guard =
        sqliteLiteral(date.isNull() ? QStringLiteral("3999-01-01") : date.toString());
    // The SELECT and the DELETE share this condition, so the check answers for exactly the row
    // that would be deleted.
    const QString condition = QStringLiteral("%1 = %2 AND date_time_mod <= %3")
                                  .arg(sqliteQuoted(object.idField()), idLiteral, guard);
    if (!m_runner.execQuery(
            &query, QStringLiteral("SELECT id FROM %1 WHERE %2").arg(table, condition), true)) {
        *error = kr::TransportError(query.lastError());
        return Outcome::Failed;
    }
    // No match means either that the row is newer than the object or that it does not exist. The
    // group rows are then left alone too.
    if (!query.next())
        return Outcome::HeldBack;
    if (!m_runner.execQuery(&query, QStringLiteral("DELETE FROM %1 WHERE %2").arg(table, condition),
                            true)) {
        *error = kr::TransportError(query.lastError());
        return Outcome::Failed;
    }
    // Queued only after the DELETE succeeded, so that a row held back leaves no trace in the log.
    logRows->append(SqliteDeletionLog::row(entity, m_operatorId, object.idValue(), copy));
    // Only groups that allow multiple records are handled here, since their rows live in the table
    // of an entity of their own.
    for (const kr::xml::GroupOfFields &group : entity.groupsList()) {
        if (!group.isMultipleRecordsAllowed())
            continue;
        const kr::KoDbStruct *groupEntity =
            kr::DbStructCollection::init(group.entityNameForMultiRecords());
        if (!groupEntity)
            continue;
        const QString groupTable = storedTableOf(*groupEntity);
        const QString keyField = groupEntity->pKeyField();
        const QStringList groupColumns = storedColumns(*groupEntity);
        // Only %1 and %2 are filled here. Each later arg() call with two values fills the lowest
        // markers left, %3 and %4, so one template serves both the search by parent and the search
        // by key.
        const QString select = QStringLiteral("SELECT  %1  FROM %2 WHERE %3= %4")
                                   .arg(quotedAll(groupColumns).join(QLatin1Char(',')), groupTable);
        // The keys are gathered first because the loop below reuses the same query object, which
        // would discard a result still being read.
        QStringList keys;
        if (m_runner.execQuery(
                &query,
                QString(select).arg(sqliteQuoted(groupEntity->linkParentGroupField()), idLiteral),
                true)) {
            // indexOf gives -1 when the key field has no column of its own; no keys are then
            // collected and the group's rows stay.
            const int keyColumn = int(groupColumns.indexOf(keyField));
            while (keyColumn >= 0 && query.next())
                keys.append(query.value(keyColumn).toString());
        }
        // Each group row is copied, deleted and logged by its own key, so that the log holds one
        // entry per row and not one per group.
        for (const QString &key : std::as_const(keys)) {
            QByteArray rowCopy = "{}";
            if (m_runner.execQuery(
                    &query, QString(select).arg(sqliteQuoted(keyField), sqliteLiteral(key)), true))
                rowCopy = jsonCopy(query, groupColumns);
            if (!query.exec(QStringLiteral("DELETE FROM %1 WHERE %2 = %3")
                                .arg(groupTable, sqliteQuoted(keyField), sqliteLiteral(key)))) {
                *error = kr::TransportError(query.lastError());
                return Outcome::Failed;
            }
            logRows->append(SqliteDeletionLog::row(*groupEntity, m_operatorId, key, rowCopy));
        }
    }
    return Outcome::Deleted;
}

// Checks the input, opens the log, then runs the deletes and the log rows side by side on two
// connections. The order is fixed: log rows written but uncommitted, savepoint released, log
// committed, twin deleted. A row held back by its date counts as success, so true does not prove
// that a row was deleted.
bool SqliteObjectDeletes::remove(const kr::DataObject *object, bool skipExchangeMatch,
                                 kr::TransportError *error)
{
    if (!object) {
        *error = kr::TransportError(QStringLiteral("try save NULL object"));
        qCritical() << "try save NULL object";
        return false;
    }
    if (object->idValue().isNull()) {
        *error = kr::TransportError(
            QStringLiteral("Для удаления необходимо задать значение идентификатора"));
        return false;
    }
    const kr::KoDbStruct *entity = kr::DbStructCollection::init(object->className());
    if (!entity) {
        *error = kr::TransportError(sqliteTr("entity %1 no found").arg(object->className()));
        return false;
    }
    // The log is opened before the savepoint, so a log that cannot be opened stops the call with
    // nothing to undo.
    SqliteDeletionLog log(m_driverConnection, m_folder);
    if (!log.open())
        return false;
    // The row, its group rows and their log rows go together or not at all: the deletes in a
    // savepoint (inside the caller's transaction, if any), the log rows in one transaction.
    const QString savepoint = QStringLiteral("delete_object_%1").arg(++m_savepoint);
    QSqlQuery query(m_runner.connection());
    if (!query.exec(QStringLiteral("SAVEPOINT ") + savepoint)) {
        *error = kr::TransportError(query.lastError());
        // The counter goes back down on each way out after the increment, so it gives the current
        // nesting depth and nested calls get distinct savepoint names.
        --m_savepoint;
        return false;
    }
    QStringList logRows;
    const Outcome outcome = deleteRows(*object, *entity, &logRows, error);
    bool ok = outcome != Outcome::Failed;
    // The log rows are written while the deletes can still be undone: a failure here leads to the
    // rollback of the savepoint below. With nothing queued the log is not touched, and no log
    // transaction is open.
    if (ok && !logRows.isEmpty())
        ok = log.write(logRows, error);
    // Outside a caller's transaction, releasing the outermost savepoint commits the deletes;
    // inside one they stay pending until the caller commits.
    if (ok && !query.exec(QStringLiteral("RELEASE ") + savepoint)) {
        *error = kr::TransportError(query.lastError());
        ok = false;
        // Reached only when write() succeeded, so its transaction is still open and has to be
        // ended here. If write() itself failed, it has already rolled back.
        if (!logRows.isEmpty())
            log.rollback();
    }
    if (!ok) {
        // ROLLBACK TO undoes the changes but leaves the savepoint on the stack; the RELEASE after
        // it takes it off, and with it the transaction that it may have started.
        query.exec(QStringLiteral("ROLLBACK TO ") + savepoint);
        query.exec(QStringLiteral("RELEASE ") + savepoint);
    } else if (!logRows.isEmpty() && !log.commit(object->className(), error)) {
        ok = false;
    }
    --m_savepoint;
    // The twin is handled outside the savepoint, and its result does not change what is returned.
    if (ok && !skipExchangeMatch)
        deleteExchangeTwin(*object, *entity);
    return ok;
}

// Builds one equality condition per exchange field, looks for a single stored row that meets them
// all, and hands it as an object to the delete callback.
void SqliteObjectDeletes::deleteExchangeTwin(const kr::DataObject &object,
                                             const kr::KoDbStruct &entity)
{
    const QStringList fields = object.searchExchangeFieldList();
    if (fields.isEmpty())
        return;
    // Only an exact twin is deleted: first-letter or same-year look-alikes are other records.
    QStringList conditions;
    // One null field ends the search: without its condition the rest could match a record that is
    // not the same.
    for (const QString &name : fields) {
        const QVariant value = object.fieldData(name);
        if (value.isNull())
            return;
        conditions.append(sqliteQuoted(name) + QLatin1Char('=') + sqliteLiteral(value));
    }
    QSqlQuery query(m_runner.connection());
    // LIMIT 2 is enough to tell a single match from an ambiguous one; the second row is looked for
    // further down.
    if (!m_runner.execQuery(
            &query,
            QStringLiteral("SELECT * FROM %1 WHERE %2 LIMIT 2")
                .arg(storedTableOf(entity), conditions.join(QLatin1String(" AND "))),
            true) ||
        !query.next()) {
        return;
    }
    kr::DataObject twin(object.className());
    // The id is taken from the first column of SELECT *, so the key must come first in the stored
    // table.
    twin.setIdValue(query.value(0).toString());
    const QSqlRecord record = query.record();
    for (const QString &name : entity.fieldNames()) {
        const int column = record.indexOf(name);
        if (column >= 0)
            twin.setFieldData(name, query.value(column).toString(), false, false);
    }
    // The twin gets the object's date in place of its own stored one, so the date guard holds back
    // a twin that was modified after the object. With its own date it would always pass.
    twin.setFieldData(QStringLiteral("date_time_mod"),
                      object.fieldData(QStringLiteral("date_time_mod")), false, false);
    // A second match makes the choice ambiguous, so neither row is deleted.
    if (query.next())
        return;
    // Ends the SELECT before the callback runs further statements on the data.
    query.finish();
    // Passing true skips the twin search for the twin itself, which keeps the two deletes from
    // calling each other in turn.
    m_deleteTwin(&twin, true);
}

QMap<QString, QMap<QString, QString>> SqliteObjectDeletes::deleted(const QString &entityName,
                                                                   const QDateTime &from,
                                                                   const QDateTime &to,
                                                                   kr::TransportError *error)
{
    SqliteDeletionLog log(m_driverConnection, m_folder);
    // An empty map therefore stands both for a log that could not be opened and for a period
    // without deletions.
    if (!log.open())
        return {};
    return log.deletedObjects(entityName, from, to, error);
}

} // namespace kr
