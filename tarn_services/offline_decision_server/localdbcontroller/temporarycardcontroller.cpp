// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "temporarycardcontroller.h"

#include "guestapitext.h"
#include "tarndecisionmanager.h"

#include <krcore/variantops.h>
#include <tarnapihandler/jsonrpcresponce.h>
#include <tarncore/tarncard.h>
#include <tarncore/tarncardcache.h>
#include <tarncore/tarnclientpermissionscache.h>
#include <tarncore/tarnzones.h>
#include <tarncore/tarnzonescache.h>
#include <tarnlocaldatabase/tarnlocaldatabasemanager.h>

#include <QHash>
#include <QJsonArray>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

using GuestApiText::table;

// Makes the list for an IN clause: 3 gives "(?, ?, ?)". A count of 0 would give "()", which the
// list call avoids by always passing the building itself.
static QString placeholders(int count)
{
    QStringList marks;
    for (int i = 0; i < count; ++i)
        marks.append(QStringLiteral("?"));
    return QStringLiteral("(") + marks.join(QStringLiteral(", ")) + QStringLiteral(")");
}

// Values: visit date (twice), the day before, the visit date again, then the zone ids.
QString TemporaryCardController::listQueryText(bool local, int zoneCount)
{
    // A card matches if it began by the visit date and ended no earlier than the day before;
    // missing dates count as open. For a visit on the 10th, a card that ended on the 9th is listed
    // with is_card_active false, and one that ended on the 8th is not. The last WHERE keeps cards
    // with a memo for one of the zones, and also cards with no memo for that date, whichever
    // building was asked for.
    static const char text[] =
        "WITH t AS (\n"
        "SELECT COALESCE(cc.id, t.id) as id, t.id as temporary_card_id, t.card_number, cc.id as "
        "identity_id, cc.card_date_begin, cc.card_date_end,\n"
        "    cc.date_vnes_inf as card_date_vnes_inf,\n"
        "    c.id as client_id, c.surname, c.name, c.patromic, c.w, c.birthdate, c.phone,\n"
        "    p.id as photo_id,\n"
        "    CASE WHEN ? BETWEEN COALESCE(cc.card_date_begin, '1900-01-01') AND "
        "COALESCE(cc.card_date_end, '2050-01-01') THEN true ELSE false END as is_card_active\n"
        "     FROM %1 t\n"
        "JOIN %2 cc ON cc.card_uid = t.card_uid AND ? >= COALESCE(cc.card_date_begin, "
        "'1900-01-01')\n"
        "    AND ? <= COALESCE(cc.card_date_end, '2050-01-01')\n"
        "LEFT JOIN %3 c ON c.id = cc.client_id\n"
        "LEFT JOIN %4 p ON p.client_id = cc.client_id AND p.is_photo_active = true\n"
        "), g AS (\n"
        "SELECT g.id as memo_id, g.client_id, g.guest_visit_purpose_id, vp.name as "
        "guest_visit_purpose,\n"
        "    g.building_id, z.name as building,\n"
        "    g.date_visit, g.date_visit_end, g.note_date, g.note_num, g.client_responsible_id,\n"
        "%9"
        "    FROM %5 g\n"
        "    JOIN t ON t.client_id = g.client_id AND ? BETWEEN g.date_visit AND g.date_visit_end\n"
        "    JOIN %6 z ON z.id = g.building_id\n"
        "    JOIN %7 vp ON vp.id = g.guest_visit_purpose_id\n"
        "    JOIN %3 r1 On r1.id = g.client_responsible_id\n"
        "    LEFT JOIN %4 p1 ON p1.client_id = g.client_responsible_id AND p1.is_photo_active = "
        "true\n"
        ")\n"
        "SELECT t.*, g.* FROM t\n"
        "LEFT JOIN g ON g.client_id = t.client_id\n"
        "WHERE (g.building_id IN %8 OR g.memo_id IS NULL);\n ";
    // One call replaces all nine markers in a single pass, so text inside an argument is not
    // searched for markers again. The order of the arguments is the numbering: %3 (client) and %4
    // (photo) are each used twice.
    return QString::fromUtf8(text).arg(
        table(local, "skud", "temporary_cards"), table(local, "skud", "cards"),
        table(local, "skud", "client"), table(local, "skud", "photo"),
        table(local, "guest", "guest_memo"), table(local, "skud", "zones"),
        table(local, "guest", "guest_visit_purpose"), placeholders(zoneCount),
        GuestApiText::responsibleColumns());
}

