// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "krcore_export.h"
#include "objectfield.h"

#include <QList>
#include <QString>
#include <QVariant>

#include <memory>

namespace kr {

class DataNode;
using DataNodeList = QList<DataNode>;
class DataCondition;
class DataExpression;
class DataFunction;
class DataLiteral;
class DataLink;
class DataOrderBy;
class DataQuery;

// One node of the query model: a condition, an expression, a function, a literal, an object
// field, a join or a whole query, with its children. A value type: copies share the node.
// The converters (toCondition(), ...) give a null node when the kind differs.
class KRCORE_EXPORT DataNode
{
public:
    enum NodeType {
        NoNode = 0,
        ConditionNode = 1,
        ExpressionNode = 2,
        FunctionNode = 3,
        EntityNode = 4,
        LiteralNode = 5,
        QueryNode = 6,
        ObjectFieldNode = 7,
        OrderByNode = 8,
        LinkNode = 9,
    };

    DataNode();
    DataNode(const ObjectField &field); // NOLINT: implicit on purpose, fields are nodes
    DataNode(const DataQuery &query);   // NOLINT: sub-queries are nodes as well

    int nodeType() const;
    bool isNull() const { return nodeType() == NoNode; }
    bool isCondition() const { return nodeType() == ConditionNode; }
    bool isExpression() const { return nodeType() == ExpressionNode; }
    bool isFunction() const { return nodeType() == FunctionNode; }
    bool isLiteral() const { return nodeType() == LiteralNode; }
    bool isQuery() const { return nodeType() == QueryNode; }
    bool isObjectField() const { return nodeType() == ObjectFieldNode; }
    bool isLink() const { return nodeType() == LinkNode; }
    // A condition that matches no row (see DataCondition::notFound()).
    bool isNotFoundCondition() const;

    // Joiner of a condition, operator of an expression, name of a function or entity.
    QString text() const;
    // Children in order; with recursive, every descendant depth first.
    DataNodeList childList(bool recursive = false) const;
    DataNode &append(const DataNode &child);
    // Drops the children.
    void clear();

    DataCondition toCondition() const;
    DataExpression toExpression() const;
    DataFunction toFunction() const;
    DataLiteral toLiteral() const;
    DataLink toLink() const;
    DataOrderBy toOrderBy() const;
    DataQuery toQuery() const;
    ObjectField toObjectField() const;
    QString linkClassName() const;

    // Literal nodes.
    QVariant value() const;
    kr::FieldType valueType() const;

    // Entity nodes: the main entity of the query.
    bool isMainEntity() const { return flag(); }
    // Alias of a function, entity or join.
    QString alias() const;

    // SQL of the node: 0 SQLite, 1 PostgreSQL. Throws std::runtime_error for what cannot be
    // written (unknown entity, field or node kind). SQLite table names come from the local
    // driver, so a query needs the driver's writer there (SqlScriptWriter::QueryToSQL).
    QString toScript(int type) const;
    // The same in the PostgreSQL form.
    QString toScriptDefault() const;

    // A printable, complete text of the node that fromString() reads back.
    QString saveToString() const;
    static DataNode fromString(const QString &text);

protected:
    DataNode(NodeType type, const QString &text);
    void setValue(const QVariant &value, kr::FieldType type, const QString &linkClass,
                  const QString &linkClassField);
    bool flag() const;
    void setFlag(bool flag);
    void setAlias(const QString &alias);
    // Second text of a node: a function's template, a join's type, an order's link field.
    QString extra() const;
    void setExtra(const QString &extra);

    struct Data;

private:
    friend class DataNodeFormat;
    std::shared_ptr<Data> d;
};

// "AND"/"OR" group of conditions.
class KRCORE_EXPORT DataCondition : public DataNode
{
public:
    explicit DataCondition(const QString &joiner = QStringLiteral("AND"));
    QString operatorName() const { return text(); }
    // A condition that no row satisfies; a query with it finds nothing.
    static DataCondition notFound();
};

// Operator over its operands: "=", ">", "in", "BETWEEN", "ilike", ...
class KRCORE_EXPORT DataExpression : public DataNode
{
public:
    explicit DataExpression(const QString &op = QString());
    DataExpression(const QString &op, const DataNode &first, const DataNode &second = DataNode(),
                   const DataNode &third = DataNode());
    QString operatorName() const { return text(); }
};

// SQL function: by its template (markers %1, %2, ... for the parameters) or as name(args).
class KRCORE_EXPORT DataFunction : public DataNode
{
public:
    explicit DataFunction(const QString &name = QString(), const QString &templ = QString(),
                          const QString &alias = QString());
    QString functionName() const { return text(); }
    QString templ() const { return extra(); }
    using DataNode::alias;
    using DataNode::setAlias;
    DataNodeList params() const { return childList(); }
};

class KRCORE_EXPORT DataLiteral : public DataNode
{
public:
    explicit DataLiteral(const QVariant &value = QVariant(), kr::FieldType type = FieldTypeNone,
                         const QString &linkClass = QString(),
                         const QString &linkClassField = QString());
};

// An entity taking part in a query.
class KRCORE_EXPORT DataEntity : public DataNode
{
public:
    explicit DataEntity(const QString &name = QString(), bool asMain = false,
                        const QString &alias = QString());
};

// A join: "LEFT" or "INNER", an entity or a sub-query under an alias, and its conditions
// as children.
class KRCORE_EXPORT DataLink : public DataNode
{
public:
    DataLink();
    DataLink(const QString &joinType, const QString &entity, const QString &alias,
             const DataNode &condition = DataNode());
    DataLink(const QString &joinType, const DataQuery &subQuery, const QString &alias,
             const DataNode &condition = DataNode());
    QString joinType() const { return extra(); }
    QString classname() const;
    // The sub-query joined, a null node when an entity is joined.
    DataNode subQuery() const;
    using DataNode::alias;
};

// Order by one or several fields. With a link order field, a link field is ordered by that
// field of the record it points to.
class KRCORE_EXPORT DataOrderBy : public DataNode
{
public:
    explicit DataOrderBy(const ObjectField &field = ObjectField(),
                         Qt::SortOrder order = Qt::AscendingOrder);
    DataOrderBy(const QList<ObjectField> &fields, Qt::SortOrder order);
    Qt::SortOrder sortOrder() const { return flag() ? Qt::DescendingOrder : Qt::AscendingOrder; }
    bool isDescending() const { return flag(); }
    QString linkOrderFieldName() const { return extra(); }
    void setLinkOrderFieldName(const QString &name) { setExtra(name); }
};

} // namespace kr
