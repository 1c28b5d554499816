// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The PostgreSQL driver's list saves: the bulk way (multi-row INSERT ... ON CONFLICT sent as one
// text, with person records and exchange matches on its way) and the row way through the row
// messenger; and the base-entity saves: a record that arrives from elsewhere is matched by its
// search-exchange values and updated, or inserted when nothing matches.
#include "pgobjectlists.h"
#include "pgobjectstore.h"
#include "pgstatementrunner.h"
#include "sqltransportsql.h"
#include "transportdriverplugin/sqlmessenger.h"

#include <krcore/dataconnection.h>
#include <krcore/dbstructcollection.h>
#include <krcore/kodbstruct.h>
#include <krcore/variantops.h>

#include <QDebug>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>

#include <stdexcept>

namespace kr {

using SqlTransportSql::driverTr;
using SqlTransportSql::ident;
using SqlTransportSql::qualifiedName;
using SqlTransportSql::searchCondition;
using SqlTransportSql::valueLiteral;

// Writes lists of data objects, and single base-entity records, into PostgreSQL tables. A list
// save without reload first goes through one transaction that matches each object against stored
// rows and gathers the rest into multi-row statements. When that fails, the list goes through the
// row messenger instead. Two results are carried from one way to the other: a map from an object's
// own id to the stored id, and the list indexes of matched objects. The id map grows while the
// list is walked and is applied to values as they are turned into literals, so list order matters.
static const char personEntity[] = "person_common_data";
// Rows per INSERT of the bulk text: the server plans a few thousand rows at a time faster than
// one statement of the whole list, and the text still goes in one exchange.
static constexpr int bulkRowsPerStatement = 2000;

// The runner, the object store and the messenger are held by reference and must outlive this
// object. The data connection is asked for through the function each time it is needed, not kept.
PgObjectLists::PgObjectLists(PgStatementRunner &runner, PgObjectStore &objects,
                             kr::SqlMessenger &messenger, DataConnectionOf dataConnection)
    : m_runner(runner), m_objects(objects), m_messenger(messenger),
      m_dataConnection(std::move(dataConnection))
{
}

// One multi-row statement in the making: objects of one table with one field list.
struct PgObjectLists::BulkStatement
{
    // Schema-qualified table of the rows gathered now; together with fields it decides whether the
    // next object can join them.
    QString table;
    QStringList fields;
    // Text up to and including VALUES. It stays in place when a full statement is closed, so the
    // next one of the same run reuses it.
    QString head;
    // The ON CONFLICT clause, or empty when the objects are saved as new.
    QString tail;
    // One parenthesised value list per object, in the order of fields.
    QStringList rows;
};

// Picks the way by reload: the bulk statements read nothing back, so a reload goes straight to the
// row way. Otherwise the row way runs only after the bulk way returned false, and its result is
// then the result of the save.
bool PgObjectLists::saveObjectList(QList<kr::DataObject> &objects, bool asNew, bool reload,
                                   QMap<QString, QString> *idMap, bool rawSave, bool keepMatched,
                                   QMap<QString, QString> *tableMap)
{
    // The row way after a failed bulk way keeps what that way's matches found.
    QMap<QString, QString> ownMap;
    QMap<QString, QString> *map = idMap ? idMap : &ownMap;
    // List index -> stored id, filled by the bulk way and read by the row way. It stays empty with
    // reload, so the row way then treats no object as matched.
    QMap<int, QString> matched;
    if (!reload) {
        if (saveObjectListNotLoad(objects, asNew, map, rawSave, keepMatched, tableMap, &matched)) {
            // Runs after the bulk way has committed, so the rows it numbers are already stored. A
            // raw save skips it, as it skips the person records and the matching.
            if (!rawSave)
                numberMultyGroupRows(objects);
            return true;
        }
    }
    return saveObjectRows(objects, asNew, reload, map, matched, keepMatched);
}

// Works on a copy of each object, so the caller's list keeps its values. Objects of an unknown
// class or of an entity outside a multi-group are passed over.
void PgObjectLists::numberMultyGroupRows(const QList<kr::DataObject> &objects)
{
    const kr::DataConnection connection = m_dataConnection();
    for (const kr::DataObject &object : objects) {
        const kr::KoDbStruct *entity = kr::DbStructCollection::init(object.className());
        if (!entity || !entity->isFromMultyGroup())
            continue;
        kr::DataObject copy(object);
        copy.setAdditionMultyGroupFields(connection);
        // The columns are saved only for a row that has a parent group; a null link leaves the
        // stored row as it is.
        if (!copy.fieldData(entity->linkParentGroupField()).isNull())
            copy.saveAdditionMultyGroupFields(connection, QVariant(), true);
    }
}

// Builds the rows, ids and table names as parallel lists, and hands them to the messenger in one
// call. An unknown class returns false while the lists are still being built, before anything is
// written.
bool PgObjectLists::saveObjectRows(QList<kr::DataObject> &objects, bool asNew, bool reload,
                                   const QMap<QString, QString> *idMap,
                                   const QMap<int, QString> &matched, bool keepMatched)
{
    QList<QSqlRecord> rows;
    QList<QSqlField> ids;
    QList<QString> tables;
    // Position in objects of each row. Kept matches are skipped, so row numbers and list indexes
    // can differ: with object 1 of 0..2 skipped, row 1 belongs to object 2.
    QList<int> indexes;
    for (int i = 0; i < objects.size(); ++i) {
        // A matched object belongs to the record it was matched to: kept as it is, or written
        // into it as the bulk way's update would have (rolled back with that way).
        const bool isMatched = matched.contains(i);
        if (isMatched && keepMatched)
            continue;
        const kr::DataObject &object = objects.at(i);
        if (!kr::DbStructCollection::init(object.className())) {
            qCritical().noquote() << "Failed to save data object '" << object.className()
                                  << "' : no XML entity recieved.";
            return false;
        }
        QSqlRecord row = PgObjectStore::generateRecord(&object, false);
        if (idMap) {
            // Any non-null value whose text is a key of the map is replaced, so references to a
            // matched record point to its stored id. With 17 -> 5 in the map, a link field holding
            // 17 is written as 5.
            for (int f = 0; f < row.count(); ++f) {
                const QString target =
                    row.isNull(f) ? QString() : idMap->value(row.value(f).toString());
                if (!target.isEmpty())
                    row.setValue(f, target);
            }
        }
        QVariant idValue = object.idValue();
        // A matched object is addressed by the stored id, both in the id field and in the row. The
        // number of a person is taken out of the row, so the stored record keeps its own.
        if (isMatched) {
            idValue = matched.value(i);
            if (row.contains(object.idField()))
                row.setValue(object.idField(), idValue);
            if (object.className() == QLatin1String(personEntity))
                row.remove(row.indexOf(QStringLiteral("number")));
        }
        QSqlField id(object.idField(), idValue.metaType());
        id.setValue(idValue);
        rows.append(row);
        ids.append(id);
        tables.append(PgObjectStore::objectTable(object));
        indexes.append(i);
    }
    try {
        // The messenger's transaction is lost with the connection: nothing of it stayed.
        m_objects.runAgainAfterLoss([&] {
            if (asNew)
                m_messenger.insert(rows, ids, tables, reload);
            else
                m_messenger.write(rows, ids, tables, nullptr, reload);
        });
    } catch (const std::runtime_error &error) {
        m_runner.setLastError(kr::TransportError(driverTr("Ошибка при сохранении объектов"),
                                                 QString::fromUtf8(error.what()), QString(), 3,
                                                 QStringLiteral("3")));
        qDebug() << "Failed to save data objects";
        return false;
    }
    // Rows and ids are copied back into the objects they came from, by way of indexes. Skipped
    // matches keep the values they came with.
    if (reload) {
        for (int r = 0; r < indexes.size(); ++r) {
            kr::DataObject &object = objects[indexes.at(r)];
            PgObjectStore::parseRecord(rows.at(r), &object);
            object.setIdValue(ids.at(r).value());
        }
    }
    return true;
}

// Walks the list once. Each object is either matched, and then leaves no row, or becomes a row of
// the current statement. The gathered statements are sent together after the walk, so the searches
// for matches do not see rows of this list that are still waiting to be sent.
bool PgObjectLists::saveObjectListNotLoad(QList<kr::DataObject> &objects, bool asNew,
                                          QMap<QString, QString> *idMap, bool rawSave,
                                          bool keepMatched, QMap<QString, QString> *tableMap,
                                          QMap<int, QString> *matched)
{
    QMap<QString, QString> ownMap;
    QMap<QString, QString> *map = idMap ? idMap : &ownMap;
    const QString personTable = tableMap ? tableMap->value(QLatin1String(personEntity)) : QString();
    // The helpers below look up the same connection by name, so their searches, updates and person
    // inserts run inside this transaction.
    QSqlDatabase db = QSqlDatabase::database(m_runner.connectionName(), true);
    // Person saves, matched updates and the statements stand or fall together; nothing is
    // re-run inside the transaction.
    if (!db.transaction()) {
        m_runner.setLastError(kr::TransportError(db.lastError()));
        return false;
    }
    // From here on saveBaseEntityObject runs its statements without a re-run. The loop below is
    // left by break, not by return, so that the flag is cleared and the transaction ended on every
    // path.
    m_inBulkTransaction = true;
    QStringList statements;
    BulkStatement current;
    int rowCount = 0;
    // Turns the gathered rows into one finished statement, and does nothing when there are none.
    // It uses the current head and tail, so it has to run before they are replaced.
    const auto close = [&]() {
        if (current.rows.isEmpty())
            return;
        statements.append(current.head + current.rows.join(QLatin1String(",\n")) + current.tail +
                          QLatin1Char(';'));
        rowCount += current.rows.size();
        current.rows.clear();
    };
    bool ok = true;
    for (int i = 0; ok && i < objects.size(); ++i) {
        kr::DataObject &object = objects[i];
        const kr::KoDbStruct *entity = m_objects.knownEntity(object.className());
        if (!entity) {
            ok = false;
            break;
        }
        const QString realTable = qualifiedName(entity->schemaName(), entity->tableName());
        // The table map redirects only the search for a match; updates and inserts go to the real
        // table.
        const QString searchTable = tableMap && !tableMap->value(object.className()).isEmpty()
                                        ? tableMap->value(object.className())
                                        : realTable;
        const QStringList fields = object.modifiableFieldList();
        if (!rawSave) {
            QString found;
            // The person goes first: it may add a mapping or set the link field, and the object's
            // own search and literals have to see that.
            ok = savePersonOfObject(object, *entity, fields, map, personTable) &&
                 matchExchange(object, *entity, fields, searchTable, realTable, map, keepMatched,
                               &found);
            if (!ok)
                break;
            // A matched object was updated or deliberately kept, so it must not be inserted too.
            // Its index is noted for the row way, since a later object can still make the
            // transaction fail.
            if (!found.isEmpty()) {
                if (matched)
                    matched->insert(i, found);
                continue;
            }
        }
        // A new table or another field list starts a statement: rows never shift columns.
        if (current.table != realTable || current.fields != fields) {
            close();
            QStringList columns;
            QStringList updates;
            for (const QString &name : fields) {
                columns.append(ident(name));
                updates.append(ident(name) + QLatin1String(" = EXCLUDED.") + ident(name));
            }
            current.table = realTable;
            current.fields = fields;
            current.head = QStringLiteral("INSERT INTO %1 (%2) VALUES ")
                               .arg(realTable, columns.join(QLatin1String(", ")));
            // On an existing key the upsert overwrites each listed column with the incoming value.
            // PostgreSQL refuses such a statement when two of its rows carry the same key, and the
            // bulk way then fails as a whole. As new, an existing key is an error in the same way.
            current.tail =
                asNew ? QString()
                      : QStringLiteral(" ON CONFLICT (%1) DO UPDATE SET %2")
                            .arg(ident(entity->pKeyField()), updates.join(QLatin1String(", ")));
        }
        // Checked before a row is added, so 4500 rows of one run become statements of 2000, 2000
        // and 500, the last one closed after the loop.
        if (current.rows.size() == bulkRowsPerStatement)
            close();
        QString row(QLatin1Char('('));
        for (const QString &name : fields) {
            if (row.size() > 1)
                row += QLatin1Char(',');
            // The literal is fixed now. A mapping found by a later object does not reach rows
            // already built, so a record has to stand in the list before the objects that refer to
            // it.
            row += mappedLiteral(object.fieldData(name), map);
        }
        row += QLatin1Char(')');
        current.rows.append(row);
    }
    if (ok) {
        close();
        // A difference is only logged and the save goes on. Matched objects add no row and so
        // count towards it.
        if (rowCount != objects.size()) {
            qWarning().noquote() << driverTr(
                                        "Не совпадает кол-во записей в sqlRows - %1 и list - %2")
                                        .arg(rowCount)
                                        .arg(objects.size());
        }
        // With every object matched there is nothing to send, but the commit below is still needed
        // for the updates made on the way.
        if (!statements.isEmpty()) {
            QSqlQuery query(db);
            ok = m_runner.execQuery(&query, statements.join(QLatin1Char('\n')), false);
        }
    }
    m_inBulkTransaction = false;
    // The rollback takes back person inserts and matched updates, but the id map and the matched
    // indexes stay filled for the row way.
    if (!ok) {
        db.rollback();
        return false;
    }
    if (!db.commit()) {
        m_runner.setLastError(kr::TransportError(db.lastError()));
        db.rollback();
        return false;
    }
    return true;
}

// Puts a person record together from the object's external fields that refer to the person entity,
// then looks for it before saving it. An object without a field that refers to the person's id has
// nothing to link and succeeds at once.
bool PgObjectLists::savePersonOfObject(kr::DataObject &object, const kr::KoDbStruct &entity,
                                       const QStringList &fields, QMap<QString, QString> *map,
                                       const QString &personTable)
{
    if (entity.baseTaskKeyFieldInEntity(QLatin1String(personEntity)).isEmpty())
        return true;
    QString linkField;
    QStringList externalFields;
    for (const QString &name : fields) {
        if (!entity.isExternalField(name) ||
            entity.externalClassName(name) != QLatin1String(personEntity)) {
            continue;
        }
        externalFields.append(name);
        if (entity.externalFieldName(name) == QLatin1String("id"))
            linkField = name;
    }
    if (linkField.isEmpty())
        return true;
    const kr::KoDbStruct *persons = m_objects.knownEntity(QLatin1String(personEntity));
    if (!persons)
        return false;
    const QString personsTable = qualifiedName(persons->schemaName(), persons->tableName());
    const QString key = persons->pKeyField();
    QSqlQuery query(QSqlDatabase::database(m_runner.connectionName(), true));
    const QVariant link = object.fieldData(linkField);
    // A link that already leads to a stored person settles it: neither that person nor the object
    // is changed.
    if (!link.isNull()) {
        if (!m_runner.execQuery(
                &query,
                QStringLiteral("SELECT * FROM %1 WHERE %2=%3")
                    .arg(personsTable, ident(key), valueLiteral(link, QStringLiteral("NULL"))),
                false)) {
            return false;
        }
        if (query.next())
            return true;
    }
    // The external fields are copied under the names they have in the person entity, so its own
    // search fields can be used on them.
    kr::DataObject person{QString::fromLatin1(personEntity)};
    for (const QString &name : externalFields)
        person.setFieldData(entity.externalFieldName(name), object.fieldData(name));
    const QVariant personId = person.fieldData(key);
    const QStringList searchFields = person.searchExchangeFieldList();
    // Without search fields a person is found by its key, and one without a key is new.
    if (!searchFields.isEmpty() || !personId.isNull()) {
        const QString where =
            searchFields.isEmpty()
                ? ident(key) + QLatin1Char('=') + valueLiteral(personId, QStringLiteral("NULL"))
                : searchConditions(person, *persons, searchFields, map);
        if (!m_runner.execQuery(&query,
                                QStringLiteral("SELECT * FROM %1 WHERE ")
                                        .arg(personTable.isEmpty() ? personsTable : personTable) +
                                    where,
                                false)) {
            return false;
        }
        // With an id of its own the person is mapped, and the object's link changes only when its
        // literal is written. Without one there is no key for the map, so the link field is set
        // directly. For a person 17 found as 5, the object keeps 17 in memory and 5 is stored.
        if (query.next()) {
            const QString found = query.value(0).toString();
            if (!personId.toString().isEmpty())
                map->insert(personId.toString(), found);
            else
                object.setFieldData(linkField, found, false, false);
            return true;
        }
    }
    bool saved = false;
    saveBaseEntityObject(&person, true, personTable, &saved);
    return saved;
}

// True with an empty found means no match, and the caller then inserts the object; false means a
// statement failed. Without search-exchange fields no query is made, and a stored row can only be
// met through the upsert by key.
bool PgObjectLists::matchExchange(kr::DataObject &object, const kr::KoDbStruct &entity,
                                  const QStringList &fields, const QString &searchTable,
                                  const QString &realTable, QMap<QString, QString> *map,
                                  bool keepMatched, QString *found)
{
    found->clear();
    const QStringList searchFields = object.searchExchangeFieldList();
    if (searchFields.isEmpty())
        return true;
    QSqlQuery query(QSqlDatabase::database(m_runner.connectionName(), true));
    if (!m_runner.execQuery(&query,
                            QStringLiteral("SELECT * FROM %1 WHERE ").arg(searchTable) +
                                searchConditions(object, entity, searchFields, map),
                            false)) {
        return false;
    }
    // If several rows fit, the first one returned is taken. Its id is read from the first column
    // of SELECT *, so the searched table must have the id there.
    if (!query.next())
        return true;
    *found = query.value(0).toString();
    const QString ownId = object.fieldData(QStringLiteral("id")).toString();
    // Must come before the assignments are built, because they go through the map. If the id is
    // among the fields, an object 17 matched to 5 sets the id to 5 rather than moving the stored
    // row to 17.
    if (!ownId.isEmpty())
        map->insert(ownId, *found);
    if (keepMatched)
        return true;
    const bool isPerson = object.className() == QLatin1String(personEntity);
    QStringList assignments;
    for (const QString &name : fields) {
        // A matched person keeps the number already stored.
        if (isPerson && name == QLatin1String("number"))
            continue;
        assignments.append(ident(name) + QLatin1Char('=') +
                           mappedLiteral(object.fieldData(name), map));
    }
    if (assignments.isEmpty())
        return true;
    return m_runner.execQuery(&query,
                              QStringLiteral("UPDATE %1 SET %2 WHERE %3=%4")
                                  .arg(realTable, assignments.join(QLatin1Char(',')),
                                       ident(entity.pKeyField()),
                                       valueLiteral(*found, QStringLiteral("NULL"))),
                              false);
}

static const char personNumberField[] = "number";

// Callers check that there are search fields first: an empty list would give an empty condition
// and leave a bare WHERE.
QString PgObjectLists::searchConditions(const kr::DataObject &object, const kr::KoDbStruct &entity,
                                        const QStringList &searchFields,
                                        const QMap<QString, QString> *idMap)
{
    QStringList conditions;
    for (const QString &name : searchFields) {
        const QVariant value = object.fieldData(name);
        // In SQL a comparison with = NULL is never true, so a null value needs IS NULL to match a
        // stored null.
        if (value.isNull()) {
            conditions.append(ident(name) + QLatin1String(" IS NULL"));
            continue;
        }
        const kr::ObjectField field = entity.field(name);
        // A search by first symbol or by year gets the object's own value; only plain comparisons
        // go through the id map.
        const bool plain = !field.firstSymbolSearchExchnage() && !field.yearSearchExchange();
        conditions.append(searchCondition(field, ident(name),
                                          plain ? mappedLiteral(value, idMap)
                                                : valueLiteral(value, QStringLiteral("DEFAULT"))));
    }
    return conditions.join(QLatin1String(" AND "));
}

// The lookup goes by the text of the value, whatever field it comes from. A null value, a missing
// map or a value without an entry gives the literal of the value itself.
QString PgObjectLists::mappedLiteral(const QVariant &value, const QMap<QString, QString> *idMap)
{
    if (idMap && !idMap->isEmpty() && !value.isNull()) {
        const QString target = idMap->value(value.toString());
        if (!target.isEmpty())
            return valueLiteral(target, QStringLiteral("DEFAULT"));
    }
    return valueLiteral(value, QStringLiteral("DEFAULT"));
}

// Searches first, then either updates the match or inserts. The returned map has at most one
// entry, and it is empty after an insert. Inside the bulk transaction statements are not re-run,
// because a lost connection would have taken the earlier work of that transaction with it.
QMap<QString, QString> PgObjectLists::saveBaseEntityObject(kr::DataObject *object, bool keepMatched,
                                                           const QString &table, bool *ok)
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
    const QString realTable = qualifiedName(entity->schemaName(), entity->tableName());
    QSqlQuery query(QSqlDatabase::database(m_runner.connectionName(), true));
    const QStringList searchFields = object->searchExchangeFieldList();
    const QString key = entity->pKeyField();
    const QString where = searchFields.isEmpty()
                              ? ident(key) + QLatin1Char('=') +
                                    valueLiteral(object->fieldData(key), QStringLiteral("DEFAULT"))
                              : searchConditions(*object, *entity, searchFields, nullptr);
    // A failed search is no "not found": inserting then would duplicate the stored record.
    if (!m_runner.execQuery(
            &query,
            QStringLiteral("SELECT * FROM %1 WHERE ").arg(table.isEmpty() ? realTable : table) +
                where,
            !m_inBulkTransaction)) {
        failed();
        return idMap;
    }
    if (query.next()) {
        const QString foundId = query.value(0).toString();
        const QString ownId = object->fieldData(QStringLiteral("id")).toString();
        // An object without an id of its own has nothing to be mapped or substituted.
        if (!ownId.isEmpty())
            idMap.insert(ownId, foundId);
        if (keepMatched)
            return idMap;
        QStringList assignments;
        // The number is left out for every entity here, while matchExchange leaves it out for
        // persons only. The map holds just this record's own id, so only values equal to that id
        // are replaced.
        for (const QString &name : object->modifiableFieldList()) {
            if (name == QLatin1String(personNumberField))
                continue;
            assignments.append(ident(name) + QLatin1Char('=') +
                               mappedLiteral(object->fieldData(name), &idMap));
        }
        if (!assignments.isEmpty() &&
            !m_runner.execQuery(&query,
                                QStringLiteral("UPDATE %1 SET %2 WHERE %3=%4")
                                    .arg(realTable, assignments.join(QLatin1Char(',')), ident(key),
                                         valueLiteral(foundId, QStringLiteral("NULL"))),
                                !m_inBulkTransaction)) {
            failed();
        }
        return idMap;
    }
    // The number is the next one of the database this driver writes to.
    object->setPersonNumber(m_dataConnection());
    QStringList columns;
    QStringList values;
    for (const QString &name : object->modifiableFieldList()) {
        columns.append(ident(name));
        values.append(valueLiteral(object->fieldData(name), QStringLiteral("DEFAULT")));
    }
    if (!m_runner.execQuery(
            &query,
            QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                .arg(realTable, columns.join(QLatin1String(", ")), values.join(QLatin1Char(','))),
            !m_inBulkTransaction)) {
        m_runner.setLastError(kr::TransportError(query.lastError()));
        failed();
    }
    return idMap;
}

// Saves a copy of each record, so a number given during an insert does not show in the caller's
// objects. A failed record does not stop the ones after it. When two records share an own id, the
// later match replaces the earlier one in the result.
QMap<QString, QString> PgObjectLists::saveBaseEntityObjectList(QList<kr::DataObject> &objects,
                                                               bool keepMatched,
                                                               const QString &table)
{
    QMap<QString, QString> all;
    for (const kr::DataObject &object : std::as_const(objects)) {
        kr::DataObject copy(object);
        all.insert(saveBaseEntityObject(&copy, keepMatched, table));
    }
    return all;
}

} // namespace kr
