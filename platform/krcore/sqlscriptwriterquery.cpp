// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The SELECT statement of a query.
#include "sqlscriptwriter.h"

#include "dataquery.h"
#include "dbstructcollection.h"
#include "kodbstruct.h"
#include "variantops.h"

#include <stdexcept>

namespace kr {

// Builds the text of one SELECT statement from a DataQuery. renderQuery resolves the main entity,
// then writes columns, FROM with the links, WHERE, GROUP BY, HAVING, ORDER BY and the limit in
// that order, with selectItem, orderItem and limitClause each supplying a piece. Plain field names
// are checked against the entity model on the way, so a misspelt one throws std::runtime_error
// here and no partial statement is returned. Links and conditions share one side clause, which can
// be placed only after both have been written.
[[noreturn]] static void refuseQuery(const QString &what)
{
    throw std::runtime_error(what.toStdString());
}

// The entity behind an alias of the query, null for a joined sub-query.
static const KoDbStruct *structAt(const DataQuery &query, const QString &alias)
{
    // An empty alias stands for the main entity, just as the query's own alias does.
    if (alias.isEmpty() || alias == query.alias())
        return DbStructCollection::init(query.className());
    for (const DataLink &link : query.links()) {
        if (link.alias() == alias)
            return link.subQuery().isNull() ? DbStructCollection::init(link.classname()) : nullptr;
    }
    // refuseQuery does not return, so the function needs no return value after the loop.
    refuseQuery(QStringLiteral("unknown alias %1").arg(alias.left(40)));
}

// The model's description of a field the query names; throws for a field the entity lacks.
static ObjectField describedField(const DataQuery &query, const ObjectField &field)
{
    // Dotted names and "*" come back as the query gave them, without a look in the model, so what
    // callers then ask of them (isComputed, linkClass) is answered by the query's own field.
    if (field.name().contains(QLatin1Char('.')) || field.name() == QLatin1String("*"))
        return field;
    const KoDbStruct *entity = structAt(query, field.objectAlias());
    // A joined sub-query has no model to check against, so its field names go into the SQL as
    // given.
    if (!entity)
        return field;
    if (!entity->containsField(field.name()))
        refuseQuery(QStringLiteral("unknown field %1 of %2")
                        .arg(field.name().left(80), entity->entityName()));
    // This is the model's field, not the query's: callers take type facts from it but must read
    // the alias from the field they passed in, as fieldAlias does.
    return entity->field(field.name());
}

// An order by a column the query selects under that name (a function's, say), which no
// entity of the query has as a field.
static bool isSelectedColumn(const DataQuery &query, const ObjectField &field)
{
    // A name qualified by an alias means a table's column, so it cannot stand for a name of the
    // select list.
    if (!field.objectAlias().isEmpty() || !query.fieldAliases().contains(field.name()))
        return false;
    const KoDbStruct *entity = DbStructCollection::init(query.className());
    // A field of the main entity wins over a selected column of the same name; ordering by "total"
    // uses the selected column only if the entity has no field "total".
    return entity && !entity->containsField(field.name());
}

// A field without an alias belongs to the main table. Writing that table's alias out keeps the
// name unambiguous once links bring in tables with equal column names.
static QString fieldAlias(const DataQuery &query, const ObjectField &field)
{
    return field.objectAlias().isEmpty() ? query.alias() : field.objectAlias();
}

// The position columns of a multi-group entity recalculated by the query itself: rows
// numbered per parent-group link by the primary date, the first and the last marked.
static QString recalculatedPosition(const DataQuery &query, const ObjectField &field,
                                    const QString &alias)
{
    const QString name = field.name();
    const bool first = query.recalcFirstRow() && (name == QLatin1String("row_number") ||
                                                  name == QLatin1String("is_first_row"));
    const bool last = query.recalcLastRow() && name == QLatin1String("is_last_row");
    // An empty result means "nothing to recalculate", and selectItem then writes the column the
    // normal way. Columns of joined tables always take that way.
    if ((!first && !last) ||
        (!field.objectAlias().isEmpty() && field.objectAlias() != query.alias()))
        return QString();
    const KoDbStruct *entity = DbStructCollection::init(query.className());
    if (!entity || !entity->isFromMultyGroup() || entity->linkParentGroupField().isEmpty())
        return QString();
    // Without a primary date the rows are numbered by primary key, so the window still has an
    // order.
    const QString date = entity->primaryDateName().isEmpty()
                             ? SqlScriptWriter::fieldReference(entity->pKeyField(), alias)
                             : SqlScriptWriter::fieldReference(entity->primaryDateName(), alias);
    // The last row is found by numbering backwards. For dates 1, 2 and 3 May under one parent the
    // ascending numbers are 1, 2, 3 and the descending ones 3, 2, 1, so the test for 1 below marks
    // 1 May as first and 3 May as last.
    const QString window =
        QStringLiteral("row_number() OVER (PARTITION BY %1 ORDER BY %2%3)")
            .arg(SqlScriptWriter::fieldReference(entity->linkParentGroupField(), alias), date,
                 last ? QStringLiteral(" DESC") : QString());
    if (name == QLatin1String("row_number"))
        return window;
    return QStringLiteral("CASE WHEN %1 = 1 THEN 1 ELSE 0 END").arg(window);
}

// Writes one column of the select list. The flag named records that the text already yields the
// wanted result name; otherwise the name in as is appended at the end. A field "name" selected as
// "name" stays a bare reference, while selected as "title" it gets an as clause.
QString SqlScriptWriter::selectItem(const DataQuery &query, const DataNode &node,
                                    const QString &as) const
{
    QString text;
    bool named = false;
    switch (node.nodeType()) {
    case DataNode::ObjectFieldNode: {
        const ObjectField field = node.toObjectField();
        const ObjectField described = describedField(query, field);
        const QString alias = fieldAlias(query, field);
        const QString position = recalculatedPosition(query, field, alias);
        // Recalculation is tried first, so it takes precedence over both a computed expression and
        // the stored column.
        if (!position.isEmpty()) {
            // Only a computed field without a script is expanded in place; one with a script is
            // referenced like a stored column.
            text = position;
        } else if (inlinesComputedFields() && described.isComputed() &&
                   described.computedScript().isEmpty()) {
            const QString sql = computedFieldSQL(described, alias);
            // An empty expression would leave "()" in the statement, so it is refused by name
            // instead.
            if (sql.isEmpty())
                refuseQuery(QStringLiteral("no function for computed field %1").arg(field.name()));
            text = QLatin1Char('(') + sql + QLatin1Char(')');
        } else {
            text = fieldReference(field.name(), alias);
            // Only a bare reference can name its own column. The two expression branches leave
            // named false, so they get an as clause even when as equals the field name.
            named = as == field.name();
        }
        break;
    }
    case DataNode::FunctionNode: {
        const DataFunction function = node.toFunction();
        text = functionToSQL(function, query.alias());
        // A function with an alias of its own gets no second name from as.
        named = !function.alias().isEmpty();
        break;
    }
    case DataNode::QueryNode:
        text = QLatin1Char('(') + QueryToSQL(node.toQuery()) + QLatin1Char(')');
        break;
    case DataNode::LiteralNode:
        text = variantToSqlForExp(node.value(), QStringLiteral("NULL"));
        break;
    default:
        refuseQuery(QStringLiteral("column of kind %1 not written").arg(node.nodeType()));
    }
    if (!named && !as.isEmpty())
        text += QStringLiteral(" as %1").arg(variantops::quotedIdentStr(as, true));
    return text;
}

// One order node may hold several fields that share a direction. SQL applies DESC to a single
// term, so it is added to each: a descending order over a and b becomes "a DESC, b DESC".
QString SqlScriptWriter::orderItem(const DataQuery &query, const DataOrderBy &order) const
{
    QStringList items;
    const DataNodeList fields = order.childList();
    for (const DataNode &node : fields) {
        if (!node.isObjectField())
            refuseQuery(QStringLiteral("order of kind %1 not written").arg(node.nodeType()));
        const ObjectField field = node.toObjectField();
        // This test has to come before describedField, which would throw for a name the entity
        // lacks. The name is written without a table alias because it belongs to the select list.
        if (isSelectedColumn(query, field)) {
            items.append(variantops::quotedIdentStr(field.name(), true));
            if (order.isDescending())
                items.last() += QLatin1String(" DESC");
            continue;
        }
        const ObjectField described = describedField(query, field);
        const QString reference = fieldReference(field.name(), fieldAlias(query, field));
        // With no link order field, a field that is not a link, or an unknown link class, the
        // order falls back to the column's own value.
        const KoDbStruct *target = order.linkOrderFieldName().isEmpty() || !described.isLink()
                                       ? nullptr
                                       : DbStructCollection::init(described.linkClass());
        if (target) {
            // A link is ordered by a field of the record it points to.
            if (!target->containsField(order.linkOrderFieldName()))
                refuseQuery(QStringLiteral("unknown field %1 of %2")
                                .arg(order.linkOrderFieldName().left(80), target->entityName()));
            // A link may point at a field other than the target's primary key; the key must be the
            // one the link stores.
            const QString key = described.linkClassField().isEmpty() ? target->pKeyField()
                                                                     : described.linkClassField();
            // A correlated sub-query leaves the FROM clause alone, so a row whose link finds no
            // record stays in the result and merely sorts by NULL.
            items.append(QStringLiteral("(SELECT %1 FROM %2 WHERE %3 = %4)")
                             .arg(fieldReference(order.linkOrderFieldName(), QStringLiteral("o")),
                                  objectNameToSQL(target->entityName(), QStringLiteral("o")),
                                  fieldReference(key, QStringLiteral("o")), reference));
        } else {
            items.append(reference);
        }
        if (order.isDescending())
            items.last() += QLatin1String(" DESC");
    }
    return items.join(QLatin1String(", "));
}

// A negative limit means no limit, while 0 is written out and yields no rows. Limit 10 with offset
// 20 gives "LIMIT 10 OFFSET 20"; offset 20 alone gives "LIMIT -1 OFFSET 20" for script type 0 and
// just " OFFSET 20" otherwise.
QString SqlScriptWriter::limitClause(const DataQuery &query) const
{
    QString text;
    if (query.limit() >= 0)
        text = QStringLiteral("\nLIMIT %1").arg(query.limit());
    if (query.offset() > 0) {
        // SQLite knows OFFSET only after a LIMIT.
        if (query.limit() < 0 && scriptType() == 0)
            text = QStringLiteral("\nLIMIT -1");
        text += QStringLiteral(" OFFSET %1").arg(query.offset());
    }
    return text;
}

QString SqlScriptWriter::renderQuery(const DataQuery &query) const
{
    const KoDbStruct *entity = DbStructCollection::init(query.className());
    if (!entity)
        refuseQuery(QStringLiteral("unknown entity %1").arg(query.className().left(80)));

    QStringList columns;
    const DataNodeList fields = query.fields();
    const QStringList names = query.fieldAliases();
    if (fields.isEmpty()) {
        const QStringList all = entity->fieldNames();
        // Without a column list: the stored columns; computed ones are asked for by name.
        for (const QString &name : all) {
            const ObjectField field = entity->field(name);
            if (!field.isComputed() || !field.computedScript().isEmpty())
                columns.append(selectItem(query, DataNode(ObjectField(name)), name));
        }
    }
    // Names pair with fields by position; value(i) gives an empty string past the end of a shorter
    // name list, which selectItem takes as "no name".
    for (int i = 0; i < fields.size(); ++i)
        columns.append(selectItem(query, fields.at(i), names.value(i)));

    QString sideClause;
    QString from = objectNameToSQL(query.className(), query.alias());
    QString unused;
    const QList<DataLink> links = query.links();
    for (const DataLink &link : links)
        LinkToSQL(link, from, unused, sideClause);

    QString sql =
        query.isDistinct() ? QStringLiteral("SELECT DISTINCT ") : QStringLiteral("SELECT ");
    sql += columns.join(QLatin1String(", ")) + QLatin1String("\nFROM ") + from;

    QString where =
        ExpressionListToSQL(query.conditions(), QStringLiteral("AND"), sideClause, query.alias());
    QStringList groups;
    const DataNodeList groupBy = query.groupBy();
    for (const DataNode &node : groupBy) {
        if (node.isObjectField()) {
            const ObjectField field = node.toObjectField();
            // Called only for its check: an unknown field throws here, and the returned
            // description is not needed.
            describedField(query, field);
            groups.append(fieldReference(field.name(), fieldAlias(query, field)));
        } else {
            groups.append(nodeToSQL(node));
        }
    }
    // Conditions over functions collect in the side clause: the HAVING of a grouped query,
    // part of the WHERE otherwise.
    if (groups.isEmpty() && !sideClause.isEmpty()) {
        where = where.isEmpty() ? sideClause : where + QLatin1String(" AND") + sideClause;
        // Cleared so that the conditions just moved into WHERE are not written again as HAVING.
        // The join above puts no space after AND and so relies on the side clause starting with
        // one; trimmed() drops it where a clause stands alone.
        sideClause.clear();
    }
    if (!where.isEmpty())
        sql += QLatin1String("\nWHERE ") + where.trimmed();
    if (!groups.isEmpty())
        sql += QLatin1String("\nGROUP BY ") + groups.join(QLatin1String(", "));
    if (!sideClause.isEmpty())
        sql += QLatin1String("\nHAVING ") + sideClause.trimmed();

    QStringList orders;
    const DataNodeList orderBy = query.orderBy();
    for (const DataNode &node : orderBy) {
        const DataOrderBy order = node.toOrderBy();
        if (order.isNull())
            refuseQuery(QStringLiteral("order of kind %1 not written").arg(node.nodeType()));
        const QString item = orderItem(query, order);
        // An order node without fields gives an empty item, which would leave a stray comma in the
        // list.
        if (!item.isEmpty())
            orders.append(item);
    }
    if (!orders.isEmpty())
        sql += QLatin1String("\nORDER BY ") + orders.join(QLatin1String(", "));
    return sql + limitClause(query);
}

} // namespace kr
