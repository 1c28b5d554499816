// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "codifiercontroller.h"

#include "codifierrow.h"
#include "filteredselect.h"
#include "listcall.h"

#include <krcore/dbstructcollection.h>
#include <krcore/variantops.h>
#include <tarncore/tarnapisettings.h>

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QSqlRecord>

#include <cmath>
#include <limits>

namespace {

// Answers a request for one named reference list with its rows, read from the local copy or the
// central database. makeAnswer checks the request, then takes the SQL text from the hand-written
// texts, else from one generated out of the entity model, else from a plain select ordered by
// columns the table really has. FilteredSelect adds the caller's filters and row limit to that
// text, and CodifierRow turns each record into JSON. The text tables are built on first use and
// kept for the life of the process.
const QString templateBinary = QStringLiteral("template_binary");

// These names are also the allow-list of makeAnswer: a name missing here is refused before a text
// is looked up for it.
QHash<QString, QPair<QString, QString>> makeCodifiers()
{
    const QList<QPair<const char *, const char *>> entries = {
        {"client_with_admin", "guest"},
        {"client_with_admin_group", "guest"},
        {"guest_visit_purpose", "guest"},
        {"guest_visit_purpose_security", "guest"},
        {"guest_visit_purpose_group", "guest"},
        {"client_can_sing_memo", "guest"},
        {"skud_services", "services"},
        {"check_point_groups", "services"},
        {"global_settings", "config"},
        {"check_point", "skud"},
        {"zones", "skud"},
        {"evacuation_type", "skud"},
        {"check_point_journal_event_type", "skud"},
        {"device_type", "skud"},
        {"template_binary", "skud"},
        {"devices", "skud"},
        {"check_point_device", "skud"},
        {"cards", "skud"},
        {"temporary_cards", "skud"},
        {"controllers", "skud"},
        {"device_type", "skud"},
        {"template", "skud"},
        {"check_point_type", "skud"},
        {"skud_roles", "skud"},
        {"skud_groups", "skud"},
        {"skud_rules", "skud"},
        {"client_permissions", "skud"},
        {"last_visit_history", "skud"},
        {"cameras", "services"},
        {"schedule", "work_time"},
        {"schedule_detail", "work_time"},
        {"client_skud_groups", "skud"},
        {"client_roles", "skud"},
    };
    QHash<QString, QPair<QString, QString>> codifiers;
    for (const auto &entry : entries) {
        const QString name = QString::fromLatin1(entry.first);
        // The pair is schema and table, and the table is named like the list: "zones" gives
        // {"skud", "zones"}. A repeated name replaces its earlier entry.
        codifiers.insert(name, {QString::fromLatin1(entry.second), name});
    }
    return codifiers;
}

// The generated text of one name, empty when a hand-written text serves it or the model
// does not know the entity.
QString generatedText(const QString &name, bool local)
{
    const QHash<QString, QString> written =
        local ? CodifierController::localCodifiersQuery() : CodifierController::pgCodifiersQuery();
    if (written.contains(name))
        return QString();
    const kr::KoDbStruct *entity = kr::DbStructCollection::init(name);
    if (!entity)
        return QString();
    QString text = QStringLiteral("SELECT * FROM %1")
                       .arg(TarnDbApiController::realTableName(local, entity->schemaName(),
                                                               entity->tableName()));
    // The order here is the sort priority: the entity's own sort field leads, and id comes last to
    // settle ties.
    const QStringList candidates = {entity->sortField(),        QStringLiteral("sort"),
                                    entity->defaultNameField(), QStringLiteral("name"),
                                    QStringLiteral("code"),     QStringLiteral("id")};
    QStringList order;
    for (const QString &field : candidates) {
        if (field.isEmpty() || !entity->containsField(field))
            continue;
        const QString quoted = kr::variantops::quotedIdentStr(field, true);
        const kr::FieldData description = entity->completeFieldDescription(field);
        // Comparing the quoted form keeps a column from being listed twice, as when the entity's
        // default name field is itself "name". Excluded and computed fields do not take part in
        // the ordering.
        if (!order.contains(quoted) && !description.isExcluded() &&
            !description.field().isComputed()) {
            order.append(quoted);
        }
    }
    if (!order.isEmpty())
        text += QStringLiteral(" \nORDER BY ") + order.join(QStringLiteral(", "));
    return text;
}

// Yesterday as a quoted SQL literal, so on the first of a month it is the last day of the month
// before.
QString templateMarker(const QDate &today)
{
    return QStringLiteral("'%1'").arg(today.addDays(-1).toString(QStringLiteral("yyyy-MM-dd")));
}

struct Limit
{
    // Applies only when the request has no limit at all; an explicit null is not undefined and
    // reads as 0.
    qint64 rows = 1000;
    bool tooLarge = false;
};

// A whole JSON number that fits an int; anything else reads no rows.
Limit readLimit(const QJsonValue &value, int maxRows)
{
    Limit limit;
    if (value.isUndefined())
        return limit;
    // The default of -1 covers non-numbers: the string "50" and null end as 0 rows, as do 2.5,
    // which is not whole, and -5, which is not positive.
    const double number = value.toDouble(-1);
    const bool whole = value.isDouble() && std::floor(number) == number &&
                       number <= std::numeric_limits<int>::max();
    limit.rows = whole && number > 0 ? qint64(number) : 0;
    // A number above the int range has already become 0 here, so it reads no rows and is not
    // reported as too large. With a maximum of 2000, a limit of 5000 is.
    limit.tooLarge = limit.rows > maxRows;
    return limit;
}

} // namespace

