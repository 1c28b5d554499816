// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "behaviorinfo.h"
#include "datanode.h"
#include "fielddata.h"
#include "groupoffields.h"
#include "krcore_export.h"
#include "objectfield.h"

#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <utility>

namespace kr {

// Description of one entity of the model: its table, fields, links and layout. Built once
// by DbStructCollection from the model file (and the schema files of the configuration) and
// read-only afterwards, so it may be read from any thread; updateField() is the exception.
class KRCORE_EXPORT KoDbStruct
{
public:
    // Builds the entity from its model entry; false with the reason in *error.
    bool load(const QJsonObject &entry, QString *error);

    QString entityName() const { return m_entityName; }
    QString shortName() const { return m_entityName; }
    QString className() const { return m_entityName; }
    QString schemaName() const { return m_schemaName; }
    QString tableName() const { return m_tableName; }
    QString pKeyField() const { return m_primaryKey; }
    // Storage type of the local table (see Kr::tableStorageType).
    int storageType() const { return m_storageType; }
    // Separately stored storage ("fias"), empty for the main storage.
    QString storage() const { return m_storage; }

    bool isView() const { return !m_viewOf.isEmpty(); }
    QString viewBaseEntity() const { return m_viewOf; }
    // Base entity this one inherits its fields from, empty when none.
    QString baseEntity() const { return m_inherits; }
    // The same base entity: the PostgreSQL table inherits the base entity's table.
    QString parentObject() const { return baseEntity(); }
    // The entity's display name ("display_name" of the model, else the entity's name).
    QString fullName() const { return m_fullName.isEmpty() ? m_entityName : m_fullName; }
    // A base entity only inherited from, never linked to ("abstract" of the model; entities of
    // the schema "abstract" by default).
    bool isAbstract() const { return m_abstract; }
    bool isTreeEntity() const { return m_tree; }
    bool isFromMultyGroup() const { return m_multiGroup; }
    // The link field to the main entity of a multi-group entity.
    QString linkParentGroupField() const { return m_parentGroupField; }
    QString mainEntity() const;
    // The date field a multi-group entity's rows are ordered by within their group
    // ("primary_date" of the model).
    QString primaryDateName() const { return m_primaryDate; }
    // The primary date tells records apart: no two records of the entity share it
    // ("primary_date_unique" of the model, false by default).
    bool isPrimaryDateUnic() const { return m_primaryDateUnique && !m_primaryDate.isEmpty(); }
    // An enumeration (a fixed reference list): "enum" of the model; entities of the schema
    // "enum_codifiers" by default.
    bool isEnumEntity() const { return m_enum; }
    // A codifier: a reference list of its own ("codifier" of the model).
    bool isCodifierEntity() const { return m_codifier; }
    // Records belong to branches ("branch_dependent" of the model), by the branch field
    // ("branch_field", "branch_id" by default).
    bool isBranchDependent() const { return m_branchDependent; }
    QString branchDependField() const { return m_branchField; }
    // The position columns of a multi-group entity's rows that it has: row_number,
    // is_first_row, is_last_row.
    QStringList listAdditionMultyGroupFields() const;
    // The entity's groups of fields: one multi-record group per multi-group entity whose
    // main entity this is, in model order.
    QList<xml::GroupOfFields> groupsList() const { return m_groups; }

    // Field names in model order; sorted ascending when `sorted` (the primary key first).
    QStringList sortedFieldNames(bool sorted = true) const;
    QStringList fieldNames() const { return m_fieldOrder; }
    // The entity's own fields (not declared by its base entity), as sortedFieldNames(sorted).
    QStringList sortedOwnFieldNames(bool sorted = true) const;
    bool containsField(const QString &name) const { return m_fields.contains(name); }
    // The field, or a null field when the entity has none of that name.
    ObjectField field(const QString &name) const { return m_fields.value(name); }
    // The fields as query nodes, in the order of sortedFieldNames(sorted).
    DataNodeList fieldList(bool sorted = true) const;
    QList<ObjectField> fields() const;
    QList<ObjectField> linkFields() const;
    FieldData completeFieldDescription(const QString &name) const;
    // Replaces the description of the field of that name (the field itself and whether it is
    // taken over, from where); false when the entity has no such field. The declaring entity
    // stays. It changes the model the whole process reads, without a lock: call it only while
    // no other thread reads this entity (a repair run by the operator).
    bool updateField(const FieldData &description);
    // Fields by which a record is recognised as the same in another database.
    QStringList searchExchangeFieldList() const;
    bool isSearchExchangeField(const QString &name) const
    {
        return field(name).searchExchange() != ObjectField::SearchExchange::None;
    }
    // The entity's own fields, as query nodes in the order of sortedFieldNames(sorted), without
    // the fields of its multi-record groups (their rows are records of the group entities).
    DataNodeList notMultyGroupFieldList(bool sorted = true) const;

    // External fields carry data of a record of another entity ("external_class" and
    // "external_field" in the model): the link to that record (external field "id") or a copy
    // of one of its fields.
    bool isExternalField(const QString &name) const { return m_external.contains(name); }
    QString externalClassName(const QString &name) const { return m_external.value(name).first; }
    QString externalFieldName(const QString &name) const { return m_external.value(name).second; }
    // The field of the external class an external field shows ("id" for the link itself).
    QString linkClassField(const QString &name) const { return externalFieldName(name); }
    // The field that links this entity to a record of the base entity (the external field of
    // that class naming its "id"), empty when none.
    QString baseTaskKeyFieldInEntity(const QString &baseClass) const;

    QString sortField() const { return m_sortField; }
    QString defaultNameField() const { return m_defaultNameField; }

    // The behaviour rules of the fields that have any ("behaviors" of the model), field name
    // to rules in model order; withQueries reads their condition and select queries too.
    QMap<QString, QList<BehaviorInfo>> getFieldBehaviors(bool withQueries) const;
    // Whether the field's behaviours are in use: "behaviors_used" of the model lists the
    // fields that are not (field name to false); any other field with rules is.
    BehaviorUsedInfo fieldBehaviorUsedInfo(const QString &fieldName) const;

    // While loading: marks the fields that the base entity declares as well.
    void markInherited(const KoDbStruct &base);
    // While loading: records a multi-group entity whose main entity this is.
    void addMultiRecordGroup(const KoDbStruct &groupEntity);

private:
    QString m_entityName;
    QString m_schemaName;
    QString m_tableName;
    QString m_primaryKey;
    QString m_viewOf;
    QString m_inherits;
    QString m_storage;
    QString m_parentGroupField;
    QString m_primaryDate;
    QString m_sortField;
    QString m_defaultNameField;
    QString m_fullName;
    QString m_branchField;
    int m_storageType = 0;
    bool m_abstract = false;
    bool m_tree = false;
    bool m_multiGroup = false;
    bool m_primaryDateUnique = false;
    bool m_enum = false;
    bool m_codifier = false;
    bool m_branchDependent = false;
    QStringList m_fieldOrder;
    QMap<QString, ObjectField> m_fields;
    QMap<QString, bool> m_inheritedFields;
    QMap<QString, std::pair<QString, QString>> m_external;
    QList<xml::GroupOfFields> m_groups;
    QJsonObject m_behaviors;
    QJsonObject m_behaviorsUsed;
};

} // namespace kr
