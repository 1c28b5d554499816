// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "dataquery.h"

#include "dbstructcollection.h"
#include "kodbstruct.h"

namespace kr {

// Builds up a query and works out how another entity is joined to it. Fields and their aliases go
// into two parallel lists, conditions into one group, and joins into a list of links that also
// records which aliases are taken. addLinkToQuery() finds the entity descriptions through
// DbStructCollection, tries the possible join directions in a fixed order, and adds a link only
// when it has a join condition.
DataQuery::DataQuery(const QString &className, const QString &alias)
    : m_className(className), m_alias(alias)
{
}

void DataQuery::addField(const DataNode &field, const QString &as)
{
    // Both lists grow together, so an index in one fits the other. A function or sub-query added
    // without a name still gets an entry, an empty one.
    m_fields.append(field);
    m_fieldAliases.append(as.isEmpty() && field.isObjectField() ? field.toObjectField().name()
                                                                : as);
}

void DataQuery::setFields(const DataNodeList &fields)
{
    // Fields set this way go through addField() without a name, so column names given earlier are
    // lost.
    clearFieldList();
    for (const DataNode &field : fields)
        addField(field);
}

void DataQuery::clearFieldList()
{
    m_fields.clear();
    m_fieldAliases.clear();
}

DataQuery &DataQuery::append(const DataNode &node)
{
    m_condition.append(node);
    return *this;
}

void DataQuery::clearConditions()
{
    m_condition = DataCondition();
}

// With "t1" as the main alias and "t2" on a join, the prefix "t" gives "t3". Nothing is reserved:
// a second call before addLink() returns the same alias.
QString DataQuery::makeNewAlias(const QString &prefix) const
{
    QStringList used{m_alias};
    for (const DataLink &link : m_links)
        used.append(link.alias());
    for (int i = 1;; ++i) {
        const QString alias = prefix + QString::number(i);
        if (!used.contains(alias))
            return alias;
    }
}

DataExpression DataQuery::formEqCondition(const ObjectField &field, const QVariant &value)
{
    // The literal carries the field's type along with the value. A null value takes the same path,
    // so the node built here still says "=".
    return DataExpression(QStringLiteral("="), DataNode(field), DataLiteral(value, field.type()));
}

// The entity at an alias of the query: the main one or a joined one.
static QString entityAt(const DataQuery &query, const QString &alias)
{
    if (alias.isEmpty() || alias == query.alias())
        return query.className();
    for (const DataLink &link : query.links()) {
        if (link.alias() == alias)
            return link.classname();
    }
    return QString();
}

static DataExpression joinOn(const QString &leftAlias, const QString &leftField,
                             const QString &rightAlias, const QString &rightField)
{
    return DataExpression(QStringLiteral("="), DataNode(ObjectField(leftField, leftAlias)),
                          DataNode(ObjectField(rightField, rightAlias)));
}

QString addLinkToQuery(DataQuery *query, const QString &entity, const QString &linkField,
                       const QString &fromAlias, const QString &joinType)
{
    const KoDbStruct *from = DbStructCollection::init(entityAt(*query, fromAlias));
    const KoDbStruct *to = DbStructCollection::init(entity);
    if (!from || !to)
        return QString();
    // The alias counts as used only after addLink() at the end, so the early returns leave the
    // query unchanged.
    const QString alias = query->makeNewAlias();
    const QString leftAlias = fromAlias.isEmpty() ? query->alias() : fromAlias;
    // A link that names no target field points to the target's primary key.
    auto targetField = [](const ObjectField &field, const KoDbStruct *target) {
        return field.linkClassField().isEmpty() ? target->pKeyField() : field.linkClassField();
    };
    // An expression without operands: no join found yet (a default expression is not null).
    DataExpression on;
    const auto missing = [&on] { return on.childList().isEmpty(); };
    if (!linkField.isEmpty()) {
        // A link field named by the caller must point to the entity; there is no fallback to the
        // searches below.
        const ObjectField field = from->field(linkField);
        if (field.isNull() || field.linkClass() != entity)
            return QString();
        on = joinOn(leftAlias, linkField, alias, targetField(field, to));
    } else {
        // With several links to the same entity the first one in linkFields() order wins; pass
        // linkField to choose another.
        for (const ObjectField &field : from->linkFields()) {
            if (field.linkClass() == entity) {
                on = joinOn(leftAlias, field.name(), alias, targetField(field, to));
                break;
            }
        }
        if (missing()) {
            // The other direction: the joined entity points here, as a multi-group entity's
            // parent-group link does.
            const QString parentLink = to->linkParentGroupField();
            if (!parentLink.isEmpty() && to->field(parentLink).linkClass() == from->entityName())
                on = joinOn(alias, parentLink, leftAlias, from->pKeyField());
            // The loop has no break; missing() turns false at the first join, so a parent-group
            // join found above is kept as well.
            for (const ObjectField &field : to->linkFields()) {
                if (missing() && field.linkClass() == from->entityName())
                    on = joinOn(alias, field.name(), leftAlias, targetField(field, from));
            }
        }
        // Last resort: one entity is the direct base of the other, and the rows are matched
        // primary key to primary key.
        if (missing() && (from->baseEntity() == entity || to->baseEntity() == from->entityName()))
            on = joinOn(leftAlias, from->pKeyField(), alias, to->pKeyField());
    }
    if (missing())
        return QString();
    query->addLink(DataLink(joinType, entity, alias, on));
    return alias;
}

} // namespace kr