// Values: the first day of the span, the card id, the client id.
QString TemporaryCardController::journalQueryText(bool local, int direction)
{
    // Finds one confirmed passage of a card and client. Direction 1 sorts ascending and so gives
    // the earliest event of the span; any other direction sorts descending and gives the latest.
    // The direction is written into the text, which is why the list call prepares two statements.
    return QStringLiteral(
               "SELECT j.id, j.zone_id, z.name as zone, j.building_id, j.event_date_only, "
               "j.event_time_only, j.check_point_id, ch.name as check_point, j.device_id, "
               "d.device_name, d.device_type_id, dt.name as device_type\n"
               "    FROM %1 j\n"
               "LEFT JOIN %2 z ON z.id = j.zone_id\n"
               "LEFT JOIN %3 ch On ch.id = j.check_point_id\n"
               "LEFT JOIN %4 d ON d.id = j.device_id\n"
               "LEFT JOIN %5 dt ON dt.id = d.device_type_id\n"
               "WHERE j.event_date >= ? AND j.identity_id = ? AND j.client_id = ?\n"
               "    AND j.is_confirmed = true AND j.direction_id = %6\n"
               "ORDER BY j.event_date %7\n"
               "LIMIT 1\n ")
        .arg(table(local, "skud", "check_point_journal"), table(local, "skud", "zones"),
             table(local, "skud", "check_point"), table(local, "skud", "devices"),
             table(local, "skud", "device_type"), QString::number(direction),
             direction == 1 ? QStringLiteral("ASC") : QStringLiteral("DESC"));
}

// Values: today, the temporary card id, the card number.
QString TemporaryCardController::removalQueryText(bool local)
{
    // The temporary card's id and its number must both match, and the card must be valid today,
    // with a missing begin or end date taken as open. A card ended yesterday is therefore no
    // longer found.
    return QStringLiteral("SELECT c.* FROm %1 t\n                  JOIN %2 c ON c.card_uid = "
                          "t.card_uid AND ? BETWEEN COALESCE(c.card_date_begin, '1900-01-01') AND "
                          "COALESCE(c.card_date_end, '2050-01-01')\n          WHERE t.id = ? AND "
                          "t.card_uid = ?;\n ")
        .arg(table(local, "skud", "temporary_cards"), table(local, "skud", "cards"));
}

TemporaryCardController::TemporaryCardController(const QUuid &messageId, const QJsonObject &request,
                                                 TarnAbstractServiceManager *manager,
                                                 QObject *parent)
    : TarnDbApiController(messageId, request, manager, parent)
{
}

QJsonObject TemporaryCardController::makeResponceObject()
{
    const QJsonObject params = request().value(QStringLiteral("params")).toObject();
    // Takes the request's id here, so the answers of both branches and the error below carry it;
    // the branches fill this same object through the pointer.
    JsonRpcResponce responce(request().value(QStringLiteral("id")));
    // The method name alone decides: a path parameter must not turn a read into a removal.
    const QString name = method();
    if (name == QLatin1String("temporary_card"))
        return makeGuestTemporaryCardListResponce(params, &responce);
    if (name == QLatin1String("remove_guest_temporary_card"))
        return removeGuestTemporaryCardResponce(params, &responce);
    responce.setError(-32602, tr("Некорректные параметры"),
                      tr("Не корректный метод: %1").arg(name));
    return responce.jsonData();
}

