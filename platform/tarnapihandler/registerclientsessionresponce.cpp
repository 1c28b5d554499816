// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "registerclientsessionresponce.h"

#include "jsonrpckeys.h"

// Adds the registration flag and session id to the client rule answer, storing both through the
// base class's result helpers.
RegisterClientSessionResponce::RegisterClientSessionResponce(const QJsonValue &id)
    : CheckClientRuleResponce(id)
{
}

bool RegisterClientSessionResponce::isSessionRegistered() const
{
    // A missing or non-boolean value reads as false.
    return resultValue(JsonRpcKeys::isSessionRegistered).toBool();
}

void RegisterClientSessionResponce::setIsSessionRegistered(bool value)
{
    setResultValue(JsonRpcKeys::isSessionRegistered, value);
}

QUuid RegisterClientSessionResponce::sessionId() const
{
    return resultUuid(JsonRpcKeys::sessionId);
}

void RegisterClientSessionResponce::setSessionId(const QUuid &id)
{
    // A null UUID is passed on as JSON null.
    setResultValue(JsonRpcKeys::sessionId, uuidToJsonValue(id));
}
