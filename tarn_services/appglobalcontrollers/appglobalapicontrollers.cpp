// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "appglobalapicontrollers.h"

#include "codifiercontroller.h"
#include "externalsearchresultcontroller.h"
#include "takefindinfoforexternalsearchcontroller.h"

#include <service_global/tarnapimethodtable.h>

namespace AppGlobalApiControllers {

// Pairs each controller class, given as the template argument, with a name written out by hand in
// the same spelling. Nothing here ties the two together, so a renamed class keeps its old string
// until that is edited too.
void registerControllers()
{
    TarnApiMethodTable::registerController<TakeFindInfoForExternalSearchController>(
        QStringLiteral("TakeFindInfoForExternalSearchController"));
    TarnApiMethodTable::registerController<ClientFindFinishedController>(
        QStringLiteral("ClientFindFinishedController"));
    TarnApiMethodTable::registerController<AllowedClientNotFoundedController>(
        QStringLiteral("AllowedClientNotFoundedController"));
    TarnApiMethodTable::registerController<CodifierController>(
        QStringLiteral("CodifierController"));
}

} // namespace AppGlobalApiControllers
