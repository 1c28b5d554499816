// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "guestgroupcontroller.h"

#include "guestapitext.h"
#include "tarndecisionmanager.h"

#include <tarnapihandler/jsonrpcresponce.h>
#include <tarncheckpointcontroller/tarncheckpointcontroller.h>
#include <tarncore/tarnclientpermissionscache.h>
#include <tarnlocaldatabase/tarnlocaldatabasemanager.h>

#include <QDateTime>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>

// The event type of a finished exit: such groups leave the building's list.
static const int exitDoneEventType = 20;

// The request keys a group row takes; everything else of the row is the service's.
static const char *const groupKeys[] = {"id",          "building_id",
                                        "guest_count", "client_responsible_group_id",
                                        "security_id", "guest_visit_purpose_id"};

using GuestApiText::table;

// A missing key, a value that is not a string and a malformed text all give the null id, so
// callers need one isNull() test for the three cases.
static QUuid uuidOf(const QJsonObject &params, const char *key)
{
    return QUuid::fromString(params.value(QLatin1String(key)).toString());
}

// Looks at presence alone: a key with a null or malformed value still counts, and the values have
// to be checked separately.
static bool hasAll(const QJsonObject &params, std::initializer_list<const char *> keys)
{
    for (const char *key : keys) {
        if (!params.contains(QLatin1String(key)))
            return false;
    }
    return true;
}

// Both forms share the column list and joins and differ in the WHERE. The number and order of the
// '?' follow byId, and getGuestGroup must bind its values to match: the group id alone, or the
// building and then the time.
QString GuestGroupController::groupsQueryText(bool local, bool byId)
{
    static const char text[] =
        "SELECT g.*, et.name as check_point_event_type, vp.name as guest_visit_purpose,\n"
        "    r.surname as responsible_surname, r.name as responsible_name, r.patromic as "
        "responsible_patromic,\n"
        "    r.w as responsible_w, r.birthdate as responsible_birthdate, r.phone as "
        "responsible_phone,\n"
        "    p.id as responsible_photo_id, r.staff_post_name, r.staff_department_name, "
        "r.staff_main_department_name,\n"
        "    r1.surname as security_surname, r1.name as security_name, r1.patromic as "
        "security_patromic,\n"
        "    r1.w as security_w, r1.birthdate as security_birthdate, r1.phone as security_phone,\n"
        "    p1.id as security_photo_id, r1.staff_post_name as security_post_name, "
        "r1.staff_department_name as security_department_name, r1.staff_main_department_name "
        "as security_main_department_name\n"
        "    FROM %1 g\n"
        "LEFT JOIN %2 et ON et.id = g.check_point_event_type_id\n"
        "LEFT JOIN %3 r On r.id = g.client_responsible_group_id\n"
        "LEFT JOIN %4 p ON p.client_id = g.client_responsible_group_id AND p.is_photo_active = "
        "true\n"
        "LEFT JOIN %3 r1 On r1.id = g.security_id\n"
        "LEFT JOIN %4 p1 ON p1.client_id = g.security_id AND p1.is_photo_active = true\n"
        "LEFT JOIN %5 vp On vp.id = g.guest_visit_purpose_id\n ";
    // %3 and %4 appear twice in the text, for the responsible person and for the security officer;
    // a single argument fills both places.
    const QString sql = QString::fromUtf8(text).arg(
        table(local, "guest", "guest_groups"),
        table(local, "skud", "check_point_journal_event_type"), table(local, "skud", "client"),
        table(local, "skud", "photo"), table(local, "guest", "guest_visit_purpose"));
    if (byId)
        return sql + QStringLiteral("\nWHERE g.id = ?");
    // COALESCE turns a missing event type into 0, so a group that has not yet passed a check point
    // stays in the list; a bare comparison with NULL would drop it. A group whose last event is 20
    // stays only if its date_vnes_inf is not before the bound time. The arg() call belongs to this
    // last literal, not to the whole statement.
    return sql +
           QStringLiteral("\nWHERE g.building_id = ? \nAND (COALESCE(g.check_point_event_type_id, "
                          "0) != %1 OR g.date_vnes_inf >= ?)")
               .arg(exitDoneEventType);
}

