// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The PostgreSQL driver's single objects: load, find, records into objects, one column of many
// rows written in batches, and save and delete through the row messenger.
#include "pgobjectstore.h"
#include "sqltransportsql.h"
#include "transportdriverplugin/dataresultsql.h"
#include "transportdriverplugin/sqlmessenger.h"

#include <krcore/dbstructcollection.h>
#include <krcore/kodbstruct.h>
#include <krcore/variantops.h>

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUuid>

#include <stdexcept>

namespace kr {

using SqlTransportSql::driverTr;
using SqlTransportSql::ident;
using SqlTransportSql::qualifiedName;
using SqlTransportSql::searchCondition;
using SqlTransportSql::valueLiteral;

// Moves single objects between the model's DataObject and the PostgreSQL tables. The entity
// description, looked up by class or entity name, gives the table, key and column types; SQL built
// from it runs on the runner's connection, and a row read back is paired with field descriptions
// and handed to the object through initObjectData. Saving goes the other way: generateRecord turns
// the object into a QSqlRecord which the messenger writes. Deleting tries the id first and may
// then look for one row with the same search values. A failure gives a false or empty result, in
// many places with the runner's last error set.
static constexpr int fieldUpdateBatchRows = 1000;

PgObjectStore::PgObjectStore(PgStatementRunner &runner, kr::SqlMessenger &messenger)
    : m_runner(runner), m_messenger(messenger)
{
}

QString PgObjectStore::objectTable(const kr::DataObject &object)
{
    return ident(object.schemaName()) + QLatin1Char('.') + ident(object.tableName());
}

const kr::KoDbStruct *PgObjectStore::knownEntity(const QString &name)
{
    const kr::KoDbStruct *entity = kr::DbStructCollection::init(name);
    // The error is recorded here, so a caller that gets null only has to return.
    if (!entity)
        m_runner.setLastError(kr::TransportError(driverTr("entity %1 no found").arg(name)));
    return entity;
}

// A null id is refused before any SQL is built: a comparison with NULL matches no row and would
// look like missing data. The object's data is replaced only after a row was found, so a failed
// load does not reach initObjectData.
bool PgObjectStore::loadObject(kr::DataObject *object, const QVariant &id)
{
    if (id.isNull()) {
        m_runner.setLastError(kr::TransportError(QStringLiteral("Пустой идентификатор")));
        return false;
    }
    if (!object) {
        m_runner.setLastError(kr::TransportError(QStringLiteral("try load NULL object")));
        qCritical() << "try load NULL object";
        return false;
    }
    QSqlQuery query(m_runner.connection());
    const kr::KoDbStruct *entity = knownEntity(object->className());
    if (!entity)
        return false;
    // Computed fields have no column in the central tables.
    kr::DataNodeList fields;
    QStringList columns;
    for (const kr::DataNode &node : entity->notMultyGroupFieldList(false)) {
        if (node.toObjectField().isComputed())
            continue;
        // Field and column are appended as a pair because recordToVariantMap matches them by
        // position. With the fields id, total (computed) and name, both lists hold id and name,
        // and record column 1 belongs to name. Skipping a field in one list only would shift the
        // values after it.
        fields.append(node);
        columns.append(QLatin1String("t.") + ident(node.toObjectField().name()));
    }
    // All four texts go in with one arg call, which fills the markers in a single pass. Chained
    // calls would scan the inserted texts again, and an id literal containing "%2" would be taken
    // for a marker.
    const QString sql =
        QStringLiteral("SELECT %1 FROM %2 t WHERE %3 = %4")
            .arg(columns.join(QLatin1String(", ")), objectTable(*object), ident(object->idField()),
                 valueLiteral(id, QStringLiteral("NULL")));
    if (!m_runner.execQuery(&query, sql, true))
        return false;
    if (!query.first()) {
        m_runner.setLastError(kr::TransportError(driverTr("Данные не найдены!")));
        return false;
    }
    object->initObjectData(recordToVariantMap(fields, query.record()));
    return true;
}

// There are two ways to search. With a search map and an entity that has search-exchange fields,
// the map's values form the conditions and value plays no part; otherwise the primary key is
// compared with value. An invalid QVariant comes back alike for an unknown entity, no usable
// condition, a failed query and no matching row.
QVariant PgObjectStore::findObject(const QVariant &value, const QString &entityName,
                                   QMap<QString, QVariant> *search)
{
    const kr::KoDbStruct *entity = knownEntity(entityName);
    if (!entity)
        return QVariant();
    const QStringList searchFields = kr::DataObject(entityName).searchExchangeFieldList();
    QStringList conditions;
    if (search && !searchFields.isEmpty()) {
        for (const QString &name : searchFields) {
            // A name missing from the map and a name with a null value are treated alike: both are
            // left out. With the search fields code and name and a map holding just code, the
            // WHERE clause gets one condition.
            const QVariant searched = search->value(name);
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
    // The second argument lets Qt open the named connection if it is closed at this moment.
    QSqlQuery query(QSqlDatabase::database(m_runner.connectionName(), true));
    const QString sql = QStringLiteral("SELECT * FROM %1 WHERE ")
                            .arg(qualifiedName(entity->schemaName(), entity->tableName())) +
                        conditions.join(QLatin1String(" AND "));
    if (!m_runner.execQuery(&query, sql, true) || !query.next())
        return QVariant();
    return query.value(0);
}

// Pairs values with fields by position and not by name, so both sides must be in the same order.
// The loop ends at the shorter of the two, and the keys of the result come from the field
// descriptions.
QMap<QString, QVariant> PgObjectStore::recordToVariantMap(const kr::DataNodeList &fields,
                                                          const QSqlRecord &record)
{
    QMap<QString, QVariant> values;
    for (int i = 0; i < fields.size() && i < record.count(); ++i) {
        const kr::ObjectField field = fields.at(i).toObjectField();
        values.insert(field.name(),
                      kr::DataResultSql::fieldValue(record.value(i), field.type(), field.isArray(),
                                                    field.linkClass(), field.linkClassField()));
    }
    return values;
}

// Static, so there is no runner to hold an error: an unknown class is only logged and the object
// keeps its data. The field list is built from the record itself, column by column, which gives
// recordToVariantMap the matching order it needs.
void PgObjectStore::parseRecord(const QSqlRecord &record, kr::DataObject *object)
{
    const kr::KoDbStruct *entity = kr::DbStructCollection::init(object->className());
    if (!entity) {
        qCritical().noquote() << "Failed to load data object '" << object->className()
                              << "' : no XML entity recieved.";
        return;
    }
    kr::DataNodeList fields;
    for (int i = 0; i < record.count(); ++i) {
        const kr::ObjectField field = entity->field(record.fieldName(i));
        // A column the model does not describe keeps its value under its own name.
        fields.append(kr::DataNode(field.isNull() ? kr::ObjectField(record.fieldName(i)) : field));
    }
    object->initObjectData(recordToVariantMap(fields, record));
}

// Writes one column for many rows, with row ids as the map's keys. Rows are gathered up to the
// batch size and sent as one UPDATE joined to a VALUES list: 2500 entries give batches of 1000,
// 1000 and 500. A failure in the second batch ends the work while the first stays written. An
// empty map is a success without any query.
bool PgObjectStore::updateObjectFieldData(const QString &entityName, const QString &field,
                                          const QMap<QString, QVariant> &values)
{
    if (values.isEmpty())
        return true;
    const kr::KoDbStruct *entity = knownEntity(entityName);
    if (!entity)
        return false;
    const QString table = qualifiedName(entity->schemaName(), entity->tableName());
    const QString key = entity->pKeyField();
    const kr::ObjectField description = entity->field(field);
    // The literals in VALUES need explicit types: a quoted literal there would count as text, and
    // comparing it with a uuid key or assigning it to a number column would be refused. An array
    // field of type int4 is cast to int4[].
    const QString castType =
        description.dataType() + (description.isArray() ? QLatin1String("[]") : QLatin1String(""));
    const QString keyType = entity->field(key).dataType();
    QSqlQuery query(QSqlDatabase::database(m_runner.connectionName(), true));
    QStringList rows;
    auto runBatch = [&]() {
        const QString sql =
            QStringLiteral("WITH f(id, val) AS (VALUES %1\n          )\n"
                           "          UPDATE %2 SET %3 = f.val\n"
                           "          FROM f\n"
                           "          WHERE f.id = %2.%4\n          ")
                .arg(rows.join(QLatin1String(",\n")), table, ident(field), ident(key));
        // The statement text is already built, so the list can be emptied here. The next batch
        // then starts with no rows left over from this one.
        rows.clear();
        // Each batch commits by itself: one lost with the connection runs again.
        if (query.exec(sql) || (m_runner.reopenAfterFailure(query.lastError()) && query.exec(sql)))
            return true;
        qDebug().noquote() << driverTr("Ошибка пакетного обновления:") << query.lastError().text();
        m_runner.setLastError(kr::TransportError(query.lastError()));
        return false;
    };
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        // Row ids come from data: they are literals like the values.
        rows.append(QStringLiteral("(%1::%2, %3::%4)")
                        .arg(valueLiteral(it.key(), QStringLiteral("NULL")), keyType,
                             valueLiteral(it.value(), QStringLiteral("NULL")), castType));
        // A full batch is sent at once, and the first one that fails stops the loop.
        if (rows.size() == fieldUpdateBatchRows && !runBatch())
            return false;
    }
    // Sends the remainder. With exactly 2000 entries the loop has sent both batches and the list
    // is empty, so no statement with an empty VALUES list is run.
    return rows.isEmpty() || runBatch();
}

// Packs the object's id as a named SQL field, typed after the value it holds now. Saving and
// deleting through the messenger both take the id in this form.
static QSqlField idFieldOf(const kr::DataObject &object)
{
    const QVariant id = object.idValue();
    QSqlField field(object.idField(), id.metaType());
    field.setValue(id);
    return field;
}

// An array field's value as the PostgreSQL array literal, null for an empty array.
static QVariant arrayLiteral(QVariant value)
{
    if (value.metaType().id() == QMetaType::QVariantList && value.toList().isEmpty())
        return QVariant();
    // A single uuid or whole number in an array field is wrapped as a list of one, so the value 5
    // is written as the array '{5}' and not as a bare number.
    const int type = value.metaType().id();
    if (type == QMetaType::QUuid || type == QMetaType::Int || type == QMetaType::LongLong)
        value = QVariantList{value};
    const QString text = kr::variantops::variantToSql(
        value, QStringLiteral("NULL"), true, QStringLiteral("'{"), QStringLiteral("}'"), false);
    return text.isEmpty() ? QVariant() : QVariant(text);
}

// A value that stands for "nothing" is written as NULL.
static QVariant preparedValue(const QVariant &value, const QString &className, const QString &field)
{
    const auto nullWith = [&](const char *what) {
        qDebug().noquote() << "value in " << className << " for field " << field << what;
        return QVariant();
    };
    switch (value.metaType().id()) {
    case QMetaType::QString:
        // Only the test uses the simplified text. A string of spaces becomes NULL, while a string
        // with content is returned unchanged, outer spaces included.
        if (value.toString().simplified().isEmpty())
            return nullWith(" must be NULL but their is empty string");
        break;
    case QMetaType::QUuid:
        if (value.toUuid().isNull())
            return nullWith(" is null uuid, convert to QVariant()");
        break;
    case QMetaType::QVariantList:
        if (value.toList().isEmpty())
            return nullWith(" must be NULL but their is empty QVariantList");
        break;
    case QMetaType::QStringList:
        if (value.toStringList().isEmpty())
            return nullWith(" must be NULL but their is empty QStringList");
        break;
    case QMetaType::QJsonObject: {
        const QJsonObject json = value.toJsonObject();
        qDebug().noquote() << "value " << QJsonDocument(json).toJson(QJsonDocument::Compact)
                           << " is QJsonObject for field " << field;
        // An empty JSON object becomes NULL; one with content is returned as compact text, for
        // example {"a":1}.
        if (json.isEmpty())
            return QVariant();
        return QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact));
    }
    default:
        break;
    }
    return value;
}

