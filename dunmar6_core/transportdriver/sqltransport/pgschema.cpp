// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The PostgreSQL driver's schema upkeep: schemas, tables (comment, inheritance, the field walk),
// columns read from the catalogue, compared with the model and aligned, primary-key sequences,
// foreign keys, single-column indexes and triggers.
#include "pgschema.h"
#include "pgstatementrunner.h"
#include "sqltransportsql.h"

#include <krcore/dbstructcollection.h>
#include <krcore/kodbstruct.h>
#include <krcore/variantops.h>

#include <QDebug>
#include <QHash>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <algorithm>

namespace kr {

using namespace SqlTransportSql;

// Brings the database's tables into line with the entity descriptions. createTable is the main
// path: it makes sure of the schema and a table holding just the key, settles comment and
// inheritance, adds missing columns, aligns those present, then checks foreign keys, the link to
// the base table and indexes. Many steps read the catalogue first and write only on a difference,
// so a repeated run changes little. The order matters: a sequence must exist before a default
// names it, and a referenced table before its key. The other methods offer single steps, and all
// statements go through the runner's connection.
PgSchema::PgSchema(PgStatementRunner &runner) : m_runner(runner) {}

// A check is true when its statement succeeded and reported at least one row.
static bool hasRows(PgStatementRunner &runner, const QString &sql)
{
    QSqlQuery query(runner.connection());
    // A failed statement and an empty answer both read as "not there". QSqlQuery::size() gives the
    // row count of a SELECT if the driver can report it and -1 otherwise, so the test is for more
    // than zero.
    return runner.execQuery(&query, sql, true) && query.size() > 0;
}

bool PgSchema::schemaExists(QString schema)
{
    return hasRows(m_runner, QStringLiteral("SELECT schema_name FROM information_schema.schemata "
                                            "WHERE schema_name = %1")
                                 .arg(literal(schema)));
}

bool PgSchema::tableExists(const kr::KoDbStruct *entity)
{
    return entity && tableExists(entity->schemaName(), entity->tableName());
}

// Only base tables count: a view of the same name does not make this true. The names are compared
// as string values, hence literals here and not quoted identifiers.
bool PgSchema::tableExists(const QString &schema, const QString &table)
{
    return hasRows(m_runner,
                   QStringLiteral("SELECT table_type FROM information_schema.tables WHERE "
                                  "table_type='BASE TABLE' AND table_schema = %1 AND "
                                  "table_name = %2")
                       .arg(literal(schema), literal(table)));
}

bool PgSchema::createSchema(QString schema)
{
    QSqlQuery query(m_runner.connection());
    return m_runner.execQuery(&query, QStringLiteral("CREATE schema %1").arg(ident(schema)), true);
}

// Despite the name, an existing table is left as it stands. Comparing columns with the model is
// done in createTable and setColumn.
bool PgSchema::createOrUpdateTable(const kr::KoDbStruct *entity)
{
    return tableExists(entity) || createKeyTable(entity);
}

// Makes the table with its key column alone, for example "s"."t"("id" int8 PRIMARY KEY).
// createTable adds the other columns afterwards, so new and old tables take the same way through
// the field walk.
bool PgSchema::createKeyTable(const kr::KoDbStruct *entity)
{
    QString keyColumn;
    if (!entity->pKeyField().isEmpty()) {
        const kr::ObjectField key = workingCopy(entity->field(entity->pKeyField()));
        keyColumn = QStringLiteral("%1 %2").arg(ident(key.name()), key.dataType());
    }
    QSqlQuery query(m_runner.connection());
    return m_runner.execQuery(
        &query,
        QStringLiteral("CREATE TABLE %1(%2 PRIMARY KEY);").arg(tableText(entity), keyColumn), true);
}

// The table comment is written only when it differs, so that an up-to-date table sees no DDL.
static void alignTableComment(PgStatementRunner &runner, const kr::KoDbStruct *entity)
{
    QSqlQuery query(runner.connection());
    const QString read = QStringLiteral("SELECT obj_description(c.oid, 'pg_class') FROM pg_class c "
                                        "JOIN pg_namespace n ON n.oid = c.relnamespace "
                                        "WHERE n.nspname = %1 AND c.relname = %2")
                             .arg(literal(entity->schemaName()), literal(entity->tableName()));
    // A table without a comment gives NULL, which reads as an empty string and therefore equals an
    // empty full name. If the read fails, the comment is written anyway.
    if (runner.execQuery(&query, read, true) && query.next() &&
        query.value(0).toString() == entity->fullName()) {
        return;
    }
    runner.execQuery(&query,
                     QStringLiteral("COMMENT ON TABLE %1 IS %2;")
                         .arg(tableText(entity), literal(entity->fullName())),
                     true);
}

// Makes the table or brings an existing one up to the model, and may be run again on the same
// entity. A missing schema or table that cannot be made, or a failed read of the parents, ends it
// at once with false. A column that fails is only remembered in the result, and the walk goes on
// with the others. The outcome of foreign key, inheritance and index steps does not enter the
// result.
bool PgSchema::createTable(const kr::KoDbStruct *entity)
{
    if (!entity)
        return false;
    if (!schemaExists(entity->schemaName()) && !createSchema(entity->schemaName())) {
        qCritical() << "Failed create schema " << entity->schemaName();
        return false;
    }
    // Kept for later: only a table made in this run is known to be empty and may get its columns
    // in one statement.
    const bool created = !tableExists(entity);
    if (created && !createKeyTable(entity))
        return false;
    alignTableComment(m_runner, entity);

    // Null both when the model names no parent and when the named parent is unknown. In either
    // case the loop below detaches the parents it finds.
    const kr::KoDbStruct *base = entity->parentObject().isEmpty()
                                     ? nullptr
                                     : kr::DbStructCollection::init(entity->parentObject());
    QSqlQuery query(m_runner.connection());
    const QString parents =
        QStringLiteral("select bns.nspname as table_schema, bt.relname as table_name from "
                       "pg_class ct join pg_namespace cns on ct.relnamespace = cns.oid and "
                       "cns.nspname = %1 join pg_inherits i on i.inhrelid = ct.oid and "
                       "ct.relname = %2 join pg_class bt on i.inhparent = bt.oid join "
                       "pg_namespace bns on bt.relnamespace = bns.oid ")
            .arg(literal(entity->schemaName()), literal(entity->tableName()));
    if (!m_runner.execQuery(&query, parents, true))
        return false;
    // Starts as "must be joined" and is cleared if the catalogue already shows the base. A table
    // inheriting from a and b whose model names b loses a, keeps b and needs no INHERIT later.
    bool inherit = base != nullptr;
    while (query.next()) {
        const QString schema = query.value(0).toString();
        const QString table = query.value(1).toString();
        if (base && base->tableName() == table && base->schemaName() == schema) {
            inherit = false;
            continue;
        }
        // A query of its own, because running another statement on the outer one would discard the
        // parent rows still to be read.
        QSqlQuery detach(m_runner.connection());
        m_runner.execQuery(
            &detach,
            QStringLiteral("ALTER TABLE %1 NO INHERIT %2")
                .arg(tableText(entity), ident(schema) + QLatin1Char('.') + ident(table)),
            true);
    }

    bool result = true;
    // A column with neither a link nor a key has no key to check.
    QSet<QString> keyed;
    // The columns that carry a key are read once for the whole table. If this read fails, the walk
    // below checks every field instead of relying on an incomplete set.
    const bool keysRead = foreignKeyColumns(entity, &keyed);
    QList<kr::ObjectField> fields;
    const QStringList names = entity->sortedFieldNames(false);
    for (const QString &name : names) {
        if (!entity->completeFieldDescription(name).hasOwnColumn())
            continue;
        kr::ObjectField field = workingCopy(entity->field(name));
        // A float with both a length and a precision is stored as numeric: length 10 and precision
        // 2 become numeric(10,2). Both numbers are taken from the model's own field after the type
        // is changed on the working copy.
        if (field.dataType() == QLatin1String("float") && field.length() > 0 &&
            field.precision() > 0) {
            field.setDataType(QStringLiteral("numeric"));
            field.setLength(entity->field(name).length());
            field.setPrecision(entity->field(name).precision());
        }
        // The default is set on the working copy before it joins the list, so adding and aligning
        // both see it. The sequence is made now because the server looks up the name inside
        // nextval when the default is stored. A uuid key uses no sequence.
        if (field.name() == entity->pKeyField()) {
            field.setDefaultValue(defaultValuePkField(field));
            if (field.type() != kr::FieldTypeUuid)
                createSequence(field);
        }
        if (!field.isComputed())
            fields.append(field);
    }

    // The table's columns read once, and once more after the missing ones are added: aligning a
    // column changes no other, and the catalogue answers for the whole table about as fast as
    // for one column.
    QHash<QString, kr::ObjectField> stored = storedColumns(entity);
    QList<kr::ObjectField> missing;
    for (const kr::ObjectField &field : std::as_const(fields)) {
        if (!stored.contains(field.name()))
            missing.append(field);
    }
    // Names of columns that could not be added, so that the walk below counts them as failures and
    // does not try to align them.
    QSet<QString> failed;
    // One statement for all columns is tried only on a new table. The server applies an ALTER
    // TABLE completely or not at all, so after a failure the loop below can start again from the
    // same list of missing columns.
    bool added = created && addColumnsToNewTable(entity, missing);
    if (!added) {
        for (const kr::ObjectField &field : std::as_const(missing)) {
            if (addColumn(entity, field))
                added = true;
            else
                failed.insert(field.name());
        }
    }
    // Read again so that columns just added are aligned as well. Those added one by one have only
    // a name and a type so far; comment, default and not-null mark follow from this comparison.
    if (added)
        stored = storedColumns(entity);
    for (const kr::ObjectField &field : std::as_const(fields)) {
        const auto present = stored.constFind(field.name());
        if (failed.contains(field.name()))
            result = false;
        else if (present != stored.cend() && !alignColumn(entity, field, *present))
            result = false;
        // Plain columns cost no query here. A column is checked if it has a key now, even one the
        // model no longer wants, or if the model gives it a target. The check comes after
        // aligning, which may have dropped the key to change the type.
        if (!keysRead || keyed.contains(field.name()) || foreignKeyTarget(field))
            checkForeignKey(entity, field, false);
    }

    // A base not made yet is joined at a later restore.
    if (inherit && tableExists(base)) {
        // Joined only after the columns are aligned: the server accepts INHERIT only if the child
        // already has every column of the parent with the same type.
        m_runner.execQuery(
            &query,
            QStringLiteral("ALTER TABLE %1 INHERIT %2").arg(tableText(entity), tableText(base)),
            true);
    }
    // A multi-group entity without a parent-group field has no column to index.
    if (entity->isFromMultyGroup() && !entity->linkParentGroupField().isEmpty())
        createOrReplaceIndex(entity, entity->field(entity->linkParentGroupField()));
    // Every site's load reads the rows changed since its last one: by the change stamp.
    const kr::ObjectField stamp = entity->field(QStringLiteral("date_time_mod"));
    if (!stamp.isNull() && !stamp.isComputed())
        createOrReplaceIndex(entity, stamp);
    return result;
}

// The catalogue view supplies the columns that readColumn asks for by name. The joins to the
// namespace and class tables are there for the table's oid, which col_description needs together
// with the column's position to find the comment.
static const char columnSelect[] =
    "SELECT col_description(c.oid,i.ordinal_position) as descr,i.* FROM information_schema.columns "
    "i "
    "LEFT JOIN pg_namespace nsp ON  nsp.nspname = i.table_schema "
    "LEFT JOIN pg_class c ON c.relname = i.table_name AND nsp.oid = c.relnamespace ";

// The rows come in no stated order, so users of the result have to find a column by its name and
// not by its position.
static QString columnQuery(const kr::KoDbStruct *entity)
{
    return QLatin1String(columnSelect) +
           QStringLiteral(" WHERE i.table_schema=%1 AND i.table_name=%2")
               .arg(literal(entity->schemaName()), literal(entity->tableName()));
}

static void logFailure(const QSqlQuery &query, const QString &sql)
{
    // The SQL is passed as an argument and not as the format, so percent signs in it, as in a LIKE
    // pattern, are printed as they are.
    qCritical("Error : %s\n sql: %s", query.lastError().text().toLocal8Bit().constData(),
              sql.toLocal8Bit().constData());
}

// The column's present state from one catalogue row; withArrays reads "_type" as an array of
// type and the numeric scale as the precision (the table creation's reader).
static kr::ObjectField readColumn(const QSqlQuery &query, bool withArrays)
{
    kr::ObjectField column{QString(), QString(), QString()};
    column.setName(query.value(QStringLiteral("column_name")).toString());
    column.setDisplayName(query.value(QStringLiteral("descr")).toString());
    QString type = query.value(QStringLiteral("udt_name")).toString();
    // The server names an array type by its element type with a leading underscore: "_int4"
    // becomes int4 with the array mark set. Without withArrays the underscore stays and is left to
    // toBaseType.
    if (withArrays && type.startsWith(QLatin1Char('_'))) {
        type.remove(0, 1);
        column.setArray(true);
    }
    column.setDataType(type);
    column.setNotNull(query.value(QStringLiteral("is_nullable")).toString() !=
                      QLatin1String("YES"));
    column.setDefaultValue(query.value(QStringLiteral("column_default")).toString());
    // -1 stands for "no size" and stays unless a size is found. varchar(50) gives length 50, and a
    // varchar without limit has a NULL length, which reads as 0 and keeps -1. numeric(10,2) gives
    // length 10 and, with withArrays, precision 2. An int4 also reports a numeric precision, but
    // its type is not numeric, so it is ignored.
    column.setLength(-1);
    const int charLength = query.value(QStringLiteral("character_maximum_length")).toInt();
    const int numericPrecision = query.value(QStringLiteral("numeric_precision")).toInt();
    if ((type == QLatin1String("char") || type == QLatin1String("bpchar") ||
         type == QLatin1String("varchar")) &&
        charLength > 0) {
        column.setLength(charLength);
    } else if (type == QLatin1String("numeric") && numericPrecision > 0) {
        column.setLength(numericPrecision);
        const QVariant scale = query.value(QStringLiteral("numeric_scale"));
        if (withArrays && !scale.isNull() && scale.toInt() >= 0)
            column.setPrecision(scale.toInt());
    }
    return column;
}

// "bpchar" is the name under which the catalogue reports char(n), so both spellings have to count.
static bool isCharType(const QString &type)
{
    return type == QLatin1String("char") || type == QLatin1String("bpchar") ||
           type == QLatin1String("varchar");
}

// The type with the size that table creation writes: (length,precision) for numeric,
// (length) for the character types.
static QString sizedType(const kr::ObjectField &field)
{
    QString type = field.dataType();
    if (field.length() > 0 && type == QLatin1String("numeric"))
        type += QStringLiteral("(%1,%2)").arg(field.length()).arg(field.precision());
    else if (field.length() > 0 && isCharType(type))
        type += QStringLiteral("(%1)").arg(field.length());
    return type;
}

// The column as ADD COLUMN names it: its name and sized type.
static QString columnDefinition(const kr::ObjectField &field)
{
    return ident(field.name()) + QLatin1Char(' ') + sizedType(field) +
           (field.isArray() ? QLatin1String("[]") : QLatin1String());
}

static QString columnText(const kr::KoDbStruct *entity, const kr::ObjectField &field)
{
    return tableText(entity) + QLatin1Char('.') + ident(field.name());
}

// Reads all columns of the table into a hash by name. A failed read is logged and gives an empty
// hash, the same result as a table without columns.
QHash<QString, kr::ObjectField> PgSchema::storedColumns(const kr::KoDbStruct *entity)
{
    QHash<QString, kr::ObjectField> columns;
    QSqlQuery query(m_runner.connection());
    const QString read = columnQuery(entity);
    if (!query.exec(read))
        logFailure(query, read);
    while (query.next()) {
        const kr::ObjectField column = readColumn(query, true);
        columns.insert(column.name(), column);
    }
    return columns;
}

// Adds the column with name and type only. On a table with rows, a NOT NULL mark without a default
// would be refused, so default and mark are left to alignColumn, which can fill the empty values
// first.
bool PgSchema::addColumn(const kr::KoDbStruct *entity, const kr::ObjectField &field)
{
    const QString add = QStringLiteral("ALTER TABLE %1 ADD COLUMN %2")
                            .arg(tableText(entity), columnDefinition(field));
    QSqlQuery query(m_runner.connection());
    if (m_runner.execQuery(&query, add, true))
        return true;
    logFailure(query, add);
    return false;
}

// A table made by this restore has no rows: its columns come in one statement with their
// defaults and not-null marks. Run without the runner's failure report, as the columns are
// added one by one after a failure.
bool PgSchema::addColumnsToNewTable(const kr::KoDbStruct *entity,
                                    const QList<kr::ObjectField> &fields)
{
    // Without columns the statement would have no action and be a syntax error. The caller then
    // falls back to its loop, which has nothing to do for an empty list.
    if (fields.isEmpty())
        return false;
    QStringList columns;
    for (const kr::ObjectField &field : fields) {
        QString column = QStringLiteral("ADD COLUMN ") + columnDefinition(field);
        // The default goes into the statement as an SQL expression, unquoted. The model therefore
        // has to write a text default with its quotes, as 'x', and a call as it stands, as now().
        if (!field.defaultValue().isEmpty())
            column += QStringLiteral(" DEFAULT ") + field.defaultValue();
        if (field.isNotNull())
            column += QLatin1String(" NOT NULL");
        columns.append(column);
    }
    QSqlQuery query(m_runner.connection());
    return query.exec(QStringLiteral("ALTER TABLE %1 ").arg(tableText(entity)) +
                      columns.join(QStringLiteral(", ")));
}

// Compares one stored column with the model and changes only what differs, in the order comment,
// type, default, not-null mark. The default comes before the mark because filling empty values
// uses the column's default. The result is true after all steps, whether or not the server
// accepted a single change; refusals are left to the runner's error report.
bool PgSchema::alignColumn(const kr::KoDbStruct *entity, const kr::ObjectField &field,
                           const kr::ObjectField &present)
{
    const QString table = tableText(entity);
    const QString column = ident(field.name());
    QSqlQuery change(m_runner.connection());
    if (present.displayName() != field.displayName()) {
        const QString comment = QStringLiteral("COMMENT ON COLUMN %1 IS %2;")
                                    .arg(columnText(entity, field), literal(field.displayName()));
        if (!m_runner.execQuery(&change, comment, true))
            logFailure(change, comment);
    }
    QString presentType = present.dataType();
    QString wantedType = field.dataType();
    // Both names are brought to one spelling first. The catalogue says int4 where the model may
    // say integer, and a plain comparison would start a type change on each run.
    toBaseType(presentType);
    toBaseType(wantedType);
    // Type, length and array mark always count. The precision is compared only if the model's
    // length is not negative, since without a length no size is written.
    const bool sameType = presentType == wantedType && present.length() == field.length() &&
                          (field.length() < 0 || present.precision() == field.precision()) &&
                          present.isArray() == field.isArray();
    if (!sameType) {
        // The column's foreign key is dropped before the type changes, because a key has to keep
        // fitting the column it refers to. createTable checks the key again after aligning and
        // puts it back if the model has a target.
        checkForeignKey(entity, field, true);
        QString sql;
        QString type = field.dataType();
        if (field.isArray()) {
            type += QLatin1String("[]");
            // The default goes first, as the server may be unable to convert it to the array type.
            // The USING part then wraps each scalar value as an array of one element, so 5 becomes
            // {5}.
            sql = QStringLiteral("alter table %1 alter %2 drop default,alter %2 type %3 using "
                                 "array[%2]")
                      .arg(table, column, type);
        } else {
            type = sizedType(field);
            sql = QStringLiteral("ALTER TABLE %1 ALTER COLUMN %2 TYPE %3").arg(table, column, type);
        }
        // A change without an automatic cast, such as text to int4, is refused at first. The
        // second try adds an explicit cast, for example USING "code"::int4, which works if the
        // stored values can be read as the new type.
        if (!m_runner.execQuery(&change, sql, true))
            m_runner.execQuery(&change, sql + QStringLiteral(" USING %1::%2").arg(column, type),
                               true);
    }
    if (!compareDefaultValue(present.defaultValue(), field.defaultValue())) {
        if (!field.defaultValue().isEmpty()) {
            // A key default that already draws on this sequence is kept even if its text differs.
            // The server may report nextval('t_seq'::regclass) without the schema where the model
            // has nextval('s.t_seq'), and both name the same sequence.
            const bool keepSequence = field.name() == entity->pKeyField() &&
                                      present.defaultValue().contains(sequenceName(field, false));
            if (!keepSequence) {
                m_runner.execQuery(&change,
                                   QStringLiteral("ALTER TABLE %1 ALTER COLUMN %2 SET DEFAULT %3;")
                                       .arg(table, column, field.defaultValue()),
                                   true);
            }
        } else {
            m_runner.execQuery(
                &change,
                QStringLiteral("ALTER TABLE %1 ALTER COLUMN %2 DROP DEFAULT;").arg(table, column),
                true);
        }
    }
    if (present.isNotNull() != field.isNotNull()) {
        if (field.isNotNull()) {
            // Rows with NULL would make SET NOT NULL fail, so they take the default first. Without
            // a default nothing is filled, and the server refuses the mark as long as such rows
            // exist.
            if (!field.defaultValue().isEmpty()) {
                m_runner.execQuery(&change,
                                   QStringLiteral("UPDATE %1 SET %2 = DEFAULT WHERE %2 IS NULL;")
                                       .arg(table, column),
                                   true);
            }
            m_runner.execQuery(
                &change,
                QStringLiteral("ALTER TABLE %1 ALTER COLUMN %2 SET NOT NULL;").arg(table, column),
                true);
        } else {
            m_runner.execQuery(
                &change,
                QStringLiteral("ALTER TABLE %1 ALTER COLUMN %2 DROP NOT NULL;").arg(table, column),
                true);
        }
    }
    return true;
}

// Adds one column with name, type and length. Unlike columnDefinition, it writes the length for
// whatever type has one and no precision, so numeric with length 10 becomes numeric(10). Comment,
// default and not-null mark are not written here.
bool PgSchema::createColumn(const kr::KoDbStruct *entity, const kr::ObjectField *field)
{
    if (!entity || !field)
        return false;
    const kr::ObjectField wanted = workingCopy(*field);
    QString type = wanted.dataType();
    if (wanted.length() > 0)
        type += QStringLiteral("(%1)").arg(wanted.length());
    if (wanted.isArray())
        type += QLatin1String("[]");
    const QString sql = QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3")
                            .arg(tableText(entity), ident(wanted.name()), type);
    QSqlQuery query(m_runner.connection());
    if (m_runner.execQuery(&query, sql, true))
        return true;
    logFailure(query, sql);
    return false;
}

// Compares one field with its stored column and writes the differences, as alignColumn does, but
// reports the outcome: one refused change makes the result false while the later steps still run.
// The foreign key is not touched, and there is no second try with an explicit cast.
bool PgSchema::setColumn(const kr::KoDbStruct *entity, const kr::ObjectField *field)
{
    if (!entity || !field)
        return false;
    const kr::ObjectField wanted = workingCopy(*field);
    kr::ObjectField present{QString(), QString(), QString()};
    const QList<kr::ObjectField> columns = columnsFromBase(entity);
    // If the column is not found, present keeps its empty name, type and default, and the
    // comparisons below run against those.
    for (const kr::ObjectField &column : columns) {
        if (column.name() == wanted.name())
            present = column;
    }
    const QString table = tableText(entity);
    const QString column = ident(wanted.name());
    QSqlQuery query(m_runner.connection());
    bool result = true;
    if (present.displayName() != wanted.displayName()) {
        result =
            m_runner.execQuery(&query,
                               QStringLiteral("COMMENT ON COLUMN %1 IS %2;")
                                   .arg(columnText(entity, wanted), literal(wanted.displayName())),
                               true);
    }
    QString presentType = present.dataType();
    QString wantedType = wanted.dataType();
    toBaseType(presentType);
    toBaseType(wantedType);
    if (presentType != wantedType || present.length() != wanted.length()) {
        QString type = wanted.dataType();
        if (wanted.length() > 0)
            type += QStringLiteral("(%1)").arg(wanted.length());
        if (wanted.isArray())
            type += QLatin1String("[]");
        // The statement stands before "&& result" on purpose. The other way round, an earlier
        // failure would cut the expression short and this change would not be tried.
        result =
            m_runner.execQuery(
                &query,
                QStringLiteral("ALTER TABLE %1 ALTER COLUMN %2 TYPE %3").arg(table, column, type),
                true) &&
            result;
    }
    if (present.defaultValue() != wanted.defaultValue()) {
        const QString sql =
            wanted.defaultValue().isEmpty()
                ? QStringLiteral("ALTER TABLE %1 ALTER COLUMN %2 DROP DEFAULT;").arg(table, column)
                : QStringLiteral("ALTER TABLE %1 ALTER COLUMN %2 SET DEFAULT %3;")
                      .arg(table, column, wanted.defaultValue());
        result = m_runner.execQuery(&query, sql, true) && result;
    }
    if (present.isNotNull() != wanted.isNotNull()) {
        if (wanted.isNotNull()) {
            if (!wanted.defaultValue().isEmpty()) {
                // The outcome of this UPDATE is not counted by itself: if NULLs remain, the SET
                // NOT NULL below fails and makes the result false.
                m_runner.execQuery(&query,
                                   QStringLiteral("UPDATE %1 SET %2 = DEFAULT WHERE %2 IS NULL;")
                                       .arg(table, column),
                                   true);
            }
            result =
                m_runner.execQuery(&query,
                                   QStringLiteral("ALTER TABLE %1 ALTER COLUMN %2 SET NOT NULL;")
                                       .arg(table, column),
                                   true) &&
                result;
        } else {
            result =
                m_runner.execQuery(&query,
                                   QStringLiteral("ALTER TABLE %1 ALTER COLUMN %2 DROP NOT NULL;")
                                       .arg(table, column),
                                   true) &&
                result;
        }
    }
    return result;
}

// Asks by exact name. The three names are compared as string values, so upper and lower case
// count.
bool PgSchema::columnExists(const kr::KoDbStruct *entity, QString column)
{
    if (!entity)
        return false;
    QSqlQuery query(m_runner.connection());
    return m_runner.execQuery(
               &query,
               QStringLiteral("SELECT i.column_name FROM information_schema.columns i  WHERE "
                              "i.table_schema = %1 AND i.table_name = %2 AND "
                              "i.column_name = %3")
                   .arg(literal(entity->schemaName()), literal(entity->tableName()),
                        literal(column)),
               true) &&
           query.size() > 0;
}

// An empty list comes back for a null entity, a failed read and a table without columns alike, and
// nothing is logged. Arrays keep their underscore name, for example "_int4", and no numeric scale
// is read.
QList<kr::ObjectField> PgSchema::columnsFromBase(const kr::KoDbStruct *entity)
{
    QList<kr::ObjectField> columns;
    if (!entity)
        return columns;
    QSqlQuery query(m_runner.connection());
    if (!query.exec(columnQuery(entity)) || query.size() < 1)
        return columns;
    while (query.next())
        columns.append(readColumn(query, false));
    return columns;
}

// Rewrites a type name in place to one common spelling, so that names from the catalogue and from
// the model can be compared as text. Both "_int4" and "int[]" end as "integer[]", and a name that
// is not in the table stays as it is.
void PgSchema::toBaseType(QString &type)
{
    // The catalogue's names (udt_name) against the names the model writes.
    static const QHash<QString, QString> baseNames{
        {QStringLiteral("int8"), QStringLiteral("bigint")},
        {QStringLiteral("int"), QStringLiteral("integer")},
        {QStringLiteral("int4"), QStringLiteral("integer")},
        {QStringLiteral("bool"), QStringLiteral("boolean")},
        {QStringLiteral("serial8"), QStringLiteral("bigserial")},
        {QStringLiteral("float4"), QStringLiteral("real")},
        {QStringLiteral("int2"), QStringLiteral("smallint")},
        {QStringLiteral("serial4"), QStringLiteral("serial")},
        {QStringLiteral("float8"), QStringLiteral("double precision")},
        {QStringLiteral("timestamp"), QStringLiteral("timestamp without time zone")},
        {QStringLiteral("timestamptz"), QStringLiteral("timestamp with time zone")},
        {QStringLiteral("time"), QStringLiteral("time without time zone")},
        {QStringLiteral("timetz"), QStringLiteral("time with time zone")},
        {QStringLiteral("varbit"), QStringLiteral("bit varying")},
        {QStringLiteral("float"), QStringLiteral("double precision")},
        {QStringLiteral("decimal"), QStringLiteral("numeric")},
        {QStringLiteral("character varying"), QStringLiteral("varchar")},
    };
    // The array marks are taken off before the lookup, because the table knows element types only,
    // and the result gets the "[]" form whichever mark it came with.
    bool isArray = false;
    if (type.startsWith(QLatin1Char('_'))) {
        type.remove(0, 1);
        isArray = true;
    }
    if (type.endsWith(QLatin1String("[]"))) {
        type.chop(2);
        isArray = true;
    }
    type = baseNames.value(type, type);
    if (isArray)
        type += QLatin1String("[]");
}

// The parameters are copies because toBaseType changes its argument; the caller's strings stay as
// they were.
bool PgSchema::compareType(QString a, QString b)
{
    toBaseType(a);
    toBaseType(b);
    return a == b;
}

bool PgSchema::compareDefaultValue(const QString &a, QString b) const
{
    return convertDefaultValueToCompare(a) == convertDefaultValueToCompare(b);
}

QString PgSchema::convertDefaultValueToCompare(const QString &value) const
{
    // PostgreSQL reports a default with the casts it added ("'x'::character varying",
    // "nextval('s.t_seq'::regclass)"); the model writes it without them.
    static const QRegularExpression cast(
        QStringLiteral("::(?:\"[^\"]*\"|[a-z_][a-z0-9_]*(?: [a-z_][a-z0-9_]*)*)(?:\\[\\])*"));
    // Each match is cut out, wherever it stands: 'x'::character varying becomes 'x',
    // nextval('s.t_seq'::regclass) becomes nextval('s.t_seq'), and '{}'::integer[] becomes '{}',
    // as the pattern also takes the trailing brackets. The result serves for comparison only and
    // is not written to the database.
    QString text = value;
    text.remove(cast);
    return text;
}

// The name comes from the entity that the field itself gives as its real one, not from the table
// being worked on, so several tables can draw on one sequence. For table t in schema s it is
// "s.t_seq" or "t_seq". An unknown entity gives an empty string.
QString PgSchema::sequenceName(const kr::ObjectField &field, bool withSchema) const
{
    const kr::KoDbStruct *owner = kr::DbStructCollection::init(field.realEntityName());
    if (!owner)
        return QString();
    if (withSchema)
        return QStringLiteral("%1.%2_seq").arg(owner->schemaName(), owner->tableName());
    return QStringLiteral("%1_seq").arg(owner->tableName());
}

// A uuid key uses uuid_generate_v4(), which needs the server's uuid-ossp extension. Otherwise an
// empty default, or one that already mentions nextval, is replaced by nextval on the sequence that
// createSequence makes; another default of the model is kept.
QString PgSchema::defaultValuePkField(const kr::ObjectField &field) const
{
    if (field.type() == kr::FieldTypeUuid)
        return QStringLiteral("uuid_generate_v4()");
    if (field.defaultValue().isEmpty() || field.defaultValue().contains(QLatin1String("nextval")))
        return QStringLiteral("nextval('%1')").arg(sequenceName(field, true));
    return field.defaultValue();
}

// Makes the sequence if it is missing and then moves it up to the highest id in use, so that the
// next drawn id does not collide with a stored one. Failing to look it up or create it gives
// false; after that the result is true, even if reading the ids did not succeed.
bool PgSchema::createSequence(const kr::ObjectField &field)
{
    const kr::KoDbStruct *owner = kr::DbStructCollection::init(field.realEntityName());
    if (!owner)
        return false;
    const QString schema = owner->schemaName();
    const QString sequence = sequenceName(field, false);
    QSqlQuery query(m_runner.connection());
    if (!m_runner.execQuery(
            &query,
            QStringLiteral("SELECT s.data_type FROM information_schema.sequences s WHERE "
                           "s.sequence_schema = %1 AND s.sequence_name = %2")
                .arg(literal(schema), literal(sequence)),
            true)) {
        return false;
    }
    if (!query.next()) {
        if (!m_runner.execQuery(
                &query,
                QStringLiteral("CREATE SEQUENCE %1.%2;").arg(ident(schema), ident(sequence)),
                true)) {
            qCritical() << "failed create sequence " << sequence;
            return false;
        }
    }
    // Every table whose key draws on the sequence counts towards its highest id.
    QList<std::pair<QString, QString>> tables{{schema, owner->tableName()}};
    // Matches defaults as the server reports them, for example nextval('s.t_seq'::regclass). The
    // first percent sign after the bracket covers the quote, and the last one covers the cast and
    // the closing bracket.
    QString pattern =
        QStringLiteral("nextval(%") + schema + QLatin1Char('.') + sequence + QLatin1Char('%');
    if (m_runner.execQuery(
            &query,
            QStringLiteral("SELECT table_schema, table_name FROM information_schema.columns "
                           "WHERE column_name = %1 AND column_default like %2")
                .arg(literal(field.name()), literal(pattern)),
            true)) {
        while (query.next()) {
            const std::pair<QString, QString> table{query.value(0).toString(),
                                                    query.value(1).toString()};
            // Only the owner's own table is already listed; a table of the same schema that
            // shares the sequence counts as well.
            if (std::find(tables.cbegin(), tables.cend(), table) == tables.cend())
                tables.append(table);
        }
    }
    qint64 maximum = 0;
    for (const auto &table : std::as_const(tables)) {
        // ONLY keeps rows of inheriting tables out of this count; such a table is counted on its
        // own if its default draws on the sequence. An empty table gives '0', and a text key whose
        // highest value is not a number reads as 0, so neither raises the maximum.
        if (m_runner.execQuery(
                &query,
                // As text: a key of text type draws on a sequence too.
                QStringLiteral("SELECT COALESCE(max(%1)::text, '0') FROM ONLY %2.%3")
                    .arg(ident(field.name()), ident(table.first), ident(table.second)),
                true) &&
            query.next()) {
            maximum = std::max(maximum, query.value(0).toLongLong());
        }
    }
    if (m_runner.execQuery(
            &query,
            QStringLiteral("SELECT last_value FROM %1.%2").arg(ident(schema), ident(sequence)),
            true) &&
        query.next()) {
        const qint64 lastValue = query.value(0).toLongLong();
        // The sequence is only moved upwards. With a highest id of 120 and a last value of 100 it
        // is set to 120 and the next draw gives 121; with a last value of 150 it stays. Without
        // any ids there is nothing to move to, as 0 lies below a sequence's default minimum of 1.
        if (maximum > 0 && lastValue < maximum) {
            m_runner.execQuery(&query,
                               QStringLiteral("SELECT setval(%1,%2);")
                                   .arg(literal(ident(schema) + QLatin1Char('.') + ident(sequence)))
                                   .arg(maximum),
                               true);
        }
    }
    return true;
}

// Turns the one-letter rule code of pg_constraint into words so that checkForeignKey can compare
// it with the wanted rule. The code "a", like one not listed, ends as NO ACTION.
static QString ruleText(const QString &code)
{
    if (code == QLatin1String("r"))
        return QStringLiteral("RESTRICT");
    if (code == QLatin1String("c"))
        return QStringLiteral("CASCADE");
    if (code == QLatin1String("n"))
        return QStringLiteral("SET NULL");
    if (code == QLatin1String("d"))
        return QStringLiteral("DEFAULT");
    return QStringLiteral("NO ACTION");
}

// Gives the entity a field's foreign key should refer to, or null if the field gets no key. Array
// fields are out because the server's keys cannot check single array elements. checkForeignKey
// drops an existing key if null comes back here.
const kr::KoDbStruct *PgSchema::foreignKeyTarget(const kr::ObjectField &field)
{
    if (!field.isLink() || field.linkClass().isEmpty() ||
        field.name() == QLatin1String("operator_id") || field.isArray()) {
        return nullptr;
    }
    const kr::KoDbStruct *target = kr::DbStructCollection::init(field.linkClass());
    // A view cannot be the target of a key, so its base entity takes its place. A view without a
    // base stays a view and is refused by the next test.
    if (target && target->isView() && !target->viewBaseEntity().isEmpty())
        target = kr::DbStructCollection::init(target->viewBaseEntity());
    // A link class with inheriting entities gets no key: the server checks a key against the rows
    // of the named table alone, and a row stored in an inheriting table would be refused as
    // missing.
    if (!target || target->isView() || target->isAbstract() ||
        !kr::DbStructCollection::inheritingEntities(field.linkClass()).isEmpty()) {
        return nullptr;
    }
    return target;
}

// Adds one entry for each foreign key of the table, namely its column names joined by ", ". A key
// over two columns gives an entry such as "a, b", which equals no single field name. False means
// the read failed and the set says nothing.
bool PgSchema::foreignKeyColumns(const kr::KoDbStruct *entity, QSet<QString> *columns)
{
    QSqlQuery query(m_runner.connection());
    const QString read =
        QStringLiteral("SELECT string_agg(cta.attname, ', ') FROM pg_class ct "
                       "JOIN pg_namespace ctn ON ctn.oid = ct.relnamespace "
                       "JOIN pg_constraint c ON ct.oid = c.conrelid "
                       "JOIN pg_attribute cta ON cta.attrelid = ct.oid AND cta.attnum = "
                       "ANY(c.conkey) "
                       "WHERE c.contype = 'f' AND ctn.nspname = %1 AND ct.relname = %2 "
                       "GROUP BY c.oid")
            .arg(literal(entity->schemaName()), literal(entity->tableName()));
    if (!m_runner.execQuery(&query, read, true))
        return false;
    while (query.next())
        columns->insert(query.value(0).toString());
    return true;
}

// Brings the foreign key of one column into the state the model wants: a key that already fits is
// kept, another is dropped, and a new one is made if there is a target whose table exists. With
// dropOnly the target stays null, so an existing key is removed and none is made. For table orders
// and field client_id the key is named orders_client_id_fkey.
bool PgSchema::checkForeignKey(const kr::KoDbStruct *entity, const kr::ObjectField &field,
                               bool dropOnly)
{
    if (!entity)
        return false;
    const QString keyName = QStringLiteral("%1_%2_fkey").arg(entity->tableName(), field.name());
    const kr::KoDbStruct *target = dropOnly ? nullptr : foreignKeyTarget(field);
    // An empty link field means the target's primary key.
    const QString targetColumn = !target                            ? QString()
                                 : field.linkClassField().isEmpty() ? target->pKeyField()
                                                                    : field.linkClassField();
    // Rows that belong to a parent group go when their parent is deleted. For other links, a
    // referenced row cannot be deleted while rows still point to it.
    const QString onDelete = field.name() == entity->linkParentGroupField()
                                 ? QStringLiteral("CASCADE")
                                 : QStringLiteral("NO ACTION");
    QSqlQuery query(m_runner.connection());
    // The HAVING test compares the joined column list with the field's name, so only keys over
    // this one column are found. The target's schema, table, column and both rules come along for
    // the comparison below.
    const QString present =
        QStringLiteral(
            "SELECT c.conname, cfn.nspname, cf.relname, string_agg(cfa.attname, ', ') as attname,\n"
            "\t\t\t\t  c.confupdtype, c.confdeltype\n"
            "\t\t\t\t  FROM pg_class ct\n"
            "\t\t\t\t  JOIN pg_namespace ctn ON ctn.oid = ct.relnamespace\n"
            "\t\t\t\t  JOIN pg_constraint c ON ct.oid = c.conrelid\n"
            "\t\t\t\t  JOIN pg_attribute cta ON cta.attrelid = ct.oid AND cta.attnum = "
            "ANY(c.conkey)\n"
            "\t\t\t\t  LEFT JOIN pg_class cf ON cf.oid = c.confrelid\n"
            "\t\t\t\t  LEFT JOIN pg_namespace cfn ON cfn.oid = cf.relnamespace\n"
            "\t\t\t\t  LEFT JOIN pg_attribute cfa ON cfa.attrelid = cf.oid AND cfa.attnum = "
            "ANY(c.confkey)\n"
            "\t\t\t\t  WHERE c.contype = 'f' AND ctn.nspname = %1 AND ct.relname = %2\n"
            "\t\t\t\t  GROUP BY c.conname, cfn.nspname, cf.relname, c.confupdtype, c.confdeltype\n"
            "\t\t\t\t  HAVING string_agg(cta.attname, ', ') = %3\n"
            "\t\t\t\t  ")
            .arg(literal(entity->schemaName()), literal(entity->tableName()),
                 literal(field.name()));
    if (!m_runner.execQuery(&query, present, true))
        return false;
    if (query.next()) {
        const QString current = query.value(0).toString();
        // Name, target schema, table and column, and both rules must agree for the key to be kept.
        // A difference in one of them means drop and create, for example if the model now links to
        // another class.
        if (target && current == keyName && query.value(1).toString() == target->schemaName() &&
            query.value(2).toString() == target->tableName() &&
            query.value(3).toString() == targetColumn &&
            ruleText(query.value(4).toString()) == QLatin1String("CASCADE") &&
            ruleText(query.value(5).toString()) == onDelete) {
            return true;
        }
        QSqlQuery drop(m_runner.connection());
        // Dropped by the name found in the catalogue, which may differ from the one this code
        // gives. If the drop fails, no new key is added, so the column does not end up with two.
        if (!m_runner.execQuery(&drop,
                                QStringLiteral("ALTER TABLE %1 DROP CONSTRAINT %2")
                                    .arg(tableText(entity), ident(current)),
                                true)) {
            return false;
        }
    }
    // A target not made yet (a later entity of the set-up): its key comes with a later restore.
    if (!target || !tableExists(target))
        return true;
    // Gives for example FOREIGN KEY ("client_id") REFERENCES "s"."clients"("id") ON UPDATE
    // CASCADE. The update rule is the same for all keys; only the delete rule varies and is added
    // below.
    const QString clause = QStringLiteral("FOREIGN KEY (%1) REFERENCES %2(%3) ON UPDATE CASCADE")
                               .arg(ident(field.name()), tableText(target), ident(targetColumn));
    QSqlQuery create(m_runner.connection());
    return m_runner.execQuery(&create,
                              QStringLiteral("ALTER TABLE %1 ADD CONSTRAINT %2 %3 ON DELETE %4")
                                  .arg(tableText(entity), ident(keyName), clause, onDelete),
                              true);
}

// An existing index on the column is kept and not replaced, whatever its name.
bool PgSchema::createOrReplaceIndex(const kr::KoDbStruct *entity, const kr::ObjectField &field)
{
    if (!entity)
        return false;
    if (hasIndex(entity->schemaName(), entity->tableName(), field.name()))
        return true;
    return createIndex(entity->schemaName(), entity->tableName(), field.name());
}

// Only an index over this single column counts: one over (a, b) does not make this true for a. The
// numbers from generate_series are positions in indkey, which starts at 0, so with one index
// column just position 0 remains. An index on an expression has no matching column there and is
// not found either.
bool PgSchema::hasIndex(const QString &schema, const QString &table, const QString &column)
{
    QSqlQuery query(m_runner.connection());
    return m_runner.execQuery(
               &query,
               QStringLiteral("SELECT ci.relname as idxname, n.nspname, c.relname, pa.attname, "
                              "p.indnatts, p.indkey FROM pg_index p\n"
                              "JOIN pg_class ci ON ci.oid = p.indexrelid\n"
                              "JOIN pg_class c ON c.oid = p.indrelid\n"
                              "JOIN pg_namespace n ON n.oid = c.relnamespace\n"
                              "JOIN generate_series(0, 10) as f(a) ON f.a < p.indnatts\n"
                              "JOIN pg_attribute pa ON pa.attrelid =  p.indrelid AND pa.attnum = "
                              "p.indkey[f.a]\n"
                              "WHERE p.indnatts = 1 AND n.nspname = %1 AND c.relname = %2 AND "
                              "pa.attname = %3")
                   .arg(literal(schema), literal(table), literal(column)),
               true) &&
           query.next();
}

// The index is named after table and column, for example orders_date_time_mod_idx. No schema is
// given for it, because the server places an index in the schema of its table.
bool PgSchema::createIndex(const QString &schema, const QString &table, const QString &column)
{
    const QString name = ident(QStringLiteral("%1_%2_idx").arg(table, column));
    QSqlQuery query(m_runner.connection());
    return m_runner.execQuery(&query,
                              QStringLiteral("CREATE INDEX %1 ON %2\n        USING btree (%3);")
                                  .arg(name, qualifiedName(schema, table), ident(column)),
                              true);
}

// A trigger that does not exist counts as success, since the wanted state is already there. False
// means the entity is unknown or the statement failed; the latter also leaves a warning in the
// log.
bool PgSchema::dropTrigger(const QString &trigger, const QString &entityName)
{
    const kr::KoDbStruct *entity = kr::DbStructCollection::init(entityName);
    if (!entity)
        return false;
    QSqlQuery query(m_runner.connection());
    const bool done =
        m_runner.execQuery(&query,
                           QStringLiteral("DROP TRIGGER IF EXISTS %1 ON %2")
                               .arg(kr::variantops::quotedIdentStr(trigger, true),
                                    qualifiedName(entity->schemaName(), entity->tableName())),
                           true);
    if (!done)
        qWarning().noquote() << "Failed remove old trigger " << trigger << " on " << entityName;
    return done;
}

// Leaves out the triggers that the server makes itself for constraints such as foreign keys.
// to_regclass gives NULL for a table that does not exist, so the comparison matches nothing and
// the answer is false instead of an error. An unknown entity and a failed query read as false too.
bool PgSchema::triggerExists(const QString &entityName, const QString &trigger)
{
    const kr::KoDbStruct *entity = kr::DbStructCollection::init(entityName);
    if (!entity)
        return false;
    QSqlQuery query(m_runner.connection());
    query.prepare(QStringLiteral("SELECT 1 FROM pg_trigger WHERE NOT tgisinternal AND tgname = ? "
                                 "AND tgrelid = to_regclass(?)"));
    query.addBindValue(trigger);
    query.addBindValue(qualifiedName(entity->schemaName(), entity->tableName()));
    return query.exec() && query.next();
}

} // namespace kr
