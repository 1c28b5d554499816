// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "datanode.h"
#include "datanode_p.h"
#include "dataquery.h"
#include "sqlitescriptwriter.h"
#include "sqlscriptwriter.h"

namespace kr {

// Implements the tree the query model is built from. A handle points to one shared Data record,
// and the subclasses add no storage: their constructors choose a kind and fill the common slots,
// whose meaning depends on that kind. The converters turn a general node back into a typed one,
// and toScript() passes the tree to a writer for SQL. Because copies share the record, append(),
// clear() and the setters change what every copy sees.
DataNode::DataNode() : d(std::make_shared<Data>()) {}

DataNode::DataNode(const ObjectField &field) : DataNode(ObjectFieldNode, field.name())
{
    d->field = field;
}

DataNode::DataNode(const DataQuery &query) : DataNode(QueryNode, query.className())
{
    d->query = std::make_shared<DataQuery>(query);
}

DataNode::DataNode(NodeType type, const QString &text) : d(std::make_shared<Data>())
{
    d->type = type;
    d->text = text;
}

int DataNode::nodeType() const
{
    return d->type;
}

bool DataNode::isNotFoundCondition() const
{
    // The kind is checked as well, because the same flag marks the main entity on entity nodes and
    // descending order on order nodes.
    return d->type == ConditionNode && d->flag;
}

QString DataNode::text() const
{
    return d->text;
}

DataNodeList DataNode::childList(bool recursive) const
{
    if (!recursive)
        return d->children;
    // Each child is followed by its own descendants: for children B, which holds C, and D, the
    // result is B, C, D. Queries held by a node are not children and are not entered.
    DataNodeList all;
    for (const DataNode &child : std::as_const(d->children)) {
        all.append(child);
        all.append(child.childList(true));
    }
    return all;
}

DataNode &DataNode::append(const DataNode &child)
{
    d->children.append(child);
    return *this;
}

void DataNode::clear()
{
    // Kind, text, flag and the other slots stay, so an "OR" condition is still an "OR" condition,
    // now empty.
    d->children.clear();
}

DataCondition DataNode::toCondition() const
{
    return Data::as<DataCondition>(*this, ConditionNode);
}

DataExpression DataNode::toExpression() const
{
    return Data::as<DataExpression>(*this, ExpressionNode);
}

DataFunction DataNode::toFunction() const
{
    return Data::as<DataFunction>(*this, FunctionNode);
}

DataLiteral DataNode::toLiteral() const
{
    return Data::as<DataLiteral>(*this, LiteralNode);
}

DataLink DataNode::toLink() const
{
    return Data::as<DataLink>(*this, LinkNode);
}

DataOrderBy DataNode::toOrderBy() const
{
    return Data::as<DataOrderBy>(*this, OrderByNode);
}

DataQuery DataNode::toQuery() const
{
    // A join over a sub-query uses the same slot, so the kind must match too; for joins, call
    // subQuery().
    return d->type == QueryNode && d->query ? *d->query : DataQuery();
}

ObjectField DataNode::toObjectField() const
{
    return d->type == ObjectFieldNode ? d->field : ObjectField();
}

QString DataNode::linkClassName() const
{
    // A field node knows its link class from the field itself; other nodes return what setValue()
    // stored.
    return d->type == ObjectFieldNode ? d->field.linkClass() : d->linkClass;
}

QVariant DataNode::value() const
{
    return d->value;
}

FieldType DataNode::valueType() const
{
    return d->valueType;
}

QString DataNode::alias() const
{
    return d->alias;
}

QString DataNode::toScript(int type) const
{
    // Only 0 selects SQLite; any other number is written in the PostgreSQL form.
    if (type == 0) {
        const SqliteScriptWriter writer;
        return writer.nodeToSQL(*this);
    }
    const SqlScriptWriter writer;
    return writer.nodeToSQL(*this);
}

QString DataNode::toScriptDefault() const
{
    return toScript(1);
}

bool DataNode::flag() const
{
    return d->flag;
}

void DataNode::setFlag(bool flag)
{
    d->flag = flag;
}

void DataNode::setAlias(const QString &alias)
{
    d->alias = alias;
}

QString DataNode::extra() const
{
    return d->extra;
}

void DataNode::setExtra(const QString &extra)
{
    d->extra = extra;
}

void DataNode::setValue(const QVariant &value, FieldType type, const QString &linkClass,
                        const QString &linkClassField)
{
    d->value = value;
    d->valueType = type;
    d->linkClass = linkClass;
    d->linkClassField = linkClassField;
}

DataCondition::DataCondition(const QString &joiner) : DataNode(ConditionNode, joiner) {}

DataCondition DataCondition::notFound()
{
    DataCondition condition;
    // The flag lets isNotFoundCondition() recognise the condition without looking at its children.
    condition.setFlag(true);
    // 1 = 0 in every dialect: the renderer needs no special case.
    condition.append(DataExpression(QStringLiteral("="), DataLiteral(1), DataLiteral(0)));
    return condition;
}

DataExpression::DataExpression(const QString &op) : DataNode(ExpressionNode, op) {}

DataExpression::DataExpression(const QString &op, const DataNode &first, const DataNode &second,
                               const DataNode &third)
    : DataNode(ExpressionNode, op)
{
    // Null nodes mark unused operands and are left out, so "=" with two operands gets two
    // children. A literal holding a null value is not a null node and stays.
    for (const DataNode *operand : {&first, &second, &third}) {
        if (!operand->isNull())
            append(*operand);
    }
}

DataFunction::DataFunction(const QString &name, const QString &templ, const QString &alias)
    : DataNode(FunctionNode, name)
{
    setExtra(templ);
    setAlias(alias);
}

DataLiteral::DataLiteral(const QVariant &value, FieldType type, const QString &linkClass,
                         const QString &linkClassField)
    : DataNode(LiteralNode, QString())
{
    setValue(value, type, linkClass, linkClassField);
}

DataEntity::DataEntity(const QString &name, bool asMain, const QString &alias)
    : DataNode(EntityNode, name)
{
    // isMainEntity() reads this flag back.
    setFlag(asMain);
    setAlias(alias);
}

DataLink::DataLink() : DataNode(LinkNode, QString()) {}

DataLink::DataLink(const QString &joinType, const QString &entity, const QString &alias,
                   const DataNode &condition)
    : DataNode(LinkNode, entity)
{
    setExtra(joinType);
    setAlias(alias);
    // The join renderer reads conditions: a lone expression goes into one.
    if (condition.isCondition())
        append(condition);
    else if (!condition.isNull())
        append(DataCondition().append(condition));
}

// The entity name is left empty, so classname() is empty and subQuery() tells this form from a
// join on an entity.
DataLink::DataLink(const QString &joinType, const DataQuery &subQuery, const QString &alias,
                   const DataNode &condition)
    : DataLink(joinType, QString(), alias, condition)
{
    Data::of(*this).query = std::make_shared<DataQuery>(subQuery);
}

QString DataLink::classname() const
{
    return text();
}

DataNode DataLink::subQuery() const
{
    const auto &query = Data::of(*this).query;
    // Wrapping the query in a node gives callers one type for both cases; isNull() on the result
    // means an entity is joined.
    return query ? DataNode(*query) : DataNode();
}

DataOrderBy::DataOrderBy(const ObjectField &field, Qt::SortOrder order)
    : DataNode(OrderByNode, field.name())
{
    // A null field adds no child, which the list constructor relies on when it delegates here.
    if (!field.isNull())
        append(DataNode(field));
    setFlag(order == Qt::DescendingOrder);
}

DataOrderBy::DataOrderBy(const QList<ObjectField> &fields, Qt::SortOrder order)
    : DataOrderBy(ObjectField(), order)
{
    // The children are exactly the given fields in order, and one sort direction applies to them
    // all.
    for (const ObjectField &field : fields)
        append(DataNode(field));
}

} // namespace kr