GuestGroupController::GuestGroupController(const QUuid &messageId, const QJsonObject &request,
                                           TarnAbstractServiceManager *manager, QObject *parent)
    : TarnDbApiController(messageId, request, manager, parent)
{
}

// Goes through makeAnswer(), so the object form and the answer form cannot drift apart.
QJsonObject GuestGroupController::makeResponceObject()
{
    return makeAnswer().object();
}

// Picks the handler by the request's method name. The response object carries the request id and
// is passed by pointer, so a handler can put either its result or its error there.
JsonRpcAnswer GuestGroupController::makeAnswer()
{
    const QJsonObject params = request().value(QStringLiteral("params")).toObject();
    JsonRpcResponce responce(request().value(QStringLiteral("id")));
    const QString name = method();
    if (name == QLatin1String("guest_group")) {
        // Here the id is required. "guest_groups" goes straight to getGuestGroup, which takes an
        // id or a building.
        if (!params.contains(QStringLiteral("id"))) {
            responce.setError(-32602, tr("Некорректные параметры"),
                              tr("Не указан идентификатор группы"));
            return responce.jsonData();
        }
        return getGuestGroup(params, &responce);
    }
    if (name == QLatin1String("start_enter_guest_group"))
        return startEnterGroup(params, &responce);
    if (name == QLatin1String("stop_enter_guest_group"))
        return stopEnterGroup(params, &responce);
    if (name == QLatin1String("start_exit_guest_group"))
        return startExitGroup(params, &responce);
    if (name == QLatin1String("stop_exit_guest_group"))
        return stopExitGroup(params, &responce);
    if (name == QLatin1String("guest_groups"))
        return getGuestGroup(params, &responce);
    // An unrecognised method name gets the same code as wrong parameters, -32602, with the name in
    // the details.
    responce.setError(-32602, tr("Некорректные параметры"),
                      tr("Не корректный метод: %1").arg(name));
    return responce.jsonData();
}

// Serves both group reads. Whether an id was given decides the statement, the bound values and the
// shape of the answer: an object for one group, a list for a building.
JsonRpcAnswer GuestGroupController::getGuestGroup(const QJsonObject &params,
                                                  JsonRpcResponce *responce)
{
    if (!responce)
        return {};
    const QUuid groupId = uuidOf(params, "id");
    const QUuid buildingId = uuidOf(params, "building_id");
    if (groupId.isNull() && buildingId.isNull()) {
        responce->setError(-32602, tr("Некорректные параметры"),
                           tr("Должны быть заданы хотя бы здание или идентификатор группы"));
        return responce->jsonData();
    }
    // The id takes precedence when both are given; the building is then left out of the query.
    const bool byId = !groupId.isNull();
    // The time is the service's local time, as the rows' dates are.
    const QVariantList values =
        byId ? QVariantList{groupId} : QVariantList{buildingId, QDateTime::currentDateTime()};
    // The second argument opens the connection if it is not open yet.
    QSqlQuery query(QSqlDatabase::database(sqlConnectionName(), true));
    if (!executeQuery(&query, groupsQueryText(isLocalConnection(), byId), values)) {
        responce->setError(-32000, tr("Внутренняя ошибка"), tr("Внутренняя ошибка"));
        return responce->jsonData();
    }
    // A separate answer object collects the list; responce is used for the single group and for
    // errors.
    JsonRpcAnswer groups = JsonRpcAnswer::list(responce->id());
    while (query.next()) {
        const QSqlRecord record = query.record();
        // The two raw photo ids are held back here and replaced below by paths under
        // "responsible_photo" and "security_photo". A person without a photo gets neither member.
        QJsonObject group = GuestApiText::recordObject(
            record, {QStringLiteral("responsible_photo_id"), QStringLiteral("security_photo_id")});
        for (const char *person : {"responsible", "security"}) {
            const QString photo = GuestApiText::photoPath(
                record.value(QStringLiteral("%1_photo_id").arg(QLatin1String(person))));
            if (!photo.isEmpty())
                group.insert(QStringLiteral("%1_photo").arg(QLatin1String(person)), photo);
        }
        // The first row settles a read by id, so further rows of the same group, for instance from
        // a second active photo, are not looked at.
        if (byId) {
            responce->setResult(group);
            return responce->jsonData();
        }
        groups.appendRow(group);
    }
    // A building without groups is a valid empty list, while a read by id that gets this far found
    // no row and is answered as an error.
    if (!byId)
        return groups;
    responce->setError(-32602, tr("Некорректные параметры"), tr("Не найдена группа гостей"));
    return responce->jsonData();
}

