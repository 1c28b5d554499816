// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The PostgreSQL driver's columns: read from the catalogue, compared with the model, aligned.
#include "sqltransport.h"
#include "sqltransportsql.h"

#include <krcore/kodbstruct.h>

#include <QDebug>
#include <QHash>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

namespace kr {

using namespace SqlTransportSql;

// Reads columns from PostgreSQL's catalogue into ObjectField values, compares them with the model
// and issues an ALTER or COMMENT for what differs. One query text serves both single-column and
// whole-table reads, and one reader turns its rows into fields. alignColumn adds a missing column
// and then adjusts it, while setColumn only adjusts. Both work in the order description, type,
// default, NOT NULL, since filling empty rows before NOT NULL relies on the default already being
// in place. Type names, and in alignColumn defaults too, are brought to a common spelling before
// they are compared.
static const char columnSelect[] =
    "SELECT col_description(c.oid,i.ordinal_position) as descr,i.* FROM information_schema.columns i "
    "LEFT JOIN pg_namespace nsp ON  nsp.nspname = i.table_schema "
    "LEFT JOIN pg_class c ON c.relname = i.table_name AND nsp.oid = c.relnamespace ";

// A null column name selects every column of the table; an empty but non-null one still adds the
// filter. The catalogue view has no column comments, so the joins supply the table's oid for
// col_description.
static QString columnQuery(const kr::KoDbStruct *entity, const QString &column)
{
    QString sql = QLatin1String(columnSelect)
        + QStringLiteral(" WHERE i.table_schema=%1 AND i.table_name=%2")
              .arg(literal(entity->schemaName()), literal(entity->tableName()));
    if (!column.isNull())
        sql += QStringLiteral(" AND i.column_name=%1").arg(literal(column));
    return sql;
}

static void logFailure(const QSqlQuery &query, const QString &sql)
{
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
    // The catalogue names an array type with a leading underscore, such as "_int4". Without
    // withArrays that name is kept as the data type and the array mark is not set.
    QString type = query.value(QStringLiteral("udt_name")).toString();
    if (withArrays && type.startsWith(QLatin1Char('_'))) {
        type.remove(0, 1);
        column.setArray(true);
    }
    column.setDataType(type);
    column.setNotNull(query.value(QStringLiteral("is_nullable")).toString() != QLatin1String("YES"));
    column.setDefaultValue(query.value(QStringLiteral("column_default")).toString());
    // A length of -1 means no size. It stays for types outside the branches below, so the
    // precision of 32 that the catalogue reports for an int4 column is not mistaken for a declared
    // size.
    column.setLength(-1);
    // A NULL in the catalogue converts to 0, so the tests for more than 0 also leave out columns
    // declared without a size.
    const int charLength = query.value(QStringLiteral("character_maximum_length")).toInt();
    const int numericPrecision = query.value(QStringLiteral("numeric_precision")).toInt();
    if ((type == QLatin1String("char") || type == QLatin1String("bpchar")
         || type == QLatin1String("varchar"))
        && charLength > 0) {
        column.setLength(charLength);
    } else if (type == QLatin1String("numeric") && numericPrecision > 0) {
        column.setLength(numericPrecision);
        const QVariant scale = query.value(QStringLiteral("numeric_scale"));
        // A numeric(10,2) column gets length 10 in either mode, but precision 2 only with
        // withArrays.
        if (withArrays && !scale.isNull() && scale.toInt() >= 0)
            column.setPrecision(scale.toInt());
    }
    return column;
}

// The catalogue reports char(n) as "bpchar", hence both spellings. The match is exact, so "text"
// or "character varying" does not count.
static bool isCharType(const QString &type)
{
    return type == QLatin1String("char") || type == QLatin1String("bpchar")
        || type == QLatin1String("varchar");
}

// The type with the size that table creation writes: (length,precision) for numeric,
// (length) for the character types.
static QString sizedType(const kr::ObjectField &field)
{
    // A varchar of length 50 gives "varchar(50)", and a numeric of length 12 and precision 3 gives
    // "numeric(12,3)". Other types ignore the length, and a length of 0 or less leaves the name
    // bare.
    QString type = field.dataType();
    if (field.length() > 0 && type == QLatin1String("numeric"))
        type += QStringLiteral("(%1,%2)").arg(field.length()).arg(field.precision());
    else if (field.length() > 0 && isCharType(type))
        type += QStringLiteral("(%1)").arg(field.length());
    return type;
}

static QString columnText(const kr::KoDbStruct *entity, const kr::ObjectField &field)
{
    return tableText(entity) + QLatin1Char('.') + ident(field.name());
}

// Returns false only when a missing column cannot be added. A later statement that fails does not
// change the answer, and the steps after it still run.
bool SqlTransport::alignColumn(QSqlQuery &query, const kr::KoDbStruct *entity,
                               const kr::ObjectField &field)
{
    const QString read = columnQuery(entity, field.name());
    // The read reuses the caller's query object, so a result the caller still held in it is lost.
    if (!query.exec(read))
        logFailure(query, read);
    if (!query.next()) {
        // Only name and type are given here. Description, default and NOT NULL follow from the
        // comparison below, which lets rows already in the table be filled before NOT NULL is
        // demanded.
        const QString add = QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3")
                                .arg(tableText(entity), ident(field.name()), sizedType(field))
            + (field.isArray() ? QStringLiteral("[]") : QString());
        QSqlQuery addQuery(connection());
        if (!execQuery(&addQuery, add, true)) {
            logFailure(addQuery, add);
            return false;
        }
        // Reading again makes the new column the present state, so the steps below treat it like
        // one that existed before.
        if (!query.exec(read))
            logFailure(query, read);
        if (!query.next())
            return true;
    }
    const kr::ObjectField present = readColumn(query, true);
    const QString table = tableText(entity);
    const QString column = ident(field.name());
    QSqlQuery change(connection());
    if (present.displayName() != field.displayName()) {
        const QString comment = QStringLiteral("COMMENT ON COLUMN %1 IS %2;")
                                    .arg(columnText(entity, field), literal(field.displayName()));
        if (!execQuery(&change, comment, true))
            logFailure(change, comment);
    }
    QString presentType = present.dataType();
    QString wantedType = field.dataType();
    // Both names are normalised because the catalogue says "int8" where the model may say
    // "bigint"; comparing them raw would alter the column on each run.
    toBaseType(presentType);
    toBaseType(wantedType);
    // Precision counts only when the model gives a length. For a stored numeric(12,0) and a wanted
    // numeric(12,2), type and length agree but 0 differs from 2, so the column is altered.
    const bool sameType = presentType == wantedType && present.length() == field.length()
        && (field.length() < 0 || present.precision() == field.precision())
        && present.isArray() == field.isArray();
    if (!sameType) {
        // PostgreSQL checks a foreign key again when its column changes type and refuses types it
        // cannot compare, so the key has to go first. This method does not put it back.
        checkForeignKey(entity, field, true);
        QString sql;
        QString type = field.dataType();
        if (field.isArray()) {
            type += QLatin1String("[]");
            // Each scalar becomes an array of one element, so 5 turns into {5}. The old default is
            // dropped in the same statement because PostgreSQL cannot cast a scalar default to the
            // array type by itself.
            sql = QStringLiteral("alter table %1 alter %2 drop default,alter %2 type %3 using "
                                 "array[%2]")
                      .arg(table, column, type);
        } else {
            type = sizedType(field);
            sql = QStringLiteral("ALTER TABLE %1 ALTER COLUMN %2 TYPE %3").arg(table, column, type);
        }
        // The first try relies on casts PostgreSQL applies by itself. A change such as varchar to
        // int4 has none, so the second try names the cast in a USING clause; it still fails if a
        // stored value cannot be converted.
        if (!execQuery(&change, sql, true))
            execQuery(&change, sql + QStringLiteral(" USING %1::%2").arg(column, type), true);
    }
    if (!compareDefaultValue(present.defaultValue(), field.defaultValue())) {
        if (!field.defaultValue().isEmpty()) {
            // A key column that already draws from its sequence keeps its default even if the text
            // differs, for example by the schema in front of the sequence name. The sequence is
            // therefore looked up without its schema.
            const bool keepSequence = field.name() == entity->pKeyField()
                && present.defaultValue().contains(sequenceName(field, false));
            if (!keepSequence) {
                execQuery(&change,
                          QStringLiteral("ALTER TABLE %1 ALTER COLUMN %2 SET DEFAULT %3;")
                              .arg(table, column, field.defaultValue()),
                          true);
            }
        } else {
            execQuery(&change,
                      QStringLiteral("ALTER TABLE %1 ALTER COLUMN %2 DROP DEFAULT;").arg(table, column),
                      true);
        }
    }
    if (present.isNotNull() != field.isNotNull()) {
        if (field.isNotNull()) {
            // SET NOT NULL fails while a NULL remains, so empty rows first take the default set in
            // the step above. Without a default nothing is filled, and the change succeeds only if
            // no row is NULL.
            if (!field.defaultValue().isEmpty()) {
                execQuery(&change,
                          QStringLiteral("UPDATE %1 SET %2 = DEFAULT WHERE %2 IS NULL;")
                              .arg(table, column),
                          true);
            }
            execQuery(&change,
                      QStringLiteral("ALTER TABLE %1 ALTER COLUMN %2 SET NOT NULL;").arg(table, column),
                      true);
        } else {
            execQuery(&change,
                      QStringLiteral("ALTER TABLE %1 ALTER COLUMN %2 DROP NOT NULL;").arg(table, column),
                      true);
        }
    }
    return true;
}

// Adds name, type, length and array mark only; description, default and NOT NULL are left to
// setColumn. There is no check for an existing column: the statement then fails and the answer is
// false.
bool SqlTransport::createColumn(const kr::KoDbStruct *entity, const kr::ObjectField *field)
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
    QSqlQuery query(connection());
    if (execQuery(&query, sql, true))
        return true;
    logFailure(query, sql);
    return false;
}

