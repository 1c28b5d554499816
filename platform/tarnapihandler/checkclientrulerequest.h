// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "findclientrequest.h"

// A "check_client_rule" request: the params of "find_client" and {"client_id",
// "check_point_id", "device_id", "arm_service_uuid": UUID texts, "check_rule": integer (1
// passage, 2 workstation service, 3 manager application), "pin_code": integer}.
class TARNAPIHANDLER_EXPORT CheckClientRuleRequest : public FindClientRequest
{
public:
    CheckClientRuleRequest();
    explicit CheckClientRuleRequest(const QUuid &id);

    QUuid clientId() const;
    void setClientId(const QUuid &id);
    QUuid checkPointId() const;
    void setCheckPointId(const QUuid &id);
    QUuid deviceId() const;
    void setDeviceId(const QUuid &id);
    QUuid armServiceUuid() const;
    void setArmServiceUuid(const QUuid &uuid);
    int checkRule() const;
    void setCheckRule(int rule);
    // The PIN stays an integer: the services row stores one.
    int pinCode() const;
    void setPinCode(int code);

protected:
    CheckClientRuleRequest(const char *method, const QUuid &id);
};
