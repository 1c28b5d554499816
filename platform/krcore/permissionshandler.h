// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "krcore_export.h"

#include <QString>

namespace kr {

class KRCORE_EXPORT PermissionsHandler
{
public:
    // The stored digest of a password: the lower-case hexadecimal SHA-512 of its UTF-8
    // bytes (128 digits), the form the central database's login functions compare. The one
    // place that makes password digests: a stronger scheme changes this function only.
    static QString createPasswordHash(const QString &password);
};

} // namespace kr
