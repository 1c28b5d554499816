// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "sqliteobjectsaves.h"
#include "sqliteobjects.h"
#include "sqlitesqltext.h"
#include "sqlitetablenames.h"
#include "transportdriverplugin/sqlstatementrunner.h"

#include <krcore/dataconnection.h>
#include <krcore/dbstructcollection.h>
#include <krcore/kodbstruct.h>
#include <krcore/variantops.h>

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

#include <algorithm>

namespace kr {

// Writes objects of a local folder into its SQLite tables, one by one or as a list under one
// transaction. A save prepares the object, tries to match it to a stored row by its
// search-exchange values, falls back to an update by id and then to an insert, and ends with the
// upkeep of tree columns. The id map handed from call to call leads from incoming ids to stored
// ones, so links written after a match follow it. Tree upkeep goes back through the driver's load
// and save, sharing a depth counter and a set of ids already handled. Base entities take a shorter
// path without tree upkeep.
static const char sqlitePersonEntity[] = "person_common_data";

// Only identifiers are translated through the id map: the key and the link fields. Any
// other value that happens to equal a mapped id is data and stays as it is.
static bool isMappable(const kr::KoDbStruct &entity, const QString &keyField, const QString &name)
{
    return name == keyField || entity.field(name).isLink();
}

// Gives an empty string for an id that is not in the map; callers read that as "write the value as
// it is", so an empty target cannot be expressed.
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
        // Clearing at an inner level would forget rows the outer save has already handled, and
        // they would be saved again. With nested saves the depth goes 1, 2, 1, 0, and the set is
        // emptied at the 0. Being in the destructor, this also covers the early returns of a
        // failed save.
        if (--*m_depth == 0)
            m_resaved->clear();
    }
    // A copy would lower the depth a second time without having raised it.
    SaveDepth(const SaveDepth &) = delete;
    SaveDepth &operator=(const SaveDepth &) = delete;

private:
    int *m_depth;
    QSet<QString> *m_resaved;
};

// A framework connection on the driver's own folder, for the object's framework calls
// (person numbers, group positions); closed and removed with the handle.
class FolderConnection
{
public:
    // The parameters are filled before the connection is added, since they are handed over in that
    // call. The name must differ from the names of connections in use, because the destructor
    // removes the connection by name.
    FolderConnection(const QString &name, const QString &folder) : m_name(name)
    {
        kr::DataConnection::Parameters parameters;
        parameters.database = folder;
        m_connection = kr::DataConnection::addDatabase(QStringLiteral("local"), name, parameters);
        m_connection.open();
    }
    ~FolderConnection() { kr::DataConnection::removeDatabase(m_name); }
    FolderConnection(const FolderConnection &) = delete;
    FolderConnection &operator=(const FolderConnection &) = delete;

    const kr::DataConnection &connection() const { return m_connection; }

private:
    QString m_name;
    kr::DataConnection m_connection;
};

// Errors are written through the pointer without a null check, so it must point to an object that
// outlives this one.
SqliteObjectSaves::SqliteObjectSaves(kr::SqlStatementRunner &runner, Driver driver,
                                     kr::TransportError *error)
    : m_runner(runner), m_driver(std::move(driver)), m_error(error)
{
}

