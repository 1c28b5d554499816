// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "takefindinfoforexternalsearchcontroller.h"

#include "externalsearchcaller.h"

#include <tarnapihandler/jsonrpckeys.h>
#include <tarnapihandler/jsonrpcrequest.h>
#include <tarnapihandler/takefindinfoforexternalsearchresponce.h>
#include <tarnapihandler/tarnclientfinder.h>
#include <tarnapihandler/tarnclientfindinfo.h>

using JsonRpcKeys::key;

// Answers an outside service that asks for a parked search. The identity type and service id are
// read from the params, ExternalSearchCaller settles which service id counts, and TarnClientFinder
// is then asked for a find info, whose fields are copied into the answer.
TakeFindInfoForExternalSearchController::TakeFindInfoForExternalSearchController(
    const QUuid &messageId, const QJsonObject &request, TarnAbstractServiceManager *manager,
    QObject *parent)
    : TarnBaseApiController(messageId, request, manager, parent)
{
}

QJsonObject TakeFindInfoForExternalSearchController::makeResponceObject()
{
    const JsonRpcRequest call = JsonRpcRequest::fromJson(request());
    const QJsonObject params = call.params().toObject();
    const QJsonValue typeValue = params.value(key(JsonRpcKeys::identityTypeId));
    // The type may come as a number or as text, so 2 and "2" both give 2; a missing value or a
    // text that is no number gives 0.
    const auto type = Tarn::IdentityType(typeValue.isString() ? typeValue.toString().toInt()
                                                              : typeValue.toInt(0));
    // A missing or malformed id becomes a null QUuid and is still passed on, so admittedService()
    // decides what it means.
    const QUuid named =
        QUuid::fromString(params.value(key(JsonRpcKeys::serviceId)).toString().trimmed());
    TakeFindInfoForExternalSearchResponce responce(call.id());
    const QUuid serviceId = ExternalSearchCaller::admittedService(*this, named);
    TarnClientFinder *finder = TarnClientFinder::instance();
    // Taking hands the search over, so the finder is not asked before a service id is settled.
    const auto info = serviceId.isNull() || !finder
                          ? nullptr
                          : finder->takeFindInfoForExternalSearch(type, serviceId);
    // Nothing to take is no error: the answer goes out with the caller's id and without
    // setHasFindInfo().
    if (!info)
        return responce.jsonData();
    responce.setHasFindInfo(true);
    responce.setQueryId(info->queryId());
    responce.setIdentityData(info->identityData());
    responce.setIdentityType(info->identityType());
    responce.setCheckPointId(info->checkPointId());
    responce.setCardType(info->cardType());
    responce.setTemplateType(info->templateType());
    responce.setTemplateData(info->templateData());
    responce.setTemplateQuality(info->templateQuality());
    return responce.jsonData();
}

#include "moc_takefindinfoforexternalsearchcontroller.cpp"
