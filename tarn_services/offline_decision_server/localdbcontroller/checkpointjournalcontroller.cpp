// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "checkpointjournalcontroller.h"

#include "cameraarchiveimagecontroller.h"
#include "checkpointimagecontroller.h"
#include "tarndecisionmanager.h"

#include <krcore/fieldtype.h>
#include <krcore/kr.h>
#include <krcore/variantops.h>
#include <service_global/tarnsqllist.h>
#include <service_global/tarnthreadreadconnection.h>
#include <tarnapihandler/jsonrpcmessage.h>
#include <tarncore/tarnapisettings.h>
#include <tarncore/tarncard.h>
#include <tarncore/tarncardcache.h>
#include <tarncore/tarncheckpoint.h>
#include <tarncore/tarncheckpointcache.h>
#include <tarncore/tarndecisionservicesettings.h>
#include <tarncore/tarntemporarycardscache.h>

#include <QJsonArray>
#include <QSqlQuery>
#include <QSqlRecord>

namespace {

// Answers journal queries with the newest check-point records as JSON objects. makeAnswer() reads
// the parameters, builds one statement for the local copy or the central database around the
// joined select of selectText(), runs it on the thread's read connection and hands each row to
// recordObject(). That one keeps the allowed columns, adds photo and icon addresses and calls
// addCameraFields() for the parts that come from the check-point cache and the image folder.
// Conditions and bound values are gathered side by side, because the placeholders are positional.
const QString idKey = QStringLiteral("id");

QUuid journalUuidParam(const QJsonValue &value)
{
    return value.isString() ? QUuid::fromString(value.toString()) : QUuid();
}

// One UUID or an array of them; entries that are no UUID are left out.
QList<QUuid> uuidListParam(const QJsonValue &value)
{
    QList<QUuid> ids;
    // An absent parameter becomes a one-entry array whose entry is no string, so it ends as an
    // empty list just like an explicit null or an empty array.
    const QJsonArray array = value.isArray() ? value.toArray() : QJsonArray{value};
    for (const QJsonValue &entry : array) {
        const QUuid id = journalUuidParam(entry);
        if (!id.isNull() && !ids.contains(id))
            ids.append(id);
    }
    return ids;
}

QString photoUrl(const QVariant &photoId)
{
    return QStringLiteral("/photo/%1.png").arg(photoId.toUuid().toString(QUuid::WithoutBraces));
}

// The same column may arrive as a QUuid or as text; a null or unreadable value gives a null UUID.
QUuid uuidOfValue(const QVariant &value)
{
    return value.typeId() == QMetaType::QUuid ? value.toUuid()
                                              : QUuid::fromString(value.toString());
}

// A card of the pool of temporary guest cards.
bool isTemporaryCard(const TarnCard &card)
{
    return TarnTemporaryCardsCache::globalInstance()->temporaryCardByUid(card.cardUid()) != nullptr;
}

} // namespace

// recordObject() drops a selected column that is not named here. For example identity_id is read
// by the select and used to find the card, yet it does not appear in the record; a column newly
// added to selectText() needs an entry here before callers see it.
const QSet<QString> CheckPointJournalController::JOURNAL_SAVED_FIELDS{
    QStringLiteral("id"),
    QStringLiteral("date_vnes_inf"),
    QStringLiteral("date_time_mod"),
    QStringLiteral("event_date"),
    QStringLiteral("device_id"),
    QStringLiteral("check_point_id"),
    QStringLiteral("direction_id"),
    QStringLiteral("zone_id"),
    QStringLiteral("building_id"),
    QStringLiteral("client_id"),
    QStringLiteral("check_point_event_type_id"),
    QStringLiteral("is_confirmed"),
    QStringLiteral("enter_zone_id"),
    QStringLiteral("identity_type_id"),
    QStringLiteral("enter_building_id"),
    QStringLiteral("attempts_count"),
    QStringLiteral("action_text"),
    QStringLiteral("fio_dr"),
    QStringLiteral("color"),
    QStringLiteral("icon_name"),
    QStringLiteral("tooltip"),
    QStringLiteral("error_text"),
    QStringLiteral("check_point_journal_event_type_name"),
    QStringLiteral("photo_id"),
    QStringLiteral("client_type"),
    QStringLiteral("identity_type_name"),
    QStringLiteral("surname"),
    QStringLiteral("name"),
    QStringLiteral("patromic"),
    QStringLiteral("staff_post_name"),
    QStringLiteral("check_point"),
    QStringLiteral("guest_groups_id"),
    QStringLiteral("client_responsible_group_id"),
    QStringLiteral("responsible_surname"),
    QStringLiteral("responsible_name"),
    QStringLiteral("responsible_patromic"),
    QStringLiteral("responsible_staff_post_name"),
    QStringLiteral("responsible_photo_id")};

