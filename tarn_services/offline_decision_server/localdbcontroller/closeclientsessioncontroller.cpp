// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "closeclientsessioncontroller.h"

#include "registerclientsessioncontroller.h"
#include "tarndecisionmanager.h"

#include <tarnapihandler/closeclientsessionrequest.h>
#include <tarnapihandler/jsonrpcboolresponce.h>
#include <tarncore/tarnauthjournal.h>
#include <tarncore/tarnskudservicescache.h>

// Answers a request to close a client session by handing an authentication-journal row to the
// decision manager. The service uid and the session id must both be present, otherwise the reply
// is error -32602; the service is then looked up in the process-wide cache. The common part of the
// row is filled by RegisterClientSessionController, and this class adds the closing event type and
// the session id.
CloseClientSessionController::CloseClientSessionController(const QUuid &messageId,
                                                           const QJsonObject &request,
                                                           TarnAbstractServiceManager *manager,
                                                           QObject *parent)
    : TarnBaseApiController(messageId, request, manager, parent)
{
}

QJsonObject CloseClientSessionController::makeResponceObject()
{
    CloseClientSessionRequest call;
    call.setJsonData(request());
    const QString invalid = tr("Не корректные параметры запроса");
    if (call.serviceUuid().isNull())
        return JsonRpcMessage::makeErrorResponce(-32602, invalid, tr("Не указан uid службы"),
                                                 call.id());
    if (call.sessionId().isNull())
        return JsonRpcMessage::makeErrorResponce(-32602, invalid, tr("Не указан session_id"),
                                                 call.id());
    JsonRpcBoolResponce responce(call.id());
    auto *decision = qobject_cast<TarnDecisionManager *>(serviceManager());
    const TarnSkudServicesCache *services = TarnSkudServicesCache::globalInstance();
    const auto service = services ? services->serviceByUuid(call.serviceUuid()) : nullptr;
    // An unknown service or another kind of manager is not reported as an error: the boolean reply
    // goes out without setIsOk(true), and no row is written.
    if (!decision || !service)
        return responce.jsonData();
    TarnAuthJournal record;
    RegisterClientSessionController::fillJournalRecord(&record, QUuid::createUuid(), *service);
    // Set after the shared fill, so the closing event type holds whatever the fill put there.
    record.setAuthEventTypeId(Tarn::AuthClosedEvent);
    record.setAdditionData(
        {{QStringLiteral("session_id"), call.sessionId().toString(QUuid::WithoutBraces)}});
    decision->saveNewEntityData(QStringLiteral("auth_journal"), record.toVariantHash());
    responce.setIsOk(true);
    return responce.jsonData();
}

#include "moc_closeclientsessioncontroller.cpp"
