// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The PostgreSQL driver's base-entity saves: a record that arrives from elsewhere is matched by
// its search-exchange values and updated, or inserted when nothing matches.
#include "sqltransport.h"
#include "sqltransportsql.h"

#include <krcore/dataconnection.h>
#include <krcore/dbstructcollection.h>
#include <krcore/kodbstruct.h>

#include <QSqlError>
#include <QSqlQuery>

namespace kr {

using SqlTransportSql::ident;
using SqlTransportSql::searchCondition;
using SqlTransportSql::valueLiteral;

// Saves one record at a time by search and then write. The object's search-exchange fields, or its
// key when it has none, become a WHERE clause; the row found is updated or left alone, and without
// one the object is inserted. Values go into the statements as literals, not as bound parameters.
// The map from own id to stored id is filled before the UPDATE is built, so a field that refers to
// the object by its own id is written with the stored one. The list method runs the same path for
// each object and merges the maps.
static const char personNumberField[] = "number";

// Joins one condition per search field with AND. An empty field list gives an empty string, which
// is no valid WHERE clause, so the caller has to choose another condition for that case.
QString SqlTransport::searchConditions(const kr::DataObject &object, const kr::KoDbStruct &entity,
                                       const QStringList &searchFields,
                                       const QMap<QString, QString> *idMap) const
{
    QStringList conditions;
    for (const QString &name : searchFields) {
        const QVariant value = object.fieldData(name);
        // In SQL "= NULL" is true for no row, so a missing value has to be asked for with IS NULL
        // to match a stored NULL.
        if (value.isNull()) {
            conditions.append(ident(name) + QLatin1String(" IS NULL"));
            continue;
        }
        const kr::ObjectField field = entity.field(name);
        // Only a field compared as a whole can stand for a mapped id. Fields searched by first
        // symbol or by year keep their own value.
        const bool plain = !field.firstSymbolSearchExchnage() && !field.yearSearchExchange();
        conditions.append(searchCondition(field, ident(name),
                                          plain ? mappedLiteral(value, idMap)
                                                : valueLiteral(value, QStringLiteral("DEFAULT"))));
    }
    return conditions.join(QLatin1String(" AND "));
}

// Writes the mapped id when the value's text is a key of the map, else the value itself. With a
// map of "a1" to "b7", the value "a1" is written as "b7" and "c3" stays "c3". An empty target
// counts as no mapping.
QString SqlTransport::mappedLiteral(const QVariant &value, const QMap<QString, QString> *idMap)
{
    if (idMap && !idMap->isEmpty() && !value.isNull()) {
        const QString target = idMap->value(value.toString());
        if (!target.isEmpty())
            return valueLiteral(target, QStringLiteral("DEFAULT"));
    }
    return valueLiteral(value, QStringLiteral("DEFAULT"));
}

// The table argument redirects only the search; UPDATE and INSERT go to the entity's real table.
// An insert also changes the object, which receives its person number, and adds nothing to the
// returned map.
QMap<QString, QString> SqlTransport::saveBaseEntityObject(kr::DataObject *object, bool keepMatched,
                                                          QString table, bool *ok)
{
    if (ok)
        *ok = true;
    QMap<QString, QString> idMap;
    const kr::KoDbStruct *entity = kr::DbStructCollection::init(object->className());
    if (!entity)
        return idMap;
    const auto failed = [&]() {
        if (ok)
            *ok = false;
    };
    const QString realTable =
        convTableRealName(entity->tableName(), entity->schemaName(), true, true);
    QSqlQuery query(QSqlDatabase::database(connectionName(), true));
    const QStringList searchFields = object->searchExchangeFieldList();
    const QString key = entity->pKeyField();
    const QString where = searchFields.isEmpty()
                              ? ident(key) + QLatin1Char('=') +
                                    valueLiteral(object->fieldData(key), QStringLiteral("DEFAULT"))
                              : searchConditions(*object, *entity, searchFields, nullptr);
    // A failed search is no "not found": inserting then would duplicate the stored record.
    if (!execQuery(
            &query,
            QStringLiteral("SELECT * FROM %1 WHERE ").arg(table.isEmpty() ? realTable : table) +
                where,
            !m_inBulkTransaction)) {
        failed();
        return idMap;
    }
    if (query.next()) {
        // The id is taken from the first column of SELECT *, so the table that is searched must
        // have its key in that place.
        const QString foundId = query.value(0).toString();
        const QString ownId = object->fieldData(QStringLiteral("id")).toString();
        // An object without an id of its own has nothing to be mapped or substituted.
        if (!ownId.isEmpty())
            idMap.insert(ownId, foundId);
        if (keepMatched)
            return idMap;
        QStringList assignments;
        for (const QString &name : object->modifiableFieldList()) {
            // The stored row keeps the number it already has; the incoming one belongs to the
            // sender's numbering.
            if (name == QLatin1String(personNumberField))
                continue;
            assignments.append(ident(name) + QLatin1Char('=') +
                               mappedLiteral(object->fieldData(name), &idMap));
        }
        if (!assignments.isEmpty() &&
            !execQuery(&query,
                       QStringLiteral("UPDATE %1 SET %2 WHERE %3=%4")
                           .arg(realTable, assignments.join(QLatin1Char(',')), ident(key),
                                valueLiteral(foundId, QStringLiteral("NULL"))),
                       !m_inBulkTransaction)) {
            failed();
        }
        return idMap;
    }
    // The number is the next one of the database this driver writes to.
    object->setPersonNumber(kr::DataConnection::database(this, true));
    // The lists are built after the number is set, so the INSERT sees the object's final values.
    // Both grow in the same loop, which keeps each value at its column's position.
    QStringList columns;
    QStringList values;
    for (const QString &name : object->modifiableFieldList()) {
        columns.append(ident(name));
        values.append(valueLiteral(object->fieldData(name), QStringLiteral("DEFAULT")));
    }
    if (!execQuery(
            &query,
            QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                .arg(realTable, columns.join(QLatin1String(", ")), values.join(QLatin1Char(','))),
            !m_inBulkTransaction)) {
        m_lastError = kr::TransportError(query.lastError());
        failed();
    }
    return idMap;
}

QMap<QString, QString> SqlTransport::saveBaseEntityObjectList(QList<kr::DataObject> &objects,
                                                              bool keepMatched,
                                                              const QString &table)
{
    QMap<QString, QString> all;
    for (const kr::DataObject &object : std::as_const(objects)) {
        // The save may set a person number, so it works on a copy of the list's object.
        kr::DataObject copy(object);
        // A failed object does not stop the ones after it. If two objects share an own id, the
        // later match replaces the earlier one in the map.
        all.insert(saveBaseEntityObject(&copy, keepMatched, table));
    }
    return all;
}

} // namespace kr