// Runs a prepared statement with the values bound (SQLite gets them in the local copy's forms).
static bool runPrepared(QSqlQuery *query, const QVariantList &values)
{
    // Asked of the statement's own driver, so the values suit the database it was prepared on.
    // Binding goes by position: the list must follow the order of the question marks.
    const bool sqlite = query->driver() && query->driver()->dbmsType() == QSqlDriver::SQLite;
    for (int i = 0; i < values.size(); ++i)
        query->bindValue(i, sqlite ? kr::variantops::variantToSqliteValue(values.at(i))
                                   : values.at(i));
    // On failure the reason goes to the log only; the caller gets false and chooses the error to
    // answer.
    if (query->exec())
        return true;
    qWarning().noquote()
        << QStringLiteral("Ошибка выполнения запроса журнала: %1").arg(query->lastError().text());
    return false;
}

// The prefix selects the person within one joined row: empty reads the client's "surname", "name"
// and "patromic", and "responsible_" reads "responsible_surname" and so on.
static void putFio(QJsonObject *entry, const QSqlRecord &record, const QString &prefix,
                   const QString &key)
{
    entry->insert(key, GuestApiText::shortName(record.value(prefix + QStringLiteral("surname")),
                                               record.value(prefix + QStringLiteral("name")),
                                               record.value(prefix + QStringLiteral("patromic"))));
}

