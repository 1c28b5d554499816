// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnlocaldbapicontroller_export.h"

namespace LocalDbApiControllers {

// Registers the decision service's API controllers of the local database with the method
// table; the decision daemon calls it before its manager starts.
TARNLOCALDBAPICONTROLLER_EXPORT void registerControllers();

} // namespace LocalDbApiControllers