// Goes on after a failed step and returns true only if each counted statement succeeded, so false
// can still mean that part of the changes was made.
bool SqlTransport::setColumn(const kr::KoDbStruct *entity, const kr::ObjectField *field)
{
    if (!entity || !field)
        return false;
    const kr::ObjectField wanted = workingCopy(*field);
    // This stays blank when the table lacks the column. The type then differs from the model's,
    // the ALTER on the absent column fails and the answer is false; no column is added here.
    kr::ObjectField present{QString(), QString(), QString()};
    const QList<kr::ObjectField> columns = columnsFromBase(entity);
    for (const kr::ObjectField &column : columns) {
        if (column.name() == wanted.name())
            present = column;
    }
    const QString table = tableText(entity);
    const QString column = ident(wanted.name());
    QSqlQuery query(connection());
    bool result = true;
    if (present.displayName() != wanted.displayName()) {
        result = execQuery(&query,
                           QStringLiteral("COMMENT ON COLUMN %1 IS %2;")
                               .arg(columnText(entity, wanted), literal(wanted.displayName())),
                           true);
    }
    QString presentType = present.dataType();
    QString wantedType = wanted.dataType();
    toBaseType(presentType);
    toBaseType(wantedType);
    // With varchar(20) stored and varchar(50) wanted, the types agree but 20 differs from 50, so
    // the column is altered to "varchar(50)".
    if (presentType != wantedType || present.length() != wanted.length()) {
        QString type = wanted.dataType();
        if (wanted.length() > 0)
            type += QStringLiteral("(%1)").arg(wanted.length());
        if (wanted.isArray())
            type += QLatin1String("[]");
        // The statement stands before "&& result" so that it runs even when an earlier step
        // failed; the other order would skip it.
        result = execQuery(&query,
                           QStringLiteral("ALTER TABLE %1 ALTER COLUMN %2 TYPE %3")
                               .arg(table, column, type),
                           true)
            && result;
    }
    if (present.defaultValue() != wanted.defaultValue()) {
        const QString sql = wanted.defaultValue().isEmpty()
            ? QStringLiteral("ALTER TABLE %1 ALTER COLUMN %2 DROP DEFAULT;").arg(table, column)
            : QStringLiteral("ALTER TABLE %1 ALTER COLUMN %2 SET DEFAULT %3;")
                  .arg(table, column, wanted.defaultValue());
        result = execQuery(&query, sql, true) && result;
    }
    if (present.isNotNull() != wanted.isNotNull()) {
        if (wanted.isNotNull()) {
            if (!wanted.defaultValue().isEmpty()) {
                // The result of this fill is not counted. If it leaves a NULL behind, the SET NOT
                // NULL that follows fails and is counted.
                execQuery(&query,
                          QStringLiteral("UPDATE %1 SET %2 = DEFAULT WHERE %2 IS NULL;")
                              .arg(table, column),
                          true);
            }
            result = execQuery(&query,
                               QStringLiteral("ALTER TABLE %1 ALTER COLUMN %2 SET NOT NULL;")
                                   .arg(table, column),
                               true)
                && result;
        } else {
            result = execQuery(&query,
                               QStringLiteral("ALTER TABLE %1 ALTER COLUMN %2 DROP NOT NULL;")
                                   .arg(table, column),
                               true)
                && result;
        }
    }
    return result;
}