// Runs the list statement for the building and date, then looks up the first entry and last exit
// for each row in the journal, and collects the rows by card id. An error at any step replaces the
// whole list.
QJsonObject TemporaryCardController::makeGuestTemporaryCardListResponce(const QJsonObject &params,
                                                                        JsonRpcResponce *responce)
{
    if (!responce)
        return {};
    if (!params.contains(QStringLiteral("building_id"))) {
        responce->setError(-32602, tr("Некорректные параметры"), tr("Не указано здание"));
        return responce->jsonData();
    }
    const QUuid buildingId =
        QUuid::fromString(params.value(QStringLiteral("building_id")).toString());
    // Starts with the building itself, so the IN list has an entry even when the zones cache does
    // not know it. A building with two child zones gives three ids and the text "(?, ?, ?)".
    QVariantList zones{buildingId};
    if (const auto zone = TarnZonesCache::globalInstance()->zoneById(buildingId)) {
        const auto children = zone->childList(true);
        for (const auto &child : children)
            zones.append(child->id());
    }
    // Today applies only when the parameter is absent; a date that is present but unreadable is
    // refused, not replaced.
    QDate visitDate = QDate::currentDate();
    if (params.contains(QStringLiteral("visit_date"))) {
        const QString text = GuestApiText::valueText(params.value(QStringLiteral("visit_date")));
        visitDate = QDate::fromString(text, Qt::ISODate);
        if (!visitDate.isValid()) {
            // Only the first 64 characters of the caller's text are repeated in the message.
            responce->setError(-32602, tr("Некорректные параметры"),
                               tr("Не корректная дата %1").arg(text.left(64)));
            return responce->jsonData();
        }
    }
    const bool local = isLocalConnection();
    QSqlDatabase database = QSqlDatabase::database(readConnectionName(), true);
    QSqlQuery query(database);
    // The four dates fill the fixed question marks in the order they stand in the text, and the
    // zone ids follow because the IN clause comes last. Three zones make seven values.
    const QVariantList values =
        QVariantList{visitDate, visitDate, visitDate.addDays(-1), visitDate} + zones;
    if (!executeQuery(&query, listQueryText(local, int(zones.size())), values)) {
        responce->setError(-32000, tr("Внутренняя ошибка"), tr("Внутренняя ошибка"));
        return responce->jsonData();
    }
    // The two journal statements are prepared once and run for every card.
    QSqlQuery firstEnter(database);
    QSqlQuery lastExit(database);
    // Direction 1 serves "first_enter" and 2 serves "last_exit". Both are prepared before the
    // first row is read, so a faulty statement ends the call before any entry is built.
    if (!firstEnter.prepare(journalQueryText(local, 1)) ||
        !lastExit.prepare(journalQueryText(local, 2))) {
        responce->setError(-32000, tr("Внутренняя ошибка"), tr("Внутренняя ошибка"));
        return responce->jsonData();
    }
    // Keyed by card id, so a card that the joins return several times, for example with two memos
    // on one date, appears once, with the data of its last row. The hash has no fixed order, and
    // neither has the answer.
    QHash<QString, QJsonObject> entries;
    while (query.next()) {
        const QSqlRecord record = query.record();
        QJsonObject entry = GuestApiText::recordObject(
            record, {QStringLiteral("image"), QStringLiteral("photo_id")});
        // The photo goes out as a path under its own key, which is missing when there is no path
        // to give.
        const QString photo = GuestApiText::photoPath(record.value(QStringLiteral("photo_id")));
        if (!photo.isEmpty())
            entry.insert(QStringLiteral("client_photo"), photo);
        putFio(&entry, record, QString(), QStringLiteral("fio"));
        putFio(&entry, record, QStringLiteral("responsible_"), QStringLiteral("responsible_fio"));
        const QString responsiblePhoto =
            GuestApiText::photoPath(record.value(QStringLiteral("responsible_photo_id")));
        if (!responsiblePhoto.isEmpty())
            entry.insert(QStringLiteral("responsible_photo"), responsiblePhoto);
        // The journal is searched by card id, so a row without one gets neither "first_enter" nor
        // "last_exit".
        const QVariant cardId = record.value(QStringLiteral("identity_id"));
        if (!cardId.isNull()) {
            // The span starts seven days before the visit: for the 20th, events from the 13th on
            // count. "client_id" occurs twice in the row, from t and from g; look-up by name finds
            // the first, which is set even when there is no memo.
            const QVariantList keys{visitDate.addDays(-7), cardId,
                                    record.value(QStringLiteral("client_id"))};
            // One loop serves both statements, and the pointer tells later which key the result
            // belongs to. The record is copied into the entry before the statement runs again for
            // the next card, because a new run discards the old result.
            for (QSqlQuery *journal : {&firstEnter, &lastExit}) {
                if (!runPrepared(journal, keys)) {
                    responce->setError(-32000, tr("Внутренняя ошибка"), tr("Внутренняя ошибка"));
                    return responce->jsonData();
                }
                // No event in the span is not an error; the key is simply left out.
                if (journal->next()) {
                    entry.insert(journal == &firstEnter ? QStringLiteral("first_enter")
                                                        : QStringLiteral("last_exit"),
                                 GuestApiText::recordObject(journal->record()));
                }
            }
        }
        entries.insert(record.value(QStringLiteral("id")).toString(), entry);
    }
    QJsonArray list;
    for (const QJsonObject &entry : std::as_const(entries))
        list.append(entry);
    responce->setResult(list);
    return responce->jsonData();
}