CheckPointJournalController::CheckPointJournalController(const QUuid &messageId,
                                                         const QJsonObject &request,
                                                         TarnAbstractServiceManager *manager,
                                                         QObject *parent)
    : TarnDbApiController(messageId, request, manager, parent)
{
}

// Takes the bound from the running decision service; with another kind of manager, or while it has
// no settings, the defaults of a fresh TarnApiSettings apply.
int CheckPointJournalController::maxRows() const
{
    const auto *decision = qobject_cast<TarnDecisionManager *>(serviceManager());
    const auto settings = decision ? decision->settings() : nullptr;
    return settings ? settings->apiSettings()->maxRows() : TarnApiSettings().maxRows();
}

QString CheckPointJournalController::selectText(bool local)
{
    return selectText(local, QString());
}

QString CheckPointJournalController::selectText(bool local, const QString &rowIds)
{
    const auto table = [local](const char *schema, const char *name) {
        return realTableName(local, QString::fromLatin1(schema), QString::fromLatin1(name));
    };
    const QString journal = table("skud", "check_point_journal");
    // LEFT JOIN keeps a journal row whose client, photo or guest group is missing. Photos are
    // narrowed to the active one in the ON clause, since a WHERE on it would drop the people
    // without a photo. c and p belong to the person who passed, gc and gp to the one responsible
    // for the guest group, which is why %2 and %4 occur twice. With rowIds the FROM part joins the
    // picked ids to the journal by rowid, a column of SQLite, so that form suits the local copy
    // alone.
    return QStringLiteral(
               "SELECT j.id, j.date_vnes_inf, j.date_time_mod, j.obj_name, j.operator_id,\n"
               "        j.event_date, j.event_date_only, j.event_time_only, j.device_id, "
               "j.check_point_id, j.direction_id,\n"
               "        j.zone_id, j.building_id, j.client_id, j.check_point_event_type_id, "
               "j.is_confirmed, j.enter_zone_id,\n"
               "        j.identity_type_id, j.vellik_id, j.enter_building_id, j.attempts_count, "
               "j.addition_data, j.normalize_fio,\n"
               "        j.action_text, j.fio_dr, j.color, j.icon_name, j.tooltip, j.identity_id, "
               "j.error_text,\n"
               "        je.name as check_point_journal_event_type_name,\n"
               "        p.id as photo_id, ct.name as client_type,\n"
               "        it.name as identity_type_name,\n"
               "        c.surname, c.name, c.patromic, c.staff_post_name,\n"
               "        ch.name as check_point,\n"
               "        g.id as guest_groups_id, g.client_responsible_group_id,\n"
               "        gc.surname as responsible_surname, gc.name as responsible_name, "
               "gc.patromic as responsible_patromic, gc.staff_post_name as "
               "responsible_staff_post_name,\n"
               "        gp.id as responsible_photo_id\n"
               "    FROM %1\n"
               "LEFT JOIN %2 c ON c.id = j.client_id\n"
               "LEFT JOIN %3 ct ON ct.id = c.client_type_id\n"
               "LEFT JOIN %4 p ON p.client_id = j.client_id AND p.is_photo_active = true\n"
               "LEFT JOIN %5 it ON it.id = j.identity_type_id\n"
               "LEFT JOIN %6 je ON je.id = j.check_point_event_type_id\n"
               "LEFT JOIN %7 ch ON ch.id = j.check_point_id\n"
               "LEFT JOIN %8 g ON g.id = j.guest_group_id\n"
               "LEFT JOIN %2 gc ON gc.id = g.client_responsible_group_id\n"
               "LEFT JOIN %4 gp ON gp.client_id = g.client_responsible_group_id AND "
               "gp.is_photo_active = true\n")
        .arg(rowIds.isEmpty() ? journal + QStringLiteral(" j")
                              : QStringLiteral("(%1) ids CROSS JOIN %2 j ON j.rowid = ids.rid")
                                    .arg(rowIds, journal),
             table("skud", "client"), table("skud", "client_type"), table("skud", "photo"),
             table("skud", "identity_type"), table("skud", "check_point_journal_event_type"),
             table("skud", "check_point"), table("guest", "guest_groups"));
}

QJsonObject CheckPointJournalController::makeResponceObject()
{
    return makeAnswer().object();
}