CodifierController::CodifierController(const QUuid &messageId, const QJsonObject &request,
                                       TarnAbstractServiceManager *manager, QObject *parent)
    : TarnDbApiController(messageId, request, manager, parent)
{
}

QHash<QString, QPair<QString, QString>> CodifierController::availableCodifiers()
{
    static const QHash<QString, QPair<QString, QString>> codifiers = makeCodifiers();
    return codifiers;
}

// Columns that CodifierRow must send as base64, by list name; a list without an entry gets an
// empty set.
QHash<QString, QSet<QString>> CodifierController::binaryFieldsHash()
{
    static const QHash<QString, QSet<QString>> fields = {
        {templateBinary, {QStringLiteral("template"), QStringLiteral("finger_image")}}};
    return fields;
}

// Names with a hand-written text, or unknown to the model, are left out of the table, so a lookup
// of them gives an empty text.
QHash<QString, QString> CodifierController::makeGeneratedQuery(bool local)
{
    QHash<QString, QString> texts;
    const QList<QString> names = availableCodifiers().keys();
    for (const QString &name : names) {
        const QString text = generatedText(name, local);
        if (!text.isEmpty())
            texts.insert(name, text);
    }
    return texts;
}

QHash<QString, QString> CodifierController::autoGeneratedLocalQuery()
{
    static const QHash<QString, QString> texts = makeGeneratedQuery(true);
    return texts;
}

QHash<QString, QString> CodifierController::autoGeneratedPgQuery()
{
    static const QHash<QString, QString> texts = makeGeneratedQuery(false);
    return texts;
}

// Tries the hand-written text, then the generated table, then a fresh generation; an empty result
// sends makeAnswer to plainSelect.
QString CodifierController::storedText(const QString &name, bool local, const QDate &today)
{
    QString text = (local ? localCodifiersQuery() : pgCodifiersQuery()).value(name);
    // The stored text keeps its %1 and the date is filled in on each call, so a process that runs
    // past midnight moves on to the new day.
    if (name == QLatin1String("template"))
        return text.arg(templateMarker(today));
    if (text.isEmpty())
        text = (local ? autoGeneratedLocalQuery() : autoGeneratedPgQuery()).value(name);
    // An entity the model learnt of after the table was built is not a lasting miss.
    return text.isEmpty() ? generatedText(name, local) : text;
}

