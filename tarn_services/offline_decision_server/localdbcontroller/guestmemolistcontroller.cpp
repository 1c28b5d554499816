// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "guestmemolistcontroller.h"

#include "guestapitext.h"

#include <tarnapihandler/jsonrpcresponce.h>
#include <tarncore/tarnzones.h>
#include <tarncore/tarnzonescache.h>

#include <QHash>
#include <QJsonArray>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>

static QString table(bool local, const char *schema, const char *name)
{
    return TarnDbApiController::realTableName(local, QLatin1String(schema), QLatin1String(name));
}

QString GuestMemoListController::listQueryText(bool local, bool byDate, int zoneCount, bool byMemo)
{
    static const char text[] =
        "SELECT g.id, g.guest_visit_purpose_id, vp.name as guest_visit_purpose,\n"
        "    g.building_id, z.name as building,\n"
        "    g.date_visit, g.date_visit_end, t.card_number, g.temporary_card_id,\n"
        "        CASE WHEN g.guest_memo_state_id = 1 AND c.id IS NULL THEN 3 ELSE "
        "g.guest_memo_state_id END as guest_memo_state_id,\n"
        "    g.note_date, g.note_num,\n"
        "    p.id as photo_id, g.client_sing_memo_id, g.client_responsible_id,\n"
        "    g.client_id, g.surname, g.name, g.patromic, g.w, g.birthdate, g.phone,\n"
        "    g.e_mail, g.citizenship_id, o.name as citizenship,\n"
        "    g.snils, g.inn, g.mr, g.doc_type_id, dt.name as doc_type, g.doc_ser, g.doc_num, "
        "g.doc_date,\n"
        "    g.name_vp, g.doc_podr, g.doc_exp,\n"
        "    CASE WHEN g.image IS NOT NULL THEN true ELSE false END as memo_has_image,\n"
        "    r1.surname as responsible_surname, r1.name as responsible_name, r1.patromic as "
        "responsible_patromic,\n"
        "    r1.w as responsible_w, r1.birthdate as responsible_birthdate, r1.phone as "
        "responsible_phone,\n"
        "    p1.id as responsible_photo_id, r1.staff_post_name, r1.staff_department_name, "
        "r1.staff_main_department_name\n"
        "    FROM %1 g\n"
        "LEFT JOIN %2 vp ON vp.id = g.guest_visit_purpose_id\n"
        "LEFT JOIN %3 z ON z.id = g.building_id\n"
        "LEFT JOIN %4 o ON o.id = g.citizenship_id\n"
        "LEFT JOIN %5 dt ON dt.id = g.doc_type_id\n"
        "LEFT JOIN %6 r On r.id = g.client_id\n"
        "LEFT JOIN %7 p ON p.client_id = g.client_id AND p.is_photo_active = true\n"
        "LEFT JOIN %6 r1 On r1.id = g.client_responsible_id\n"
        "LEFT JOIN %7 p1 ON p1.client_id = g.client_responsible_id AND p1.is_photo_active = true\n"
        "LEFT JOIN %8 t ON t.id = g.temporary_card_id\n"
        "LEFT JOIN %9 c ON c.card_uid = t.card_uid AND ? BETWEEN c.card_date_begin AND "
        "COALESCE(c.card_date_end, '2050-01-01')\n"
        "    AND c.client_id = g.client_id\n"
        "WHERE\n ";
    QString sql = QString::fromUtf8(text)
                      .arg(table(local, "guest", "guest_memo"),
                           table(local, "guest", "guest_visit_purpose"), table(local, "skud", "zones"),
                           table(local, "fias", "oksm"), table(local, "codifiers", "doctype"),
                           table(local, "skud", "client"), table(local, "skud", "photo"),
                           table(local, "skud", "temporary_cards"))
                      .arg(table(local, "skud", "cards"));
    sql += byDate ? QStringLiteral(" ? BETWEEN g.date_visit AND g.date_visit_end")
                  : QStringLiteral(" g.date_visit_end >= ?");
    if (zoneCount > 0) {
        QStringList marks;
        for (int i = 0; i < zoneCount; ++i)
            marks.append(QStringLiteral("?"));
        sql += QStringLiteral(" AND g.building_id IN (%1)").arg(marks.join(QStringLiteral(", ")));
    }
    if (byMemo)
        sql += QStringLiteral(" AND g.id = ?");
    return sql;
}

