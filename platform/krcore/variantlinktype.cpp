// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "variantlinktype_p.h"

namespace kr::variantops {

kr::FieldType linkTargetType(const QString &, const QString &)
{
    return FieldTypeNone;
}

} // namespace kr::variantops
