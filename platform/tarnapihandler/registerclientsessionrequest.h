// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "checkclientrulerequest.h"

// A "register_client_session" request: the params of "check_client_rule"; serviceUuid() is
// the calling application's "service_uuid".
class TARNAPIHANDLER_EXPORT RegisterClientSessionRequest : public CheckClientRuleRequest
{
public:
    RegisterClientSessionRequest();
    explicit RegisterClientSessionRequest(const QUuid &id);
};
