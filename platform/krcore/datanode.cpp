// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "datanode.h"

namespace kr {

struct DataNode::Data
{
    NodeType type = NoNode;
    QString text;
    ObjectField field;
    QVariant value;
    FieldType valueType = FieldTypeNone;
    QString linkClass;
    QString linkClassField;
    bool flag = false;
    DataNodeList children;
};

DataNode::DataNode()
    : d(std::make_shared<Data>())
{
}

DataNode::DataNode(const ObjectField &field)
    : DataNode(ObjectFieldNode, field.name())
{
    d->field = field;
}

DataNode::DataNode(NodeType type, const QString &text)
    : d(std::make_shared<Data>())
{
    d->type = type;
    d->text = text;
}

int DataNode::nodeType() const
{
    return d->type;
}

QString DataNode::text() const
{
    return d->text;
}

DataNodeList DataNode::childList() const
{
    return d->children;
}

DataNode &DataNode::append(const DataNode &child)
{
    d->children.append(child);
    return *this;
}

ObjectField DataNode::toObjectField() const
{
    return d->type == ObjectFieldNode ? d->field : ObjectField();
}

QString DataNode::linkClassName() const
{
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

bool DataNode::flag() const
{
    return d->flag;
}

void DataNode::setValue(const QVariant &value, FieldType type, const QString &linkClass,
                        const QString &linkClassField)
{
    d->value = value;
    d->valueType = type;
    d->linkClass = linkClass;
    d->linkClassField = linkClassField;
}

void DataNode::setFlag(bool flag)
{
    d->flag = flag;
}

DataCondition::DataCondition(const QString &joiner)
    : DataNode(ConditionNode, joiner)
{
}

DataExpression::DataExpression(const QString &op)
    : DataNode(ExpressionNode, op)
{
}

DataFunction::DataFunction(const QString &name)
    : DataNode(FunctionNode, name)
{
}

DataLiteral::DataLiteral(const QVariant &value, FieldType type, const QString &linkClass,
                         const QString &linkClassField)
    : DataNode(LiteralNode, QString())
{
    setValue(value, type, linkClass, linkClassField);
}

DataEntity::DataEntity(const QString &name, bool asMain)
    : DataNode(EntityNode, name)
{
    setFlag(asMain);
}

DataOrderBy::DataOrderBy(const ObjectField &field, bool descending)
    : DataNode(OrderByNode, field.name())
{
    append(DataNode(field));
    setFlag(descending);
}

} // namespace kr
