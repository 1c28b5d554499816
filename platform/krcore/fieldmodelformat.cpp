// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "fieldmodelformat.h"
#include "fieldtypesinfo.h"

#include <QJsonArray>

#include <array>

namespace kr {

// Translates one field between its JSON object and a FieldData. read() fills an ObjectField,
// deriving some settings from ones set before them, checks the enumeration values, then wraps the
// field in the description and adds where a taken-over field comes from. write() puts out the
// flags unconditionally and the texts only when they are not empty. The table below serves both
// directions, so reading and writing agree on the search words.
static constexpr std::array<std::pair<ObjectField::SearchExchange, const char *>, 3> searchKinds{{
    {ObjectField::SearchExchange::Whole, "whole"},
    {ObjectField::SearchExchange::FirstSymbol, "first_symbol"},
    {ObjectField::SearchExchange::Year, "year"},
}};

static ObjectField::SearchExchange searchExchangeKind(const QString &text)
{
    for (const auto &kind : searchKinds) {
        if (text == QLatin1String(kind.second))
            return kind.first;
    }
    // Missing and unknown words both end up as None, without an error.
    return ObjectField::SearchExchange::None;
}

static QString searchExchangeText(ObjectField::SearchExchange kind)
{
    for (const auto &known : searchKinds) {
        if (known.first == kind)
            return QLatin1String(known.second);
    }
    // None has no row in the table, so it becomes an empty text and write() leaves the key out.
    return QString();
}

// Collects the values in a map keyed by id, so they are kept in id order and not in the order of
// the array. On failure the map may already hold the earlier values; read() then drops it.
static bool readEnumValues(const QJsonArray &array, const QString &where,
                           QMap<int, EnumFields> *values, QString *error)
{
    for (const QJsonValue &entry : array) {
        const EnumFields value = EnumFields::fromVariantMap(entry.toObject().toVariantMap());
        // An id that cannot be converted, or an entry that is not an object, also arrives here as
        // a null id.
        if (value.id.isNull()) {
            *error = QStringLiteral("%1: enumeration value without an integer id").arg(where);
            return false;
        }
        const int id = value.id.toInt();
        // Without this check insert() would silently replace the earlier value with the same id.
        if (values->contains(id)) {
            *error = QStringLiteral("%1: enumeration value %2 listed twice").arg(where).arg(id);
            return false;
        }
        values->insert(id, value);
    }
    return true;
}

bool FieldModelFormat::read(const QJsonObject &object, const QString &entityName,
                            FieldData *description, QString *error)
{
    ObjectField field(object.value(QLatin1String("name")).toString(), QString(), entityName);
    if (field.isNull()) {
        *error = QStringLiteral("entity %1: field without a name").arg(entityName);
        return false;
    }
    field.setDataType(object.value(QLatin1String("type")).toString());
    field.setDisplayName(object.value(QLatin1String("display_name")).toString());
    field.setArray(object.value(QLatin1String("array")).toBool());
    // The default needs setArray() to have run: an array field is aggregated unless "agg" is
    // explicitly false.
    field.setAgg(object.value(QLatin1String("agg")).toBool(field.isArray()));
    field.setNotNull(object.value(QLatin1String("not_null")).toBool());
    field.setDefaultValue(object.value(QLatin1String("default")).toString());
    // A field with a script is computed even when the flag is left out.
    field.setComputedScript(object.value(QLatin1String("computed_script")).toString());
    // Reads the script back from the field, so it must follow setComputedScript().
    field.setComputed(object.value(QLatin1String("computed")).toBool() ||
                      !field.computedScript().isEmpty());
    field.setLink(object.value(QLatin1String("link")).toString(),
                  object.value(QLatin1String("link_field")).toString());
    // Shown unless the model says false; a value that is not a boolean counts as true as well.
    field.setShowInTable(object.value(QLatin1String("show_in_table")).toBool(true));
    field.setSearchExchange(
        searchExchangeKind(object.value(QLatin1String("search_exchange")).toString()));
    // Needs the data type and the link to be set already. The link wins: a link field of type
    // "uuid" gets FieldTypeLink, not FieldTypeUuid.
    field.setType(field.isLink() ? FieldTypeLink
                                 : FieldTypesInfo::guessFromDataType(field.dataType()));
    const QJsonValue enumValues = object.value(QLatin1String("enum_values"));
    // Listing values is enough to make the field an enumeration, even with an empty array; an
    // explicit "enum" overrides that.
    field.setEnum(object.value(QLatin1String("enum")).toBool(enumValues.isArray()));
    QMap<int, EnumFields> values;
    // The caller's description is assigned only after this check, so a failed read leaves it as it
    // was.
    if (!readEnumValues(enumValues.toArray(),
                        QStringLiteral("entity %1, field %2").arg(entityName, field.name()),
                        &values, error)) {
        return false;
    }
    field.setEnumValues(values);

    *description = FieldData(field);
    // The class decides whether the field is taken over; "external_field" without it is ignored.
    const QString externalClass = object.value(QLatin1String("external_class")).toString();
    if (!externalClass.isEmpty()) {
        description->setTakenOver(true);
        description->setSourceEntity(externalClass);
        description->setSourceField(object.value(QLatin1String("external_field")).toString());
    }
    return true;
}

QJsonObject FieldModelFormat::write(const FieldData &description)
{
    const ObjectField field = description.field();
    // Flags are written even when false, because read() does not take a missing one as false in
    // every case: "show_in_table" would come back true, and "agg" would follow "array".
    QJsonObject object{{QStringLiteral("name"), field.name()},
                       {QStringLiteral("type"), field.dataType()},
                       {QStringLiteral("array"), field.isArray()},
                       {QStringLiteral("agg"), field.isAgg()},
                       {QStringLiteral("not_null"), field.isNotNull()},
                       {QStringLiteral("computed"), field.isComputed()},
                       {QStringLiteral("show_in_table"), field.isShowInTable()},
                       {QStringLiteral("enum"), field.isEnum()}};
    // A display name equal to the field name counts as empty here, and empty texts are skipped
    // below, since read() turns a missing key into an empty text anyway.
    const std::pair<const char *, QString> texts[] = {
        {"display_name", field.displayName() == field.name() ? QString() : field.displayName()},
        {"default", field.defaultValue()},
        {"computed_script", field.computedScript()},
        {"link", field.linkClass()},
        {"link_field", field.linkClassField()},
        {"search_exchange", searchExchangeText(field.searchExchange())},
        {"external_class", description.isTakenOver() ? description.sourceEntity() : QString()},
        {"external_field", description.isTakenOver() ? description.sourceField() : QString()},
    };
    for (const auto &text : texts) {
        if (!text.second.isEmpty())
            object.insert(QLatin1String(text.first), text.second);
    }
    // An enumeration without values still gets an empty array.
    if (field.isEnum()) {
        QJsonArray values;
        const QMap<int, EnumFields> enumValues = field.enumValues();
        for (const EnumFields &value : enumValues)
            values.append(QJsonObject::fromVariantMap(value.toVariantMap()));
        object.insert(QStringLiteral("enum_values"), values);
    }
    return object;
}

bool FieldModelFormat::isFlag(const QString &key)
{
    // These are the boolean keys that write() puts out; a new flag there belongs in this list too.
    // The comparison is case-sensitive.
    for (const char *flag : {"array", "agg", "not_null", "computed", "show_in_table", "enum"}) {
        if (key == QLatin1String(flag))
            return true;
    }
    return false;
}

} // namespace kr
