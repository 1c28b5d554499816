// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The SQLite driver's object save: INSERT or UPDATE, exchange matching of records that come
// from another database, and the upkeep of tree entities.
#include "sqlitesqltext.h"
#include "sqlitetransportdriver.h"

#include <krcore/dbstructcollection.h>
#include <krcore/kodbstruct.h>
#include <krcore/variantops.h>

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

namespace kr {

// Stores one object and keeps the rows that depend on it in step. saveObject prepares the object,
// looks for a stored counterpart by its exchange search fields, falls back to an update by key,
// and inserts when no row was touched. Matching fills a map from incoming ids to stored ids, which
// later conditions and assignments read. For tree entities keepTree then corrects the ladder and
// the former parent's flag and re-saves the rows below, which enters saveObject again. Those
// nested calls share m_saveDepth and m_treeResaved.
static const char sqlitePersonEntity[] = "person_common_data";

// Only identifiers are translated through the id map: the key and the link fields. Any
// other value that happens to equal a mapped id is data and stays as it is.
static bool isMappable(const kr::KoDbStruct &entity, const QString &keyField, const QString &name)
{
    return name == keyField || entity.field(name).isLink();
}

// An id without an entry gives an empty string, which callers read as "write the value unchanged".
static QString mapped(const QMap<QString, QString> &idMap, const QVariant &value)
{
    return idMap.value(value.toString());
}

// Counts the nesting of saves, so the outermost one forgets the rows its tree upkeep re-saved.
class SaveDepth
{
public:
    SaveDepth(int *depth, QSet<QString> *resaved) : m_depth(depth), m_resaved(resaved)
    {
        ++*m_depth;
    }
    ~SaveDepth()
    {
        // The outermost save goes from 1 to 0 and empties the set; a nested one goes from 2 to 1
        // and leaves it, so the outer walk still knows which rows are done. As a destructor this
        // also runs when a save returns early with an error.
        if (--*m_depth == 0)
            m_resaved->clear();
    }
    // A copy would lower the depth a second time for a single increment.
    SaveDepth(const SaveDepth &) = delete;
    SaveDepth &operator=(const SaveDepth &) = delete;

private:
    // Both pointers are borrowed, so what they point to must outlive the guard.
    int *m_depth;
    QSet<QString> *m_resaved;
};

// Either isNew or a null key leads straight to the insert. Otherwise skipExchange leaves out the
// search for a counterpart and goes to the update by key. With reload the object is read back at
// the end, and the result of that read becomes the result of the save.
bool SqliteTransportDriver::saveObject(kr::DataObject *object, bool isNew, bool reload,
                                       QMap<QString, QString> *idMap, bool skipExchange,
                                       bool keepExisting, QMap<QString, QString> *tableMap)
{
    if (!object) {
        m_lastError = kr::TransportError(QStringLiteral("try save NULL object"));
        qCritical() << "try save NULL object";
        return false;
    }
    const kr::KoDbStruct *entity = kr::DbStructCollection::init(object->className());
    if (!entity) {
        m_lastError = kr::TransportError(tr("entity %1 no found").arg(object->className()));
        return false;
    }
    // Has to be a named local: a temporary would be destroyed at the end of this statement, and
    // the depth would drop before the tree rows are saved.
    SaveDepth depth(&m_saveDepth, &m_treeResaved);
    // Handed to prepareObject before the row is written, because afterwards the table no longer
    // holds the old parent. keepTree compares it with the new one.
    QVariant formerParent;
    if (!prepareObject(object, &formerParent))
        return false;
    const QString table = convTableRealName(entity->tableName(), entity->schemaName(), true, true);
    bool insert = isNew || object->idValue().isNull();
    if (!insert) {
        bool stored = false;
        if (!skipExchange) {
            // A caller without maps gets empty ones: nothing to translate, nothing kept.
            QMap<QString, QString> ownIdMap;
            const QMap<QString, QString> noTables;
            const MatchOutcome outcome = matchOnSave(object, *entity, idMap ? *idMap : ownIdMap,
                                                     keepExisting, tableMap ? *tableMap : noTables);
            if (outcome == MatchOutcome::Failed)
                return false;
            // Stored covers a row that was rewritten and, with keepExisting, a row left untouched;
            // in both cases the update by key and the insert must not follow. NotMatched still
            // gets the update by key.
            stored = outcome == MatchOutcome::Stored;
        }
        if (!stored) {
            bool updated = false;
            if (!updateById(object, *entity, table, idMap, &updated))
                return false;
            // An update that touches no row means the key is not stored yet. An object with id 7
            // and no such row leaves updated false, so it is inserted under id 7.
            insert = !updated;
        }
    }
    if (insert && !insertObject(object, *entity, table))
        return false;
    // Comes after the insert, because keepTree works with the key that insertObject may only just
    // have set.
    if (entity->isTreeEntity() && !keepTree(object, *entity, table, formerParent))
        return false;
    return !reload || loadObject(object, object->idValue());
}

// Returns false when there is nothing to write or the statement fails. A key without a row is not
// an error: the method returns true with updated false, and saveObject turns that into an insert.
bool SqliteTransportDriver::updateById(kr::DataObject *object, const kr::KoDbStruct &entity,
                                       const QString &table, QMap<QString, QString> *idMap,
                                       bool *updated)
{
    const QString keyField = object->idField();
    QStringList assignments;
    for (const QString &name : object->modifiableFieldList()) {
        // A stored record keeps its class name and its date of entry.
        if (name == QLatin1String("obj_name") || name == QLatin1String("date_vnes_inf"))
            continue;
        const QVariant value = object->fieldData(name);
        QString text = sqliteLiteral(value);
        if (idMap && isMappable(entity, keyField, name) && !mapped(*idMap, value).isEmpty()) {
            // Braces are taken out of the literal, so an id held in the map as {x} is written as
            // x.
            text = sqliteLiteral(mapped(*idMap, value))
                       .remove(QLatin1Char('{'))
                       .remove(QLatin1Char('}'));
        }
        assignments.append(sqliteQuoted(name) + QLatin1String(" = ") + text);
    }
    // An empty SET list is not valid SQL, so an object whose only fields are the two skipped above
    // ends here.
    if (assignments.isEmpty()) {
        m_lastError = kr::TransportError(tr("Нет данных для обновления"));
        return false;
    }
    QSqlQuery query(connection());
    // All four marks are filled in one pass. With chained single calls, a "%3" inside a stored
    // text would be taken for a mark and replaced. The row is looked up by the object's own key,
    // even where the assignments give the key column its mapped id.
    if (!query.exec(QStringLiteral("UPDATE %1 SET %2 WHERE %3 = %4")
                        .arg(table, assignments.join(QLatin1String(", ")), sqliteQuoted(keyField),
                             sqliteLiteral(object->idValue())))) {
        m_lastError = kr::TransportError(query.lastError());
        return false;
    }
    *updated = query.numRowsAffected() >= 1;
    return true;
}

// A null UUID key is generated here, while a null key of another type is left out of the column
// list for the database to fill. The key is then read back, so the object holds the stored value
// whichever way it came about.
bool SqliteTransportDriver::insertObject(kr::DataObject *object, const kr::KoDbStruct &entity,
                                         const QString &table)
{
    const QString keyField = object->idField();
    const kr::ObjectField key = entity.field(keyField);
    if (key.type() == kr::FieldTypeUuid && object->idValue().isNull())
        object->setIdValue(QUuid::createUuid());
    const bool keyIsNull = object->idValue().isNull();
    QStringList columns;
    QStringList values;
    for (const QString &name : object->modifiableFieldList()) {
        const QVariant value = object->fieldData(name);
        // A null value leaves the column's default.
        if ((name == keyField && keyIsNull) || value.isNull())
            continue;
        columns.append(sqliteQuoted(name));
        values.append(sqliteLiteral(value));
    }
    QSqlQuery query(connection());
    if (!query.exec(
            QStringLiteral("INSERT INTO %1(%2)\nVALUES(%3)")
                .arg(table, columns.join(QLatin1String(", ")), values.join(QLatin1String(", "))))) {
        m_lastError = kr::TransportError(query.lastError());
        return false;
    }
    // last_insert_rowid belongs to the connection and changes with its next insert, so this must
    // follow directly and on the same connection. The table must also have a rowid.
    if (!query.exec(QStringLiteral("SELECT %1 FROM %2 WHERE rowid = (SELECT last_insert_rowid()) "
                                   "LIMIT 1;")
                        .arg(sqliteQuoted(keyField), table))) {
        m_lastError = kr::TransportError(query.lastError());
        return false;
    }
    if (query.first()) {
        // The value is cast to the key's declared type, because the column value read from SQLite
        // does not carry it.
        object->setIdValue(kr::variantops::castVariant(query.value(0), key.type(), key.isArray(),
                                                       key.linkClass(), key.linkClassField()));
    }
    return true;
}

// Builds one condition per field, joined by AND. An empty field list gives an empty text, so
// callers must turn that case away before they run the statement.
QString SqliteTransportDriver::searchConditions(const kr::DataObject &values,
                                                const QStringList &fields,
                                                const kr::KoDbStruct &entity,
                                                const QMap<QString, QString> &idMap) const
{
    QStringList conditions;
    for (const QString &name : fields) {
        const QVariant value = values.fieldData(name);
        const kr::ObjectField field = entity.field(name);
        const QString column = sqliteQuoted(name);
        if (value.isNull()) {
            // Comparing with = NULL is never true in SQL, so a null needs its own form to find
            // rows that have no value either.
            conditions.append(column + QLatin1String(" IS NULL"));
            continue;
        }
        // Searches by first symbol or by year compare only part of a value, so a mapped id is put
        // in just where the whole value counts. With 5 mapped to 9, a link field holding 5 is
        // searched as 9, while a plain field holding 5 stays 5.
        const bool whole = !field.firstSymbolSearchExchnage() && !field.yearSearchExchange();
        const bool translate =
            whole && isMappable(entity, values.idField(), name) && !mapped(idMap, value).isEmpty();
        conditions.append(searchCondition(
            field, column, sqliteLiteral(translate ? QVariant(mapped(idMap, value)) : value)));
    }
    return conditions.join(QLatin1String(" AND "));
}

// The table a match is looked for in: the caller's for the class, else the entity's own.
static QString searchTable(const QMap<QString, QString> &tableMap, const QString &className,
                           const QString &ownTable)
{
    const QString other = tableMap.value(className);
    // The entity's own table name is used as it stands, so it must arrive ready for SQL; only the
    // caller's name is quoted here.
    return other.isEmpty() ? ownTable : sqliteQuoted(other);
}

// Makes sure that the persons the object links to have a stored row. A link whose id is found
// needs nothing. Otherwise a person record is put together from the person fields the object
// carries and searched by its own exchange fields; a hit is noted in idMap, and a miss is saved as
// a record. This runs before the object's own search, because that search and the later
// assignments read the ids noted here.
bool SqliteTransportDriver::matchPersonLinks(kr::DataObject *object, const kr::KoDbStruct &entity,
                                             QMap<QString, QString> &idMap,
                                             const QMap<QString, QString> &tableMap)
{
    const QLatin1String person(sqlitePersonEntity);
    QStringList links;
    for (const QString &name : object->fieldList()) {
        // Only a field that brings in the person's id counts as a link. The other person fields
        // are collected further down to build the record.
        if (entity.isExternalField(name) && entity.externalClassName(name) == person &&
            entity.externalFieldName(name) == QLatin1String("id")) {
            links.append(name);
        }
    }
    // Without person links there is nothing to match, which counts as success.
    if (links.isEmpty())
        return true;
    const kr::KoDbStruct *personDescription = kr::DbStructCollection::init(person);
    if (!personDescription) {
        qWarning().noquote() << "no description of" << person << "- person links of"
                             << object->className() << "are saved as they are";
        return true;
    }
    const QString personTable = convTableRealName(personDescription->tableName(),
                                                  personDescription->schemaName(), true, true);
    QSqlQuery query(connection());
    for (const QString &linkField : links) {
        if (!execQuery(&query,
                       QStringLiteral("SELECT * FROM %1  WHERE %2=%3")
                           .arg(personTable, sqliteQuoted(QStringLiteral("id")),
                                sqliteLiteral(object->fieldData(linkField))),
                       true)) {
            return false;
        }
        if (query.next())
            continue;
        // The braces matter: with round brackets this would declare a function that takes a
        // QString called person.
        kr::DataObject record{QString(person)};
        QString link;
        for (const QString &name : object->fieldList()) {
            if (!entity.isExternalField(name) || entity.externalClassName(name) != person)
                continue;
            record.setFieldData(entity.externalFieldName(name), object->fieldData(name), false,
                                false);
            if (entity.externalFieldName(name) == QLatin1String("id"))
                link = name;
        }
        const QStringList searchFields = record.searchExchangeFieldList();
        const QString sql = QStringLiteral("SELECT * FROM %1 WHERE ")
                                .arg(searchTable(tableMap, person, personTable)) +
                            searchConditions(record, searchFields, entity, idMap);
        // Without search fields the text above ends in a bare WHERE, so it is not run and the
        // match counts as failed.
        if (searchFields.isEmpty() || !execQuery(&query, sql, true))
            return false;
        if (query.next()) {
            const QString oldId = record.fieldData(QStringLiteral("id")).toString();
            // The id is read from the first column of SELECT *, so the key must be the first
            // column of the searched table.
            const QString newId = query.value(0).toString();
            // A person that came without an id gives the map no key to use, so the link in the
            // object is set to the found id directly.
            if (oldId.isEmpty())
                object->setFieldData(link, newId, false, false);
            else
                idMap.insert(oldId, newId);
            continue;
        }
        bool ok = true;
        // No stored person fits, so the collected record is saved. The table name handed over is
        // empty when tableMap has no entry for persons. Failure is reported through ok, not by the
        // call itself.
        saveBaseEntityObject(&record, true, tableMap.value(person), &ok);
        if (!ok)
            return false;
    }
    return true;
}

// Searches for a stored row that stands for the same thing under another id. Failed ends the whole
// save, Stored means the found row is settled, and NotMatched sends saveObject on to the update by
// key.
SqliteTransportDriver::MatchOutcome
SqliteTransportDriver::matchOnSave(kr::DataObject *object, const kr::KoDbStruct &entity,
                                   QMap<QString, QString> &idMap, bool keepExisting,
                                   const QMap<QString, QString> &tableMap)
{
    if (!matchPersonLinks(object, entity, idMap, tableMap))
        return MatchOutcome::Failed;
    const QString ownId = object->fieldData(QStringLiteral("id")).toString();
    const QStringList searchFields = object->searchExchangeFieldList();
    if (searchFields.isEmpty()) {
        // Without search fields the id stands for itself: 12 is mapped to 12, so links to this
        // object find an entry that leaves them unchanged.
        idMap.insert(ownId, ownId);
        return MatchOutcome::NotMatched;
    }
    const QString table = convTableRealName(entity.tableName(), entity.schemaName(), true, true);
    QSqlQuery query(connection());
    const QString sql = QStringLiteral("SELECT * FROM %1 WHERE ")
                            .arg(searchTable(tableMap, object->className(), table)) +
                        searchConditions(*object, searchFields, entity, idMap);
    if (!execQuery(&query, sql, true))
        return MatchOutcome::Failed;
    if (!query.next())
        return MatchOutcome::NotMatched;
    const QString foundId = query.value(0).toString();
    // Noted before the keepExisting check, since links to this object need the stored id even if
    // the row stays untouched. The assignments rely on it too: when incoming id A is found as B,
    // the key column is written as B, so the row keeps its key.
    idMap.insert(ownId, foundId);
    if (keepExisting)
        return MatchOutcome::Stored;
    const bool isPerson = object->className() == QLatin1String(sqlitePersonEntity);
    QStringList assignments;
    for (const QString &name : object->modifiableFieldList()) {
        // A stored person keeps the number it was given.
        if (isPerson && name == QLatin1String("number"))
            continue;
        const QVariant value = object->fieldData(name);
        const bool translate =
            isMappable(entity, object->idField(), name) && !mapped(idMap, value).isEmpty();
        assignments.append(sqliteQuoted(name) + QLatin1Char('=') +
                           sqliteLiteral(translate ? QVariant(mapped(idMap, value)) : value));
    }
    if (!execQuery(&query,
                   QStringLiteral("UPDATE %1 SET %2 WHERE %3=%4")
                       .arg(table, assignments.join(QLatin1Char(',')),
                            sqliteQuoted(object->idField()), sqliteLiteral(foundId)),
                   true)) {
        m_lastError = kr::TransportError(query.lastError());
        return MatchOutcome::Failed;
    }
    // The match may come from the table named in tableMap while the update goes to the entity's
    // own, so a found id can touch no row here. The save then goes on to the update by key and,
    // failing that, the insert.
    return query.numRowsAffected() < 1 ? MatchOutcome::NotMatched : MatchOutcome::Stored;
}

// Runs once the row is stored. It completes the ladder, re-saves the direct children, and only
// when the parent has changed corrects the former parent's flag and re-saves the rows whose ladder
// holds this id.
bool SqliteTransportDriver::keepTree(kr::DataObject *object, const kr::KoDbStruct &entity,
                                     const QString &table, const QVariant &formerParent)
{
    const QVariant id = object->idValue();
    const QString key = sqliteQuoted(object->idField());
    // Marked before anything is re-saved, so the walk cannot come back to this row and parents
    // that form a loop do not recurse without end.
    m_treeResaved.insert(id.toString());
    QVariantList ladder = object->fieldData(QStringLiteral("ladder")).toList();
    // A trailing -1 gives way to the row's own id, which is certain only after the insert: [3, 8,
    // -1] with id 12 becomes [3, 8, 12]. The column is written directly, so this correction does
    // not start another save.
    if (!ladder.isEmpty() && ladder.constLast().toInt() == -1) {
        ladder.last() = id;
        object->setFieldData(QStringLiteral("ladder"), ladder, false, false);
        QSqlQuery query(connection());
        if (!query.exec(QStringLiteral("UPDATE %1 SET ladder = %2 WHERE %3 = %4")
                            .arg(table, sqliteLiteral(ladder), key, sqliteLiteral(id)))) {
            m_lastError = kr::TransportError(query.lastError());
            return false;
        }
    }
    const QVariant newParent = object->fieldData(QStringLiteral("parent_id"));
    // Asks only for direct children. Each child's save calls keepTree again, and that carries the
    // change down to the deeper levels.
    resaveRows(object->className(), entity,
               QStringLiteral("SELECT %1 FROM %2 WHERE parent_id = %3")
                   .arg(key, table, sqliteLiteral(id)));
    if (formerParent == newParent)
        return true;
    const QString indent = QLatin1String("\n\t\t\t\t\t\t  ");
    // Counts the children the former parent still has and writes the flag only if it differs. A
    // parent flagged 1 whose last child moved away counts 0, and as 1 != 0 the flag becomes 0.
    // COALESCE turns a null flag into -1, which differs from both results, so it is filled in. The
    // count relies on the moved row already being stored with its new parent.
    const QString childFlag =
        QStringList{
            QStringLiteral("WITH a1 as ("),
            QStringLiteral("SELECT c.id as a, c.has_children as b, CASE WHEN count(c1.id) > 0 "
                           "THEN 1 ELSE 0 END as c FROM %1 c"),
            QStringLiteral("LEFT JOIN %1 c1 ON c1.parent_id = c.id"),
            QStringLiteral("WHERE c.id %2 %3"),
            QStringLiteral("GROUP BY 1, 2"),
            QStringLiteral(")"),
            QStringLiteral("UPDATE %1 SET has_children = (SELECT a1.c FROM a1 WHERE a1.a = id)"),
            QStringLiteral("WHERE id = (SELECT a1.a FROM a1 WHERE COALESCE(a1.b, -1) != a1.c);")}
            .join(indent) +
        indent;
    QSqlQuery query(connection());
    // The value goes in last, so its text is not searched for the other marks. A null parent needs
    // IS, because = NULL matches nothing.
    execQuery(&query,
              QString(childFlag)
                  .replace(QLatin1String("%1"), table)
                  .replace(QLatin1String("%2"),
                           formerParent.isNull() ? QStringLiteral("IS") : QStringLiteral("="))
                  .replace(QLatin1String("%3"), sqliteLiteral(formerParent)),
              true);
    if (query.numRowsAffected() > 0) {
        qDebug().noquote() << " updated " << query.numRowsAffected()
                           << " parent obj for has_children for entity " << object->className();
    }
    // SQLite has no built-in array_contains, so the connection must provide it. The second
    // condition leaves out the row itself, and rows already re-saved through the children are
    // skipped by resaveRows.
    resaveRows(object->className(), entity,
               QStringLiteral("SELECT %1 FROM %2 WHERE array_contains(ladder, %3) AND %1 != %3")
                   .arg(key, table, sqliteLiteral(id)));
    return true;
}

void SqliteTransportDriver::resaveRows(const QString &className, const kr::KoDbStruct &entity,
                                       const QString &sql)
{
    const kr::ObjectField key = entity.field(entity.pKeyField());
    QVariantList ids;
    {
        // The ids are collected first and the query ends with this block, so no SELECT is still
        // reading the table when the saves below write to it.
        QSqlQuery query(connection());
        if (!execQuery(&query, sql, true))
            return;
        while (query.next()) {
            ids.append(kr::variantops::castVariant(query.value(0), key.type(), key.isArray(),
                                                   key.linkClass(), key.linkClassField()));
        }
    }
    for (const QVariant &id : std::as_const(ids)) {
        // Each row below is re-saved once, however many ways lead to it.
        if (m_treeResaved.contains(id.toString()))
            continue;
        // Marked before loading, so a nested save that reaches the same row skips it.
        m_treeResaved.insert(id.toString());
        kr::DataObject child(className);
        // Exchange matching is switched off: the row was just read by its stored key, so there is
        // no foreign id to translate.
        if (loadObject(&child, id))
            saveObject(&child, false, false, nullptr, true, false, nullptr);
    }
}

} // namespace kr