// Both pointers are written before any check, so they have a defined value even on false. When
// both are missing, the database is the one reported.
bool GuestGroupController::services(JsonRpcResponce *responce, TarnLocalDatabaseManager **database,
                                    TarnCheckPointController **controller)
{
    // The cast gives null when the manager is absent or of another type, and the request then ends
    // with the missing database error below.
    auto *decision = qobject_cast<TarnDecisionManager *>(serviceManager());
    *database = decision ? decision->localDatabaseManager() : nullptr;
    *controller = decision ? decision->checkPointController() : nullptr;
    if (!*database) {
        responce->setError(-32400, tr("Системная ошибка"), tr("Не указан сервер локальной БД"));
        return false;
    }
    if (!*controller) {
        responce->setError(-32400, tr("Системная ошибка"), tr("Не создан контроллер проходных"));
        return false;
    }
    return true;
}

// A known group keeps its stored columns (event type and times are the journal's); only the
// request's own keys change.
bool GuestGroupController::saveGroupRow(const QJsonObject &params,
                                        TarnLocalDatabaseManager *database)
{
    const QUuid groupId = uuidOf(params, "id");
    if (groupId.isNull())
        return false;
    QVariantHash row;
    QSqlQuery query(QSqlDatabase::database(localConnectionName(), true));
    // A failed read must not pass for an unknown group: the row would then be built from the
    // request alone and saved without the stored event type and times.
    if (!executeQuery(
            &query,
            QStringLiteral("SELECT * FROM %1 WHERE id = ?")
                .arg(realTableName(true, QStringLiteral("guest"), QStringLiteral("guest_groups"))),
            {groupId}))
        return false;
    // Taken once, so a new group gets the same moment as its date_vnes_inf and its date_time_mod.
    const QDateTime now = QDateTime::currentDateTime();
    // A known group starts from its whole stored row, which keeps its first date_vnes_inf; only a
    // new one gets that date here.
    if (query.next())
        row = GuestApiText::rowHash(query.record());
    else
        row.insert(QStringLiteral("date_vnes_inf"), now);
    // Releases the read before the save below, which runs on the same connection.
    query.finish();
    // Each listed key is overwritten even if the request lacks it: a missing guest_count would
    // become 0 and a missing id the null id. The caller therefore checks that all six are present
    // before it comes here.
    for (const char *key : groupKeys) {
        const QJsonValue value = params.value(QLatin1String(key));
        if (qstrcmp(key, "guest_count") == 0)
            row.insert(QLatin1String(key), value.toInt());
        else
            row.insert(QLatin1String(key), uuidOf(params, key));
    }
    row.insert(QStringLiteral("id"), groupId);
    row.insert(QStringLiteral("date_time_mod"), now);
    return database->saveNewLocalData(QStringLiteral("guest_groups"), row, localConnectionName());
}

// The refusal for a security officer or responsible person the client permissions cache does
// not know; empty when both are clients.
QString GuestGroupController::unknownPerson(const QJsonObject &params)
{
    const TarnClientPermissionsCache *clients = TarnClientPermissionsCache::globalInstance();
    const QUuid securityId = uuidOf(params, "security_id");
    // The security officer is looked up first, so when both persons are unknown the message names
    // him alone.
    if (!clients->clientPermissionsById(securityId))
        return tr("Не найден сотрудник охраны %1").arg(securityId.toString(QUuid::WithoutBraces));
    const QUuid responsibleId = uuidOf(params, "client_responsible_group_id");
    if (!clients->clientPermissionsById(responsibleId))
        return tr("Не найден ответственный %1").arg(responsibleId.toString(QUuid::WithoutBraces));
    return QString();
}

