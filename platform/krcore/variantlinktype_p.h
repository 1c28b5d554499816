// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "fieldtype.h"

#include <QString>

namespace kr::variantops {

// Type of the field a link points at, looked up in the entity model; FieldTypeNone when the
// model does not have it.
kr::FieldType linkTargetType(const QString &linkClass, const QString &linkClassField);

} // namespace kr::variantops
