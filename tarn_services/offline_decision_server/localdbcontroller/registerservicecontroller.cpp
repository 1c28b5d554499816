// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "registerservicecontroller.h"

#include <tarnapihandler/jsonrpcerrorcode.h>
#include <tarnapihandler/jsonrpcmessage.h>

#include <QDebug>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlQuery>

namespace {

// Registers a service in the central PostgreSQL table and answers with the key the insert returns.
// The parameters are checked first, without touching the database; then lock, lookup and insert
// follow in one transaction. Bad input and an existing registration go through refuse(), which
// logs them, while database failures give a common internal error. Once the transaction has begun,
// the exits before the commit roll it back.
const QString activeRegistration =
    QStringLiteral("SELECT s.id, s.name, s.date_begin FROM services.skud_services s\n"
                   "WHERE s.service_uuid = ?::uuid AND s.date_begin <= CURRENT_DATE\n"
                   "    AND (s.date_end IS NULL OR CURRENT_DATE <= s.date_end)\n"
                   "ORDER BY s.date_begin DESC LIMIT 1");
// The key is not made here: RETURNING hands back the column's value as stored, so no second query
// is needed.
const QString insertRegistration = QStringLiteral(
    "INSERT INTO services.skud_services(name, service_uuid, service_type_name, service_ip, "
    "date_begin)\n    VALUES (?, ?::uuid, ?, ?, ?)\n    RETURNING api_key");

} // namespace

RegisterServiceController::RegisterServiceController(const QUuid &messageId,
                                                     const QJsonObject &request,
                                                     TarnAbstractServiceManager *manager,
                                                     QObject *parent)
    : TarnDbApiController(messageId, request, manager, parent)
{
}

QJsonObject RegisterServiceController::refuse(const QString &text) const
{
    const QJsonObject call = request();
    // Only the redacted copy of the request goes to the log; logging the request itself would
    // write its secrets there.
    const QString logged = QString::fromUtf8(
        QJsonDocument(JsonRpcMessage::redactedJson(call)).toJson(QJsonDocument::Indented));
    qWarning().noquote() << text + QStringLiteral(", requestJson: ") +
                                JsonRpcMessage::logQuote(logged.toUtf8());
    return JsonRpcMessage::makeErrorResponce(JsonRpcErrorCode::InvalidRequest,
                                             QStringLiteral("Invalid Request"), text,
                                             call.value(QStringLiteral("id")));
}

QJsonObject RegisterServiceController::makeResponceObject()
{
    const QJsonObject call = request();
    const QJsonValue id = call.value(QStringLiteral("id"));
    const QJsonObject params = call.value(QStringLiteral("params")).toObject();
    // simplified() trims the ends and reduces inner blanks to one, so a name of blanks alone
    // counts as empty. A missing or non-string parameter also reads as empty.
    const auto text = [&params](const char *key) {
        return params.value(QLatin1String(key)).toString().simplified();
    };
    const QString serviceId = text("serviceId");
    const QString serviceName = text("serviceName");
    const QString serviceType = text("serviceType");
    // A uuid the central column could not take counts as none.
    if (QUuid::fromString(serviceId).isNull())
        return refuse(tr("Не указан %1").arg(QStringLiteral("serviceId")));
    if (serviceName.isEmpty())
        return refuse(tr("Не указан %1").arg(QStringLiteral("serviceName")));
    if (serviceType.isEmpty())
        return refuse(tr("Не указан %1").arg(QStringLiteral("serviceTypeName")));

    const QJsonObject internalError = JsonRpcMessage::makeErrorResponce(
        JsonRpcErrorCode::InternalError, QStringLiteral("Internal error"), tr("Внутренняя ошибка"),
        id);
    QSqlDatabase database = QSqlDatabase::database(pgsqlConnectionName(), false);
    // Tests order matters: a transaction is asked for only on an open connection, and the
    // connection is not opened here.
    if (!database.isOpen() || !database.transaction())
        return internalError;
    QSqlQuery query(database);
    // One registration at a time per uuid: the second call sees the first one's row.
    if (!executeQuery(&query,
                      QStringLiteral("SELECT pg_advisory_xact_lock(hashtextextended(?, 0))"),
                      {serviceId}) ||
        !executeQuery(&query, activeRegistration, {serviceId})) {
        // The advisory lock belongs to the transaction, so ending it also releases the lock.
        database.rollback();
        return internalError;
    }
    // A row is active when today lies between its two dates, both included, or when it has begun
    // and has no end. One that ended yesterday does not block a new registration.
    if (query.next()) {
        const QString date = query.value(2).toDate().toString(QStringLiteral("dd.MM.yyyy"));
        const QString name = query.value(1).toString();
        // Date and name were copied out before the rollback, since the query's result should not
        // be read after it.
        database.rollback();
        return refuse(tr("Служба уже зарегистрирована %1 под именем %2").arg(date, name));
    }
    // The values are bound by position and must keep the column order of the insert: name, uuid,
    // type, address, start date.
    if (!executeQuery(&query, insertRegistration,
                      {serviceName, serviceId, serviceType, clientPeerAddress().toString(),
                       QDate::currentDate()}) ||
        !query.next()) {
        database.rollback();
        return internalError;
    }
    const QUuid apiKey = QUuid::fromString(query.value(0).toString());
    // Releases the result before the commit; the key has already been copied.
    query.finish();
    // The key is answered only after a successful commit, so a caller does not receive one for a
    // row that was not stored.
    if (!database.commit())
        return internalError;
    return JsonRpcMessage::makeResponce(
        QJsonObject{{QStringLiteral("apiKey"), apiKey.toString(QUuid::WithoutBraces)}}, id);
}

#include "moc_registerservicecontroller.cpp"
