// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The PostgreSQL driver's primary-key sequences, foreign keys and single-column indexes.
#include "sqltransport.h"
#include "sqltransportsql.h"

#include <krcore/dbstructcollection.h>
#include <krcore/kodbstruct.h>

#include <QDebug>
#include <QSqlQuery>

#include <algorithm>

namespace kr {

using namespace SqlTransportSql;

// Builds and repairs the parts of a PostgreSQL table that hang on single columns: the key's
// default and sequence, foreign keys and one-column indexes. The sequence name comes from the
// entity that owns the field, and both the default expression and createSequence take it from the
// same place, so they agree. The foreign key and index checks read the catalog first and change
// the database only where it differs from the entity model, so they can run repeatedly. Statements
// go through execQuery on the driver's connection, and the bool results report whether the wanted
// state was reached.
QString SqlTransport::sequenceName(const kr::ObjectField &field, bool withSchema) const
{
    // The owner is the entity the field reports as its real one, not the table being handled, so
    // fields reporting the same entity share one sequence. An unknown entity gives a null string.
    const kr::KoDbStruct *owner = kr::DbStructCollection::init(field.realEntityName());
    if (!owner)
        return QString();
    // For schema public and table orders this gives public.orders_seq, or orders_seq without the
    // schema. Neither form is quoted; createSequence quotes the parts itself.
    if (withSchema)
        return QStringLiteral("%1.%2_seq").arg(owner->schemaName(), owner->tableName());
    return QStringLiteral("%1_seq").arg(owner->tableName());
}

QString SqlTransport::defaultValuePkField(const kr::ObjectField &field) const
{
    // A uuid key ignores any default in the model. The function belongs to the uuid-ossp
    // extension, so the database must have it installed.
    if (field.type() == kr::FieldTypeUuid)
        return QStringLiteral("uuid_generate_v4()");
    // A nextval default in the model is not used as written but rebuilt, so that it names the
    // sequence createSequence makes. Other non-empty defaults pass through unchanged.
    if (field.defaultValue().isEmpty() || field.defaultValue().contains(QLatin1String("nextval")))
        return QStringLiteral("nextval('%1')").arg(sequenceName(field, true));
    return field.defaultValue();
}

// Makes sure the field's sequence exists, then moves it past the highest id already stored in the
// tables that draw on it.
bool SqlTransport::createSequence(const kr::ObjectField &field)
{
    const kr::KoDbStruct *owner = kr::DbStructCollection::init(field.realEntityName());
    if (!owner)
        return false;
    const QString schema = owner->schemaName();
    const QString sequence = sequenceName(field, false);
    QSqlQuery query(connection());
    // Only the presence of a row matters here; the data type is not read. The names are compared
    // as catalog text, hence literals and not quoted identifiers.
    if (!execQuery(&query,
                   QStringLiteral("SELECT s.data_type FROM information_schema.sequences s WHERE "
                                  "s.sequence_schema = %1 AND s.sequence_name = %2")
                       .arg(literal(schema), literal(sequence)),
                   true)) {
        return false;
    }
    // A sequence created here still goes through the steps below, since its tables may already
    // hold rows.
    if (!query.next()) {
        if (!execQuery(&query,
                       QStringLiteral("CREATE SEQUENCE %1.%2;").arg(ident(schema), ident(sequence)),
                       true)) {
            qCritical() << "failed create sequence " << sequence;
            return false;
        }
    }
    // Every table whose key draws on the sequence counts towards its highest id.
    QList<std::pair<QString, QString>> tables{{schema, owner->tableName()}};
    // For public and orders_seq the pattern is nextval(%public.orders_seq%, where the first
    // wildcard covers the opening quote of the stored default.
    QString pattern = QStringLiteral("nextval(%") + schema + QLatin1Char('.') + sequence
        + QLatin1Char('%');
    // A failure of this lookup is not fatal: the maximum is then taken from the owner's table
    // alone.
    if (execQuery(&query,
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
    // ONLY leaves out the rows of inheriting tables; those count when their own column default
    // names the sequence. A table whose query fails is passed over.
    for (const auto &table : std::as_const(tables)) {
        if (execQuery(&query,
                      // As text: a key of text type draws on a sequence too.
                      QStringLiteral("SELECT COALESCE(max(%1)::text, '0') FROM ONLY %2.%3")
                          .arg(ident(field.name()), ident(table.first), ident(table.second)),
                      true)
            && query.next()) {
            // Text that is not a number converts to 0 and so cannot raise the maximum.
            maximum = std::max(maximum, query.value(0).toLongLong());
        }
    }
    // Selecting from the sequence itself reads its position without using up a number, as nextval
    // would.
    if (execQuery(&query,
                  QStringLiteral("SELECT last_value FROM %1.%2").arg(ident(schema), ident(sequence)),
                  true)
        && query.next()) {
        const qint64 lastValue = query.value(0).toLongLong();
        // The sequence only moves forward. With last value 40 and highest id 57 it is set to 57
        // and the next id is 58; with last value 60 it stays. Handing out lower numbers again
        // would collide with stored keys.
        if (maximum > 0 && lastValue < maximum) {
            // setval takes the sequence name as a string, so the parts are quoted as identifiers
            // first and the whole is then quoted as a literal.
            execQuery(&query,
                      QStringLiteral("SELECT setval(%1,%2);")
                          .arg(literal(ident(schema) + QLatin1Char('.') + ident(sequence)))
                          .arg(maximum),
                      true);
        }
    }
    // A failed catch-up does not change the result; false means an unknown entity, a failed lookup
    // or a failed creation.
    return true;
}

// Turns the one-letter action codes of pg_constraint into words that checkForeignKey can compare
// with the rule it wants. Code a, and any code not listed, reads as NO ACTION.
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

// Returns the entity whose table a foreign key on this field may reference, or null when the field
// gets no key.
const kr::KoDbStruct *SqlTransport::foreignKeyTarget(const kr::ObjectField &field)
{
    // An array column cannot carry a PostgreSQL foreign key to the ids inside it. The operator_id
    // field is left out by name, whatever it links to.
    if (!field.isLink() || field.linkClass().isEmpty()
        || field.name() == QLatin1String("operator_id") || field.isArray()) {
        return nullptr;
    }
    const kr::KoDbStruct *target = kr::DbStructCollection::init(field.linkClass());
    // A view cannot be referenced, so its base entity stands in. This is followed one step only; a
    // base that is itself a view is refused below.
    if (target && target->isView() && !target->viewBaseEntity().isEmpty())
        target = kr::DbStructCollection::init(target->viewBaseEntity());
    // PostgreSQL checks a foreign key against the referenced table's own rows, not those of
    // inheriting tables, so a link that may point at an heir gets no key.
    if (!target || target->isView() || target->isAbstract()
        || !kr::DbStructCollection::inheritingEntities(field.linkClass()).isEmpty()) {
        return nullptr;
    }
    return target;
}

// Brings the foreign key of one column in line with the model: a matching key stays, a differing
// one is dropped, and the wanted one is added if its target table exists.
bool SqlTransport::checkForeignKey(const kr::KoDbStruct *entity, const kr::ObjectField &field,
                                   bool dropOnly)
{
    if (!entity)
        return false;
    // Table orders and field customer_id give orders_customer_id_fkey.
    const QString keyName = QStringLiteral("%1_%2_fkey").arg(entity->tableName(), field.name());
    // A null target serves both dropOnly and fields that get no key: it can never match the
    // present key, so that is dropped, and nothing is added afterwards.
    const kr::KoDbStruct *target = dropOnly ? nullptr : foreignKeyTarget(field);
    // An empty link field means the target's primary key.
    const QString targetColumn = !target ? QString()
        : field.linkClassField().isEmpty() ? target->pKeyField()
                                           : field.linkClassField();
    // Deleting a parent group row takes its children along; for other links the deletion is
    // refused while rows still point at it.
    const QString onDelete = field.name() == entity->linkParentGroupField()
        ? QStringLiteral("CASCADE")
        : QStringLiteral("NO ACTION");
    QSqlQuery query(connection());
    // The HAVING clause keeps keys made of this column alone: a key over two columns joins several
    // names into its list, which then differs from the field name.
    const QString present =
        QStringLiteral(
            "SELECT c.conname, cfn.nspname, cf.relname, string_agg(cfa.attname, ', ') as attname,\n"
            "\t\t\t\t  c.confupdtype, c.confdeltype\n"
            "\t\t\t\t  FROM pg_class ct\n"
            "\t\t\t\t  JOIN pg_namespace ctn ON ctn.oid = ct.relnamespace\n"
            "\t\t\t\t  JOIN pg_constraint c ON ct.oid = c.conrelid\n"
            "\t\t\t\t  JOIN pg_attribute cta ON cta.attrelid = ct.oid AND cta.attnum = ANY(c.conkey)\n"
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
    if (!execQuery(&query, present, true))
        return false;
    if (query.next()) {
        const QString current = query.value(0).toString();
        // Name, target table, target column and both actions must all agree, otherwise the key is
        // rebuilt. ON UPDATE is compared with CASCADE because the clause below always writes that.
        if (target && current == keyName && query.value(1).toString() == target->schemaName()
            && query.value(2).toString() == target->tableName()
            && query.value(3).toString() == targetColumn
            && ruleText(query.value(4).toString()) == QLatin1String("CASCADE")
            && ruleText(query.value(5).toString()) == onDelete) {
            return true;
        }
        QSqlQuery drop(connection());
        // The drop uses the name found in the catalog, so a key made under another name is
        // replaced too. It must come before the ADD, which would fail on a name still taken.
        if (!execQuery(&drop,
                       QStringLiteral("ALTER TABLE %1 DROP CONSTRAINT %2")
                           .arg(tableText(entity), ident(current)),
                       true)) {
            return false;
        }
    }
    // A target not made yet (a later entity of the set-up): its key comes with a later restore.
    if (!target || !tableExists(target))
        return true;
    const QString clause = QStringLiteral("FOREIGN KEY (%1) REFERENCES %2(%3) ON UPDATE CASCADE")
                               .arg(ident(field.name()), tableText(target), ident(targetColumn));
    QSqlQuery create(connection());
    // PostgreSQL checks the stored rows while adding the key, so one row pointing at a missing
    // target makes this return false.
    return execQuery(&create,
                     QStringLiteral("ALTER TABLE %1 ADD CONSTRAINT %2 %3 ON DELETE %4")
                         .arg(tableText(entity), ident(keyName), clause, onDelete),
                     true);
}

// An index already present on the column is kept, whatever its name; nothing is replaced.
bool SqlTransport::createOrReplaceIndex(const kr::KoDbStruct *entity, const kr::ObjectField &field)
{
    if (!entity)
        return false;
    if (hasIndex(entity->schemaName(), entity->tableName(), field.name()))
        return true;
    return createIndex(entity->schemaName(), entity->tableName(), field.name());
}

// Tells whether an index over exactly this one column exists, including one that backs a primary
// key or unique constraint. A failed query also gives false, and createOrReplaceIndex then tries
// to create the index.
bool SqlTransport::hasIndex(const QString &schema, const QString &table, const QString &column)
{
    QSqlQuery query(connection());
    return execQuery(&query,
                     QStringLiteral(
                         "SELECT ci.relname as idxname, n.nspname, c.relname, pa.attname, "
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
                     true)
        && query.next();
}

bool SqlTransport::createIndex(const QString &schema, const QString &table, const QString &column)
{
    // Table orders and column customer_id give orders_customer_id_idx. The name carries no schema
    // because PostgreSQL puts an index in its table's schema and accepts none here.
    const QString name = ident(QStringLiteral("%1_%2_idx").arg(table, column));
    QSqlQuery query(connection());
    return execQuery(&query,
                     QStringLiteral("CREATE INDEX %1 ON %2\n        USING btree (%3);")
                         .arg(name, convTableRealName(table, schema, true, true), ident(column)),
                     true);
}

} // namespace kr