// Builds the record that a save writes. With namesOnly it walks all fields instead of the
// modifiable ones and leaves the values unset, so just names and types remain. A class without an
// entity is still walked, with an empty description for each field.
QSqlRecord PgObjectStore::generateRecord(const kr::DataObject *object, bool namesOnly)
{
    const kr::KoDbStruct *entity = kr::DbStructCollection::init(object->className());
    const QStringList names = namesOnly ? object->fieldList() : object->modifiableFieldList();
    QSqlRecord record;
    for (const QString &name : names) {
        const kr::ObjectField description = entity ? entity->field(name) : kr::ObjectField();
        if (description.isComputed())
            continue;
        QVariant value = object->fieldData(name);
        const bool array = description.isArray();
        if (!namesOnly) {
            // The array step comes first: it turns a list into text or, for an empty list, into
            // null. That null then skips preparedValue and is written as NULL, while the literal
            // text passes through it as an ordinary non-empty string.
            if (array && !value.isNull())
                value = arrayLiteral(value);
            if (!value.isNull())
                value = preparedValue(value, object->className(), name);
        }
        // The list type makes the Qt driver paste an array literal as it stands.
        QSqlField field(name, array ? QMetaType(QMetaType::QVariantList) : value.metaType());
        if (!namesOnly)
            field.setValue(value);
        record.append(field);
    }
    return record;
}

