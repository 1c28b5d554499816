// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "statisticcontroller.h"

#include "listrows.h"

#include <appglobalcontrollers/filteredselect.h>
#include <appglobalcontrollers/listcall.h>
#include <tarncore/tarn.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>

namespace {

// The newline between the parts separates the SQL words, so a part needs no space at its end:
// {"A", "B"} gives "A\nB\n ".
QString joinedLines(const QStringList &lines)
{
    return lines.join(QLatin1Char('\n')) + QStringLiteral("\n ");
}

// Days since the last visit row, in local time, below the zone's limit (1 when unset).
const QString recentLastVisit =
    QStringLiteral("WHERE v.is_last_row = 1 AND julianday(datetime('now', 'localtime')) - "
                   "julianday(v.visit_event_date) < COALESCE(z.maximum_days_in_zone, 1)");

// Builds the statistics by the name a caller asks for. "GROUP BY 1" and the like count the
// selected columns from the left, so reordering a SELECT list also changes the grouping.
QHash<QString, QString> makeLocalTexts()
{
    // True for a client with no end date or one ending today or later. It has no parentheses
    // around its OR, so it fits only as a whole WHEN condition; an AND beside it would bind to one
    // half.
    const QString actual = QStringLiteral("c.date_end IS NULL OR c.date_end >= CURRENT_DATE");
    QHash<QString, QString> texts;
    // One row for each first letter. With three clients under a letter, one of them expired, cnt
    // is 3, actual_cnt is 2 and is_actual is true; a single current client is enough for
    // is_actual.
    texts.insert(
        QStringLiteral("first_letter_client_surname"),
        joinedLines(
            {QStringLiteral("SELECT substr(c.surname, 1, 1) as first_letter, group_concat(DISTINCT "
                            "c.client_type_id) as client_type_id_array,"),
             QStringLiteral("    COUNT(*) as cnt,"),
             QStringLiteral("    SUM(CASE WHEN  %1 THEN 1 ELSE 0 END) as actual_cnt,").arg(actual),
             QStringLiteral("    CASE WHEN SUM(CASE WHEN %1 THEN 1 ELSE 0 END) > 0 THEN true ELSE "
                            "false END as is_actual")
                 .arg(actual),
             QStringLiteral("    FROM skud_client_real c"), QStringLiteral("GROUP BY 1"),
             QStringLiteral("ORDER BY 1")}));
    // The event types are cast to int because they are written into the text as numbers, not bound
    // as values.
    texts.insert(QStringLiteral("group_client_in_building"),
                 joinedLines({QStringLiteral("SELECT g.building_id, SUM(guest_count) as cnt_client "
                                             "FROM guest_guest_groups_real g"),
                              QStringLiteral("WHERE g.check_point_event_type_id IN (%1, %2)")
                                  .arg(int(Tarn::GuestGroupEnteredEvent))
                                  .arg(int(Tarn::GuestGroupLeavingEvent)),
                              QStringLiteral("GROUP BY 1")}));
    // The inner joins keep only visits whose journal row leads to a card that shares its card_uid
    // with a temporary card. DISTINCT counts a client once in a zone even when the joins yield
    // several rows.
    texts.insert(
        QStringLiteral("temporary_card_in_building"),
        joinedLines(
            {QStringLiteral("SELECT v.visit_zone_id, COUNT(DISTINCT v.client_id) as cnt_client"),
             QStringLiteral("FROM skud_client_visit_history_real v"),
             QStringLiteral("JOIN skud_zones_real z ON z.id = v.visit_zone_id"),
             QStringLiteral(
                 "JOIN skud_check_point_journal_real j ON j.id = v.check_point_journal_id"),
             QStringLiteral("JOIN skud_cards_real cc ON cc.id = j.identity_id"),
             QStringLiteral("JOIN skud_temporary_cards_real tc ON tc.card_uid = cc.card_uid"),
             recentLastVisit, QStringLiteral("GROUP BY 1")}));
    // With the default limit of 1 day, a last visit 23 hours ago (0.96) counts and one 25 hours
    // ago (1.04) does not. The LEFT JOIN keeps visits without a client row; they are counted under
    // an empty client_type_id.
    texts.insert(QStringLiteral("client_in_building"),
                 joinedLines({QStringLiteral("SELECT v.visit_zone_id, c.client_type_id, "
                                             "COUNT(DISTINCT v.client_id) as cnt_client"),
                              QStringLiteral("FROM skud_client_visit_history_real v"),
                              QStringLiteral("JOIN skud_zones_real z ON z.id = v.visit_zone_id"),
                              QStringLiteral("LEFT JOIN skud_client_real c On c.id = v.client_id"),
                              recentLastVisit, QStringLiteral("GROUP BY 1, 2")}));
    // is_active is part of the grouping, so one client type can give two rows, one for its current
    // clients and one for the expired.
    texts.insert(QStringLiteral("client_type"),
                 joinedLines({QStringLiteral("SELECT c.client_type_id, ct.name as client_type, "
                                             "CASE WHEN %1 THEN true ELSE false END as is_active,")
                                  .arg(actual),
                              QStringLiteral("    COUNT(DISTINCT c.id) as cnt_client"),
                              QStringLiteral("FROM skud_client_real c"),
                              QStringLiteral(
                                  "LEFT JOIN skud_client_type_real ct ON ct.id = c.client_type_id"),
                              QStringLiteral("GROUP BY 1, 2, 3")}));
    // A scalar subquery: %2 is the wanted column and %1 the event type. It names no zone, so the
    // rows of "last_evacuation" all carry the same values, those of the newest evacuation event.
    const QString latest =
        QStringLiteral("SELECT j1.%2 FROM skud_check_point_journal_real j1 WHERE "
                       "j1.check_point_event_type_id = %1 ORDER BY j1.event_date DESC LIMIT 1");
    const QString evacuation = QString::number(int(Tarn::ZoneEvacuatedEvent));
    // The inner select counts the evacuation events of each zone over the whole journal; the outer
    // one adds the two columns of the newest event.
    texts.insert(
        QStringLiteral("last_evacuation"),
        joinedLines(
            {QStringLiteral("SELECT f.*,"),
             QStringLiteral(" (%1) as event_date,")
                 .arg(latest.arg(evacuation, QStringLiteral("event_date"))),
             QStringLiteral(" (%1) as addition_data")
                 .arg(latest.arg(evacuation, QStringLiteral("addition_data"))),
             QStringLiteral(" FROM ("),
             QStringLiteral(
                 "    SELECT j.zone_id, COUNT(*) as cnt FROM skud_check_point_journal_real j"),
             QStringLiteral("    WHERE j.check_point_event_type_id = %1").arg(evacuation),
             QStringLiteral("    GROUP BY 1"), QStringLiteral(") as f")}));
    return texts;
}

// An "addition_data" text holding a JSON object arrives as that object; any other text as is.
QJsonValue additionData(const QVariant &value)
{
    // Broken JSON, an array and "{}" all give an empty object here and go out as the plain column
    // value; {"a":1} goes out as an object.
    const QJsonObject object = QJsonDocument::fromJson(value.toString().toUtf8()).object();
    return object.isEmpty() ? TarnDbApiController::variantToJsonValue(value) : QJsonValue(object);
}

} // namespace

