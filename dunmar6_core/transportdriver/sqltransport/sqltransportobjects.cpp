// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The PostgreSQL driver's single objects read: load, find, records into objects, and one column
// of many rows written in batches.
#include "sqltransport.h"
#include "sqltransportsql.h"

#include <krcore/dbstructcollection.h>
#include <krcore/kodbstruct.h>
#include <krcore/variantops.h>

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

namespace kr {

using SqlTransportSql::ident;
using SqlTransportSql::searchCondition;
using SqlTransportSql::valueLiteral;

// Reads stored rows into data objects and writes one column of many rows. Loading selects the
// entity's stored columns and hands the row to recordToVariantMap, which casts each value to its
// field's type by position; parseRecord does the same for a record that already exists. Finding
// returns a value from the first matching row and not an object. Failures mostly leave their
// reason in m_lastError, which knownEntity fills for an unknown entity name. The bulk update
// builds its statements from literals and sends them in batches of this many rows.
static constexpr int fieldUpdateBatchRows = 1000;

QString SqlTransport::objectTable(const kr::DataObject &object)
{
    return ident(object.schemaName()) + QLatin1Char('.') + ident(object.tableName());
}

// Leaves the error in m_lastError when the name is unknown, so callers can simply return on null.
const kr::KoDbStruct *SqlTransport::knownEntity(const QString &name)
{
    const kr::KoDbStruct *entity = kr::DbStructCollection::init(name);
    if (!entity)
        m_lastError = kr::TransportError(tr("entity %1 no found").arg(name));
    return entity;
}

bool SqlTransport::loadObject(kr::DataObject *object, const QVariant &id)
{
    if (id.isNull()) {
        m_lastError = kr::TransportError(QStringLiteral("Пустой идентификатор"));
        return false;
    }
    if (!object) {
        m_lastError = kr::TransportError(QStringLiteral("try load NULL object"));
        qCritical() << "try load NULL object";
        return false;
    }
    QSqlQuery query(connection());
    const kr::KoDbStruct *entity = knownEntity(object->className());
    if (!entity)
        return false;
    // Computed fields have no column in the central tables.
    kr::DataNodeList fields;
    // The two lists must grow together: recordToVariantMap pairs a field with a column by
    // position, so skipping in only one would shift the later values.
    QStringList columns;
    for (const kr::DataNode &node : entity->notMultyGroupFieldList(false)) {
        if (node.toObjectField().isComputed())
            continue;
        fields.append(node);
        columns.append(QLatin1String("t.") + ident(node.toObjectField().name()));
    }
    const QString sql =
        QStringLiteral("SELECT %1 FROM %2 t WHERE %3 = %4")
            .arg(columns.join(QLatin1String(", ")), objectTable(*object), ident(object->idField()),
                 valueLiteral(id, QStringLiteral("NULL")));
    if (!execQuery(&query, sql, true))
        return false;
    // A missing row is an error here, and the object keeps the data it had.
    if (!query.first()) {
        m_lastError = kr::TransportError(tr("Данные не найдены!"));
        return false;
    }
    object->initObjectData(recordToVariantMap(fields, query.record()));
    return true;
}

// Looks a row up by the entity's search fields when a search map is given, otherwise by primary
// key.
QVariant SqlTransport::findObject(QVariant value, QString entityName,
                                  QMap<QString, QVariant> *search)
{
    const kr::KoDbStruct *entity = knownEntity(entityName);
    if (!entity)
        return QVariant();
    const QStringList searchFields = kr::DataObject(entityName).searchExchangeFieldList();
    QStringList conditions;
    // With both a map and search fields, the value argument is not used at all. An entity without
    // search fields falls back to the key even if a map was passed.
    if (search && !searchFields.isEmpty()) {
        for (const QString &name : searchFields) {
            const QVariant searched = search->value(name);
            // Names that are absent or null in the map set no condition. With search fields name
            // and code and only code given, the match rests on code alone.
            if (!searched.isNull()) {
                conditions.append(
                    searchCondition(entity->field(name), ident(name),
                                    valueLiteral(searched, QStringLiteral("DEFAULT"))));
            }
        }
        // Nothing to search by matches nothing.
        if (conditions.isEmpty())
            return QVariant();
    } else {
        conditions.append(ident(entity->pKeyField()) + QLatin1Char('=') +
                          valueLiteral(value, QStringLiteral("NULL")));
    }
    QSqlQuery query(QSqlDatabase::database(connectionName(), true));
    const QString sql =
        QStringLiteral("SELECT * FROM %1 WHERE ")
            .arg(convTableRealName(entity->tableName(), entity->schemaName(), true, true)) +
        conditions.join(QLatin1String(" AND "));
    // A failed query and a search without a match both give an empty QVariant. Otherwise the
    // answer is the first column of the first row.
    if (!execQuery(&query, sql, true) || !query.next())
        return QVariant();
    return query.value(0);
}

QMap<QString, QVariant> SqlTransport::recordToVariantMap(const kr::DataNodeList &fields,
                                                         const QSqlRecord &record) const
{
    QMap<QString, QVariant> values;
    // Stops at the shorter of the two, so surplus fields get no entry in the map instead of a null
    // one.
    for (int i = 0; i < fields.size() && i < record.count(); ++i) {
        const kr::ObjectField field = fields.at(i).toObjectField();
        values.insert(field.name(),
                      kr::variantops::castVariant(record.value(i), field.type(), field.isArray(),
                                                  field.linkClass(), field.linkClassField()));
    }
    return values;
}

void SqlTransport::parseRecord(const QSqlRecord &record, kr::DataObject *object) const
{
    const kr::KoDbStruct *entity = kr::DbStructCollection::init(object->className());
    if (!entity) {
        qCritical().noquote() << "Failed to load data object '" << object->className()
                              << "' : no XML entity recieved.";
        return;
    }
    kr::DataNodeList fields;
    // One field is added for each column, in the record's order, which keeps the positions
    // recordToVariantMap relies on.
    for (int i = 0; i < record.count(); ++i) {
        const kr::ObjectField field = entity->field(record.fieldName(i));
        // A column the model does not describe keeps its value under its own name.
        fields.append(kr::DataNode(field.isNull() ? kr::ObjectField(record.fieldName(i)) : field));
    }
    object->initObjectData(recordToVariantMap(fields, record));
}

// The map goes from row id to the new value of the one field. Ids that match no row change nothing
// and raise no error.
bool SqlTransport::updateObjectFieldData(const QString &entityName, const QString field,
                                         QMap<QString, QVariant> values)
{
    // Without rows the VALUES list would be empty, which is not valid SQL.
    if (values.isEmpty())
        return true;
    const kr::KoDbStruct *entity = knownEntity(entityName);
    if (!entity)
        return false;
    const QString table = convTableRealName(entity->tableName(), entity->schemaName(), true, true);
    const QString key = entity->pKeyField();
    const kr::ObjectField description = entity->field(field);
    // Literals in a VALUES list do not take their type from the updated table, so both columns are
    // cast: the value to the field's type, with [] added for an array, and the id to the key's
    // type.
    const QString castType =
        description.dataType() + (description.isArray() ? QLatin1String("[]") : QLatin1String(""));
    const QString keyType = entity->field(key).dataType();
    QSqlQuery query(QSqlDatabase::database(connectionName(), true));
    QStringList rows;
    auto runBatch = [&]() {
        const QString sql =
            QStringLiteral("WITH f(id, val) AS (VALUES %1\n          )\n"
                           "          UPDATE %2 SET %3 = f.val\n"
                           "          FROM f\n"
                           "          WHERE f.id = %2.%4\n          ")
                .arg(rows.join(QLatin1String(",\n")), table, ident(field), ident(key));
        // The statement text already holds the rows, so the list can be emptied for the next batch
        // while a retry still sends the same text.
        rows.clear();
        // Each batch commits by itself: one lost with the connection runs again.
        if (query.exec(sql) || (reopenAfterFailure(query.lastError()) && query.exec(sql)))
            return true;
        qDebug().noquote() << tr("Ошибка пакетного обновления:") << query.lastError().text();
        m_lastError = kr::TransportError(query.lastError());
        return false;
    };
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        // Row ids come from data: they are literals like the values.
        rows.append(QStringLiteral("(%1::%2, %3::%4)")
                        .arg(valueLiteral(it.key(), QStringLiteral("NULL")), keyType,
                             valueLiteral(it.value(), QStringLiteral("NULL")), castType));
        // With 2500 values this sends 1000 and 1000 here and the last 500 after the loop. When a
        // batch fails the rest is not sent, but earlier batches stay written.
        if (rows.size() == fieldUpdateBatchRows && !runBatch())
            return false;
    }
    // After exactly 2000 values the list is empty here, and no empty statement goes out.
    return rows.isEmpty() || runBatch();
}

} // namespace kr