// The id field and the record are passed to the messenger and read again after the write. With
// reload the object is rebuilt from the record; the id is set last, so it is in place whatever the
// rebuild put there. On a failed write neither happens and the object keeps its data.
bool PgObjectStore::saveObject(kr::DataObject *object, bool asNew, bool reload)
{
    QSqlField id = idFieldOf(*object);
    if (!kr::DbStructCollection::init(object->className())) {
        qCritical().noquote() << "Failed to save data object '" << object->className()
                              << "' : no XML entity recieved.";
        return false;
    }
    QSqlRecord record = generateRecord(object, false);
    const QString table = objectTable(*object);
    // Only std::runtime_error is turned into a last error here. An exception of another type would
    // leave the method.
    try {
        runAgainAfterLoss([&] {
            if (asNew)
                m_messenger.insert(record, id, table, true);
            else
                m_messenger.write(record, id, table, nullptr, true);
        });
    } catch (const std::runtime_error &error) {
        m_runner.setLastError(
            kr::TransportError(QStringLiteral("Failed to save object: ") + object->className(),
                               QString::fromUtf8(error.what()), QString(), 3, QStringLiteral("3")));
        qDebug().noquote() << "Failed to save data object '" << object->toString();
        return false;
    }
    if (reload)
        parseRecord(record, object);
    object->setIdValue(id.value());
    return true;
}

