// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "registerclientsessionrequest.h"

#include "jsonrpckeys.h"

// Builds requests for registering a client session; the method is set after the base constructor,
// replacing one set there.
RegisterClientSessionRequest::RegisterClientSessionRequest()
{
    setMethod(JsonRpcKeys::key(JsonRpcKeys::registerClientSessionMethod));
}

RegisterClientSessionRequest::RegisterClientSessionRequest(const QUuid &id)
    : CheckClientRuleRequest(JsonRpcKeys::registerClientSessionMethod, id)
{
}
