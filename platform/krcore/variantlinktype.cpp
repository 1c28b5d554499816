// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "dbstructcollection.h"
#include "variantlinktype_p.h"

namespace kr::variantops {

kr::FieldType linkTargetType(const QString &linkClass, const QString &linkClassField)
{
    if (linkClass.isEmpty())
        return FieldTypeNone;
    const KoDbStruct *target = DbStructCollection::init(linkClass);
    if (!target)
        return FieldTypeNone;
    const ObjectField field =
        target->field(linkClassField.isEmpty() ? target->pKeyField() : linkClassField);
    // A link to a link is not followed further.
    return field.isNull() || field.isLink() ? FieldTypeNone : field.type();
}

} // namespace kr::variantops