JsonRpcAnswer CheckPointJournalController::makeAnswer()
{
    // The same key has two meanings: at the top of the request it is the call's id, echoed in the
    // answer, while inside params it names one journal record.
    const QJsonValue id = request().value(idKey);
    const QJsonObject params = request().value(QStringLiteral("params")).toObject();

    const QList<QUuid> checkPoints = uuidListParam(params.value(QStringLiteral("check_point_id")));
    const QJsonValue limitValue = params.value(QStringLiteral("limit"));
    qint64 limit = defaultLimit;
    bool isNumber = false;
    // Whole numbers and numeric strings are accepted: 20 and "20" both give 20. For 20.5
    // toInteger() returns 0, the comparison fails, toString() of a number is empty, and the
    // default of 50 stays, as it does for null. Zero is kept and yields an empty list.
    if (limitValue.isDouble() && limitValue.toDouble() == double(limitValue.toInteger()))
        limit = limitValue.toInteger();
    else if (const qint64 text = limitValue.toString().toLongLong(&isNumber); isNumber)
        limit = text;
    // A negative limit means "no limit" to SQLite: it falls back to the default.
    if (limit < 0)
        limit = defaultLimit;
    // A limit above the bound is refused as the other list methods refuse it, never cut.
    if (limit > maxRows()) {
        return JsonRpcMessage::makeErrorResponce(
            -32602, tr("Не корректные параметры"),
            tr("Предел строк %1 больше допустимого %2").arg(limit).arg(maxRows()), id);
    }
    const QUuid recordId = journalUuidParam(params.value(idKey));

    // Values are bound; an absent or unusable check-point filter is no filter. On the local copy
    // the conditions pick the newest row ids from the (check point, date) index alone and the
    // joins run for those rows only: joined and sorted whole, a list of check points over a
    // large journal took a minute a call.
    const bool local = isLocalConnection();
    // The conditions stand inside the id subquery on the local copy, where the journal is called
    // s, and in the outer select otherwise, where it is j.
    const QString alias = local ? QStringLiteral("s.") : QStringLiteral("j.");
    QStringList conditions;
    QVariantList values;
    if (!recordId.isNull()) {
        conditions << alias + QStringLiteral("id = ?");
        values << kr::variantops::variantToSqliteValue(recordId);
    }
    if (!checkPoints.isEmpty()) {
        QVariantList elements;
        for (const QUuid &checkPoint : checkPoints)
            elements << checkPoint;
        conditions << TarnSqlList::inCondition(alias + QStringLiteral("check_point_id"), elements,
                                               TarnThreadReadConnection::name(), &values);
    }
    // Without a usable filter the call is held to the last three days, so that it does not read
    // the whole journal: at noon on the 10th it starts from noon on the 7th. An id or a check
    // point lifts this window, and older records are then found too.
    if (conditions.isEmpty()) {
        conditions << alias + QStringLiteral("event_date >= ?");
        values << kr::variantops::variantToSqliteValue(QDateTime::currentDateTime().addDays(-3));
    }
    const QString where = conditions.join(QStringLiteral(" \nAND "));
    // The limit is a parsed integer, so it goes into the text itself. On the local copy the sort
    // is repeated outside because a subquery's order is not guaranteed to survive the joins.
    const QString order = QStringLiteral("\nORDER BY j.event_date DESC\nLIMIT %1").arg(limit);
    // CROSS JOIN keeps the picked ids the outer loop: SQLite would rather walk the date index.
    QString sql;
    if (local) {
        // CROSS JOIN keeps the picked ids the outer loop: SQLite would rather walk the date index.
        const QString newest = QStringLiteral("SELECT s.rowid AS rid FROM %1 s WHERE %2\n"
                                              "ORDER BY s.event_date DESC LIMIT %3")
                                   .arg(realTableName(true, QStringLiteral("skud"),
                                                      QStringLiteral("check_point_journal")),
                                        where)
                                   .arg(limit);
        sql = selectText(true, newest) + order;
    } else {
        sql = selectText(false) + QStringLiteral("\nWHERE ") + where + order;
    }

    JsonRpcAnswer records = JsonRpcAnswer::list(id);
    {
        // The false keeps database() from opening the connection itself. The block ends the query
        // before the answer is returned, which frees the statement on a connection the thread goes
        // on using.
        QSqlQuery query(QSqlDatabase::database(TarnThreadReadConnection::name(), false));
        query.setForwardOnly(true);
        if (!executeQuery(&query, sql, values))
            return JsonRpcMessage::makeErrorResponce(-32603, QStringLiteral("Internal error"),
                                                     tr("Внутренняя ошибка"), id);
        while (query.next()) {
            const QSqlRecord columns = query.record();
            QVariantHash row;
            for (int i = 0; i < columns.count(); ++i)
                row.insert(columns.fieldName(i), query.value(i));
            records.appendRow(recordObject(row));
        }
    }
    return records;
}