GuestMemoListController::GuestMemoListController(const QUuid &messageId, const QJsonObject &request,
                                                 TarnAbstractServiceManager *serviceManager,
                                                 QObject *parent)
    : TarnDbApiController(messageId, request, serviceManager, parent)
{
}

GuestMemoListController::~GuestMemoListController() = default;

QJsonObject GuestMemoListController::makeResponceObject()
{
    JsonRpcResponce responce(request().value(QStringLiteral("id")));
    const QJsonObject params = request().value(QStringLiteral("params")).toObject();
    const QDate today = QDate::currentDate();
    QVariantList values{today};
    // Without a visit date: the memos whose visit days have not ended. An unparsable date, like
    // JSON null, matches nothing.
    const bool byDate = params.contains(QStringLiteral("date_visit"));
    if (byDate)
        values << QDate::fromString(params.value(QStringLiteral("date_visit")).toString(), Qt::ISODate);
    else
        values << today;
    QVariantList zones;
    if (params.contains(QStringLiteral("building_id"))) {
        const QUuid buildingId =
            QUuid::fromString(params.value(QStringLiteral("building_id")).toString());
        zones.append(buildingId);
        if (const auto zone = TarnZonesCache::globalInstance()->zoneById(buildingId)) {
            const auto children = zone->childList(true);
            for (const auto &child : children)
                zones.append(child->id());
        }
    }
    values << zones;
    const bool byMemo = params.contains(QStringLiteral("memo_id"));
    if (byMemo)
        values << QUuid::fromString(params.value(QStringLiteral("memo_id")).toString());
    const QString sql = listQueryText(isLocalConnection(), byDate, int(zones.size()), byMemo);
    QSqlQuery query(QSqlDatabase::database(sqlConnectionName(), true));
    if (!executeQuery(&query, sql, values)) {
        responce.setError(-32000, tr("Внутренняя ошибка"), tr("Внутренняя ошибка"));
        return responce.jsonData();
    }
    QHash<QUuid, QJsonObject> memos;
    while (query.next()) {
        const QSqlRecord record = query.record();
        const QUuid memoId = record.value(QStringLiteral("id")).toUuid();
        QJsonObject memo = GuestApiText::recordObject(record, {QStringLiteral("photo_id")});
        memo.insert(QStringLiteral("fio"),
                    GuestApiText::shortName(record.value(QStringLiteral("surname")),
                                            record.value(QStringLiteral("name")),
                                            record.value(QStringLiteral("patromic"))));
        if (record.value(QStringLiteral("memo_has_image")).toBool())
            memo.insert(QStringLiteral("memo_image"), GuestApiText::memoImagePath(memoId));
        const QString photo = GuestApiText::photoPath(record.value(QStringLiteral("photo_id")));
        if (!photo.isEmpty())
            memo.insert(QStringLiteral("client_photo"), photo);
        if (memo.contains(QStringLiteral("client_photo")))
            memo.insert(QStringLiteral("photo"), memo.value(QStringLiteral("client_photo")));
        else if (memo.contains(QStringLiteral("memo_image")))
            memo.insert(QStringLiteral("photo"), memo.value(QStringLiteral("memo_image")));
        memo.insert(QStringLiteral("responsible_fio"),
                    GuestApiText::shortName(record.value(QStringLiteral("responsible_surname")),
                                            record.value(QStringLiteral("responsible_name")),
                                            record.value(QStringLiteral("responsible_patromic"))));
        const QString responsiblePhoto =
            GuestApiText::photoPath(record.value(QStringLiteral("responsible_photo_id")));
        if (!responsiblePhoto.isEmpty())
            memo.insert(QStringLiteral("responsible_photo"), responsiblePhoto);
        memos.insert(memoId, memo);
    }
    QJsonArray list;
    for (const QJsonObject &memo : std::as_const(memos))
        list.append(memo);
    responce.setResult(list);
    return responce.jsonData();
}
