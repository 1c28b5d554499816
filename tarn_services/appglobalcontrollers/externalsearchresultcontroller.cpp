// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "externalsearchresultcontroller.h"

#include "externalsearchcaller.h"

#include <tarnapihandler/jsonrpcboolresponce.h>
#include <tarnapihandler/jsonrpckeys.h>
#include <tarnapihandler/jsonrpcrequest.h>
#include <tarnapihandler/tarnclientfinder.h>

#include <QLoggingCategory>

// Takes the report of an outside search service and passes it to the client finder.
// makeResponceObject checks the query id, the caller, the finder and the query in that order, and
// a failed check returns the answer as first built, without calling handOn. Otherwise each
// subclass's handOn calls its own finder method, and the result becomes the answer.
static Q_LOGGING_CATEGORY(lcExternalResult, "tarn.api.externalsearch");

using JsonRpcKeys::key;

// A missing, non-string or malformed value gives a null id; spaces around the id are ignored.
QUuid ExternalSearchResultController::uuidParam(const QJsonObject &params, const char *name)
{
    return QUuid::fromString(params.value(key(name)).toString().trimmed());
}

QJsonObject ExternalSearchResultController::makeResponceObject()
{
    const JsonRpcRequest call = JsonRpcRequest::fromJson(request());
    const QJsonObject params = call.params().toObject();
    JsonRpcBoolResponce responce(call.id());
    const QUuid queryId = uuidParam(params, JsonRpcKeys::queryId);
    if (queryId.isNull()) {
        qCCritical(lcExternalResult).noquote()
            << tr("Не корректный объект для информации о не найденном клиентом с правом прохода")
            << JsonRpcMessage::redactedLogQuote(params);
        return responce.jsonData();
    }
    const QUuid named = uuidParam(params, JsonRpcKeys::serviceId);
    const QUuid serviceId = ExternalSearchCaller::admittedService(*this, named);
    TarnClientFinder *finder = TarnClientFinder::instance();
    // The caller is checked before this line, so a refused one gets the same answer whether or not
    // the query exists.
    if (serviceId.isNull() || !finder || !finder->hasQuery(queryId))
        return responce.jsonData();
    QJsonObject additionData = params.value(key(JsonRpcKeys::additionData)).toObject();
    // Inserting replaces a value the caller sent under the same key. This is the id as named,
    // possibly a service uuid, while handOn gets the record id.
    additionData.insert(key(JsonRpcKeys::externalServiceId),
                        JsonRpcMessage::uuidToJsonValue(named));
    additionData.insert(key(JsonRpcKeys::externalServiceName),
                        params.value(key(JsonRpcKeys::serviceName)).toString());
    responce.setIsOk(handOn(finder, serviceId, queryId, params, additionData));
    return responce.jsonData();
}

bool ClientFindFinishedController::handOn(TarnClientFinder *finder, const QUuid &serviceId,
                                          const QUuid &queryId, const QJsonObject &params,
                                          const QJsonObject &additionData)
{
    // A missing or non-boolean flag counts as not found.
    return finder->processClientFindFinishedFromExternalService(
        serviceId, params.value(key(JsonRpcKeys::isFounded)).toBool(false),
        uuidParam(params, JsonRpcKeys::clientId), uuidParam(params, JsonRpcKeys::identityId),
        queryId, additionData);
}

bool AllowedClientNotFoundedController::handOn(TarnClientFinder *finder, const QUuid &serviceId,
                                               const QUuid &queryId, const QJsonObject &params,
                                               const QJsonObject &additionData)
{
    return finder->processAllowedClientNotFoundedFromExternalService(
        serviceId, queryId, uuidParam(params, JsonRpcKeys::checkPointId), additionData);
}

#include "moc_externalsearchresultcontroller.cpp"
