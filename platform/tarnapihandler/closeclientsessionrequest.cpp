// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "closeclientsessionrequest.h"

#include "jsonrpckeys.h"

using JsonRpcKeys::key;

// Builds and reads the request that closes a session, keeping the session id as text in the
// params.
CloseClientSessionRequest::CloseClientSessionRequest()
{
    setMethod(key(JsonRpcKeys::closeClientSessionMethod));
}

CloseClientSessionRequest::CloseClientSessionRequest(const QUuid &id)
    : JsonRpcRequest(key(JsonRpcKeys::closeClientSessionMethod), id)
{
}

QUuid CloseClientSessionRequest::sessionId() const
{
    // Text that is not a UUID gives a null QUuid.
    return QUuid::fromString(
        params().toObject().value(key(JsonRpcKeys::sessionId)).toString().trimmed());
}

void CloseClientSessionRequest::setSessionId(const QUuid &id)
{
    // Works on a copy, so the changed object must be stored back; other params are kept.
    QJsonObject parameters = params().toObject();
    parameters.insert(key(JsonRpcKeys::sessionId), uuidToJsonValue(id));
    setParams(parameters);
}
