// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "enumfields.h"

#include <QDate>

#include <array>

namespace kr {

namespace {

// Converts enumeration values between a variant map and typed members through one table of key,
// pointer to member and target type. Both directions walk this table, so a further member needs a
// row here, and a larger array size, to be read and written at all.
struct Member
{
    const char *key;
    QVariant EnumFields::*member;
    QMetaType::Type type;
};

constexpr std::array<Member, 7> members{{
    {"id", &EnumFields::id, QMetaType::Int},
    {"name", &EnumFields::name, QMetaType::QString},
    {"code", &EnumFields::code, QMetaType::QString},
    {"sort", &EnumFields::sort, QMetaType::Int},
    {"date_begin", &EnumFields::dateBegin, QMetaType::QDate},
    {"date_end", &EnumFields::dateEnd, QMetaType::QDate},
    {"description", &EnumFields::description, QMetaType::QString},
}};

} // namespace

EnumFields EnumFields::fromVariantMap(const QVariantMap &values)
{
    EnumFields result;
    for (const Member &m : members) {
        QVariant value = values.value(QLatin1String(m.key));
        // A value of the wrong kind ("x" as a sort) stays null rather than becoming 0.
        if (value.isNull() || !value.convert(QMetaType(m.type)))
            continue;
        // convert() has changed the variant in place, so a sort given as "5" is stored as the
        // integer 5.
        result.*(m.member) = value;
    }
    return result;
}

QVariantMap EnumFields::toVariantMap() const
{
    QVariantMap result;
    for (const Member &m : members) {
        const QVariant &value = this->*(m.member);
        if (!value.isNull())
            result.insert(QLatin1String(m.key), value);
    }
    return result;
}

} // namespace kr
