// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "krcore_export.h"

#include <QString>

namespace kr::xml {

// Enumerations of the model: the fixed value list of one entity field, kept as an entity of
// its own in the schema "enum_codifiers".
class KRCORE_EXPORT EnumEntity
{
public:
    // The name of the enumeration entity of a field: "<entity>_<field>_enum".
    static QString formEnumEntityName(const QString &entityName, const QString &fieldName);
};

} // namespace kr::xml
