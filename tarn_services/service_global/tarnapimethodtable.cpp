// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnapimethodtable.h"

namespace {

const QString get = QStringLiteral("GET");
const QString post = QStringLiteral("POST");

// Methods that open doors, change data or speak for another service.
enum Caller : bool { Anyone = false, Registered = true };

TarnApiMethod row(const char *name, const QSet<QString> &verbs, const char *controllerClass,
                  bool flag, Caller caller)
{
    return {QString::fromLatin1(name), verbs, QString::fromLatin1(controllerClass), flag,
            caller == Registered};
}

QList<TarnApiMethod> makeDecisionMethods()
{
    return {
        row("controllers", {get}, "ControllersStateController", true, Anyone),
        row("check_point_journal", {get}, "CheckPointJournalController", true, Anyone),
        row("temporary_card", {get}, "TemporaryCardController", true, Anyone),
        row("guest_groups", {get}, "GuestGroupController", true, Anyone),
        row("guest_group", {get}, "GuestGroupController", true, Anyone),
        row("exit_check_point", {get}, "CheckPointOpenerController", true, Registered),
        row("enter_check_point", {get}, "CheckPointOpenerController", true, Registered),
        row("guest_memo", {get}, "GuestMemoListController", true, Anyone),
        row("guest_memo_detail", {get}, "GuestMemoController", true, Anyone),
        row("codifier", {get}, "CodifierController", true, Anyone),
        row("statistic", {get}, "StatisticController", true, Anyone),
        row("client", {get}, "ClientController", true, Anyone),
        row("register_service", {post}, "RegisterServiceController", true, Registered),
        row("remove_guest_temporary_card", {post, get}, "TemporaryCardController", true,
            Registered),
        row("save_guest_memo", {post}, "GuestMemoController", true, Registered),
        row("start_enter_guest_group", {post}, "GuestGroupController", true, Registered),
        row("stop_enter_guest_group", {post}, "GuestGroupController", true, Registered),
        row("start_exit_guest_group", {post}, "GuestGroupController", true, Registered),
        row("stop_exit_guest_group", {post}, "GuestGroupController", true, Registered),
        row("evacuation", {post}, "EvacuationController", true, Registered),
        row("find_client", {post, get}, "FindClientController", true, Anyone),
        row("localdatabase", {post, get}, "LocalDatabaseStateController", true, Anyone),
        row("register_client_session", {post, get}, "RegisterClientSessionController", true,
            Anyone),
        row("close_client_session", {post, get}, "CloseClientSessionController", true, Anyone),
        row("check_client_rule", {post, get}, "CheckClientRuleController", true, Anyone),
        row("take_find_info_for_external_search", {get}, "TakeFindInfoForExternalSearchController",
            true, Registered),
        row("allowed_client_not_founded", {post}, "AllowedClientNotFoundedController", true,
            Registered),
        row("client_find_finished", {post}, "ClientFindFinishedController", true, Registered),
        row("save_cameras_images", {post}, "SaveCamerasImagesController", true, Registered),
        row("scan_template", {get}, "ScanTemplateController", false, Anyone),
        row("update_autonomous", {get}, "AutonomousDataController", false, Registered),
        row("generate_visit_events", {get}, "GenerateEventsController", false, Registered),
    };
}

} // namespace

const QList<TarnApiMethod> &TarnApiMethodTable::decisionMethods()
{
    static const QList<TarnApiMethod> methods = makeDecisionMethods();
    return methods;
}

QList<TarnApiMethod> TarnApiMethodTable::methodsOf(const QString &controllerClass)
{
    QList<TarnApiMethod> rows;
    for (const TarnApiMethod &method : decisionMethods()) {
        if (method.controllerClass == controllerClass)
            rows.append(method);
    }
    return rows;
}
