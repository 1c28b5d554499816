// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "functioncheckfieldspresence.h"

#include <QHash>

// Brings PostgreSQL type names to one spelling so that two types can be compared as plain strings.
// compareOFType() derives the declared type of each field, and compareType() passes both through
// toBaseType() before testing for equality.
FunctionCheckFieldsPresence::FunctionCheckFieldsPresence(kr::SqlBase *) : IConflictFunction(nullptr)
{
}

QString FunctionCheckFieldsPresence::functionName()
{
    return QObject::tr("Поля");
}

QString FunctionCheckFieldsPresence::functionDescription()
{
    return QObject::tr("Проверяет наличие всех полей и их типы");
}

QString FunctionCheckFieldsPresence::toBaseType(QString type)
{
    static const QHash<QString, QString> standardNames{
        {QStringLiteral("int8"), QStringLiteral("bigint")},
        {QStringLiteral("int"), QStringLiteral("integer")},
        {QStringLiteral("int4"), QStringLiteral("integer")},
        {QStringLiteral("bool"), QStringLiteral("boolean")},
        {QStringLiteral("serial8"), QStringLiteral("bigserial")},
        {QStringLiteral("float4"), QStringLiteral("real")},
        {QStringLiteral("int2"), QStringLiteral("smallint")},
        {QStringLiteral("serial4"), QStringLiteral("serial")},
    };
    // The table holds element names only, so array marks come off before the lookup and a single
    // "[]" goes back on afterwards: "_float4" becomes "float4", then "real", then "real[]". A name
    // carrying both marks ends the same way.
    bool array = false;
    if (type.startsWith(QLatin1Char('_'))) {
        type.remove(0, 1);
        array = true;
    }
    if (type.endsWith(QLatin1String("[]"))) {
        type.chop(2);
        array = true;
    }
    type = standardNames.value(type, type);
    return array ? type + QLatin1String("[]") : type;
}

bool FunctionCheckFieldsPresence::compareType(QString a, QString b)
{
    return toBaseType(a) == toBaseType(b);
}

static QString declaredType(const kr::ObjectField &field)
{
    QString type = field.dataType();
    // The suffix is added only when the type carries no array mark yet: an array field typed
    // "int8" gives "int8[]", while "_int8" stays as it is.
    if (field.isArray() && !type.endsWith(QLatin1String("[]")) &&
        !type.startsWith(QLatin1Char('_')))
        type += QLatin1String("[]");
    return type;
}

bool FunctionCheckFieldsPresence::compareOFType(kr::ObjectField a, kr::ObjectField b)
{
    return compareType(declaredType(a), declaredType(b));
}
