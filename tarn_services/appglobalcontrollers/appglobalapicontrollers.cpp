// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "appglobalapicontrollers.h"

#include "codifiercontroller.h"

#include <service_global/tarnapimethodtable.h>

namespace AppGlobalApiControllers {

void registerControllers()
{
    TarnApiMethodTable::registerController<CodifierController>(
        QStringLiteral("CodifierController"));
}

} // namespace AppGlobalApiControllers