// With both an id and a change time, the delete carries a time condition; without one of them the
// messenger removes by id alone. If nothing was removed, idOnly ends the work with false, and
// otherwise the search by exact values follows. True can also mean that a newer row was kept on
// purpose.
bool PgObjectStore::delObject(const kr::DataObject *object, bool idOnly)
{
    const QSqlField id = idFieldOf(*object);
    if (!kr::DbStructCollection::init(object->className())) {
        qCritical().noquote() << "Failed to remove data object '" << object->className()
                              << "' : no XML entity recieved.";
        return false;
    }
    const QString table = objectTable(*object);
    const QVariant date = object->fieldData(QStringLiteral("date_time_mod"));
    bool removed = false;
    if (!id.isNull() && !date.isNull()) {
        // A row changed after the object was read stays: this delete is older than that change.
        // The object's time came through Qt in whole milliseconds; the server keeps microseconds.
        const QString byId = QStringLiteral("%1=%2").arg(
            ident(id.name()), valueLiteral(id.value(), QStringLiteral("NULL")));
        QSqlQuery query(QSqlDatabase::database(m_runner.connectionName(), true));
        const auto failed = [&] {
            m_runner.setLastError(kr::TransportError(
                QStringLiteral("Failed to delete object: ") + object->className(),
                query.lastError().text(), QString(), 3, QStringLiteral("3")));
            return false;
        };
        // An object time of 12:00:00.123 still deletes a row stamped 12:00:00.123456, because the
        // stored time is cut to .123 before the comparison. A row stamped .124 stays.
        if (!m_runner.execQuery(
                &query,
                QStringLiteral("DELETE FROM %1 WHERE %2 AND date_trunc('milliseconds', "
                               "date_time_mod)<=%3")
                    .arg(table, byId, valueLiteral(date, QStringLiteral("NULL"))),
                true)) {
            return failed();
        }
        removed = query.numRowsAffected() > 0;
        // No deleted row has two possible causes: the id is gone, or the time condition held the
        // row back. The second query asks by id alone to tell them apart, since only a missing id
        // may lead on to the search by values.
        if (!removed) {
            if (!m_runner.execQuery(
                    &query, QStringLiteral("SELECT 1 FROM %1 WHERE %2").arg(table, byId), true)) {
                return failed();
            }
            if (query.next())
                return true; // held back: the newer change wins
        }
    } else {
        try {
            runAgainAfterLoss([&] { removed = m_messenger.remove(id, table); });
        } catch (const std::runtime_error &error) {
            m_runner.setLastError(kr::TransportError(
                QStringLiteral("Failed to delete object: ") + object->className(),
                QString::fromUtf8(error.what()), QString(), 3, QStringLiteral("3")));
            return false;
        }
    }
    if (idOnly || removed)
        return removed;
    const QStringList searchFields = object->searchExchangeFieldList();
    // An object with at most one field has no set of values to recognise a row by, so no search is
    // made.
    if (searchFields.isEmpty() || object->fieldsData().size() <= 1)
        return false;
    return deleteExactTwin(*object, table, searchFields);
}

