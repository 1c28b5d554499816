// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "clientcontroller.h"

#include "listrows.h"

#include <appglobalcontrollers/filteredselect.h>
#include <appglobalcontrollers/listcall.h>
#include <krcore/variantops.h>
#include <service_global/tarnsqllist.h>
#include <tarncore/tarnapisettings.h>

#include <QJsonArray>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUuid>

#include <functional>

namespace {

// Lists clients with their type, active photo, last visit and its zone. makeAnswer() accepts one
// kind of request, has localityQuery() turn the parameters it knows into conditions, and leaves
// the rest to FilteredSelect. The parameter object is the shared state: whatever a step handles it
// takes out, so what remains is what still needs a filter. Conditions and their bound values must
// grow in the same order. The rows are then read one by one into JSON objects.
const QString localityKind = QStringLiteral("client_locality_info");

QString baseQuery(bool local)
{
    const auto table = [local](const char *name) {
        return TarnDbApiController::realTableName(local, QStringLiteral("skud"),
                                                  QLatin1String(name));
    };
    // is_last_row is tested in the ON clause, so clients who have no visit stay in the list with
    // null visit columns. The first arg() fills %1 to %6 at once and the second puts the flag into
    // %7, the only marker left. The zones table is joined twice: for the zone of the visit and for
    // that of its journal record.
    return QStringLiteral(
               "SELECT c.id, c.surname, c.name, c.patromic, c.w, c.birthdate, c.phone,\n"
               "    c.staff_post_name, c.staff_department_name, c.staff_main_department_name,\n"
               "    c.faculty, c.job_staff_status, c.client_type_id, ct.name as client_type,\n"
               "    p.id as photo_id,\n"
               "    v.visit_zone_id, v.visit_event_date,\n"
               "    vz.name as visit_zone, vz.zone_type_id as visit_zone_type_id, "
               "vz.maximum_days_in_zone as visit_maximum_days_in_zone,\n"
               "    j.direction_id, j.zone_id as j_zone_id,\n"
               "    jz.name as j_zone, jz.zone_type_id as j_zone_type_id, jz.maximum_days_in_zone "
               "as j_maximum_days_in_zone\n"
               "    FROM %1 c\n"
               "LEFT JOIN %2 ct On ct.id = c.client_type_id\n"
               "LEFT JOIN %3 v On v.client_id = c.id AND %7 = true\n"
               "LEFT JOIN %4 j On j.id = v.check_point_journal_id\n"
               "LEFT JOIN %5 p ON p.client_id = c.id AND p.is_photo_active = true\n"
               "LEFT JOIN %6 vz ON vz.id = v.visit_zone_id\n"
               "LEFT JOIN %6 jz ON jz.id = j.zone_id\n ")
        .arg(table("client"), table("client_type"), table("client_visit_history"),
             table("check_point_journal"), table("photo"), table("zones"))
        // SQLite, without statistics, looks each client's visit up through the index of
        // is_last_row and walks every client's last row for each client: the unary "+" keeps
        // it on the client's own rows.
        .arg(local ? QStringLiteral("+v.is_last_row") : QStringLiteral("v.is_last_row"));
}

// Takes a boolean parameter out of params; the default when it is absent.
bool takeFlag(QJsonObject *params, const QString &key, bool defaultValue)
{
    if (!params->contains(key))
        return defaultValue;
    // take() removes the parameter, otherwise makeAnswer() would pass it on as a column filter as
    // well.
    return kr::variantops::castVariant(params->take(key).toVariant(), kr::FieldTypeBoolean, false,
                                       QString(), QString())
        .toBool();
}

// Takes a scalar-or-array parameter out of params as "column IN (?, ...)".
void takeList(QJsonObject *params, const QString &key, const QString &column,
              const std::function<QVariant(const QJsonValue &)> &convert, bool sqlite,
              QStringList *conditions, QVariantList *values)
{
    if (!params->contains(key))
        return;
    const QJsonValue value = params->take(key);
    const QJsonArray array = value.isArray() ? value.toArray() : QJsonArray{value};
    QVariantList elements;
    for (const QJsonValue &element : array)
        elements.append(convert(element));
    conditions->append(TarnSqlList::inCondition(column, elements, sqlite, values));
}

// LIKE patterns take "%" and "_" literally once escaped with "\".
QString likePrefix(const QString &text)
{
    QString escaped = text;
    // The backslash goes first: done after the others it would double the ones they add, and "%"
    // would end as "\\%", a literal backslash followed by a wildcard. As written, "a_b" gives
    // "a\_b%".
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('%'), QLatin1String("\\%"));
    escaped.replace(QLatin1Char('_'), QLatin1String("\\_"));
    return escaped + QLatin1Char('%');
}

} // namespace

ClientController::ClientController(const QUuid &messageId, const QJsonObject &request,
                                   TarnAbstractServiceManager *manager, QObject *parent)
    : TarnDbApiController(messageId, request, manager, parent)
{
}

