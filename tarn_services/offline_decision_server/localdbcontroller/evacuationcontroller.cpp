// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "evacuationcontroller.h"

#include "tarndecisionmanager.h"

#include <tarnapihandler/jsonrpcrequest.h>
#include <tarnapihandler/jsonrpcresponce.h>
#include <tarncore/tarncheckpointjournal.h>
#include <tarncore/tarnclientpermissionscache.h>
#include <tarncore/tarnskudservicescache.h>
#include <tarncore/tarnzones.h>
#include <tarncore/tarnzonescache.h>
#include <tarnlocaldatabase/tarnlocaldatabasemanager.h>
#include <tarnlocaldatabase/tarnlocaldatabasemanagersettings.h>

#include <QDebug>
#include <QSet>
#include <QSqlQuery>
#include <QSqlRecord>

namespace {

// Evacuates a zone in the local database: clients last seen there get an exit visit, and open
// guest groups there are closed. The request is first checked against the zone, client and service
// caches, and a zone to move people into is chosen. readRows() then streams visits and groups into
// callbacks that edit each row and move it into a list. One journal id and one timestamp tie the
// visits to the evacuation event. Writing starts only after both reads succeed, with the journal
// row first, then visits, then groups.
constexpr int groupLeftEvent = 20;

// A missing, non-string or malformed value gives a null uuid, so callers test isNull() for all
// these cases.
QUuid uuidParam(const QJsonObject &params, const char *key)
{
    return QUuid::fromString(params.value(QLatin1String(key)).toString().trimmed());
}

QString plain(const QUuid &id)
{
    // One spelling without braces is used for the LIKE pattern and the set keys, which are
    // compared as text.
    return id.toString(QUuid::WithoutBraces);
}

} // namespace

EvacuationController::EvacuationController(const QUuid &messageId, const QJsonObject &request,
                                           TarnAbstractServiceManager *manager, QObject *parent)
    : TarnDbApiController(messageId, request, manager, parent)
{
}

// Calls take once per row with a hash keyed by column name; take may move the hash away, as a new
// one is built for the next row. An empty result returns true without calling take, and false
// means the query could not be executed.
bool EvacuationController::readRows(const QString &sql, const QVariantList &values,
                                    const std::function<void(QVariantHash &)> &take)
{
    // The second argument keeps Qt from opening the connection as a side effect of this lookup.
    QSqlQuery query(QSqlDatabase::database(sqlConnectionName(), false));
    // Rows are read once from start to end, so the driver need not keep earlier ones for going
    // back.
    query.setForwardOnly(true);
    if (!executeQuery(&query, sql, values))
        return false;
    QStringList names;
    while (query.next()) {
        // Column names are the same for the whole result, so they are collected only at the first
        // row.
        if (names.isEmpty()) {
            const QSqlRecord record = query.record();
            for (int i = 0; i < record.count(); ++i)
                names.append(record.fieldName(i));
        }
        QVariantHash row;
        for (int i = 0; i < names.size(); ++i) {
            // NULL columns are left out of the hash, so contains() in a callback means the column
            // has a value, and value() gives an invalid variant that converts to 0 or an empty
            // string.
            if (!query.isNull(i))
                row.insert(names.at(i), query.value(i));
        }
        take(row);
    }
    return true;
}