// Decides between update and insert by trying: a match by search-exchange values comes first
// unless skipExchange is set, then an update by id, and an insert if that touched no row. With
// isNew or a null id both attempts are left out. keepExisting leaves a matched row unwritten, and
// tableMap names other tables to look for matches in.
bool SqliteObjectSaves::save(kr::DataObject *object, bool isNew, bool reload,
                             QMap<QString, QString> *idMap, bool skipExchange, bool keepExisting,
                             QMap<QString, QString> *tableMap)
{
    if (!object) {
        *m_error = kr::TransportError(QStringLiteral("try save NULL object"));
        qCritical() << "try save NULL object";
        return false;
    }
    const kr::KoDbStruct *entity = kr::DbStructCollection::init(object->className());
    if (!entity) {
        *m_error = kr::TransportError(sqliteTr("entity %1 no found").arg(object->className()));
        return false;
    }
    // Held until save returns, so the re-saves started by the tree upkeep count as nested and
    // share one set of handled ids.
    SaveDepth depth(&m_driver.upkeep->depth, &m_driver.upkeep->resaved);
    QVariant formerParent;
    // Has to come before the writes: the former parent is read from the stored row, and after the
    // update that row would already hold the new one.
    if (!SqliteObjects(m_runner).prepare(object, &formerParent, m_error))
        return false;
    const QString table =
        SqliteTableNames::storedTable(entity->tableName(), entity->schemaName(), true, true);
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
            stored = outcome == MatchOutcome::Stored;
        }
        // Reached when the exchange was skipped or found nothing to write to. An id that is set
        // but not yet stored updates no row, which turns the save into an insert.
        if (!stored) {
            bool updated = false;
            if (!updateById(object, *entity, table, idMap, &updated))
                return false;
            insert = !updated;
        }
    }
    if (insert && !insertObject(object, *entity, table))
        return false;
    // Runs after the row is written, because it needs the final id and queries the table by it.
    if (entity->isTreeEntity() && !keepTree(object, *entity, table, formerParent))
        return false;
    // The reload is last so that the object also picks up column defaults and the ladder as
    // finally stored.
    return !reload || m_driver.load(object, object->idValue());
}

// Builds one UPDATE from the modifiable fields and reports through *updated whether a row had the
// id. False means an error; an id that is not stored is a success with *updated false.
bool SqliteObjectSaves::updateById(kr::DataObject *object, const kr::KoDbStruct &entity,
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
        // The braces are taken out of the finished literal, so a mapped id of {ab12} is written
        // without them. This touches mapped ids alone; other values keep their braces.
        if (idMap && isMappable(entity, keyField, name) && !mapped(*idMap, value).isEmpty()) {
            text = sqliteLiteral(mapped(*idMap, value))
                       .remove(QLatin1Char('{'))
                       .remove(QLatin1Char('}'));
        }
        assignments.append(sqliteQuoted(name) + QLatin1String(" = ") + text);
    }
    // An empty SET list would be invalid SQL, so an object with nothing to write is reported as an
    // error.
    if (assignments.isEmpty()) {
        *m_error = kr::TransportError(sqliteTr("Нет данных для обновления"));
        return false;
    }
    // The texts go into the statement in a single arg call, which replaces the markers in one
    // pass. A field value that itself contains %1 or %2 therefore stays intact, which chained arg
    // calls would not guarantee.
    QSqlQuery query(m_runner.connection());
    if (!query.exec(QStringLiteral("UPDATE %1 SET %2 WHERE %3 = %4")
                        .arg(table, assignments.join(QLatin1String(", ")), sqliteQuoted(keyField),
                             sqliteLiteral(object->idValue())))) {
        *m_error = kr::TransportError(query.lastError());
        return false;
    }
    *updated = query.numRowsAffected() >= 1;
    // SQLite counts the rows the WHERE clause matched even if their values did not change, so
    // saving an unmodified object still counts as an update.
    return true;
}

// Inserts the row and then reads its key back into the object, so that the tree upkeep and the
// reload in save can work with the id. Ids are not translated here; values go in as the object
// holds them.
bool SqliteObjectSaves::insertObject(kr::DataObject *object, const kr::KoDbStruct &entity,
                                     const QString &table)
{
    const QString keyField = object->idField();
    const kr::ObjectField key = entity.field(keyField);
    // A uuid key is made here because SQLite would not generate one. A null key of another type is
    // left out of the column list below, and the database supplies it.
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
    QSqlQuery query(m_runner.connection());
    if (!query.exec(
            QStringLiteral("INSERT INTO %1(%2)\nVALUES(%3)")
                .arg(table, columns.join(QLatin1String(", ")), values.join(QLatin1String(", "))))) {
        *m_error = kr::TransportError(query.lastError());
        return false;
    }
    // last_insert_rowid belongs to the connection, so no other insert may run on it between the
    // INSERT and this query. The row is found by rowid since the key column may hold something
    // else, such as a uuid.
    if (!query.exec(QStringLiteral("SELECT %1 FROM %2 WHERE rowid = (SELECT last_insert_rowid()) "
                                   "LIMIT 1;")
                        .arg(sqliteQuoted(keyField), table))) {
        *m_error = kr::TransportError(query.lastError());
        return false;
    }
    if (query.first()) {
        // SQLite returns its own storage type, so the value is cast to the key field's type before
        // it becomes the object's id.
        object->setIdValue(kr::variantops::castVariant(query.value(0), key.type(), key.isArray(),
                                                       key.linkClass(), key.linkClassField()));
    }
    return true;
}