// Removing a card means ending it: the matching card rows are read, given yesterday as their end
// date, saved as local data and then updated in the cache. Nothing is deleted.
QJsonObject TemporaryCardController::removeGuestTemporaryCardResponce(const QJsonObject &params,
                                                                      JsonRpcResponce *responce)
{
    if (!responce)
        return {};
    const QString wrong = tr("Некорректные параметры");
    // A missing or unreadable id becomes a null id, which the check below refuses.
    const QUuid securityId =
        QUuid::fromString(params.value(QStringLiteral("security_id")).toString());
    // A guard the permissions cache does not know is refused like a missing one.
    if (securityId.isNull() ||
        !TarnClientPermissionsCache::globalInstance()->clientPermissionsById(securityId)) {
        responce->setError(-32602, wrong, tr("Не указан охранник"));
        return responce->jsonData();
    }
    if (!params.contains(QStringLiteral("temporary_card_id"))) {
        responce->setError(-32602, wrong, tr("Не указан идентификатор карты"));
        return responce->jsonData();
    }
    if (!params.contains(QStringLiteral("card_uid"))) {
        responce->setError(-32602, wrong, tr("Не указан uid карты"));
        return responce->jsonData();
    }
    const QUuid temporaryCardId =
        QUuid::fromString(params.value(QStringLiteral("temporary_card_id")).toString());
    // The number is converted to the integer that the statement compares with the temporary card's
    // card_uid, so it must pass through here before it is bound.
    const qint64 cardUid = TarnCard::cardUuidByHandText(
        GuestApiText::valueText(params.value(QStringLiteral("card_uid"))));
    QSqlQuery query(QSqlDatabase::database(sqlConnectionName(), true));
    const QDate today = QDate::currentDate();
    if (!executeQuery(&query, removalQueryText(isLocalConnection()),
                      {today, temporaryCardId, cardUid})) {
        responce->setError(-32000, tr("Внутренняя ошибка"), tr("Внутренняя ошибка"));
        return responce->jsonData();
    }
    // All rows are gathered before the first save, so the query has been read to its end and an
    // empty result is answered without any write.
    QList<QVariantHash> rows;
    while (query.next()) {
        const QSqlRecord record = query.record();
        QVariantHash row = GuestApiText::rowHash(record);
        // What stays in the row is handed to saveNewLocalData() as card data, so the picture
        // fields are taken out first.
        row.remove(QStringLiteral("image"));
        row.remove(QStringLiteral("photo_id"));
        // Yesterday, because the end date is inclusive: with today the card would still be valid.
        // Removed on the 10th, it ends on the 9th; the list for the 10th then still shows it as
        // inactive, and the list for the 11th drops it.
        row.insert(QStringLiteral("card_date_end"), today.addDays(-1).toString(Qt::ISODate));
        row.insert(QStringLiteral("card_eraser_id"), securityId);
        // Sets a default only where the row lacks the key; an existing value is kept.
        if (!row.contains(QStringLiteral("is_card_printed")))
            row.insert(QStringLiteral("is_card_printed"), false);
        rows.append(row);
    }
    // One answer covers several cases: an unknown id, a number that does not belong to it, and a
    // card that is not valid today.
    if (rows.isEmpty()) {
        responce->setError(-32602, tr("Не корректные параметры"), tr("Не найдена временная карта"));
        return responce->jsonData();
    }
    // Null when the service manager is of another class. Without the decision manager there is no
    // local database to save to, and the call fails before any card is changed.
    auto *decision = qobject_cast<TarnDecisionManager *>(serviceManager());
    TarnLocalDatabaseManager *database = decision ? decision->localDatabaseManager() : nullptr;
    const QString failed = tr("Ошибка при удалении временной карты клиента");
    if (!database) {
        responce->setError(-32400, tr("Системная ошибка"), failed);
        return responce->jsonData();
    }
    for (const QVariantHash &row : std::as_const(rows)) {
        // The changed row is written through the local connection, whichever connection it was
        // read from. A failed save returns before the cached card of that row is touched.
        if (!database->saveNewLocalData(QStringLiteral("cards"), row, localConnectionName())) {
            responce->setError(-32400, tr("Системная ошибка"), failed);
            return responce->jsonData();
        }
        // The cache follows the save, so the cached card does not show an end date that failed to
        // be stored.
        const auto card =
            TarnCardCache::globalInstance()->cardById(row.value(QStringLiteral("id")).toUuid());
        if (card) {
            card->setCardDateEnd(today.addDays(-1));
            card->setCardEraserId(securityId);
        } else {
            // The row is already saved at this point, so a card missing from the cache is only
            // logged and the removal still counts as done.
            qCritical().noquote() << QStringLiteral("Не найдена карта в кэше: ")
                                  << row.value(QStringLiteral("id")).toString();
        }
    }
    // A successful removal answers without a result.
    return responce->jsonData();
}

#include "moc_temporarycardcontroller.cpp"
