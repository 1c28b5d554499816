// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "groupoffields.h"

namespace kr::xml {

// Copies its arguments into the members unchecked, so the caller must pair the flag with a
// matching entity name.
GroupOfFields::GroupOfFields(const QString &name, bool multipleRecordsAllowed,
                             const QString &entityNameForMultiRecords)
    : m_name(name), m_entityNameForMultiRecords(entityNameForMultiRecords),
      m_multipleRecordsAllowed(multipleRecordsAllowed)
{
}

} // namespace kr::xml