// Joins one condition for each field with AND. An empty field list gives an empty string, which
// would leave a bare WHERE, so callers check the list before they run the statement.
QString SqliteObjectSaves::searchConditions(const kr::DataObject &values, const QStringList &fields,
                                            const kr::KoDbStruct &entity,
                                            const QMap<QString, QString> &idMap) const
{
    QStringList conditions;
    for (const QString &name : fields) {
        const QVariant value = values.fieldData(name);
        const kr::ObjectField field = entity.field(name);
        const QString column = sqliteQuoted(name);
        // A comparison with = NULL is not true for any row, so a missing value has to be asked for
        // with IS NULL. Two records that both lack the value thus count as equal in that field.
        if (value.isNull()) {
            conditions.append(column + QLatin1String(" IS NULL"));
            continue;
        }
        // A field compared by its first character or its year is not translated, since a part of a
        // mapped id would say nothing about the original value.
        const bool whole = !field.firstSymbolSearchExchnage() && !field.yearSearchExchange();
        const bool translate =
            whole && isMappable(entity, values.idField(), name) && !mapped(idMap, value).isEmpty();
        conditions.append(SqliteObjects::searchCondition(
            field, column, sqliteLiteral(translate ? QVariant(mapped(idMap, value)) : value)));
    }
    return conditions.join(QLatin1String(" AND "));
}

// The table a match is looked for in: the caller's for the class, else the entity's own.
static QString searchTable(const QMap<QString, QString> &tableMap, const QString &className,
                           const QString &ownTable)
{
    const QString other = tableMap.value(className);
    // A name from the map is raw and gets quoted here; the own table arrives ready for use in a
    // statement.
    return other.isEmpty() ? ownTable : sqliteQuoted(other);
}

// Makes sure the persons the object links to exist before the object itself is matched. A linked
// person that is not stored is rebuilt from the person fields the object carries, then looked up
// by search-exchange values, and added if no twin turns up. A twin's id goes into idMap, or
// straight into the object if the link was empty.
bool SqliteObjectSaves::matchPersonLinks(kr::DataObject *object, const kr::KoDbStruct &entity,
                                         QMap<QString, QString> &idMap,
                                         const QMap<QString, QString> &tableMap)
{
    const QLatin1String person(sqlitePersonEntity);
    QStringList links;
    for (const QString &name : object->fieldList()) {
        if (entity.isExternalField(name) && entity.externalClassName(name) == person &&
            entity.externalFieldName(name) == QLatin1String("id")) {
            links.append(name);
        }
    }
    // Objects without a link to a person's id need no query at all.
    if (links.isEmpty())
        return true;
    const kr::KoDbStruct *personDescription = kr::DbStructCollection::init(person);
    if (!personDescription) {
        qWarning().noquote() << "no description of" << person << "- person links of"
                             << object->className() << "are saved as they are";
        return true;
    }
    const QString personTable = SqliteTableNames::storedTable(
        personDescription->tableName(), personDescription->schemaName(), true, true);
    QSqlQuery query(m_runner.connection());
    for (const QString &linkField : links) {
        if (!m_runner.execQuery(&query,
                                QStringLiteral("SELECT * FROM %1  WHERE %2=%3")
                                    .arg(personTable, sqliteQuoted(QStringLiteral("id")),
                                         sqliteLiteral(object->fieldData(linkField))),
                                true)) {
            return false;
        }
        // The linked person is already stored under this id, so the link is right as it stands.
        if (query.next())
            continue;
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
        // The search fields are taken from the rebuilt person record, not from the object being
        // saved, because it is the person that has to be recognised.
        const QStringList searchFields = record.searchExchangeFieldList();
        const QString sql = QStringLiteral("SELECT * FROM %1 WHERE ")
                                .arg(searchTable(tableMap, person, personTable)) +
                            searchConditions(record, searchFields, entity, idMap);
        // Without search fields there is nothing to recognise a person by, and the statement would
        // end in a bare WHERE; the emptiness test therefore stands before the query.
        if (searchFields.isEmpty() || !m_runner.execQuery(&query, sql, true))
            return false;
        if (query.next()) {
            const QString oldId = record.fieldData(QStringLiteral("id")).toString();
            const QString newId = query.value(0).toString();
            // An id A with a twin stored as B becomes the map entry A to B, which later conditions
            // and updates use to translate the link. An empty id cannot serve as a map key for
            // that, so the link is set on the object directly.
            if (oldId.isEmpty())
                object->setFieldData(link, newId, false, false);
            else
                idMap.insert(oldId, newId);
            continue;
        }
        bool ok = true;
        // The true asks to keep a stored twin unchanged if this second look-up finds one. The ok
        // flag matters because a failed look-up must stop the save of the object that links here.
        saveBaseEntity(&record, true, tableMap.value(person), &ok);
        if (!ok)
            return false;
    }
    return true;
}