// Finds the row by comparing each search field exactly, and deletes it by its own stored id, which
// may differ from the object's. No match counts as success; several matches are an error and
// delete nothing, because the values do not say which row is meant.
bool PgObjectStore::deleteExactTwin(const kr::DataObject &object, const QString &table,
                                    const QStringList &searchFields)
{
    // Exact values only: a look-alike by first letter or year is another record.
    QStringList conditions;
    for (const QString &name : searchFields) {
        const QVariant value = object.fieldData(name);
        // A null value needs IS NULL, because "= NULL" is true for no row.
        conditions.append(ident(name) +
                          (value.isNull()
                               ? QStringLiteral(" IS NULL")
                               : QLatin1Char('=') + valueLiteral(value, QStringLiteral("NULL"))));
    }
    QSqlDatabase db = QSqlDatabase::database(m_runner.connectionName(), true);
    QSqlQuery search(db);
    // Two rows are enough to tell none, one and several apart, so the server can stop at the
    // second.
    if (!m_runner.execQuery(
            &search,
            QStringLiteral("SELECT %1 FROM %2 WHERE %3 LIMIT 2")
                .arg(ident(object.idField()), table, conditions.join(QLatin1String(" AND "))),
            true)) {
        return false;
    }
    QVariantList found;
    while (search.next())
        found.append(search.value(0));
    if (found.isEmpty())
        return true; // already gone
    if (found.size() > 1) {
        m_runner.setLastError(
            kr::TransportError(QStringLiteral("Failed to delete object: ") + object.className(),
                               QStringLiteral("several stored rows match its values"), QString(), 3,
                               QStringLiteral("3")));
        return false;
    }
    QSqlQuery remove(db);
    // The object's time came through Qt in whole milliseconds; the server keeps microseconds.
    const QString sql =
        QStringLiteral(
            "DELETE FROM %1 WHERE %2=%3 AND date_trunc('milliseconds', date_time_mod)<=%4")
            .arg(table, ident(object.idField()),
                 valueLiteral(found.first(), QStringLiteral("NULL")),
                 valueLiteral(object.fieldData(QStringLiteral("date_time_mod")),
                              QStringLiteral("NULL")));
    // The time condition applies to this row as well: a match changed after the object stays, and
    // the result is still true.
    if (!m_runner.execQuery(&remove, sql, true)) {
        m_runner.setLastError(
            kr::TransportError(QStringLiteral("Failed to delete object: ") + object.className(),
                               remove.lastError().text(), QString(), 3, QStringLiteral("3")));
        return false;
    }
    return true;
}

} // namespace kr
