// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "enumentity.h"

namespace kr::xml {

// Joins its two arguments into the enumeration entity's name: "doc" and "state" give
// "doc_state_enum".
QString EnumEntity::formEnumEntityName(const QString &entityName, const QString &fieldName)
{
    return entityName + QLatin1Char('_') + fieldName + QLatin1String("_enum");
}

} // namespace kr::xml