// The four announcements: start (with its checks and, for an entry, the group row) or stop of
// an entry or an exit, handed to the passage controller.
QJsonObject GuestGroupController::announce(const QJsonObject &params, JsonRpcResponce *responce,
                                           bool enter, bool start)
{
    // The checks run from the service itself to the request's values, and the row is written after
    // all of them. A request refused by a check has thus changed nothing, and the passage
    // controller is called last.
    TarnLocalDatabaseManager *database = nullptr;
    TarnCheckPointController *controller = nullptr;
    if (!services(responce, &database, &controller))
        return responce->jsonData();
    const QString wrong = tr("Некорректные параметры");
    // A stop needs no more than the group id here and the check point below; the longer lists
    // apply to a start.
    bool complete = params.contains(QStringLiteral("id"));
    if (start) {
        complete =
            enter
                ? hasAll(params, {"id", "building_id", "guest_count", "client_responsible_group_id",
                                  "security_id", "guest_visit_purpose_id"})
                : hasAll(params,
                         {"id", "building_id", "client_responsible_group_id", "security_id"});
        // hasAll accepts a key with any value, so the security id must also parse. Otherwise the
        // refusal would come later and speak of an unknown officer with an all-zero id.
        complete = complete && !uuidOf(params, "security_id").isNull();
    }
    if (!complete) {
        responce->setError(-32602, wrong, tr("Не все параметры переданы"));
        return responce->jsonData();
    }
    // Nobody acts under an id that names no client; the answer says which id it was.
    if (start) {
        const QString unknown = unknownPerson(params);
        if (!unknown.isEmpty()) {
            responce->setError(-32602, wrong, unknown);
            return responce->jsonData();
        }
    }
    const QUuid checkPointId = uuidOf(params, "check_point_id");
    const QUuid groupId = uuidOf(params, "id");
    const QUuid responsibleId = uuidOf(params, "client_responsible_group_id");
    const int guestCount = params.value(QStringLiteral("guest_count")).toInt();
    // Has its own message because check_point_id is in none of the key lists above. It stands
    // before the save so that a request without a check point writes no group row.
    if (checkPointId.isNull()) {
        responce->setError(-32602, wrong, tr("Не указана проходная"));
        return responce->jsonData();
    }
    // This is also where an exit without guest_count is refused, since the exit's key list does
    // not name it: a missing value, a string such as "5" or a fraction such as 2.5 reads as 0.
    if (start && guestCount <= 0) {
        responce->setError(-32602, wrong, tr("Число гостей в группе должны быть больше 0"));
        return responce->jsonData();
    }
    // Only an entry writes the group; an exit passes its id on without checking that the row
    // exists. The row is saved before the controller is asked and stays saved if the controller
    // then refuses.
    if (start && enter && !saveGroupRow(params, database)) {
        responce->setError(-32400, tr("Системная ошибка"),
                           tr("Ошибка при сохранении группы проходных"));
        return responce->jsonData();
    }
    bool done = false;
    // The two starts hand over the responsible person and the number of guests; the two stops name
    // just the check point and the group.
    if (start && enter)
        done = controller->startEnterGuestGroup(checkPointId, responsibleId, groupId, guestCount);
    else if (start)
        done = controller->startExitGuestGroup(checkPointId, responsibleId, groupId, guestCount);
    else if (enter)
        done = controller->stopEnterGuestGroup(checkPointId, groupId);
    else
        done = controller->stopExitGuestGroup(checkPointId, groupId);
    // The controller reports a plain bool, so each false is answered with the same "check point
    // busy" text.
    if (done)
        responce->setResult(true);
    else
        responce->setError(-32602, wrong, tr("Проходная занята"));
    return responce->jsonData();
}

// The one announcement that stores the group row, and so the one that requires
// guest_visit_purpose_id.
QJsonObject GuestGroupController::startEnterGroup(const QJsonObject &params,
                                                  JsonRpcResponce *responce)
{
    return announce(params, responce, true, true);
}

// Skips the lookup of persons and the guest count check, as both apply to a start.
QJsonObject GuestGroupController::stopEnterGroup(const QJsonObject &params,
                                                 JsonRpcResponce *responce)
{
    return announce(params, responce, true, false);
}

// Checks the persons and the count as an entry does, but leaves the stored group untouched.
QJsonObject GuestGroupController::startExitGroup(const QJsonObject &params,
                                                 JsonRpcResponce *responce)
{
    return announce(params, responce, false, true);
}

// Like the end of an entry, it needs only the group id and the check point.
QJsonObject GuestGroupController::stopExitGroup(const QJsonObject &params,
                                                JsonRpcResponce *responce)
{
    return announce(params, responce, false, false);
}

#include "moc_guestgroupcontroller.cpp"
