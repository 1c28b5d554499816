// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

namespace kr {

// Field type codes of the entity model. The numbers are stored and compared as plain
// integers by the callers, so they never change.
enum FieldType : int {
    FieldTypeNone = 0,
    FieldTypeString = 1,
    FieldTypeInteger = 2,
    FieldTypeDouble = 3, // numeric, double precision
    FieldTypeFloat = 4,  // real
    FieldTypeDate = 5,
    FieldTypeBoolean = 6,
    FieldTypeBigInt = 7,
    FieldTypeLink = 8,
    FieldTypeJson = 9,
    FieldTypeInterval = 10,
    FieldTypeDateTime = 11,
    FieldTypeUuid = 12,
    FieldTypeTime = 13,
    FieldTypeSmallInt = 14,
    FieldTypeByteArray = 24,
};

} // namespace kr