// Looks for a stored twin of the object and, unless keepExisting is set, overwrites it. Stored
// tells save that it needs no further write, NotMatched sends it on to the update by id, and
// Failed ends it.
SqliteObjectSaves::MatchOutcome
SqliteObjectSaves::matchOnSave(kr::DataObject *object, const kr::KoDbStruct &entity,
                               QMap<QString, QString> &idMap, bool keepExisting,
                               const QMap<QString, QString> &tableMap)
{
    // Comes first because it may add person ids to idMap, and the search conditions below
    // translate the object's links through that map.
    if (!matchPersonLinks(object, entity, idMap, tableMap))
        return MatchOutcome::Failed;
    const QString ownId = object->fieldData(QStringLiteral("id")).toString();
    const QStringList searchFields = object->searchExchangeFieldList();
    // Nothing to match by: the id is mapped to itself, so later links to this object find an entry
    // that keeps them as they are.
    if (searchFields.isEmpty()) {
        idMap.insert(ownId, ownId);
        return MatchOutcome::NotMatched;
    }
    const QString table =
        SqliteTableNames::storedTable(entity.tableName(), entity.schemaName(), true, true);
    QSqlQuery query(m_runner.connection());
    const QString sql = QStringLiteral("SELECT * FROM %1 WHERE ")
                            .arg(searchTable(tableMap, object->className(), table)) +
                        searchConditions(*object, searchFields, entity, idMap);
    if (!m_runner.execQuery(&query, sql, true))
        return MatchOutcome::Failed;
    if (!query.next())
        return MatchOutcome::NotMatched;
    // Takes the first column of SELECT * as the id, so the searched tables must have their key in
    // first place.
    const QString foundId = query.value(0).toString();
    // Must precede the assignments below, which translate the key through this entry. With own id
    // A and found id B the statement becomes SET id = B WHERE id = B, and the stored row keeps its
    // key; without the entry it would be renamed to A.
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
    if (!m_runner.execQuery(&query,
                            QStringLiteral("UPDATE %1 SET %2 WHERE %3=%4")
                                .arg(table, assignments.join(QLatin1Char(',')),
                                     sqliteQuoted(object->idField()), sqliteLiteral(foundId)),
                            true)) {
        *m_error = kr::TransportError(query.lastError());
        return MatchOutcome::Failed;
    }
    // The twin may have been found in another table named by tableMap, while the update goes to
    // the entity's own table. If that table has no row with the found id, no row is touched and
    // save carries on with the update by id.
    return query.numRowsAffected() < 1 ? MatchOutcome::NotMatched : MatchOutcome::Stored;
}

