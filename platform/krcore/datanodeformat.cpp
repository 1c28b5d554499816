// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The text form of nodes and queries: compact JSON that gives the same tree back.
#include "datanode.h"
#include "datanode_p.h"
#include "dataquery.h"

#include <QBuffer>
#include <QDataStream>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace kr {

// Turns a tree of nodes into JSON objects and back, each node as one object holding the number of
// its kind. Both directions recurse through the list helpers for children and through the query
// helpers for an attached query, whose fields, links, conditions, groups and orders are nodes
// again. They share nothing but key names and enumerator numbers, so a key added or renamed on one
// side needs the same change on the other. Reading reports no errors: absent or mistyped entries
// fall back to defaults, and a depth count passed down the calls ends the recursion.
class DataNodeFormat
{
public:
    static QJsonObject write(const DataNode &node);
    static DataNode read(const QJsonObject &object, int depth);

private:
    static QJsonObject writeField(const ObjectField &field);
    static ObjectField readField(const QJsonObject &object);
    static QJsonValue writeValue(const QVariant &value);
    static QVariant readValue(const QJsonValue &value);
    static QJsonObject writeQuery(const DataQuery &query);
    static DataQuery readQuery(const QJsonObject &object, int depth);
    static QJsonArray writeList(const DataNodeList &nodes);
    static DataNodeList readList(const QJsonValue &value, int depth);
};

// Deeper trees than this are not read back: a bound for texts from elsewhere.
static constexpr int maxDepth = 64;

QJsonObject DataNodeFormat::writeField(const ObjectField &field)
{
    // The type is stored as the enumerator's number, so renumbering FieldType would change the
    // meaning of texts already saved.
    return QJsonObject{{QStringLiteral("name"), field.name()},
                       {QStringLiteral("alias"), field.objectAlias()},
                       {QStringLiteral("entity"), field.realEntityName()},
                       {QStringLiteral("type"), int(field.type())},
                       {QStringLiteral("link"), field.linkClass()},
                       {QStringLiteral("linkField"), field.linkClassField()}};
}

ObjectField DataNodeFormat::readField(const QJsonObject &object)
{
    ObjectField field(object.value(QLatin1String("name")).toString(),
                      object.value(QLatin1String("alias")).toString(),
                      object.value(QLatin1String("entity")).toString());
    field.setType(FieldType(object.value(QLatin1String("type")).toInt()));
    field.setLink(object.value(QLatin1String("link")).toString(),
                  object.value(QLatin1String("linkField")).toString());
    return field;
}

QJsonValue DataNodeFormat::writeValue(const QVariant &value)
{
    // An invalid value becomes JSON null. The reader then finds no "data", streams from empty
    // bytes and ends with an invalid variant again.
    if (!value.isValid())
        return QJsonValue();
    QByteArray bytes;
    // The stream records the variant's type along with its value, so the number 5 and the text "5"
    // stay distinct. Writer and reader both use the default stream version; setting it in one
    // means setting it in the other.
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream << value;
    // The readable form for people, the stream for the reader.
    return QJsonObject{{QStringLiteral("text"), value.toString()},
                       {QStringLiteral("data"), QString::fromLatin1(bytes.toBase64())}};
}

QVariant DataNodeFormat::readValue(const QJsonValue &value)
{
    // The "text" entry is ignored here, so editing it in a saved text changes nothing.
    const QByteArray bytes =
        QByteArray::fromBase64(value.toObject().value(QLatin1String("data")).toString().toLatin1());
    QVariant result;
    QDataStream stream(bytes);
    stream >> result;
    return result;
}

QJsonArray DataNodeFormat::writeList(const DataNodeList &nodes)
{
    QJsonArray array;
    for (const DataNode &node : nodes)
        array.append(write(node));
    return array;
}

DataNodeList DataNodeFormat::readList(const QJsonValue &value, int depth)
{
    DataNodeList nodes;
    const QJsonArray array = value.toArray();
    // Each item yields exactly one node, even if it is no object or lies too deep, so positions in
    // the list are kept. The pairing of query fields with their aliases relies on that.
    for (const QJsonValue &item : array)
        nodes.append(read(item.toObject(), depth + 1));
    return nodes;
}

QJsonObject DataNodeFormat::writeQuery(const DataQuery &query)
{
    QJsonArray links;
    for (const DataLink &link : query.links())
        links.append(write(link));
    return QJsonObject{{QStringLiteral("class"), query.className()},
                       {QStringLiteral("alias"), query.alias()},
                       {QStringLiteral("distinct"), query.isDistinct()},
                       {QStringLiteral("fields"), writeList(query.fields())},
                       {QStringLiteral("as"), QJsonArray::fromStringList(query.fieldAliases())},
                       {QStringLiteral("links"), links},
                       {QStringLiteral("where"), write(query.condition())},
                       {QStringLiteral("groupBy"), writeList(query.groupBy())},
                       {QStringLiteral("orderBy"), writeList(query.orderBy())},
                       {QStringLiteral("limit"), query.limit()},
                       {QStringLiteral("offset"), query.offset()},
                       {QStringLiteral("firstRow"), query.recalcFirstRow()},
                       {QStringLiteral("lastRow"), query.recalcLastRow()}};
}