StatisticController::StatisticController(const QUuid &messageId, const QJsonObject &request,
                                         TarnAbstractServiceManager *manager, QObject *parent)
    : TarnDbApiController(messageId, request, manager, parent)
{
}

QHash<QString, QString> StatisticController::localStatisticQuery()
{
    // Built on the first call, which the language makes thread-safe for a local static. Callers
    // get a copy that shares its data.
    static const QHash<QString, QString> texts = makeLocalTexts();
    return texts;
}

QHash<QString, QString> StatisticController::pgStatisticQuery()
{
    // With no texts, a request on a connection that is not local ends in the "not found" error of
    // makeResponceObject(), whatever name it gives.
    return {};
}

QJsonObject StatisticController::makeResponceObject()
{
    ListCall call(request(), apiParam1(), {QStringLiteral("type")});
    const QString name = call.name();
    // A reference, so the removal below changes the call's own parameters, the same ones that
    // become filters.
    QJsonObject &params = call.params();
    // Every other key filters, the caller's "serviceId", "serviceName" and "serviceType" too:
    // a key that names no column fails the call.
    params.remove(QStringLiteral("entity_name"));

    const QString invalid = tr("Не корректные параметры");
    if (name.isEmpty())
        return call.fail(-32602, invalid, tr("Не указан вид статистики"));
    const bool local = isLocalConnection();
    // The name serves only as a key here; an unknown one yields an empty text and is refused
    // below.
    const QString text = (local ? localStatisticQuery() : pgStatisticQuery()).value(name);
    if (text.isEmpty())
        return call.fail(-32602, invalid, tr("Не найден вид статистики: %1").arg(name));

    const QString internal = tr("Внутренняя ошибка");
    FilteredSelect select(text, FilteredSelect::ArrayForm::Text);
    // The key tells the texts apart by connection and name: "client_type" on the local connection
    // gives "statistic/1/client_type". Filters must be added before statement() and values() are
    // taken for the query.
    if (!select.addFilters(params, QStringLiteral("statistic/%1/%2").arg(local).arg(name),
                           readConnectionName())) {
        return call.fail(-32000, internal, internal);
    }
    QSqlQuery query(QSqlDatabase::database(readConnectionName(), true));
    // The rows are read once from first to last, so the driver need not keep them for going back.
    query.setForwardOnly(true);
    if (!executeQuery(&query, select.statement(1000), select.values()))
        return call.fail(-32000, internal, internal);
    QJsonArray rows;
    while (query.next()) {
        const QSqlRecord record = query.record();
        QJsonObject row;
        for (int column = 0; column < record.count(); ++column) {
            // A NULL column is left out of the row, so the caller sees a missing key and not a
            // null.
            if (record.isNull(column))
                continue;
            const QString field = record.fieldName(column);
            const QVariant value = record.value(column);
            // Only a text value is tried as JSON; a value of another type takes the usual
            // conversion.
            if (field == QLatin1String("addition_data") && value.typeId() == QMetaType::QString)
                row.insert(field, additionData(value));
            else
                row.insert(field, ListRows::columnValue(field, value));
        }
        rows.append(row);
    }
    qDebug().noquote() << QJsonDocument(rows).toJson(QJsonDocument::Compact);
    // No matching rows is a success with an empty array, unlike an unknown name.
    return call.answer(rows);
}

#include "moc_statisticcontroller.cpp"
