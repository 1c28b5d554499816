// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "jsonrpcrequest.h"

// A "register_session" request: params {"service_uuid", "api_key"}. The api key is a secret:
// log redactedJsonData(), never jsonData().
class TARNAPIHANDLER_EXPORT RegisterServiceSessionRequest : public JsonRpcRequest
{
public:
    RegisterServiceSessionRequest();
    RegisterServiceSessionRequest(const QUuid &serviceUuid, const QUuid &apiKey, const QUuid &id);

    // serviceUuid() and apiKey() of the base read the params written here.
    void setSessionParams(const QUuid &serviceUuid, const QUuid &apiKey);
};
