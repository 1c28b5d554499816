// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnappglobalcontrollers_export.h"

namespace AppGlobalApiControllers {

// Registers the shared API controllers with the method table; the decision daemon calls it
// before its manager starts.
TARNAPPGLOBALCONTROLLERS_EXPORT void registerControllers();

} // namespace AppGlobalApiControllers