QJsonObject EvacuationController::makeResponceObject()
{
    const JsonRpcRequest call = JsonRpcRequest::fromJson(request());
    JsonRpcResponce responce(call.id());
    const auto fail = [&responce](int code, const QString &message, const QString &text) {
        responce.setError(code, message, text);
        return responce.jsonData();
    };
    const QString invalid = tr("Некорректные параметры");
    const QString systemError = tr("Системная ошибка");
    const auto *decision = qobject_cast<TarnDecisionManager *>(serviceManager());
    TarnLocalDatabaseManager *database = decision ? decision->localDatabaseManager() : nullptr;
    if (!database)
        return fail(-32400, systemError, tr("Не указан локальный менеджер"));

    const QJsonObject params = call.params().toObject();
    const QUuid zoneId = uuidParam(params, "zone_id");
    const QUuid securityId = uuidParam(params, "security_id");
    const QString securityFio = params.value(QStringLiteral("security_fio")).toString();
    const int evacuationType = params.value(QStringLiteral("evacuation_type_id")).toInt(0);
    const QUuid serviceId = uuidParam(params, "service_id");
    if (zoneId.isNull())
        return fail(-32602, invalid, tr("Не указана зона откуда эвакуируют"));
    // Either id is enough. When both are given, the security person becomes the operator and only
    // that id is looked up; the service id is just recorded in the journal data.
    if (securityId.isNull() && serviceId.isNull())
        return fail(-32602, invalid, tr("Не указан ответственный и идентификатор службы"));
    // A missing or non-numeric type is read as 0 and rejected here together with negative values.
    if (evacuationType < 1)
        return fail(-32602, invalid, tr("Не указана причина эвакуации"));
    const TarnZonesCache *zones = TarnZonesCache::globalInstance();
    const auto zone = zones ? zones->zoneById(zoneId) : nullptr;
    // Past this check the zones cache is known to exist, so the loop below uses it without another
    // test.
    if (!zone)
        return fail(-32602, invalid, tr("Не найдена зона %1").arg(plain(zoneId)));
    const TarnClientPermissionsCache *clients = TarnClientPermissionsCache::globalInstance();
    if (!securityId.isNull() && !(clients && clients->clientPermissionsById(securityId)))
        return fail(-32602, invalid, tr("Не найден сотрудник охраны %1").arg(plain(securityId)));
    const TarnSkudServicesCache *services = TarnSkudServicesCache::globalInstance();
    if (securityId.isNull() && !(services && services->serviceById(serviceId)))
        return fail(-32602, invalid, tr("Не найдена служба %1").arg(plain(serviceId)));
    QUuid outsideZone;
    // The first zone of type 0 in list order receives everyone; without such a zone the evacuation
    // stops before anything is read or written.
    for (const auto &candidate : zones->zonesList()) {
        if (candidate && candidate->zoneTypeId() == 0) {
            outsideZone = candidate->id();
            break;
        }
    }
    if (outsideZone.isNull())
        return fail(-32400, systemError, tr("Не найдена зона куда могут выйти клиенты"));

    const QUuid journalId = QUuid::createUuid();
    // Taken once so that the journal, the exits and the closed groups all carry exactly the same
    // time.
    const QDateTime now = QDateTime::currentDateTime();
    const QString internal = tr("Внутренняя ошибка");
    const QUuid operatorId = securityId.isNull() ? serviceId : securityId;
    // Filled from the query below, which takes last visits that are not in the future and are
    // younger than the zone's maximum_days_in_zone, or one day when that is unset. A visit 30
    // hours old is 1.25 days: it is skipped by default but taken with a limit of 2.
    QSet<QString> movedClients;
    QList<QVariantHash> visitRows;
    // Each client's row is made in the hash its visit was read into: ten thousand clients
    // are ten thousand hashes, not twice that.
    const auto moveOut = [&](QVariantHash &row) {
        if (row.contains(QStringLiteral("client_id")))
            movedClients.insert(row.value(QStringLiteral("client_id")).toString());
        // Read before the field is overwritten below: a last visit numbered 7 produces an exit
        // numbered 8, and a row without a number produces 1.
        const int rowNumber = row.value(QStringLiteral("row_number")).toInt();
        row.insert(QStringLiteral("id"), QUuid::createUuid());
        row.insert(QStringLiteral("date_vnes_inf"), now);
        row.insert(QStringLiteral("date_time_mod"), now);
        row.insert(QStringLiteral("operator_id"), operatorId);
        row.insert(QStringLiteral("visit_event_date"), now);
        row.insert(QStringLiteral("visit_zone_id"), outsideZone);
        row.insert(QStringLiteral("visit_building_id"), outsideZone);
        row.insert(QStringLiteral("check_point_journal_id"), journalId);
        row.insert(QStringLiteral("obj_name"), QStringLiteral("client_visit_history"));
        row.insert(QStringLiteral("is_first_row"), false);
        row.insert(QStringLiteral("is_last_row"), true);
        row.insert(QStringLiteral("row_number"), rowNumber + 1);
        row.insert(TarnLocalDatabaseManagerSettings::systemNotUpdateFieldName(), true);
        visitRows.append(std::move(row));
    };
    // Only the parsed zone uuid goes into the pattern, bound.
    if (!readRows(
            QStringLiteral("SELECT DISTINCT v.client_id, v.row_number FROM %1 v\n"
                           "LEFT JOIN %2 z ON z.id = v.visit_zone_id\n"
                           "WHERE v.is_last_row = true AND julianday(datetime('now', "
                           "'localtime')) - julianday(v.visit_event_date) < "
                           "COALESCE(z.maximum_days_in_zone, 1)\n"
                           " AND julianday(v.visit_event_date) <= julianday(datetime('now', "
                           "'localtime'))\n"
                           " AND z.ladder like ?")
                .arg(realTableName(QStringLiteral("skud"), QStringLiteral("client_visit_history")),
                     realTableName(QStringLiteral("skud"), QStringLiteral("zones"))),
            {QString(QLatin1Char('%') + plain(zoneId) + QLatin1Char('%'))}, moveOut)) {
        return fail(-32000, internal, tr("Ошибка при получении клиентов в здании"));
    }
    // The set counts distinct clients and the list counts rows, so one client with two last visits
    // gives 1 against 2. This is only logged, and the evacuation goes on.
    if (movedClients.size() != visitRows.size()) {
        qWarning().noquote() << tr("При эвакуции не совпало кол-во людей (%1) и визитов (%2), "
                                   "возможно есть дубли в визитах.")
                                    .arg(movedClients.size())
                                    .arg(visitRows.size());
    }

    // Only the groups of the evacuated zone and the zones below it are closed.
    QSet<QString> buildings{plain(zoneId)};
    for (const auto &child : zone->childList(true))
        buildings.insert(plain(child->id()));
    // A group counts as open when it has no exit time or its event type differs from
    // groupLeftEvent. close() sets both fields, so a group stored this way is not selected by a
    // later evacuation.
    QList<QVariantHash> groupRows;
    qint64 guestCount = 0;
    const auto close = [&](QVariantHash &row) {
        // Parsed and printed again so that the text matches the spelling in the set whatever form
        // the column uses. A missing building becomes the null uuid, which is not the evacuated
        // zone.
        const QUuid building =
            QUuid::fromString(row.value(QStringLiteral("building_id")).toString());
        if (!buildings.contains(plain(building)))
            return;
        // Added after the building filter, so only closed groups count, and before the row is
        // moved away; a missing guest_count adds 0.
        guestCount += row.value(QStringLiteral("guest_count")).toLongLong();
        row.insert(QStringLiteral("date_vnes_inf"), now);
        row.insert(QStringLiteral("date_time_mod"), now);
        row.insert(QStringLiteral("exit_event_time"), now);
        row.insert(QStringLiteral("check_point_event_type_id"), groupLeftEvent);
        groupRows.append(std::move(row));
    };
    if (!readRows(QStringLiteral("SELECT * FROM %1 g\nWHERE g.exit_event_time IS NULL OR "
                                 "g.check_point_event_type_id != ?")
                      .arg(realTableName(QStringLiteral("guest"), QStringLiteral("guest_groups"))),
                  {groupLeftEvent}, close)) {
        return fail(-32000, internal, tr("Ошибка при получении групп в здании"));
    }

    // The counts go into the journal row, so this has to be built before the lists are moved into
    // the savers.
    QJsonObject additionData{{QStringLiteral("evacuation_type_id"), evacuationType},
                             {QStringLiteral("last_client_count"), int(movedClients.size())},
                             {QStringLiteral("last_groups_count"), int(groupRows.size())},
                             {QStringLiteral("last_groups_client_count"), guestCount}};
    if (!securityId.isNull()) {
        additionData.insert(QStringLiteral("security_id"), plain(securityId));
        // The name comes from the request as given, not from the permissions cache, and is kept
        // only together with a security id.
        additionData.insert(QStringLiteral("security_fio"), securityFio);
    }
    if (!serviceId.isNull())
        additionData.insert(QStringLiteral("service_id"), plain(serviceId));
    TarnCheckPointJournal journal;
    journal.setId(journalId);
    journal.setEventDate(now);
    journal.setDateVnesInf(now);
    journal.setDateTimeMod(now);
    journal.setAdditionData(additionData);
    // Null when the evacuation was ordered by a service; the service id is then found in the
    // additional data.
    journal.setResponsibleId(securityId);
    journal.setCheckPointEventTypeId(Tarn::ZoneEvacuatedEvent);
    journal.setDirectionId(Tarn::ExitDirection);
    journal.setZoneId(zoneId);
    journal.setEnterZoneId(outsideZone);
    const QString connection = localConnectionName();
    // Saved before the visits that refer to its id; if this fails, neither visits nor groups are
    // written.
    if (!database->saveNewLocalData(QStringLiteral("check_point_journal"), journal.toVariantHash(),
                                    connection)) {
        return fail(-32400, systemError, tr("Ошибка при сохранении события в журнал"));
    }
    // In one transaction each, as saving the rows one by one would store and announce them.
    // The rows are handed over: the saver lets go of each run once it is stored.
    const int visitCount = int(visitRows.size());
    // Both sizes must be read before the lists are moved from below, as their contents cannot be
    // relied on afterwards.
    const int groupCount = int(groupRows.size());
    QStringList errors;
    // Each exit follows its client's last visit; the visit order is written client by client.
    if (database->saveAppendedVisits(std::move(visitRows), connection) > 0)
        errors.append(tr("Ошибка при сохранении выхода клиента"));
    // Groups are saved even when some visits failed, so that one reply can report both problems.
    if (database->saveNewLocalDataList(QStringLiteral("guest_groups"), std::move(groupRows),
                                       connection) > 0)
        errors.append(tr("Ошибка при сохранении группы"));
    if (!errors.isEmpty()) {
        errors.removeDuplicates();
        return fail(-32400, systemError, errors.join(QStringLiteral("; ")));
    }
    responce.setResult(QJsonObject{{QStringLiteral("last_client_count"), visitCount},
                                   {QStringLiteral("last_groups_count"), groupCount},
                                   {QStringLiteral("last_groups_client_count"), guestCount}});
    return responce.jsonData();
}

#include "moc_evacuationcontroller.cpp"
