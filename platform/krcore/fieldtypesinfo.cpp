// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "fieldtypesinfo.h"

namespace kr {

// Reduces a PostgreSQL type name to its bare lower-case form, then compares it with the known
// names from top to bottom. The first match wins, so the order of the prefix tests matters.
FieldType FieldTypesInfo::guessFromDataType(const QString &dataType)
{
    QString type = dataType.trimmed().toLower();
    // An array gets the type of its elements: "integer[]" is looked up as "integer".
    if (type.endsWith(QLatin1String("[]")))
        type.chop(2);
    // Drops the bracket and all that follows: "numeric(10,2)" becomes "numeric", and "timestamp(3)
    // with time zone" becomes "timestamp".
    const qsizetype bracket = type.indexOf(QLatin1Char('('));
    if (bracket >= 0)
        type = type.left(bracket).trimmed();
    if (type.isEmpty())
        return FieldTypeNone;
    if (type == QLatin1String("uuid"))
        return FieldTypeUuid;
    if (type == QLatin1String("bool") || type == QLatin1String("boolean"))
        return FieldTypeBoolean;
    if (type == QLatin1String("date"))
        return FieldTypeDate;
    // Must come before the "time" test, whose prefix also matches "timestamp".
    if (type.startsWith(QLatin1String("timestamp")) || type == QLatin1String("timestamptz"))
        return FieldTypeDateTime;
    if (type.startsWith(QLatin1String("time")))
        return FieldTypeTime;
    if (type == QLatin1String("bytea"))
        return FieldTypeByteArray;
    if (type == QLatin1String("real") || type == QLatin1String("float4"))
        return FieldTypeFloat;
    // A bare "float" means double precision in PostgreSQL, so it belongs here and not with
    // "float4".
    if (type == QLatin1String("double precision") || type == QLatin1String("float8") ||
        type == QLatin1String("float") || type.startsWith(QLatin1String("numeric")) ||
        type == QLatin1String("decimal"))
        return FieldTypeDouble;
    if (type == QLatin1String("integer") || type == QLatin1String("int") ||
        type == QLatin1String("int4") || type == QLatin1String("serial"))
        return FieldTypeInteger;
    if (type == QLatin1String("bigint") || type == QLatin1String("int8") ||
        type == QLatin1String("bigserial"))
        return FieldTypeBigInt;
    if (type == QLatin1String("smallint") || type == QLatin1String("int2"))
        return FieldTypeSmallInt;
    if (type == QLatin1String("json") || type == QLatin1String("jsonb"))
        return FieldTypeJson;
    if (type == QLatin1String("interval"))
        return FieldTypeInterval;
    // Text types such as "varchar" and "text" have no test of their own and end here with the
    // unknown names.
    return FieldTypeString;
}

} // namespace kr
