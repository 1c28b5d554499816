// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "appglobalapicontrollers.h"

#include <service_global/tarnapimethodtable.h>

namespace AppGlobalApiControllers {

void registerControllers()
{
}

} // namespace AppGlobalApiControllers
