// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "sqliteobjects.h"
#include "sqlitesqltext.h"
#include "sqlitetablenames.h"
#include "transportdriverplugin/dataresultsql.h"
#include "transportdriverplugin/sqlstatementrunner.h"

#include <krcore/dbstructcollection.h>
#include <krcore/kodbstruct.h>
#include <krcore/variantops.h>

#include <QDateTime>
#include <QDebug>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>

namespace kr {

// Loads objects by id, finds the stored match of an incoming object, fills in the fields an object
// needs before it is saved, and updates one field of many rows in batches of at most this many.
// Single objects are read through the entity's view, while searches and updates go to its stored
// table. For tree entities, prepare() climbs the parents by calling load() repeatedly. Nothing
// here opens a transaction, so grouping several calls is up to the caller.
static constexpr int sqliteUpdateBatchRows = 1000;

SqliteObjects::SqliteObjects(kr::SqlStatementRunner &runner) : m_runner(runner) {}

// Selects the entity's fields by id and converts each value by its field's type before storing it
// in the object. The object must already carry its class name, which selects the entity.
bool SqliteObjects::load(kr::DataObject *object, const QVariant &id, kr::TransportError *error)
{
    if (id.isNull()) {
        *error = kr::TransportError(QStringLiteral("Пустой идентификатор"));
        return false;
    }
    if (!object) {
        *error = kr::TransportError(QStringLiteral("try load NULL object"));
        qCritical() << "try load NULL object";
        return false;
    }
    QSqlQuery query(m_runner.connection());
    const kr::KoDbStruct *entity = kr::DbStructCollection::init(object->className());
    if (!entity) {
        *error = kr::TransportError(sqliteTr("entity %1 no found").arg(object->className()));
        return false;
    }
    // The same list builds the SELECT and reads the result, so column i belongs to field i; the
    // two loops must keep the same order.
    const kr::DataNodeList fields = entity->notMultyGroupFieldList(false);
    QStringList columns;
    for (const kr::DataNode &node : fields)
        columns.append(sqliteQuoted(node.toObjectField().name()));
    const QString sql =
        QStringLiteral("SELECT %1 FROM %2 WHERE %3 = %4")
            .arg(columns.join(QLatin1String(", ")),
                 SqliteTableNames::view(entity->tableName(), entity->schemaName(), true, true),
                 sqliteQuoted(object->idField()), sqliteLiteral(id));
    if (!m_runner.execQuery(&query, sql, true))
        return false;
    // No row counts as an error here, unlike in find(), where it is a normal answer.
    if (!query.first()) {
        *error = kr::TransportError(sqliteTr("Данные не найдены!"));
        return false;
    }
    for (int i = 0; i < fields.size(); ++i) {
        const kr::ObjectField field = fields.at(i).toObjectField();
        object->setFieldData(field.name(),
                             kr::DataResultSql::fieldValue(query.value(i), field.type(),
                                                           field.isArray(), field.linkClass(),
                                                           field.linkClassField()),
                             false, false);
    }
    return true;
}

// Builds a loose or exact comparison depending on the field. By first letter, 'Ivan' matches
// 'Igor', as both give 'I'; by year, 2024-05-01 matches 2024-11-30, as both give '2024'. The
// first-letter rule wins if a field has both flags. The arguments must arrive quoted, as they go
// into the SQL as they are.
QString SqliteObjects::searchCondition(const kr::ObjectField &field, const QString &column,
                                       const QString &value)
{
    if (field.firstSymbolSearchExchnage())
        return QStringLiteral("substr(%1,1,1)=substr(%2,1,1)").arg(column, value);
    if (field.yearSearchExchange())
        return QStringLiteral("strftime('%Y',%1)=strftime('%Y',%2)").arg(column, value);
    return column + QLatin1Char('=') + value;
}

// Returns the first column of the first match, or a null value when there is none. The search goes
// by the class's exchange fields if it has some and values are given, and the id is then ignored;
// otherwise it goes by the primary key.
QVariant SqliteObjects::find(const QVariant &id, const QString &className,
                             QMap<QString, QVariant> *values, kr::TransportError *error)
{
    const kr::KoDbStruct *entity = kr::DbStructCollection::init(className);
    if (!entity) {
        *error = kr::TransportError(sqliteTr("entity %1 no found").arg(className));
        return QVariant();
    }
    QSqlQuery query(m_runner.connection());
    const QStringList searchFields = kr::DataObject(className).searchExchangeFieldList();
    QStringList conditions;
    if (values && !searchFields.isEmpty()) {
        for (const QString &name : searchFields) {
            const QVariant value = values->value(name);
            // A null value adds no condition, so the search narrows only by the fields that are
            // filled in.
            if (!value.isNull())
                conditions.append(
                    searchCondition(entity->field(name), sqliteQuoted(name), sqliteLiteral(value)));
        }
        // Nothing to search by matches nothing.
        if (conditions.isEmpty())
            return QVariant();
    } else {
        conditions.append(entity->pKeyField() + QLatin1Char('=') + sqliteLiteral(id));
    }
    const QString sql = QStringLiteral("SELECT * FROM %1 WHERE ")
                            .arg(SqliteTableNames::storedTable(entity->tableName(),
                                                               entity->schemaName(), true, true)) +
                        conditions.join(QLatin1String(" AND "));
    if (!m_runner.execQuery(&query, sql, true) || !query.next())
        return QVariant();
    return query.value(0);
}

// Completes the object before it is saved; the object itself is not written here, though the
// parent's has_children flag is. Must run while the old row is still stored, since the former
// parent is read from it.
bool SqliteObjects::prepare(kr::DataObject *object, QVariant *formerParent,
                            kr::TransportError *error)
{
    if (object->fieldData(QStringLiteral("obj_name")).isNull())
        object->setFieldData(QStringLiteral("obj_name"), object->className(), false, false);
    // Both dates are set only when missing, so dates that came with the object are kept.
    for (const char *name : {"date_vnes_inf", "date_time_mod"}) {
        if (object->fieldData(QLatin1String(name)).isNull())
            object->setFieldData(QLatin1String(name), QDateTime::currentDateTime(), false, false);
    }
    const kr::KoDbStruct *entity = kr::DbStructCollection::init(object->className());
    // Objects outside a tree are finished at this point, and *formerParent is left as it was.
    if (!entity || !entity->isTreeEntity())
        return true;
    const QVariant id = object->idValue();
    const QString parentField = QStringLiteral("parent_id");
    // A row that is its own parent would be a loop of length one, so it is turned into a root.
    if (id == object->fieldData(parentField)) {
        qWarning().noquote() << QStringLiteral(
                                    " try save parent_id = id (%1) must save parent_id = NULL")
                                    .arg(id.toString());
        object->setFieldData(parentField, QVariant(), false, false);
    }
    // The ladder is the path from the root down to the object, built from the bottom up. For
    // object 7 under 3 under 1 it grows from [7] to [3,7] to [1,3,7], and the level becomes 3. An
    // object without an id stands in it as -1.
    QVariantList ladder{id.isNull() ? QVariant(-1) : id};
    // Holds the ids already on the path, starting with the object's own, so that 7 under 3 under 7
    // is caught on the second step.
    QSet<QString> seen;
    if (!id.isNull())
        seen.insert(id.toString());
    QVariant parentId = object->fieldData(parentField);
    kr::DataObject parent(object->className());
    while (!parentId.isNull()) {
        // A parent chain that comes back to a row already on it would never end.
        if (seen.contains(parentId.toString())) {
            *error = kr::TransportError(
                sqliteTr("Внимание произошло зацикливание списка, проверьте введенные данные"));
            return false;
        }
        seen.insert(parentId.toString());
        // A parent that cannot be loaded ends the climb, and the ladder then starts at the last
        // one that was found.
        if (!load(&parent, parentId, error))
            break;
        ladder.prepend(parent.idValue());
        parentId = parent.fieldData(parentField);
    }
    object->setFieldData(QStringLiteral("ladder"), ladder, false, false);
    object->setFieldData(QStringLiteral("level"), qlonglong(ladder.size()), false, false);
    const QString table =
        SqliteTableNames::storedTable(entity->tableName(), entity->schemaName(), true, true);
    QSqlQuery query(m_runner.connection());
    // An object without an id cannot have stored children, so the query is skipped for it. One row
    // is enough to answer.
    bool hasChildren = false;
    if (!id.isNull()) {
        hasChildren =
            m_runner.execQuery(&query,
                               QStringLiteral("SELECT %1 FROM %2 WHERE parent_id = %3 LIMIT 1")
                                   .arg(sqliteQuoted(object->idField()), table, sqliteLiteral(id)),
                               true) &&
            query.first();
    }
    object->setFieldData(QStringLiteral("has_children"), hasChildren, false, false);
    // Read again from the object, because a reference to itself was cleared above.
    const QVariant newParent = object->fieldData(parentField);
    if (!newParent.isNull()) {
        // Only a parent whose flag is false or NULL is updated, so a parent already marked is not
        // rewritten for each child saved.
        m_runner.execQuery(&query,
                           QStringLiteral("UPDATE %1 SET has_children = %2 WHERE %3 = %4 AND "
                                          "(has_children = %5 OR has_children IS NULL)")
                               .arg(table, sqliteLiteral(true), sqliteQuoted(object->idField()),
                                    sqliteLiteral(newParent), sqliteLiteral(false)),
                           true);
        if (query.numRowsAffected() > 0) {
            qDebug().noquote() << " updated " << query.numRowsAffected()
                               << " rows to has_children = true in " << object->className()
                               << " for parent_id = " << newParent.toString();
        }
    }
    // load() reads the row as it is still stored, so this gives the parent from before the save;
    // with no stored row it stays null.
    if (formerParent && !id.isNull()) {
        kr::DataObject stored(object->className());
        load(&stored, id, error);
        *formerParent = stored.fieldData(parentField);
    }
    return true;
}

// Gives each id in values its own value for one field, a batch at a time, and stops at the first
// batch that fails. An empty map is a success without any statement.
bool SqliteObjects::updateField(const QString &entityName, const QString &fieldName,
                                const QMap<QString, QVariant> &values, kr::TransportError *error)
{
    if (values.isEmpty())
        return true;
    const kr::KoDbStruct *entity = kr::DbStructCollection::init(entityName);
    if (!entity) {
        *error = kr::TransportError(sqliteTr("entity %1 no found").arg(entityName));
        return false;
    }
    const QString table =
        SqliteTableNames::storedTable(entity->tableName(), entity->schemaName(), true, true);
    QSqlQuery query(m_runner.connection());
    QStringList rows;
    // Sends the collected pairs as a table f(id, val) and updates by joining on id. The last WHERE
    // is essential: without it, rows not listed in f would have the field set to NULL.
    auto runBatch = [&]() {
        const QString sql =
            QStringLiteral("\n        WITH f(id, val) AS (VALUES\n        %1\n"
                           "        )\n        UPDATE %2\n        SET %3 = (\n"
                           "            SELECT f.val\n            FROM f\n"
                           "            WHERE f.id = %2.id\n        )\n"
                           "        WHERE id IN (SELECT id FROM f);\n        ")
                .arg(rows.join(QLatin1String(",\n")), table, sqliteQuoted(fieldName));
        // Cleared once the SQL text is built, so the next batch starts empty.
        rows.clear();
        if (query.exec(sql))
            return true;
        qDebug().noquote() << sqliteTr("Ошибка пакетного обновления:") << query.lastError().text();
        *error = kr::TransportError(query.lastError());
        return false;
    };
    // The keys of a QMap are unique, so f has one row per id and the subquery yields one value.
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        rows.append(
            QStringLiteral("(%1, %2)").arg(sqliteLiteral(it.key()), sqliteLiteral(it.value())));
        if (rows.size() == sqliteUpdateBatchRows && !runBatch())
            return false;
    }
    // Sends what is left over: 2500 values run as 1000, 1000 and 500. An exact multiple such as
    // 2000 leaves nothing, and the check then avoids a VALUES list without rows, which is not
    // valid SQL.
    return rows.isEmpty() || runBatch();
}

} // namespace kr