// Finishes the ladder of a new row, re-saves the direct children, and, if the parent changed,
// corrects the former parent's has_children and re-saves the remaining rows below. The row's own
// id is put into the set first, so no path through the tree leads back to it.
bool SqliteObjectSaves::keepTree(kr::DataObject *object, const kr::KoDbStruct &entity,
                                 const QString &table, const QVariant &formerParent)
{
    const QVariant id = object->idValue();
    const QString key = sqliteQuoted(object->idField());
    m_driver.upkeep->resaved.insert(id.toString());
    QVariantList ladder = object->fieldData(QStringLiteral("ladder")).toList();
    // A last element of -1 holds the place of an id that was unknown when the ladder was built.
    // With the new id 40, a ladder of 5, 12, -1 becomes 5, 12, 40, both in the object and in the
    // row.
    if (!ladder.isEmpty() && ladder.constLast().toInt() == -1) {
        ladder.last() = id;
        object->setFieldData(QStringLiteral("ladder"), ladder, false, false);
        QSqlQuery query(m_runner.connection());
        if (!query.exec(QStringLiteral("UPDATE %1 SET ladder = %2 WHERE %3 = %4")
                            .arg(table, sqliteLiteral(ladder), key, sqliteLiteral(id)))) {
            *m_error = kr::TransportError(query.lastError());
            return false;
        }
    }
    const QVariant newParent = object->fieldData(QStringLiteral("parent_id"));
    resaveRows(object->className(), entity,
               QStringLiteral("SELECT %1 FROM %2 WHERE parent_id = %3")
                   .arg(key, table, sqliteLiteral(id)));
    // With the parent unchanged, the former parent has lost no child and the place of the rows
    // below stays the same, so the rest can be left out.
    if (formerParent == newParent)
        return true;
    const QString indent = QLatin1String("\n\t\t\t\t\t\t  ");
    // Recounts the children of one row and writes has_children only where it differs. The LEFT
    // JOIN keeps a parent without children in the result: after its last child moved away the
    // count is 0, and a stored 1 becomes 0. COALESCE turns a null flag into -1, which differs from
    // both 0 and 1, so it gets written too.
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
    QSqlQuery query(m_runner.connection());
    // The value is put in last, so marker-like text inside it is not replaced in turn. IS is used
    // for a null parent because = NULL would not be true for any row.
    m_runner.execQuery(&query,
                       QString(childFlag)
                           .replace(QLatin1String("%1"), table)
                           .replace(QLatin1String("%2"), formerParent.isNull()
                                                             ? QStringLiteral("IS")
                                                             : QStringLiteral("="))
                           .replace(QLatin1String("%3"), sqliteLiteral(formerParent)),
                       true);
    if (query.numRowsAffected() > 0) {
        qDebug().noquote() << " updated " << query.numRowsAffected()
                           << " parent obj for has_children for entity " << object->className();
    }
    // The row's own ladder contains its id as well, hence the second condition. array_contains is
    // not built into SQLite, so the connection must have it registered.
    resaveRows(object->className(), entity,
               QStringLiteral("SELECT %1 FROM %2 WHERE array_contains(ladder, %3) AND %1 != %3")
                   .arg(key, table, sqliteLiteral(id)));
    return true;
}

// Loads the rows whose keys the statement selects and saves them again by id, without matching, id
// map or reload, so that their tree columns are worked out anew from the stored parents.
void SqliteObjectSaves::resaveRows(const QString &className, const kr::KoDbStruct &entity,
                                   const QString &sql)
{
    const kr::ObjectField key = entity.field(entity.pKeyField());
    QVariantList ids;
    {
        // The keys are collected first and the query goes out of scope before the saves begin, so
        // no open SELECT is reading the table while its rows are rewritten.
        QSqlQuery query(m_runner.connection());
        if (!m_runner.execQuery(&query, sql, true))
            return;
        while (query.next()) {
            ids.append(kr::variantops::castVariant(query.value(0), key.type(), key.isArray(),
                                                   key.linkClass(), key.linkClassField()));
        }
    }
    for (const QVariant &id : std::as_const(ids)) {
        // Each row below is re-saved once, however many ways lead to it.
        if (m_driver.upkeep->resaved.contains(id.toString()))
            continue;
        // Marked before the save, because that save may lead to further re-saves that consult the
        // set.
        m_driver.upkeep->resaved.insert(id.toString());
        kr::DataObject child(className);
        if (m_driver.load(&child, id))
            m_driver.save(&child, false, false, nullptr, true, false, nullptr);
    }
}