QString ClientController::localityQuery(bool local, QJsonObject *params, QVariantList *values)
{
    QStringList conditions;
    // On unless the caller turns it off. A null date_end means no end, and the end day itself
    // still counts.
    if (takeFlag(params, QStringLiteral("is_actual"), true))
        conditions.append(QStringLiteral("(c.date_end IS NULL OR c.date_end >= CURRENT_DATE)"));
    if (takeFlag(params, QStringLiteral("is_only_acceptable_time"), false)) {
        // Compares the age of the last visit with the zone's allowance in days: on the local copy,
        // with a maximum of 3, a visit 2.5 days old passes and one 3 days old does not. A client
        // without a last visit drops out, as a comparison with NULL is not true.
        conditions.append(
            local ? QStringLiteral(
                        "julianday(datetime('now', 'localtime')) - julianday(v.visit_event_date) < "
                        "COALESCE(vz.maximum_days_in_zone, 1)")
                  : QStringLiteral("v.visit_event_date >= now() - "
                                   "(vz.maximum_days_in_zone::text||' day')::interval"));
    }
    takeList(
        params, QStringLiteral("client_type_id"), QStringLiteral("c.client_type_id"),
        [](const QJsonValue &element) {
            return kr::variantops::castVariant(element.toVariant(), kr::FieldTypeDouble, false,
                                               QString(), QString());
        },
        local, &conditions, values);
    takeList(
        params, QStringLiteral("visit_zone_id"), QStringLiteral("v.visit_zone_id"),
        [](const QJsonValue &element) {
            // Rewriting the id gives lower-case text without braces, whichever of the two forms
            // the caller sent.
            return QVariant(QUuid::fromString(element.toString()).toString(QUuid::WithoutBraces));
        },
        local, &conditions, values);
    if (params->contains(QStringLiteral("surname"))) {
        // LIKE tells case apart in PostgreSQL, and in SQLite for letters beyond ASCII, so the text
        // goes through initCap() first. It is taken out even when blank, and a blank surname sets
        // no condition.
        const QString surname =
            kr::variantops::initCap(params->take(QStringLiteral("surname")).toString());
        if (!surname.trimmed().isEmpty()) {
            // SQLite has no escape character for LIKE unless the clause names one, and
            // likePrefix() relies on the backslash.
            conditions.append(QStringLiteral("c.surname like ? ESCAPE '\\'"));
            values->append(likePrefix(surname));
        }
    }
    QString query = baseQuery(local);
    if (!conditions.isEmpty())
        query += QStringLiteral("\nWHERE ") + conditions.join(QStringLiteral(" AND \n"));
    return query;
}

QJsonObject ClientController::makeResponceObject()
{
    return makeAnswer().object();
}

JsonRpcAnswer ClientController::makeAnswer()
{
    ListCall call(request(), apiParam1(), {QStringLiteral("type")});
    const QString kind = call.name();
    // A reference, so that the parameters localityQuery() takes out are gone for the tests below.
    QJsonObject &params = call.params();
    const QString invalid = tr("Не корректные параметры");
    if (kind.isEmpty())
        return call.fail(-32602, invalid, tr("Не указан вид запроса клиентов"));
    if (kind != localityKind)
        return call.fail(-32602, invalid, tr("Не найден метод %1").arg(kind));

    const bool local = isLocalConnection();
    QVariantList values;
    const QString text = localityQuery(local, &params, &values);
    const int maxRows = TarnApiSettings::current()->maxRows();
    const QString internal = tr("Внутренняя ошибка");
    QString statement;
    // One row more than the answer may carry tells a list that is too long.
    const qint64 readLimit = qint64(maxRows) + 1;
    if (params.isEmpty()) {
        statement = text + QStringLiteral("\nLIMIT %1\n ").arg(readLimit);
    } else {
        // entity_name is no filter: it is removed, and when it stood alone addFilters() is not
        // called.
        const bool onlyName = params.size() == 1 && params.contains(QStringLiteral("entity_name"));
        params.remove(QStringLiteral("entity_name"));
        FilteredSelect select(text, FilteredSelect::ArrayForm::Text);
        select.setColumnSource(baseQuery(local));
        if (!onlyName && !select.addFilters(params, QStringLiteral("client/%1").arg(local),
                                            readConnectionName())) {
            return call.fail(-32000, internal, internal);
        }
        // With a maxRows of 500 the limit is 501, and with 5000 it is 1000.
        statement = select.statement(qMin<qint64>(1000, readLimit));
        // Filter values go behind those from localityQuery(), matching the placeholders by
        // position.
        values.append(select.values());
    }
    QSqlQuery query(QSqlDatabase::database(readConnectionName(), true));
    query.setForwardOnly(true);
    if (!executeQuery(&query, statement, values))
        return call.fail(-32000, internal, internal);
    JsonRpcAnswer rows = call.rows();
    while (query.next()) {
        // Tested before appending: with a bound of 500, exactly 500 rows pass and a 501st turns
        // the whole answer into an error.
        if (rows.rowCount() == maxRows) {
            return call.fail(-32602, invalid,
                             tr("Клиентов больше %1: уточните условия отбора").arg(maxRows));
        }
        const QSqlRecord record = query.record();
        QJsonObject row;
        for (int column = 0; column < record.count(); ++column) {
            // Null columns are left out, so a client without a photo has no photo_id, the UUID
            // below is null and no photo_url is added.
            if (!record.isNull(column))
                row.insert(record.fieldName(column),
                           ListRows::columnValue(record.fieldName(column), record.value(column)));
        }
        const QUuid photo = QUuid::fromString(row.value(QStringLiteral("photo_id")).toString());
        if (!photo.isNull()) {
            row.insert(QStringLiteral("photo_url"),
                       QStringLiteral("/photo/%1.png").arg(photo.toString(QUuid::WithoutBraces)));
        }
        rows.appendRow(row);
    }
    return rows;
}

#include "moc_clientcontroller.cpp"
