// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "enumfields.h"
#include "fieldtype.h"
#include "krcore_export.h"

#include <QMap>
#include <QString>

#include <memory>

namespace kr {

class DataLink;

// Description of one field of an entity (a column), or a field reference in a query.
class KRCORE_EXPORT ObjectField
{
public:
    enum class SearchExchange { None, Whole, FirstSymbol, Year };

    ObjectField() = default;
    // A field reference: name, the table alias it belongs to and its entity.
    explicit ObjectField(const QString &name, const QString &objectAlias = QString(),
                         const QString &realEntityName = QString());

    QString name() const { return m_name; }
    void setName(const QString &name) { m_name = name; }
    QString displayName() const { return m_displayName.isEmpty() ? m_name : m_displayName; }
    void setDisplayName(const QString &text) { m_displayName = text; }
    QString objectAlias() const { return m_objectAlias; }
    void setObjectAlias(const QString &alias) { m_objectAlias = alias; }
    // The entity that declares the field.
    QString realEntityName() const { return m_realEntityName; }
    QString className() const { return m_realEntityName; }
    void setRealEntityName(const QString &entity) { m_realEntityName = entity; }

    kr::FieldType type() const { return m_type; }
    void setType(kr::FieldType type) { m_type = type; }
    // SQL type name of one element without array brackets ("uuid", "varchar(100)", ...).
    QString dataType() const { return m_dataType; }
    void setDataType(const QString &dataType);
    int length() const { return m_length; }
    void setLength(int length) { m_length = length; }
    int precision() const { return m_precision; }
    void setPrecision(int precision) { m_precision = precision; }

    bool isArray() const { return m_isArray; }
    void setArray(bool isArray) { m_isArray = isArray; }
    // The field holds a list of values ("agg" of the model, the array flag by default).
    bool isAgg() const { return m_agg; }
    void setAgg(bool agg) { m_agg = agg; }
    bool isNotNull() const { return m_notNull; }
    void setNotNull(bool notNull) { m_notNull = notNull; }
    // SQL text of the default, empty when none.
    QString defaultValue() const { return m_defaultValue; }
    void setDefaultValue(const QString &sql) { m_defaultValue = sql; }
    bool isComputed() const { return m_computed; }
    void setComputed(bool computed) { m_computed = computed; }
    // The script that computes the value, which is then stored with the record; empty when
    // the field is computed in the entity's view only (or is not computed).
    QString computedScript() const { return m_computedScript; }
    void setComputedScript(const QString &script) { m_computedScript = script; }

    bool isLink() const { return !m_linkClass.isEmpty(); }
    QString linkClass() const { return m_linkClass; }
    QString linkClassName() const { return m_linkClass; }
    // The linked field; empty means the target's primary key.
    QString linkClassField() const { return m_linkClassField; }
    // The same, as a query field's result description.
    kr::FieldType retDataType() const { return m_type; }
    bool isRetArray() const { return m_isArray; }
    QString linkIdField() const { return m_linkClassField; }
    void setLink(const QString &linkClass, const QString &linkClassField = QString());

    // The join of a query this field is read through, a null link when none.
    kr::DataLink link() const;
    void setQueryLink(const kr::DataLink &link);

    // Shown as a column of the entity's listings ("show_in_table" of the model, true by default).
    bool isShowInTable() const { return m_showInTable; }
    void setShowInTable(bool show) { m_showInTable = show; }

    // An enumeration: the field's values come from a fixed list ("enum" of the model, true
    // when the model lists "enum_values"). The values are keyed by their id.
    bool isEnum() const { return m_enum; }
    void setEnum(bool isEnum) { m_enum = isEnum; }
    QMap<int, kr::EnumFields> enumValues() const { return m_enumValues; }
    void setEnumValues(const QMap<int, kr::EnumFields> &values) { m_enumValues = values; }

    SearchExchange searchExchange() const { return m_searchExchange; }
    void setSearchExchange(SearchExchange kind) { m_searchExchange = kind; }
    bool firstSymbolSearchExchnage() const
    {
        return m_searchExchange == SearchExchange::FirstSymbol;
    }
    bool yearSearchExchange() const { return m_searchExchange == SearchExchange::Year; }

    // A default-constructed field (no name) stands for "no such field".
    bool isNull() const { return m_name.isEmpty(); }

    bool operator==(const ObjectField &other) const;
    bool operator!=(const ObjectField &other) const { return !(*this == other); }

private:
    QString m_name;
    QString m_displayName;
    QString m_objectAlias;
    QString m_realEntityName;
    QString m_dataType;
    QString m_defaultValue;
    QString m_computedScript;
    QString m_linkClass;
    QString m_linkClassField;
    kr::FieldType m_type = FieldTypeNone;
    int m_length = 0;
    int m_precision = 0;
    bool m_isArray = false;
    bool m_agg = false;
    bool m_notNull = false;
    bool m_computed = false;
    bool m_showInTable = true;
    bool m_enum = false;
    QMap<int, kr::EnumFields> m_enumValues;
    SearchExchange m_searchExchange = SearchExchange::None;
    std::shared_ptr<kr::DataLink> m_link;
};

} // namespace kr
