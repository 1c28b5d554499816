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

// One node of the query model: a condition, an expression, a function, a literal or an
// object field, with its children. A value type: copies share the node; the node kinds
// (DataCondition, DataExpression, ...) only construct it. The SQL text of a node is made by
// the drivers' query translation.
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
    };

    DataNode();
    // A node of an object field.
    DataNode(const ObjectField &field); // NOLINT: implicit on purpose, fields are nodes

    int nodeType() const;
    bool isNull() const { return nodeType() == NoNode; }
    // Joiner of a condition, operator of an expression, name of a function or entity.
    QString text() const;
    DataNodeList childList() const;
    DataNode &append(const DataNode &child);

    ObjectField toObjectField() const;
    QString linkClassName() const;

    // Literal nodes.
    QVariant value() const;
    kr::FieldType valueType() const;

    // Order-by nodes: descending order.
    bool isDescending() const { return flag(); }
    // Entity nodes: the main entity of the query.
    bool isMainEntity() const { return flag(); }

protected:
    DataNode(NodeType type, const QString &text);
    void setValue(const QVariant &value, kr::FieldType type, const QString &linkClass,
                  const QString &linkClassField);
    // The one flag of a node; its meaning depends on the kind.
    bool flag() const;
    void setFlag(bool flag);

private:
    struct Data;
    std::shared_ptr<Data> d;
};

// "AND"/"OR" group of conditions.
class KRCORE_EXPORT DataCondition : public DataNode
{
public:
    explicit DataCondition(const QString &joiner = QStringLiteral("AND"));
};

// Operator over its children: "=", ">", "in", ...
class KRCORE_EXPORT DataExpression : public DataNode
{
public:
    explicit DataExpression(const QString &op);
};

// SQL function over its children.
class KRCORE_EXPORT DataFunction : public DataNode
{
public:
    explicit DataFunction(const QString &name);
};

class KRCORE_EXPORT DataLiteral : public DataNode
{
public:
    explicit DataLiteral(const QVariant &value, kr::FieldType type = FieldTypeNone,
                         const QString &linkClass = QString(), const QString &linkClassField = QString());
};

// An entity taking part in a query.
class KRCORE_EXPORT DataEntity : public DataNode
{
public:
    explicit DataEntity(const QString &name, bool asMain = false);
};

class KRCORE_EXPORT DataOrderBy : public DataNode
{
public:
    explicit DataOrderBy(const ObjectField &field, bool descending = false);
};

} // namespace kr