QString CodifierController::plainSelect(const QString &name)
{
    const QPair<QString, QString> table = availableCodifiers().value(name);
    const QString source =
        QStringLiteral("SELECT * FROM %1").arg(realTableName(table.first, table.second));
    // Only the ordering columns the table has: a table without "code" still lists.
    const QStringList columns = FilteredSelect::resultColumns(
        QStringLiteral("codifier-plain/%1/%2").arg(isLocalConnection()).arg(name), source,
        readConnectionName());
    // A table with only name and id gives "ORDER BY f.name, f.id"; with none of the four columns
    // the select goes out without alias or order.
    QStringList order;
    for (const char *column : {"sort", "name", "code", "id"}) {
        if (columns.contains(QLatin1String(column)))
            order.append(QStringLiteral("f.") + QLatin1String(column));
    }
    return order.isEmpty()
               ? source
               : source + QStringLiteral(" f\nORDER BY ") + order.join(QStringLiteral(", "));
}

QJsonObject CodifierController::makeResponceObject()
{
    return makeAnswer().object();
}

JsonRpcAnswer CodifierController::makeAnswer()
{
    ListCall call(request(), apiParam1(), {QStringLiteral("entity_name"), QStringLiteral("type")});
    const QString name = call.name();
    QJsonObject &params = call.params();
    // What stays in params is handed to addFilters as filters, so the keys that describe the
    // service, and the limit below, have to go first.
    for (const char *key : {"serviceId", "serviceName", "serviceType"})
        params.remove(QLatin1String(key));
    const int maxRows = TarnApiSettings::current()->maxRows();
    const Limit limit = readLimit(params.value(QStringLiteral("limit")), maxRows);
    params.remove(QStringLiteral("limit"));

    const QString invalid = tr("Не корректные параметры");
    if (name.isEmpty())
        return call.fail(-32602, invalid, tr("Не указан справочник (entity_name)"));
    // plainSelect builds a table name from this name, so it has to be one of the fixed entries
    // before any text is chosen.
    if (!availableCodifiers().contains(name))
        return call.fail(-32602, invalid, tr("Справочник %1 не найден").arg(name));
    if (limit.tooLarge) {
        return call.fail(-32602, invalid,
                         tr("Предел строк %1 больше допустимого %2").arg(limit.rows).arg(maxRows));
    }
    // Every fingerprint template: only for a service that proved who it is.
    if (name == templateBinary && callerServiceId().isNull()) {
        return call.fail(
            -32602, tr("Некорректные параметры"),
            tr("Справочник template_binary доступен только зарегистрированной службе"));
    }

    // The text and the connection must agree: local texts use other table names than the central
    // ones.
    const bool local = isLocalConnection();
    QString text = storedText(name, local, QDate::currentDate());
    if (text.isEmpty())
        text = plainSelect(name);
    FilteredSelect select(text, FilteredSelect::ArrayForm::In);
    const QString internal = tr("Внутренняя ошибка");
    // A failure here ends the call, so rows are not sent with a filter left out.
    if (!select.addFilters(params, QStringLiteral("codifier/%1/%2").arg(local).arg(name),
                           readConnectionName())) {
        return call.fail(-32000, internal, internal);
    }
    QSqlQuery query(QSqlDatabase::database(readConnectionName(), true));
    // Must be set before the query runs. The rows are read once from first to last, so the driver
    // need not keep them for going back.
    query.setForwardOnly(true);
    // The statement and its bound values both depend on the filters, so they are taken only after
    // addFilters.
    if (!executeQuery(&query, select.statement(limit.rows), select.values()))
        return call.fail(-32000, internal, internal);
    const CodifierRow rowWriter(name, binaryFieldsHash().value(name));
    JsonRpcAnswer rows = call.rows();
    while (query.next())
        rows.appendRow(rowWriter.toJson(query.record()));
    return rows;
}

#include "moc_codifiercontroller.cpp"
