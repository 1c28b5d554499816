// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "krcore_export.h"

#include <QVariant>
#include <QVariantMap>

namespace kr {

// One value of an enumeration field: the columns of a row of its enumeration table. A member
// the model leaves out is a null variant.
class KRCORE_EXPORT EnumFields
{
public:
    // From the model's keys ("id", "name", "code", "sort", "date_begin", "date_end",
    // "description"), each converted to its member's type; unknown keys are ignored.
    static EnumFields fromVariantMap(const QVariantMap &values);
    // The members that are not null, under the same keys.
    QVariantMap toVariantMap() const;

    QVariant id;
    QVariant name;
    QVariant code;
    QVariant sort;
    QVariant dateBegin;
    QVariant dateEnd;
    QVariant description;
};

} // namespace kr
