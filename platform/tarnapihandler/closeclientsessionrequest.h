// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "jsonrpcrequest.h"

// A "close_client_session" request: params {"session_id": UUID text}; serviceUuid() is the
// calling application's "service_uuid".
class TARNAPIHANDLER_EXPORT CloseClientSessionRequest : public JsonRpcRequest
{
public:
    CloseClientSessionRequest();
    explicit CloseClientSessionRequest(const QUuid &id);

    QUuid sessionId() const;
    void setSessionId(const QUuid &id);
};
