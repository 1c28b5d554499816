// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The SQLite driver's delete: the rows go in a savepoint, their copies to the deletion log.
#include "sqlitedeletionlog.h"
#include "sqlitesqltext.h"
#include "sqlitetransportdriver.h"

#include <krcore/dbstructcollection.h>
#include <krcore/kodbstruct.h>
#include <krcore/variantops.h>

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
    // The order of this list matters: it becomes the SELECT list, and jsonCopy reads values back
    // by position, so both must use the same list.
    QStringList names;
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
    // Should the query give several rows, later values replace earlier ones under the same column
    // name, so one object comes out, not an array. A NULL becomes an empty string, because
    // toString() of a null variant is empty.
    QJsonObject object;
    while (query.next()) {
        for (int i = 0; i < columns.size(); ++i)
            object.insert(columns.at(i), query.value(i).toString());
    }
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QString SqliteTransportDriver::logConnectionName() const
{
    return SqliteDeletionLog::connectionNameOf(connectionName());
}

// Runs inside the savepoint opened by delObject and leaves both rollback and log writing to it:
// log rows are only collected in logRows. The copies are read before the matching DELETE, since
// afterwards there is nothing left to copy. Failed asks the caller to undo; HeldBack means that
// nothing was touched.
SqliteTransportDriver::DeleteOutcome SqliteTransportDriver::deleteRows(const kr::DataObject &object,
                                                                       const kr::KoDbStruct &entity,
                                                                       QStringList *logRows)
{
    QSqlQuery query(connection());
    const QString table = convTableRealName(entity.tableName(), entity.schemaName(), true, true);
    const QString idLiteral = sqliteLiteral(object.idValue());
    const QStringList columns = storedColumns(entity);
    // The copy stays {} if the SELECT fails; the delete does not depend on it.
    QByteArray copy = "{}";
    if (execQuery(&query,
                  QStringLiteral("SELECT  %1  FROM %2 WHERE %3= %4")
                      .arg(quotedAll(columns).join(QLatin1Char(',')), table,
                           sqliteQuoted(object.idField()), idLiteral),
                  true)) {
        copy = jsonCopy(query, columns);
    }
    // Without a date of its own the object is no older than any stored row.
    const QVariant date = object.fieldData(QStringLiteral("date_time_mod"));
    // The guard keeps an old deletion from removing a newer row. With an object date of
    // 2024-05-01, a row stored with 2024-06-01 fails date_time_mod <= guard and stays; one stored
    // with 2024-04-01 goes.
    const QString guard =
        sqliteLiteral(date.isNull() ? QStringLiteral("3999-01-01") : date.toString());
    const QString condition = QStringLiteral("%1 = %2 AND date_time_mod <= %3")
                                  .arg(sqliteQuoted(object.idField()), idLiteral, guard);
    // A DELETE that matches no row still succeeds in SQL, so this SELECT on the same condition is
    // what tells HeldBack from Deleted.
    if (!execQuery(&query, QStringLiteral("SELECT id FROM %1 WHERE %2").arg(table, condition),
                   true)) {
        m_lastError = kr::TransportError(query.lastError());
        return DeleteOutcome::Failed;
    }
    // No match means either that the id is not stored or that the stored row is newer. Group rows
    // are left alone in both cases.
    if (!query.next())
        return DeleteOutcome::HeldBack;
    if (!execQuery(&query, QStringLiteral("DELETE FROM %1 WHERE %2").arg(table, condition), true)) {
        m_lastError = kr::TransportError(query.lastError());
        return DeleteOutcome::Failed;
    }
    logRows->append(
        SqliteDeletionLog::row(entity, m_currentSession.userId(), object.idValue(), copy));
    // Only groups that allow multiple records are followed into a table of their own; the others
    // are passed over.
    for (const kr::xml::GroupOfFields &group : entity.groupsList()) {
        if (!group.isMultipleRecordsAllowed())
            continue;
        const kr::KoDbStruct *groupEntity =
            kr::DbStructCollection::init(group.entityNameForMultiRecords());
        if (!groupEntity)
            continue;
        const QString groupTable =
            convTableRealName(groupEntity->tableName(), groupEntity->schemaName(), true, true);
        const QString keyField = groupEntity->pKeyField();
        const QStringList groupColumns = storedColumns(*groupEntity);
        // This arg() call fills %1 and %2 only. The remaining %3 and %4 are filled on copies of
        // the string, first with the parent link to list the rows, then with the key to copy one
        // row.
        const QString select = QStringLiteral("SELECT  %1  FROM %2 WHERE %3= %4")
                                   .arg(quotedAll(groupColumns).join(QLatin1Char(',')), groupTable);
        // The keys are gathered before any row is deleted because the loop below reuses the same
        // query object, and executing it again discards the result being read.
        QStringList keys;
        if (execQuery(
                &query,
                QString(select).arg(sqliteQuoted(groupEntity->linkParentGroupField()), idLiteral),
                true)) {
            // The index is -1 when the key field has no column of its own; then no keys are read
            // and this group's rows are not deleted.
            const int keyColumn = int(groupColumns.indexOf(keyField));
            while (keyColumn >= 0 && query.next())
                keys.append(query.value(keyColumn).toString());
        }
        // Group rows carry no date check: once the parent row has passed its guard, they follow it
        // whatever their own age.
        for (const QString &key : std::as_const(keys)) {
            QByteArray rowCopy = "{}";
            if (execQuery(&query, QString(select).arg(sqliteQuoted(keyField), sqliteLiteral(key)),
                          true))
                rowCopy = jsonCopy(query, groupColumns);
            if (!query.exec(QStringLiteral("DELETE FROM %1 WHERE %2 = %3")
                                .arg(groupTable, sqliteQuoted(keyField), sqliteLiteral(key)))) {
                m_lastError = kr::TransportError(query.lastError());
                return DeleteOutcome::Failed;
            }
            logRows->append(
                SqliteDeletionLog::row(*groupEntity, m_currentSession.userId(), key, rowCopy));
        }
    }
    return DeleteOutcome::Deleted;
}

