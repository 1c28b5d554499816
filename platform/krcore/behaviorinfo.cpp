// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "behaviorinfo.h"

#include <QJsonArray>

namespace kr {

// Turns one behaviour rule from the model's JSON into a BehaviorInfo, with no error report: a
// missing key or a value of the wrong type falls back to an empty or false value. Query texts are
// parsed into a DataNode first, and a text that is empty or holds something other than a query
// gives a default DataQuery.
static DataQuery queryFromText(const QString &text)
{
    if (text.isEmpty())
        return DataQuery();
    const DataNode node = DataNode::fromString(text);
    return node.isQuery() ? node.toQuery() : DataQuery();
}

// A value that is not an array gives an empty list; an item that is not a string becomes an empty
// string, so the later items keep their positions.
static QStringList texts(const QJsonValue &value)
{
    QStringList result;
    const QJsonArray array = value.toArray();
    for (const QJsonValue &item : array)
        result.append(item.toString());
    return result;
}

BehaviorInfo BehaviorInfo::fromJson(const QJsonObject &object, bool withQueries)
{
    BehaviorInfo info;
    info.name = object.value(QLatin1String("name")).toString();
    info.sourceEntity = object.value(QLatin1String("source_entity")).toString();
    // Only a JSON true counts: toBool() gives false for 1 or "true".
    info.set = object.value(QLatin1String("set")).toBool();
    // Kept as a variant so the constant keeps its JSON type; without the key it is an invalid
    // QVariant.
    info.constValue = object.value(QLatin1String("value")).toVariant();
    info.sourceField = object.value(QLatin1String("source_field")).toString();
    info.clear = object.value(QLatin1String("clear")).toBool();
    if (withQueries) {
        info.conditionQuery = queryFromText(object.value(QLatin1String("condition")).toString());
        info.selectQuery = queryFromText(object.value(QLatin1String("select")).toString());
    }
    info.dependencies = texts(object.value(QLatin1String("depends")));
    info.replace = object.value(QLatin1String("replace")).toBool();
    info.otherRecord = object.value(QLatin1String("other_record")).toBool();
    info.otherRecordRow = object.value(QLatin1String("other_record_row")).toBool();
    info.addressParts = texts(object.value(QLatin1String("address_parts")));
    return info;
}

} // namespace kr