// The name is compared as a string literal, so upper and lower case matter. A failed query gives
// false just like an absent column.
bool SqlTransport::columnExists(const kr::KoDbStruct *entity, QString column)
{
    if (!entity)
        return false;
    QSqlQuery query(connection());
    return execQuery(&query,
                     QStringLiteral("SELECT i.column_name FROM information_schema.columns i  WHERE "
                                    "i.table_schema = %1 AND i.table_name = %2 AND "
                                    "i.column_name = %3")
                         .arg(literal(entity->schemaName()), literal(entity->tableName()),
                              literal(column)),
                     true)
        && query.size() > 0;
}

// An empty list can mean a null entity, a failed query or a table that does not exist. The query
// has no ORDER BY, so callers should find columns by name and not by position.
QList<kr::ObjectField> SqlTransport::columnsFromBase(const kr::KoDbStruct *entity)
{
    QList<kr::ObjectField> columns;
    if (!entity)
        return columns;
    QSqlQuery query(connection());
    if (!query.exec(columnQuery(entity, QString())) || query.size() < 1)
        return columns;
    // Rows are read without array handling: an array column keeps a type name such as "_int4", and
    // numeric precision is not filled in.
    while (query.next())
        columns.append(readColumn(query, false));
    return columns;
}

// Rewrites the name in place, for comparison only; the ALTER statements use the model's own
// spelling. Both "_int4" and "int4[]" become "integer[]": the array mark is taken off, "int4" is
// looked up, and "[]" is put back.
void SqlTransport::toBaseType(QString &type)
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
    bool isArray = false;
    if (type.startsWith(QLatin1Char('_'))) {
        type.remove(0, 1);
        isArray = true;
    }
    if (type.endsWith(QLatin1String("[]"))) {
        type.chop(2);
        isArray = true;
    }
    // A name not in the table passes through unchanged. The lookup is case-sensitive and expects
    // no size, so "varchar(20)" would stay as it is.
    type = baseNames.value(type, type);
    if (isArray)
        type += QLatin1String("[]");
}

