// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "fieldtype.h"
#include "krcore_export.h"

#include <QString>

namespace kr {

class KRCORE_EXPORT FieldTypesInfo
{
public:
    // Field type of a PostgreSQL type name ("uuid", "timestamp without time zone",
    // "varchar(20)", "int8", ...); FieldTypeString for unknown names, FieldTypeNone for empty.
    static kr::FieldType guessFromDataType(const QString &dataType);
};

} // namespace kr
