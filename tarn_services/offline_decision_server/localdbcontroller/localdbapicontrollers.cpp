// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "localdbapicontrollers.h"

#include "clientcontroller.h"
#include "generateeventscontroller.h"
#include "savecamerasimagescontroller.h"
#include "statisticcontroller.h"

#include <service_global/tarnapimethodtable.h>

namespace LocalDbApiControllers {

void registerControllers()
{
    TarnApiMethodTable::registerController<SaveCamerasImagesController>(
        QStringLiteral("SaveCamerasImagesController"));
    TarnApiMethodTable::registerController<StatisticController>(
        QStringLiteral("StatisticController"));
    TarnApiMethodTable::registerController<ClientController>(QStringLiteral("ClientController"));
    TarnApiMethodTable::registerController<GenerateEventsController>(
        QStringLiteral("GenerateEventsController"));
}

} // namespace LocalDbApiControllers
