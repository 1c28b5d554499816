// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "localdbapicontrollers.h"

#include "savecamerasimagescontroller.h"

#include <service_global/tarnapimethodtable.h>

namespace LocalDbApiControllers {

void registerControllers()
{
    TarnApiMethodTable::registerController<SaveCamerasImagesController>(
        QStringLiteral("SaveCamerasImagesController"));
}

} // namespace LocalDbApiControllers