DataQuery DataNodeFormat::readQuery(const QJsonObject &object, int depth)
{
    DataQuery query(object.value(QLatin1String("class")).toString(),
                    object.value(QLatin1String("alias")).toString());
    query.setDistinct(object.value(QLatin1String("distinct")).toBool());
    const DataNodeList fields = readList(object.value(QLatin1String("fields")), depth);
    const QJsonArray as = object.value(QLatin1String("as")).toArray();
    // Fields and aliases are two parallel lists matched by index. If "as" is shorter, at() gives
    // an undefined value and the field gets an empty alias.
    for (int i = 0; i < fields.size(); ++i)
        query.addField(fields.at(i), as.at(i).toString());
    const DataNodeList links = readList(object.value(QLatin1String("links")), depth);
    for (const DataNode &link : links)
        query.addLink(link.toLink());
    // The condition is stored as one root node, but its children are appended one by one to the
    // new query's own condition. The root's other properties are therefore not restored.
    const DataNodeList conditions =
        read(object.value(QLatin1String("where")).toObject(), depth + 1).childList();
    for (const DataNode &condition : conditions)
        query.append(condition);
    for (const DataNode &group : readList(object.value(QLatin1String("groupBy")), depth))
        query.addGroupBy(group);
    for (const DataNode &order : readList(object.value(QLatin1String("orderBy")), depth))
        query.addOrderBy(order.toOrderBy());
    // A missing limit reads as -1 rather than 0, while a missing offset reads as 0.
    query.setLimit(object.value(QLatin1String("limit")).toInt(-1));
    query.setOffset(object.value(QLatin1String("offset")).toInt());
    query.setRecalcFirstRow(object.value(QLatin1String("firstRow")).toBool());
    query.setRecalcLastRow(object.value(QLatin1String("lastRow")).toBool());
    return query;
}

QJsonObject DataNodeFormat::write(const DataNode &node)
{
    const DataNode::Data &d = DataNode::Data::of(node);
    QJsonObject object{{QStringLiteral("kind"), int(d.type)}};
    // Empty strings and a false flag are left out to keep the text short; the reader gets the same
    // defaults from the absent keys.
    if (!d.text.isEmpty())
        object.insert(QStringLiteral("text"), d.text);
    if (!d.alias.isEmpty())
        object.insert(QStringLiteral("alias"), d.alias);
    if (!d.extra.isEmpty())
        object.insert(QStringLiteral("extra"), d.extra);
    if (d.flag)
        object.insert(QStringLiteral("flag"), true);
    // The field description goes out for this kind alone, and the value with its type and link for
    // literals alone. Such data left on a node of another kind is lost on saving.
    if (d.type == DataNode::ObjectFieldNode)
        object.insert(QStringLiteral("field"), writeField(d.field));
    if (d.type == DataNode::LiteralNode) {
        object.insert(QStringLiteral("value"), writeValue(d.value));
        object.insert(QStringLiteral("valueType"), int(d.valueType));
        object.insert(QStringLiteral("link"), d.linkClass);
        object.insert(QStringLiteral("linkField"), d.linkClassField);
    }
    // The query is written out in full at each node that holds it, so two nodes sharing one query
    // come back with separate copies.
    if (d.query)
        object.insert(QStringLiteral("query"), writeQuery(*d.query));
    if (!d.children.isEmpty())
        object.insert(QStringLiteral("children"), writeList(d.children));
    return object;
}

DataNode DataNodeFormat::read(const QJsonObject &object, int depth)
{
    DataNode node;
    // The root is at depth 0 and its children at 1. A query takes a level of its own, so the
    // fields of a query on the root are at 2. A node at 64 is still read; one at 65 comes back
    // empty, without its contents being visited.
    if (depth > maxDepth)
        return node;
    // The members below are written straight into the node's data, so a default-built DataNode
    // must own data that no other node shares.
    DataNode::Data &d = DataNode::Data::of(node);
    const int kind = object.value(QLatin1String("kind")).toInt();
    // The check takes NoNode and LinkNode as the ends of an unbroken range. A kind added after
    // LinkNode would read back as NoNode until the upper bound is moved.
    d.type = kind >= DataNode::NoNode && kind <= DataNode::LinkNode ? DataNode::NodeType(kind)
                                                                    : DataNode::NoNode;
    d.text = object.value(QLatin1String("text")).toString();
    d.alias = object.value(QLatin1String("alias")).toString();
    d.extra = object.value(QLatin1String("extra")).toString();
    d.flag = object.value(QLatin1String("flag")).toBool();
    if (d.type == DataNode::ObjectFieldNode)
        d.field = readField(object.value(QLatin1String("field")).toObject());
    if (d.type == DataNode::LiteralNode) {
        d.value = readValue(object.value(QLatin1String("value")));
        d.valueType = FieldType(object.value(QLatin1String("valueType")).toInt());
        d.linkClass = object.value(QLatin1String("link")).toString();
        d.linkClassField = object.value(QLatin1String("linkField")).toString();
    }
    if (object.contains(QLatin1String("query")))
        d.query = std::make_shared<DataQuery>(
            readQuery(object.value(QLatin1String("query")).toObject(), depth + 1));
    d.children = readList(object.value(QLatin1String("children")), depth);
    return node;
}

QString DataNode::saveToString() const
{
    return QString::fromUtf8(
        QJsonDocument(DataNodeFormat::write(*this)).toJson(QJsonDocument::Compact));
}

DataNode DataNode::fromString(const QString &text)
{
    // Text that is not valid JSON, or whose top level is not an object, gives an empty object here
    // and so a node without text or children, not an error.
    return DataNodeFormat::read(QJsonDocument::fromJson(text.toUtf8()).object(), 0);
}

} // namespace kr
