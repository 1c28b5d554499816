// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The PostgreSQL driver's table creation: schema, table, comment, inheritance, the field walk
// and the multi-group index.
#include "sqltransport.h"
#include "sqltransportsql.h"

#include <krcore/dbstructcollection.h>
#include <krcore/kodbstruct.h>

#include <QDebug>
#include <QSqlQuery>

namespace kr {

using namespace SqlTransportSql;

// A check is true when its statement succeeded and reported at least one row.
static bool hasRows(SqlBase *driver, const QString &sql)
{
    // A failed statement counts as "not there". createTable then goes on to try the creation, and
    // that statement's own failure stops it.
    QSqlQuery query(driver->connection());
    return driver->execQuery(&query, sql, true) && query.size() > 0;
}

bool SqlTransport::schemaExists(QString schema)
{
    return hasRows(this, QStringLiteral("SELECT schema_name FROM information_schema.schemata "
                                        "WHERE schema_name = %1")
                             .arg(literal(schema)));
}

bool SqlTransport::tableExists(const kr::KoDbStruct *entity)
{
    return entity && tableExists(entity->schemaName(), entity->tableName());
}

// The type condition keeps a view of the same name from passing as the table.
bool SqlTransport::tableExists(const QString &schema, const QString &table)
{
    return hasRows(this, QStringLiteral("SELECT table_type FROM information_schema.tables WHERE "
                                        "table_type='BASE TABLE' AND table_schema = %1 AND "
                                        "table_name = %2")
                             .arg(literal(schema), literal(table)));
}

// The statement has no IF NOT EXISTS and fails for an existing schema, so schemaExists has to be
// asked first, as createTable does.
bool SqlTransport::createSchema(QString schema)
{
    QSqlQuery query(connection());
    return execQuery(&query, QStringLiteral("CREATE schema %1").arg(ident(schema)), true);
}

// Leaves an existing table untouched and otherwise creates one with the key column alone; the
// remaining columns are left to the field walk in createTable. The entity must not be null, which
// createTable checks beforehand.
bool SqlTransport::createOrUpdateTable(const kr::KoDbStruct *entity)
{
    if (tableExists(entity))
        return true;
    QString keyColumn;
    if (!entity->pKeyField().isEmpty()) {
        // workingCopy strips the size from the type, so a uuid key "id" gives "id" uuid PRIMARY
        // KEY and a varchar(20) key starts as plain varchar.
        const kr::ObjectField key = workingCopy(entity->field(entity->pKeyField()));
        keyColumn = QStringLiteral("%1 %2").arg(ident(key.name()), key.dataType());
    }
    QSqlQuery query(connection());
    return execQuery(&query,
                     QStringLiteral("CREATE TABLE %1(%2 PRIMARY KEY);")
                         .arg(tableText(entity), keyColumn),
                     true);
}

// The table comment is written only when it differs, so that an up-to-date table sees no DDL.
static void alignTableComment(SqlTransport *driver, const kr::KoDbStruct *entity)
{
    // A table without a comment reads as an empty text, and a failed read leads to the write as
    // well. The outcome of the write is not passed on, so a failed comment doesn't stop the
    // table's creation.
    QSqlQuery query(driver->connection());
    const QString read = QStringLiteral("SELECT obj_description(c.oid, 'pg_class') FROM pg_class c "
                                        "JOIN pg_namespace n ON n.oid = c.relnamespace "
                                        "WHERE n.nspname = %1 AND c.relname = %2")
                             .arg(literal(entity->schemaName()), literal(entity->tableName()));
    if (driver->execQuery(&query, read, true) && query.next()
        && query.value(0).toString() == entity->fullName()) {
        return;
    }
    driver->execQuery(&query,
                      QStringLiteral("COMMENT ON TABLE %1 IS %2;")
                          .arg(tableText(entity), literal(entity->fullName())),
                      true);
}

// The order matters: schema, table, detaching of foreign parents, columns, then the link to the
// base and the indexes, which need the columns in place. It can be repeated on an existing table,
// where each step looks for what differs.
bool SqlTransport::createTable(const kr::KoDbStruct *entity)
{
    if (!entity)
        return false;
    if (!schemaExists(entity->schemaName()) && !createSchema(entity->schemaName())) {
        qCritical() << "Failed create schema " << entity->schemaName();
        return false;
    }
    if (!createOrUpdateTable(entity))
        return false;
    alignTableComment(this, entity);

    // Stays null for an entity without a parent and for a parent name the collection doesn't know;
    // the loop below then detaches each parent the table has.
    const kr::KoDbStruct *base = entity->parentObject().isEmpty()
        ? nullptr
        : kr::DbStructCollection::init(entity->parentObject());
    QSqlQuery query(connection());
    const QString parents =
        QStringLiteral("select bns.nspname as table_schema, bt.relname as table_name from "
                       "pg_class ct join pg_namespace cns on ct.relnamespace = cns.oid and "
                       "cns.nspname = %1 join pg_inherits i on i.inhrelid = ct.oid and "
                       "ct.relname = %2 join pg_class bt on i.inhparent = bt.oid join "
                       "pg_namespace bns on bt.relnamespace = bns.oid ")
            .arg(literal(entity->schemaName()), literal(entity->tableName()));
    if (!execQuery(&query, parents, true))
        return false;
    // Says whether the link to the base still has to be made. If the table inherits from the base
    // and from an older parent, the loop clears the flag at the first and detaches the second.
    bool inherit = base != nullptr;
    while (query.next()) {
        const QString schema = query.value(0).toString();
        const QString table = query.value(1).toString();
        if (base && base->tableName() == table && base->schemaName() == schema) {
            inherit = false;
            continue;
        }
        // Needs its own query object: running the ALTER on the outer one would discard the list of
        // parents still being read.
        QSqlQuery detach(connection());
        execQuery(&detach,
                  QStringLiteral("ALTER TABLE %1 NO INHERIT %2")
                      .arg(tableText(entity), ident(schema) + QLatin1Char('.') + ident(table)),
                  true);
    }

    // Only a failed alignColumn turns this false, and the walk goes on so that one bad column
    // doesn't hold back the others. Foreign keys, inheritance and indexes don't affect it.
    bool result = true;
    const QStringList names = entity->sortedFieldNames(false);
    for (const QString &name : names) {
        if (!entity->completeFieldDescription(name).hasOwnColumn())
            continue;
        kr::ObjectField field = workingCopy(entity->field(name));
        if (field.dataType() == QLatin1String("float") && field.length() > 0
            && field.precision() > 0) {
            // PostgreSQL's float takes no decimal places, numeric does: a float of length 10 and
            // precision 2 is therefore kept as numeric with 10 and 2.
            field.setDataType(QStringLiteral("numeric"));
            field.setLength(entity->field(name).length());
            field.setPrecision(entity->field(name).precision());
        }
        // The key's default comes from the driver, not from the description. For a key that isn't
        // a uuid the sequence is made before alignColumn, so a default that draws on it can be
        // set.
        if (field.name() == entity->pKeyField()) {
            field.setDefaultValue(defaultValuePkField(field));
            if (field.type() != kr::FieldTypeUuid)
                createSequence(field);
        }
        if (field.isComputed())
            continue;
        QSqlQuery columnQuery(connection());
        if (!alignColumn(columnQuery, entity, field))
            result = false;
        checkForeignKey(entity, field, false);
    }

    // A base not made yet is joined at a later restore.
    if (inherit && tableExists(base)) {
        // Comes after the field walk because PostgreSQL accepts a parent only if the child already
        // has all its columns with matching types.
        execQuery(&query,
                  QStringLiteral("ALTER TABLE %1 INHERIT %2")
                      .arg(tableText(entity), tableText(base)),
                  true);
    }
    // A multi-group entity without a parent-group field has no column to index.
    if (entity->isFromMultyGroup() && !entity->linkParentGroupField().isEmpty())
        createOrReplaceIndex(entity, entity->field(entity->linkParentGroupField()));
    // Every site's load reads the rows changed since its last one: by the change stamp.
    const kr::ObjectField stamp = entity->field(QStringLiteral("date_time_mod"));
    // An entity without this field yields a null field, and a computed one was skipped in the
    // walk, so neither has a column to index.
    if (!stamp.isNull() && !stamp.isComputed())
        createOrReplaceIndex(entity, stamp);
    return result;
}

} // namespace kr