// The arguments are copies because toBaseType edits them. "_int8" and "bigint[]" compare as equal.
bool SqlTransport::compareType(QString a, QString b)
{
    toBaseType(a);
    toBaseType(b);
    return a == b;
}

// Compares text, not meaning: after the casts are removed, "now()" and "CURRENT_TIMESTAMP" still
// count as different, as do two spellings that differ only in case or spaces.
bool SqlTransport::compareDefaultValue(const QString &a, QString b) const
{
    return convertDefaultValueToCompare(a) == convertDefaultValueToCompare(b);
}

// The pattern covers a quoted type name or lower-case words separated by single spaces, with any
// "[]" after them, so "'{}'::integer[]" becomes "'{}'". The result serves comparison only and is
// not written to the database.
QString SqlTransport::convertDefaultValueToCompare(const QString &value) const
{
    // PostgreSQL reports a default with the casts it added ("'x'::character varying",
    // "nextval('s.t_seq'::regclass)"); the model writes it without them.
    static const QRegularExpression cast(
        QStringLiteral("::(?:\"[^\"]*\"|[a-z_][a-z0-9_]*(?: [a-z_][a-z0-9_]*)*)(?:\\[\\])*"));
    QString text = value;
    // Removes every cast, including those inside an expression: "('a'::text || 'b'::text)" becomes
    // "('a' || 'b')".
    text.remove(cast);
    return text;
}

} // namespace kr