// Saves the list as a whole or not at all, then fills in the group fields of rows from
// multi-groups unless rawSave is set. The objects are copied, so the caller's own stay unchanged.
// One idMap serves the whole list: if the first object's id A is matched to B, a later object's
// link to A can follow, so linked objects should come before those that link to them.
bool SqliteObjectSaves::saveList(QList<kr::DataObject> &objects, bool asNew, bool reload,
                                 QMap<QString, QString> *idMap, bool rawSave, bool keepMatched,
                                 QMap<QString, QString> *tableMap)
{
    QSqlDatabase db = m_runner.connection();
    // Inside a transaction the caller holds, the list is a savepoint of it.
    const bool nested = m_driver.inTransaction;
    QSqlQuery query(db);
    if (nested ? !query.exec(QStringLiteral("SAVEPOINT save_object_list")) : !db.transaction()) {
        *m_error = kr::TransportError(nested ? query.lastError() : db.lastError());
        return false;
    }
    // ROLLBACK TO undoes the changes but leaves the savepoint open, so it has to be released as
    // well. The caller's transaction stays open, and the decision about it stays with the caller.
    auto undo = [&]() {
        if (!nested) {
            db.rollback();
            return;
        }
        query.exec(QStringLiteral("ROLLBACK TO save_object_list"));
        query.exec(QStringLiteral("RELEASE save_object_list"));
    };
    for (const kr::DataObject &object : std::as_const(objects)) {
        kr::DataObject copy = object;
        if (!m_driver.save(&copy, asNew, reload, idMap, rawSave, keepMatched, tableMap)) {
            undo();
            return false;
        }
    }
    if (nested ? !query.exec(QStringLiteral("RELEASE save_object_list")) : !db.commit()) {
        *m_error = kr::TransportError(nested ? query.lastError() : db.lastError());
        qWarning().noquote() << "cannot commit the saved list:" << m_error->text();
        undo();
        return false;
    }
    if (rawSave)
        return true;
    // Checked beforehand so that the extra connection is opened only for a list that needs it.
    const bool hasGroupRows =
        std::any_of(objects.cbegin(), objects.cend(), [](const kr::DataObject &object) {
            const kr::KoDbStruct *entity = kr::DbStructCollection::init(object.className());
            return entity && entity->isFromMultyGroup();
        });
    if (!hasGroupRows)
        return true;
    FolderConnection clone(m_driver.connectionName + QLatin1Char('1'), m_driver.folder);
    for (const kr::DataObject &object : std::as_const(objects)) {
        kr::DataObject copy = object;
        const kr::KoDbStruct *entity = kr::DbStructCollection::init(copy.className());
        if (!entity || !entity->isFromMultyGroup())
            continue;
        // The group fields are set first, since the test below reads the parent group link from
        // the same copy; without a parent group nothing is saved.
        copy.setAdditionMultyGroupFields(clone.connection());
        if (!copy.fieldData(entity->linkParentGroupField()).isNull())
            copy.saveAdditionMultyGroupFields(clone.connection(), QVariant(), true);
    }
    return true;
}

// Saves each object with a fresh map and merges the results, so ids matched for one object are not
// used to translate the links of another. If an id occurs twice, the later entry replaces the
// earlier.
QMap<QString, QString> SqliteObjectSaves::saveBaseEntityList(QList<kr::DataObject> &objects,
                                                             bool keepMatched, const QString &table)
{
    QMap<QString, QString> result;
    for (const kr::DataObject &object : std::as_const(objects)) {
        kr::DataObject copy = object;
        result.insert(saveBaseEntity(&copy, keepMatched, table));
    }
    return result;
}

