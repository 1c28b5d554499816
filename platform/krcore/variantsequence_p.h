// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QVariant>
#include <QVariantList>

namespace kr::variantops {

// A null, invalid or nullptr value.
bool isNullValue(const QVariant &value);
// A list value (string list, variant list, JSON array, any sequential container); texts,
// byte arrays and maps are not.
bool isSequence(const QVariant &value);
QVariantList sequenceItems(const QVariant &value);

} // namespace kr::variantops
