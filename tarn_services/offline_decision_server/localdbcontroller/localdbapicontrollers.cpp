// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "localdbapicontrollers.h"

#include "guestgroupcontroller.h"
#include "guestmemocontroller.h"
#include "guestmemolistcontroller.h"
#include "savecamerasimagescontroller.h"
#include "temporarycardcontroller.h"

#include <service_global/tarnapimethodtable.h>

namespace LocalDbApiControllers {

void registerControllers()
{
    TarnApiMethodTable::registerController<SaveCamerasImagesController>(
        QStringLiteral("SaveCamerasImagesController"));
    TarnApiMethodTable::registerController<GuestGroupController>(
        QStringLiteral("GuestGroupController"));
    TarnApiMethodTable::registerController<TemporaryCardController>(
        QStringLiteral("TemporaryCardController"));
    TarnApiMethodTable::registerController<GuestMemoController>(
        QStringLiteral("GuestMemoController"));
    TarnApiMethodTable::registerController<GuestMemoListController>(
        QStringLiteral("GuestMemoListController"));
}

} // namespace LocalDbApiControllers