// Looks for a stored twin, then keeps it, updates it or inserts the object. The map returned leads
// from the object's id to the twin's and is empty if the object was inserted. table changes where
// the twin is looked for; writes go to the entity's own table. *ok reports on the look-up alone.
QMap<QString, QString> SqliteObjectSaves::saveBaseEntity(kr::DataObject *object, bool keepMatched,
                                                         const QString &table, bool *ok)
{
    QMap<QString, QString> idMap;
    if (ok)
        *ok = true;
    const kr::KoDbStruct *entity = kr::DbStructCollection::init(object->className());
    if (!entity)
        return idMap;
    const QStringList fields = object->modifiableFieldList();
    const QStringList searchFields = object->searchExchangeFieldList();
    const QString realTable =
        SqliteTableNames::storedTable(entity->tableName(), entity->schemaName(), true, true);
    QStringList conditions;
    for (const QString &name : searchFields) {
        const QVariant value = object->fieldData(name);
        const kr::ObjectField field = entity->field(name);
        const QString column = sqliteQuoted(name);
        conditions.append(
            value.isNull() ? column + QLatin1String(" IS NULL")
                           : SqliteObjects::searchCondition(field, column, sqliteLiteral(value)));
    }
    // Without search-exchange fields the key itself decides, so the object can match a row stored
    // under its own id.
    if (searchFields.isEmpty())
        conditions.append(sqliteQuoted(entity->pKeyField()) + QLatin1Char('=') +
                          sqliteLiteral(object->fieldData(entity->pKeyField())));
    QSqlQuery query(m_runner.connection());
    const QString lookup = QStringLiteral("SELECT * FROM %1 WHERE ")
                               .arg(table.isEmpty() ? realTable : sqliteQuoted(table)) +
                           conditions.join(QLatin1String(" AND "));
    // A look-up that failed is no proof that there is no twin: nothing is inserted.
    if (!m_runner.execQuery(&query, lookup, true)) {
        if (ok)
            *ok = false;
        return idMap;
    }
    if (query.next()) {
        const QString storedId = query.value(0).toString();
        // Entered before the update so that the key is written as the stored id and the twin is
        // not renamed to the incoming one.
        idMap.insert(object->fieldData(QStringLiteral("id")).toString(), storedId);
        if (keepMatched)
            return idMap;
        QStringList assignments;
        for (const QString &name : fields) {
            if (name == QLatin1String("number"))
                continue;
            const QVariant value = object->fieldData(name);
            const QString target = idMap.value(value.toString());
            const bool translate =
                (name == object->idField() || entity->field(name).isLink()) && !target.isEmpty();
            assignments.append(sqliteQuoted(name) + QLatin1Char('=') +
                               sqliteLiteral(translate ? QVariant(target) : value));
        }
        if (!m_runner.execQuery(&query,
                                QStringLiteral("UPDATE %1 SET %2 WHERE %3=%4")
                                    .arg(realTable, assignments.join(QLatin1Char(',')),
                                         sqliteQuoted(object->idField()), sqliteLiteral(storedId)),
                                true)) {
            *m_error = kr::TransportError(query.lastError());
        }
        return idMap;
    }
    {
        // The block closes the helper connection before the INSERT below, and the number is set
        // before the values are collected, so it is part of the new row.
        FolderConnection clone(m_driver.connectionName + QLatin1String("_number"), m_driver.folder);
        object->setPersonNumber(clone.connection());
    }
    QStringList columns;
    QStringList values;
    // The field list is read again rather than taken from above, as the object was changed in
    // between. Null values are written explicitly here, so column defaults do not apply to them.
    for (const QString &name : object->modifiableFieldList()) {
        columns.append(sqliteQuoted(name));
        values.append(sqliteLiteral(object->fieldData(name)));
    }
    if (!m_runner.execQuery(
            &query,
            QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                .arg(realTable, columns.join(QLatin1String(", ")), values.join(QLatin1Char(','))),
            true)) {
        *m_error = kr::TransportError(query.lastError());
    }
    return idMap;
}

} // namespace kr