QJsonObject CheckPointJournalController::recordObject(const QVariantHash &row) const
{
    QJsonObject record;
    for (auto it = row.constBegin(); it != row.constEnd(); ++it) {
        // A null column is left out rather than written as null, so readers must test for the key.
        if (!it.value().isNull() && JOURNAL_SAVED_FIELDS.contains(it.key()))
            record.insert(it.key(), variantToJsonValue(it.value()));
    }
    const QVariant photoId = row.value(QStringLiteral("photo_id"));
    if (!photoId.isNull())
        record.insert(QStringLiteral("client_photo_url"), photoUrl(photoId));
    const QVariant responsiblePhotoId = row.value(QStringLiteral("responsible_photo_id"));
    if (!responsiblePhotoId.isNull())
        record.insert(QStringLiteral("responsible_photo_url"), photoUrl(responsiblePhotoId));
    const QString iconName = row.value(QStringLiteral("icon_name")).toString();
    if (!iconName.isEmpty())
        record.insert(QStringLiteral("icon_url"), QStringLiteral("/icon/%1").arg(iconName));

    const QUuid identityId = uuidOfValue(row.value(QStringLiteral("identity_id")));
    // The flag has three outcomes: absent when the identity is not of type 1 or the card is not
    // cached, otherwise true or false.
    if (row.value(QStringLiteral("identity_type_id")).toInt() == 1 && !identityId.isNull()) {
        if (const auto card = TarnCardCache::globalInstance()->cardById(identityId))
            record.insert(QStringLiteral("is_temporary_card"), isTemporaryCard(*card));
    }
    // Has to run before the choice below, since it may add check_point_image_url.
    addCameraFields(row, &record);

    // photo_url takes the first address present, in this order: the client's photo, the
    // responsible person's, the cut camera photo, the icon. A guest without photos but with a cut
    // frame and an icon gets the frame.
    for (const QString &key :
         {QStringLiteral("client_photo_url"), QStringLiteral("responsible_photo_url"),
          QStringLiteral("check_point_image_url"), QStringLiteral("icon_url")}) {
        if (record.contains(key)) {
            record.insert(QStringLiteral("photo_url"), record.value(key));
            break;
        }
    }
    return record;
}

// Adds what the cache and the image folder know about the passage. Each early return leaves the
// fields not yet written out of the record, so an unknown check point adds nothing and one without
// a camera adds only its name.
void CheckPointJournalController::addCameraFields(const QVariantHash &row,
                                                  QJsonObject *record) const
{
    const QUuid checkPointId = uuidOfValue(row.value(QStringLiteral("check_point_id")));
    if (checkPointId.isNull())
        return;
    const auto checkPoint = TarnCheckPointCache::globalInstance()->checkPointById(checkPointId);
    if (!checkPoint)
        return;
    // Replaces the name that came from the joined table with the cached one.
    record->insert(QStringLiteral("check_point"), checkPoint->name());

    const int direction = row.value(QStringLiteral("direction_id")).toInt();
    const QDateTime eventDate =
        kr::variantops::castVariant(row.value(QStringLiteral("event_date")), kr::FieldTypeDateTime)
            .toDateTime();
    // Read from the record, where a null column is absent, so a missing type counts as 0 as well.
    const int eventType = record->value(QStringLiteral("check_point_event_type_id")).toInt();
    // A passage of this very second may have no frame in the archive yet.
    if ((eventType == 0 || eventType == 9) &&
        (!eventDate.isValid() || eventDate.secsTo(QDateTime::currentDateTime()) == 0)) {
        // Leaves out is_has_camera and cameras_id too, not just the images.
        return;
    }
    // Every direction other than 1, including the 0 read from a null column, takes the exit
    // camera.
    const QUuid camera = direction == 1 ? checkPoint->enterCameraId() : checkPoint->exitCameraId();
    if (camera.isNull())
        return;
    record->insert(QStringLiteral("is_has_camera"), true);
    record->insert(QStringLiteral("cameras_id"), camera.toString(QUuid::WithoutBraces));

    const QString photoPath = CheckPointImageController::makeCheckPointImagePath(
        checkPointId, Tarn::DirectionType(direction), eventDate);
    // With false nothing waits for the archive: a missing frame is queued, this record goes out
    // without the address, and a later call can find the photo ready.
    if (!photoPath.isEmpty() &&
        CheckPointImageController(photoPath.toUtf8().split('/'), serviceManager())
            .checkCheckPointImage(false)) {
        record->insert(QStringLiteral("check_point_image_url"), photoPath);
    }
    const QString archivePath =
        CameraArchiveImageController::makeCameraArchiveLocalPath(camera, eventDate);
    // The uncut frame is checked on its own, so a record may carry it without the cut photo. It is
    // not among the candidates for photo_url.
    if (!archivePath.isEmpty() && CameraArchiveImageController(archivePath, serviceManager())
                                      .checkCameraArchiveImage(false)) {
        record->insert(QStringLiteral("camera_image_url"), archivePath);
    }
}

#include "moc_checkpointjournalcontroller.cpp"
