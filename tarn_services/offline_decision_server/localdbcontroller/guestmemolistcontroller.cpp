// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "guestmemolistcontroller.h"

#include "guestapitext.h"

#include <tarnapihandler/jsonrpcresponce.h>
#include <tarncore/tarnzones.h>
#include <tarncore/tarnzonescache.h>

#include <QHash>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>

// Answers a request for guest memos with one JSON text per memo id. makeAnswer() reads the request
// parameters into a list of bind values, gets the matching SQL from listQueryText(), and turns the
// rows into the answer; makeResponceObject() gives the same answer as an object. The values are
// bound by position, so their order must follow the marks in the text: today, visit date, building
// ids, memo id. A condition added to one side needs its counterpart at the same place on the
// other.
QString GuestMemoListController::listQueryText(bool local, bool byDate, int zoneCount, bool byMemo)
{
    // The value list starts with today, and the conditions added below have no mark for it, so
    // that first mark has to come from the select text.
    QString sql = GuestApiText::memoSelectText(local, false) + QStringLiteral("WHERE\n ");
    // Both forms hold exactly one mark, so the number of values does not depend on byDate. BETWEEN
    // includes both ends: a visit from 3 to 5 May is found for the 3rd, 4th and 5th. The other
    // form also finds visits that start after the given day.
    sql += byDate ? QStringLiteral(" ? BETWEEN g.date_visit AND g.date_visit_end")
                  : QStringLiteral(" g.date_visit_end >= ?");
    if (zoneCount > 0) {
        QStringList marks;
        for (int i = 0; i < zoneCount; ++i)
            marks.append(QStringLiteral("?"));
        // Three zones give "IN (?, ?, ?)". Zero zones skip the condition, as an empty "IN ()" is
        // not standard SQL.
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
    return makeAnswer().object();
}

JsonRpcAnswer GuestMemoListController::makeAnswer()
{
    // Carries the failure answer only; a successful list is built separately at the end with the
    // same request id.
    JsonRpcResponce responce(request().value(QStringLiteral("id")));
    const QJsonObject params = request().value(QStringLiteral("params")).toObject();
    // Read once, so that both values agree even if midnight passes while the request is handled.
    const QDate today = QDate::currentDate();
    QVariantList values{today};
    // Without a visit date: the memos whose visit days have not ended. An unparsable date, like
    // JSON null, matches nothing.
    const bool byDate = params.contains(QStringLiteral("date_visit"));
    if (byDate)
        values << QDate::fromString(params.value(QStringLiteral("date_visit")).toString(),
                                    Qt::ISODate);
    else
        values << today;
    QVariantList zones;
    if (params.contains(QStringLiteral("building_id"))) {
        const QUuid buildingId =
            QUuid::fromString(params.value(QStringLiteral("building_id")).toString());
        // An unreadable id becomes a null id and is still added, so the building condition stays
        // in the query instead of the list widening to all buildings.
        zones.append(buildingId);
        // A building that the zone cache does not know is searched by its own id alone.
        if (const auto zone = TarnZonesCache::globalInstance()->zoneById(buildingId)) {
            const auto children = zone->childList(true);
            for (const auto &child : children)
                zones.append(child->id());
        }
    }
    // Appends the ids one by one, not as a nested list: a building with two child zones fills
    // three marks.
    values << zones;
    const bool byMemo = params.contains(QStringLiteral("memo_id"));
    if (byMemo)
        values << QUuid::fromString(params.value(QStringLiteral("memo_id")).toString());
    // The zone count comes from the same list whose ids were just bound, which keeps marks and
    // values equal in number.
    const QString sql = listQueryText(isLocalConnection(), byDate, int(zones.size()), byMemo);
    QSqlQuery query(QSqlDatabase::database(readConnectionName(), true));
    if (!executeQuery(&query, sql, values)) {
        responce.setError(-32000, tr("Внутренняя ошибка"), tr("Внутренняя ошибка"));
        return responce.jsonData();
    }
    // A later row of a memo replaces its text; the memos go out in the hash's order.
    QHash<QUuid, QByteArray> memos;
    while (query.next()) {
        const QSqlRecord record = query.record();
        const QUuid memoId = record.value(QStringLiteral("id")).toUuid();
        QJsonObject memo = GuestApiText::recordObject(record, {QStringLiteral("photo_id")});
        memo.insert(QStringLiteral("fio"),
                    GuestApiText::shortName(record.value(QStringLiteral("surname")),
                                            record.value(QStringLiteral("name")),
                                            record.value(QStringLiteral("patromic"))));
        // Only a path goes out here, not the image bytes.
        if (record.value(QStringLiteral("memo_has_image")).toBool())
            memo.insert(QStringLiteral("memo_image"), GuestApiText::memoImagePath(memoId));
        const QString photo = GuestApiText::photoPath(record.value(QStringLiteral("photo_id")));
        if (!photo.isEmpty())
            memo.insert(QStringLiteral("client_photo"), photo);
        // The guest's own photo wins over the image stored with the memo. With neither, no "photo"
        // is added here.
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
        // Keyed by memo id, so a memo that comes back in several rows appears once in the answer.
        memos.insert(memoId, QJsonDocument(memo).toJson(QJsonDocument::Compact));
    }
    JsonRpcAnswer list = JsonRpcAnswer::list(request().value(QStringLiteral("id")));
    // Each text is let go once written: the hash's order stays, its size does not.
    for (QByteArray &memo : memos) {
        list.appendRowText(memo);
        memo = QByteArray();
    }
    return list;
}

#include "moc_guestmemolistcontroller.cpp"
