// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "registerservicesessionrequest.h"

#include "jsonrpckeys.h"

using JsonRpcKeys::key;

// Builds the request with which a service registers its session, putting its uuid and api key into
// params.
RegisterServiceSessionRequest::RegisterServiceSessionRequest()
{
    setMethod(key(JsonRpcKeys::registerSessionMethod));
}

RegisterServiceSessionRequest::RegisterServiceSessionRequest(const QUuid &serviceUuid,
                                                             const QUuid &apiKey, const QUuid &id)
    : JsonRpcRequest(key(JsonRpcKeys::registerSessionMethod), id)
{
    setSessionParams(serviceUuid, apiKey);
}

// Replaces both keys and keeps other params. A null UUID is stored as JSON null, and since the key
// is then present, the base getter returns null without looking at the top level.
void RegisterServiceSessionRequest::setSessionParams(const QUuid &serviceUuid, const QUuid &apiKey)
{
    QJsonObject parameters = params().toObject();
    parameters.insert(key(JsonRpcKeys::serviceUuid), uuidToJsonValue(serviceUuid));
    parameters.insert(key(JsonRpcKeys::apiKey), uuidToJsonValue(apiKey));
    setParams(parameters);
}
