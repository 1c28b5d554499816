// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "localdbapicontrollers.h"

#include "autonomousdatacontroller.h"
#include "checkclientrulecontroller.h"
#include "checkpointjournalcontroller.h"
#include "checkpointopenercontroller.h"
#include "clientcontroller.h"
#include "closeclientsessioncontroller.h"
#include "controllersstatecontroller.h"
#include "evacuationcontroller.h"
#include "findclientcontroller.h"
#include "generateeventscontroller.h"
#include "guestgroupcontroller.h"
#include "guestmemocontroller.h"
#include "guestmemolistcontroller.h"
#include "localdatabasestatecontroller.h"
#include "registerclientsessioncontroller.h"
#include "registerservicecontroller.h"
#include "savecamerasimagescontroller.h"
#include "scantemplatecontroller.h"
#include "statisticcontroller.h"
#include "temporarycardcontroller.h"

#include <service_global/tarnapimethodtable.h>

namespace LocalDbApiControllers {

// Fills the API method table with the controller classes of this library, each under a string
// equal to its class name. The class goes in as a template argument and the name as a separate
// literal, so the compiler does not check that the two agree: after renaming a class, its literal
// must be looked at by hand. No controller object is created here by this function itself. A new
// controller needs its header included above and one more call in this list.
void registerControllers()
{
    TarnApiMethodTable::registerController<SaveCamerasImagesController>(
        QStringLiteral("SaveCamerasImagesController"));
    TarnApiMethodTable::registerController<CheckPointJournalController>(
        QStringLiteral("CheckPointJournalController"));
    TarnApiMethodTable::registerController<CheckPointOpenerController>(
        QStringLiteral("CheckPointOpenerController"));
    TarnApiMethodTable::registerController<ControllersStateController>(
        QStringLiteral("ControllersStateController"));
    // LocalDatabaseStateController derives from TarnDbApiController,
    // RegisterClientSessionController from TarnBaseApiController; registerController() takes both
    // kinds.
    TarnApiMethodTable::registerController<LocalDatabaseStateController>(
        QStringLiteral("LocalDatabaseStateController"));
    TarnApiMethodTable::registerController<ScanTemplateController>(
        QStringLiteral("ScanTemplateController"));
    TarnApiMethodTable::registerController<AutonomousDataController>(
        QStringLiteral("AutonomousDataController"));
    TarnApiMethodTable::registerController<GuestGroupController>(
        QStringLiteral("GuestGroupController"));
    TarnApiMethodTable::registerController<TemporaryCardController>(
        QStringLiteral("TemporaryCardController"));
    TarnApiMethodTable::registerController<GuestMemoController>(
        QStringLiteral("GuestMemoController"));
    TarnApiMethodTable::registerController<GuestMemoListController>(
        QStringLiteral("GuestMemoListController"));
    TarnApiMethodTable::registerController<FindClientController>(
        QStringLiteral("FindClientController"));
    // Besides its entry here, this class is used directly: RegisterClientSessionController builds
    // one and calls its makeResponceObject(), so a change to its answer reaches session
    // registration too.
    TarnApiMethodTable::registerController<CheckClientRuleController>(
        QStringLiteral("CheckClientRuleController"));
    TarnApiMethodTable::registerController<RegisterClientSessionController>(
        QStringLiteral("RegisterClientSessionController"));
    TarnApiMethodTable::registerController<CloseClientSessionController>(
        QStringLiteral("CloseClientSessionController"));
    // Works on the connection named by pgsqlConnectionName(), and so needs that one open even
    // though it is registered among the local database's controllers.
    TarnApiMethodTable::registerController<RegisterServiceController>(
        QStringLiteral("RegisterServiceController"));
    TarnApiMethodTable::registerController<EvacuationController>(
        QStringLiteral("EvacuationController"));
    TarnApiMethodTable::registerController<StatisticController>(
        QStringLiteral("StatisticController"));
    TarnApiMethodTable::registerController<ClientController>(QStringLiteral("ClientController"));
    TarnApiMethodTable::registerController<GenerateEventsController>(
        QStringLiteral("GenerateEventsController"));
}

} // namespace LocalDbApiControllers
