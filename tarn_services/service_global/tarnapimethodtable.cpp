// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnapimethodtable.h"

#include <tarnapihandler/jsonrpcrequest.h>

#include <QJsonObject>

namespace {

// Holds the decision service's JSON-RPC methods as one list of rows, each with its verbs,
// controller class, flag and access rule. makeDecisionMethods() builds the list on the first
// decisionMethods() call, and it then lives as long as the program. methodsOf() filters it by
// class name, and registerController<T>() in the header hands the result to the controllers
// registry. For codifiers the access rule also depends on the request, which
// namesPersonalCodifier() inspects.
const QString get = QStringLiteral("GET");
const QString post = QStringLiteral("POST");

using Access = TarnApiAccess;

// Codifiers whose rows are persons, their cards, fingerprints, rights or visits.
bool namesPersonalCodifier(const QJsonObject &request)
{
    // Matching is exact and case-sensitive, so a new codifier with personal rows has to be added
    // here under the name that requests use; a name not listed yields false.
    static const QSet<QString> personal{
        QStringLiteral("client_with_admin"),    QStringLiteral("client_with_admin_group"),
        QStringLiteral("client_can_sing_memo"), QStringLiteral("cards"),
        QStringLiteral("temporary_cards"),      QStringLiteral("template"),
        QStringLiteral("template_binary"),      QStringLiteral("client_permissions"),
        QStringLiteral("last_visit_history"),   QStringLiteral("client_skud_groups"),
        QStringLiteral("client_roles")};
    // The list's name as the list methods read it: the first path part, else a name param.
    const JsonRpcRequest call = JsonRpcRequest::fromJson(request);
    // Params that are not an object, such as an array, turn into an empty object, so only the
    // first path part can then name the list.
    const QJsonObject params = call.params().toObject();
    QString name = call.apiParam1();
    for (const char *key : {"entity_name", "type"}) {
        // The first non-empty name wins. With no path part and params {"entity_name": 5, "type":
        // "cards"}, the number reads as an empty string, the loop goes on to "type", and the
        // result is true.
        if (name.isEmpty())
            name = params.value(QLatin1String(key)).toString();
    }
    return personal.contains(name);
}

TarnApiMethod row(const char *name, const QSet<QString> &verbs, const char *controllerClass,
                  bool flag, TarnApiAccess access)
{
    // The aggregate is filled by position, so this order must follow the fields of TarnApiMethod.
    return {QString::fromLatin1(name), verbs, QString::fromLatin1(controllerClass), flag, access};
}

// The class name is plain text that must equal, letter for letter, the one given to
// registerController<T>(); a misspelt one still compiles, but its row is not found.
QList<TarnApiMethod> makeDecisionMethods()
{
    // One method serves personal and other codifiers alike, so its access carries a check of the
    // request: "cards" makes the check true, a name outside the set makes it false.
    const Access personalCodifier(Access::ReadsPersonalData, namesPersonalCodifier);
    const Access reload(Access::StartsWork, Access::asksReload);
    return {
        row("controllers", {get}, "ControllersStateController", true, Access::Anyone),
        row("check_point_journal", {get}, "CheckPointJournalController", true,
            Access::ReadsPersonalData),
        row("temporary_card", {get}, "TemporaryCardController", true, Access::ReadsPersonalData),
        row("guest_groups", {get}, "GuestGroupController", true, Access::ReadsPersonalData),
        row("guest_group", {get}, "GuestGroupController", true, Access::ReadsPersonalData),
        row("exit_check_point", {get}, "CheckPointOpenerController", true, Access::DrivesDevice),
        row("enter_check_point", {get}, "CheckPointOpenerController", true, Access::DrivesDevice),
        row("guest_memo", {get}, "GuestMemoListController", true, Access::ReadsPersonalData),
        row("guest_memo_detail", {get}, "GuestMemoController", true, Access::ReadsPersonalData),
        row("codifier", {get}, "CodifierController", true, personalCodifier),
        row("statistic", {get}, "StatisticController", true, Access::Anyone),
        row("client", {get}, "ClientController", true, Access::ReadsPersonalData),
        row("register_service", {post}, "RegisterServiceController", true, Access::Writes),
        row("remove_guest_temporary_card", {post, get}, "TemporaryCardController", true,
            Access::Writes),
        row("save_guest_memo", {post}, "GuestMemoController", true, Access::Writes),
        row("start_enter_guest_group", {post}, "GuestGroupController", true, Access::DrivesDevice),
        row("stop_enter_guest_group", {post}, "GuestGroupController", true, Access::DrivesDevice),
        row("start_exit_guest_group", {post}, "GuestGroupController", true, Access::DrivesDevice),
        row("stop_exit_guest_group", {post}, "GuestGroupController", true, Access::DrivesDevice),
        row("evacuation", {post}, "EvacuationController", true,
            Access(Access::Writes).forOwnService()),
        row("find_client", {post, get}, "FindClientController", true, Access::ReadsPersonalData),
        row("localdatabase", {post, get}, "LocalDatabaseStateController", true, reload),
        row("register_client_session", {post, get}, "RegisterClientSessionController", true,
            Access(Access::Writes).forOwnService()),
        row("close_client_session", {post, get}, "CloseClientSessionController", true,
            Access(Access::Writes).forOwnService()),
        row("check_client_rule", {post, get}, "CheckClientRuleController", true,
            Access(Access::ReadsPersonalData).forOwnService()),
        row("take_find_info_for_external_search", {get}, "TakeFindInfoForExternalSearchController",
            true, Access(Access::ReadsPersonalData).forOwnService()),
        row("allowed_client_not_founded", {post}, "AllowedClientNotFoundedController", true,
            Access(Access::DrivesDevice).forOwnServiceOrNotOk()),
        row("client_find_finished", {post}, "ClientFindFinishedController", true,
            Access(Access::DrivesDevice).forOwnServiceOrNotOk()),
        row("save_cameras_images", {post}, "SaveCamerasImagesController", true, Access::Writes),
        row("scan_template", {get}, "ScanTemplateController", false, Access::StartsWork),
        row("update_autonomous", {get}, "AutonomousDataController", false, Access::DrivesDevice),
        row("generate_visit_events", {get}, "GenerateEventsController", false, Access::Writes),
    };
}

} // namespace

const QList<TarnApiMethod> &TarnApiMethodTable::decisionMethods()
{
    // Initialised once even when threads race to the first call. That call has to come after the
    // file-level verb constants are constructed, so not from another file's static initialiser.
    static const QList<TarnApiMethod> methods = makeDecisionMethods();
    return methods;
}

// Copies the matching rows in table order: "GuestMemoController" gives guest_memo_detail, then
// save_guest_memo. An unknown class gives an empty list, which makes registerController<T>()
// return 0.
QList<TarnApiMethod> TarnApiMethodTable::methodsOf(const QString &controllerClass)
{
    QList<TarnApiMethod> rows;
    for (const TarnApiMethod &method : decisionMethods()) {
        if (method.controllerClass == controllerClass)
            rows.append(method);
    }
    return rows;
}
