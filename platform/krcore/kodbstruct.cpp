// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "kodbstruct.h"
#include "fieldmodelformat.h"

#include <QJsonArray>

#include <algorithm>

namespace kr {

// Turns one model entry into an entity and then answers lookups from it. load() runs once on a
// fresh object, with error pointing to a string; markInherited() and addMultiRecordGroup() come
// after the other entity is loaded, because they read it. m_fieldOrder keeps the model order,
// while m_fields, m_inheritedFields and m_external are keyed by field name, so the lists walk the
// order and look each name up. updateField() later swaps one entry in place. When load() returns
// false, the object may be partly filled.
bool KoDbStruct::load(const QJsonObject &entry, QString *error)
{
    m_entityName = entry.value(QLatin1String("entity")).toString();
    m_schemaName = entry.value(QLatin1String("schema")).toString();
    m_tableName = entry.value(QLatin1String("table")).toString();
    m_primaryKey = entry.value(QLatin1String("primary_key")).toString();
    m_viewOf = entry.value(QLatin1String("view_of")).toString();
    m_inherits = entry.value(QLatin1String("inherits")).toString();
    m_storage = entry.value(QLatin1String("storage")).toString();
    m_storageType = entry.value(QLatin1String("storage_type")).toInt();
    m_tree = entry.value(QLatin1String("tree")).toBool();
    m_multiGroup = entry.value(QLatin1String("multi_group")).toBool();
    m_parentGroupField = entry.value(QLatin1String("parent_group_field")).toString();
    m_primaryDate = entry.value(QLatin1String("primary_date")).toString();
    m_primaryDateUnique = entry.value(QLatin1String("primary_date_unique")).toBool();
    m_sortField = entry.value(QLatin1String("sort_field")).toString();
    m_defaultNameField = entry.value(QLatin1String("name_field")).toString();
    m_fullName = entry.value(QLatin1String("display_name")).toString();
    // The schema name is the fallback, so it must be read before this: schema "abstract" without
    // an "abstract" entry gives true, while an explicit false wins.
    m_abstract =
        entry.value(QLatin1String("abstract")).toBool(m_schemaName == QLatin1String("abstract"));
    m_enum =
        entry.value(QLatin1String("enum")).toBool(m_schemaName == QLatin1String("enum_codifiers"));
    m_behaviors = entry.value(QLatin1String("behaviors")).toObject();
    m_behaviorsUsed = entry.value(QLatin1String("behaviors_used")).toObject();
    m_codifier = entry.value(QLatin1String("codifier")).toBool();
    m_branchDependent = entry.value(QLatin1String("branch_dependent")).toBool();
    // An entity that is not branch dependent keeps an empty branch field, even if the entry names
    // one.
    if (m_branchDependent)
        m_branchField =
            entry.value(QLatin1String("branch_field")).toString(QStringLiteral("branch_id"));
    if (m_entityName.isEmpty() || m_tableName.isEmpty()) {
        *error = QStringLiteral("entity without \"entity\" or \"table\"");
        return false;
    }
    const QJsonArray fieldArray = entry.value(QLatin1String("fields")).toArray();
    for (const QJsonValue &value : fieldArray) {
        FieldData description;
        if (!FieldModelFormat::read(value.toObject(), m_entityName, &description, error))
            return false;
        const QString name = description.field().name();
        // A repeated name would put a second entry in m_fieldOrder for a single entry in m_fields.
        // The maps are not cleared at the start, so loading the same object again stops here too.
        if (m_fields.contains(name)) {
            *error = QStringLiteral("entity %1: field %2 listed twice").arg(m_entityName, name);
            return false;
        }
        m_fieldOrder.append(name);
        // Counts as an own field until markInherited() compares it with the base entity.
        m_inheritedFields.insert(name, false);
        m_fields.insert(name, description.field());
        if (description.isTakenOver())
            m_external.insert(name, {description.sourceEntity(), description.sourceField()});
    }
    // An entity without a primary key is accepted; a key that is named must be among the fields
    // read above.
    if (!m_primaryKey.isEmpty() && !m_fields.contains(m_primaryKey)) {
        *error = QStringLiteral("entity %1: primary key %2 is not a field")
                     .arg(m_entityName, m_primaryKey);
        return false;
    }
    return true;
}

// Position in m_fieldOrder and the inherited flag are left alone, so a field can be changed here
// but not added, renamed or moved.
bool KoDbStruct::updateField(const FieldData &description)
{
    const QString name = description.field().name();
    const auto current = m_fields.find(name);
    if (current == m_fields.end())
        return false;
    ObjectField field = description.field();
    // A description cannot move the field to another declaring entity.
    field.setRealEntityName(current->realEntityName());
    *current = field;
    // m_external has to follow the new description: a leftover entry would still report the field
    // as taken over from its old source.
    if (description.isTakenOver())
        m_external.insert(name, {description.sourceEntity(), description.sourceField()});
    else
        m_external.remove(name);
    return true;
}

// Goes by name alone and sets the flag of each field again, so the base entity's fields must
// already be loaded.
void KoDbStruct::markInherited(const KoDbStruct &base)
{
    for (const QString &name : std::as_const(m_fieldOrder))
        m_inheritedFields.insert(name, base.containsField(name));
}

void KoDbStruct::addMultiRecordGroup(const KoDbStruct &groupEntity)
{
    // Appended without a check for duplicates; the order of the calls is the order groupsList()
    // returns.
    m_groups.append(xml::GroupOfFields(groupEntity.entityName(), true, groupEntity.entityName()));
}

QStringList KoDbStruct::listAdditionMultyGroupFields() const
{
    QStringList fields;
    // The result follows this fixed order, not the model's; an entity that is not multi-group gets
    // an empty list even if it has such columns.
    for (const char *name : {"row_number", "is_first_row", "is_last_row"}) {
        if (m_multiGroup && m_fields.contains(QLatin1String(name)))
            fields.append(QLatin1String(name));
    }
    return fields;
}

QString KoDbStruct::mainEntity() const
{
    if (!m_multiGroup)
        return QString();
    // An unknown parent field yields a default field, and so its default link class instead of an
    // error.
    return m_fields.value(m_parentGroupField).linkClass();
}

QMap<QString, QList<BehaviorInfo>> KoDbStruct::getFieldBehaviors(bool withQueries) const
{
    QMap<QString, QList<BehaviorInfo>> result;
    for (auto it = m_behaviors.constBegin(); it != m_behaviors.constEnd(); ++it) {
        QList<BehaviorInfo> rules;
        const QJsonArray array = it.value().toArray();
        for (const QJsonValue &value : array)
            rules.append(BehaviorInfo::fromJson(value.toObject(), withQueries));
        // A field whose entry is an empty array, or no array at all, gets no key, so a key in the
        // result means at least one rule.
        if (!rules.isEmpty())
            result.insert(it.key(), rules);
    }
    return result;
}

BehaviorUsedInfo KoDbStruct::fieldBehaviorUsedInfo(const QString &fieldName) const
{
    BehaviorUsedInfo info;
    // Both conditions count. With two rules for "status", a missing "behaviors_used" entry gives
    // true and an entry of false gives false; without rules the result is false whatever the entry
    // says.
    info.used = m_behaviors.value(fieldName).toArray().size() > 0 &&
                m_behaviorsUsed.value(fieldName).toBool(true);
    return info;
}

QStringList KoDbStruct::sortedFieldNames(bool sorted) const
{
    if (!sorted)
        return m_fieldOrder;
    QStringList names = m_fieldOrder;
    // The primary key sorts before everything else, the rest by name: "name", "id", "code" with
    // key "id" become "id", "code", "name". The comparison is case sensitive, so upper-case Latin
    // letters come before lower-case ones.
    std::sort(names.begin(), names.end(), [this](const QString &a, const QString &b) {
        const bool aKey = a == m_primaryKey;
        const bool bKey = b == m_primaryKey;
        if (aKey != bKey)
            return aKey;
        return a < b;
    });
    return names;
}

QStringList KoDbStruct::sortedOwnFieldNames(bool sorted) const
{
    QStringList names = sortedFieldNames(sorted);
    // Removing names after sorting keeps the order of sortedFieldNames(). Before markInherited()
    // has run, nothing is removed.
    names.removeIf([this](const QString &name) { return m_inheritedFields.value(name); });
    return names;
}

DataNodeList KoDbStruct::fieldList(bool sorted) const
{
    DataNodeList nodes;
    const QStringList names = sortedFieldNames(sorted);
    for (const QString &name : names)
        nodes.append(DataNode(m_fields.value(name)));
    return nodes;
}

QList<ObjectField> KoDbStruct::fields() const
{
    QList<ObjectField> result;
    for (const QString &name : m_fieldOrder)
        result.append(m_fields.value(name));
    return result;
}

QList<ObjectField> KoDbStruct::linkFields() const
{
    QList<ObjectField> result;
    for (const QString &name : m_fieldOrder) {
        if (m_fields.value(name).isLink())
            result.append(m_fields.value(name));
    }
    return result;
}

// Puts back together what load() split over m_fields, m_inheritedFields and m_external; an unknown
// name gives a default FieldData.
FieldData KoDbStruct::completeFieldDescription(const QString &name) const
{
    if (!m_fields.contains(name))
        return FieldData();
    FieldData description(m_fields.value(name), m_inheritedFields.value(name));
    const auto external = m_external.constFind(name);
    if (external != m_external.cend()) {
        description.setTakenOver(true);
        description.setSourceEntity(external->first);
        description.setSourceField(external->second);
    }
    return description;
}

QStringList KoDbStruct::searchExchangeFieldList() const
{
    QStringList result;
    for (const QString &name : m_fieldOrder) {
        if (m_fields.value(name).searchExchange() != ObjectField::SearchExchange::None)
            result.append(name);
    }
    return result;
}

DataNodeList KoDbStruct::notMultyGroupFieldList(bool sorted) const
{
    // The model keeps group fields in the group entities, so every own field stays.
    return fieldList(sorted);
}

QString KoDbStruct::baseTaskKeyFieldInEntity(const QString &baseClass) const
{
    for (const QString &name : m_fieldOrder) {
        // A field that is not taken over yields an empty pair, which cannot match "id". If several
        // fields link to the same class, the first in model order is returned.
        const auto external = m_external.value(name);
        if (external.first == baseClass && external.second == QLatin1String("id"))
            return name;
    }
    return QString();
}

} // namespace kr