// Checks the object, opens the log, then lets deleteRows work inside a savepoint. True also covers
// a held-back row, where nothing was deleted and nothing is logged. Unless skipExchangeMatch is
// set, a successful call goes on to look for a twin under another id.
bool SqliteTransportDriver::delObject(const kr::DataObject *object, bool skipExchangeMatch)
{
    if (!object) {
        m_lastError = kr::TransportError(QStringLiteral("try save NULL object"));
        qCritical() << "try save NULL object";
        return false;
    }
    if (object->idValue().isNull()) {
        m_lastError = kr::TransportError(
            QStringLiteral("Для удаления необходимо задать значение идентификатора"));
        return false;
    }
    const kr::KoDbStruct *entity = kr::DbStructCollection::init(object->className());
    if (!entity) {
        m_lastError = kr::TransportError(tr("entity %1 no found").arg(object->className()));
        return false;
    }
    // The log is opened before the savepoint, so a log that cannot be opened stops the call while
    // there is nothing to undo.
    SqliteDeletionLog log(connectionName(), m_folder);
    if (!log.open())
        return false;
    // The row, its group rows and their log rows go together or not at all: the deletes in a
    // savepoint (inside the caller's transaction, if any), the log rows in one transaction.
    const QString savepoint = QStringLiteral("delete_object_%1").arg(++m_deleteSavepoint);
    QSqlQuery query(connection());
    if (!query.exec(QStringLiteral("SAVEPOINT ") + savepoint)) {
        m_lastError = kr::TransportError(query.lastError());
        --m_deleteSavepoint;
        return false;
    }
    QStringList logRows;
    const DeleteOutcome outcome = deleteRows(*object, *entity, &logRows);
    bool ok = outcome != DeleteOutcome::Failed;
    // An empty list means that the row was held back; the log is then neither written nor
    // committed.
    if (ok && !logRows.isEmpty())
        ok = log.write(logRows, &m_lastError);
    // The log rows are written but not yet committed at this point, so a RELEASE that fails can
    // still take them back with rollback().
    if (ok && !query.exec(QStringLiteral("RELEASE ") + savepoint)) {
        m_lastError = kr::TransportError(query.lastError());
        ok = false;
        if (!logRows.isEmpty())
            log.rollback();
    }
    if (!ok) {
        // ROLLBACK TO undoes the changes but leaves the savepoint on SQLite's stack; the RELEASE
        // after it is what removes it.
        query.exec(QStringLiteral("ROLLBACK TO ") + savepoint);
        query.exec(QStringLiteral("RELEASE ") + savepoint);
    } else if (!logRows.isEmpty() && !log.commit(object->className(), &m_lastError)) {
        ok = false;
    }
    --m_deleteSavepoint;
    if (ok && !skipExchangeMatch)
        deleteExchangeTwin(*object, *entity);
    return ok;
}

// Looks for the same record stored under a different id, by equality on every exchange field, and
// deletes it through delObject. One null field ends the search, since the remaining fields alone
// would not prove a match.
void SqliteTransportDriver::deleteExchangeTwin(const kr::DataObject &object,
                                               const kr::KoDbStruct &entity)
{
    const QStringList fields = object.searchExchangeFieldList();
    if (fields.isEmpty())
        return;
    // Only an exact twin is deleted: first-letter or same-year look-alikes are other records.
    QStringList conditions;
    for (const QString &name : fields) {
        const QVariant value = object.fieldData(name);
        if (value.isNull())
            return;
        conditions.append(sqliteQuoted(name) + QLatin1Char('=') + sqliteLiteral(value));
    }
    QSqlQuery query(connection());
    const QString table = convTableRealName(entity.tableName(), entity.schemaName(), true, true);
    // LIMIT 2 is enough to tell a single match from an ambiguous one; the second row is asked for
    // further down.
    if (!execQuery(&query,
                   QStringLiteral("SELECT * FROM %1 WHERE %2 LIMIT 2")
                       .arg(table, conditions.join(QLatin1String(" AND "))),
                   true) ||
        !query.next()) {
        return;
    }
    kr::DataObject twin(object.className());
    // The id is taken from the first column of SELECT *, so the table must keep its id column
    // first.
    twin.setIdValue(query.value(0).toString());
    const QSqlRecord record = query.record();
    for (const QString &name : entity.fieldNames()) {
        const int column = record.indexOf(name);
        if (column >= 0)
            twin.setFieldData(name, query.value(column).toString(), false, false);
    }
    // The twin gets the date of the object being deleted, not its stored one, so the guard in
    // deleteRows compares the stored twin with this deletion.
    twin.setFieldData(QStringLiteral("date_time_mod"),
                      object.fieldData(QStringLiteral("date_time_mod")), false, false);
    // Two matches leave it open which one is meant, so neither is deleted.
    if (query.next())
        return;
    query.finish();
    // Passing true keeps the twin's delete from searching for a twin in turn.
    delObject(&twin, true);
}

QMap<QString, QMap<QString, QString>>
SqliteTransportDriver::getDeletedObjects(const QString &entityName, const QDateTime &from,
                                         const QDateTime &to)
{
    SqliteDeletionLog log(connectionName(), m_folder);
    // A log that cannot be opened gives an empty map, the same result as a period without
    // deletions.
    if (!log.open())
        return {};
    return log.deletedObjects(entityName, from, to, &m_lastError);
}

} // namespace kr
