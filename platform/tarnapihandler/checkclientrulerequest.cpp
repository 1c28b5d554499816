// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "checkclientrulerequest.h"

#include "jsonrpckeys.h"

#include <limits>

using JsonRpcKeys::key;

// Builds and reads a rule check request on top of the client search request. Each accessor pairs
// one key with the inherited helpers, which keep the values in the params object, so the class
// holds no fields of its own. UUIDs and integers thus follow the base class's conversion rules,
// and the PIN gets an extra range test.
CheckClientRuleRequest::CheckClientRuleRequest()
{
    // The base constructor has already set the "find_client" method, so this call has to replace
    // it.
    setMethod(key(JsonRpcKeys::checkClientRuleMethod));
}

CheckClientRuleRequest::CheckClientRuleRequest(const QUuid &id)
    : CheckClientRuleRequest(JsonRpcKeys::checkClientRuleMethod, id)
{
}

CheckClientRuleRequest::CheckClientRuleRequest(const char *method, const QUuid &id)
    : FindClientRequest(method, id)
{
}

QUuid CheckClientRuleRequest::clientId() const
{
    return uuidParam(JsonRpcKeys::clientId);
}

void CheckClientRuleRequest::setClientId(const QUuid &id)
{
    setParam(JsonRpcKeys::clientId, uuidToJsonValue(id));
}

QUuid CheckClientRuleRequest::checkPointId() const
{
    return uuidParam(JsonRpcKeys::checkPointId);
}

void CheckClientRuleRequest::setCheckPointId(const QUuid &id)
{
    setParam(JsonRpcKeys::checkPointId, uuidToJsonValue(id));
}

QUuid CheckClientRuleRequest::deviceId() const
{
    return uuidParam(JsonRpcKeys::deviceId);
}

void CheckClientRuleRequest::setDeviceId(const QUuid &id)
{
    setParam(JsonRpcKeys::deviceId, uuidToJsonValue(id));
}

QUuid CheckClientRuleRequest::armServiceUuid() const
{
    return uuidParam(JsonRpcKeys::armServiceUuid);
}

void CheckClientRuleRequest::setArmServiceUuid(const QUuid &uuid)
{
    setParam(JsonRpcKeys::armServiceUuid, uuidToJsonValue(uuid));
}

int CheckClientRuleRequest::checkRule() const
{
    return int(integerParam(JsonRpcKeys::checkRule));
}

void CheckClientRuleRequest::setCheckRule(int rule)
{
    setParam(JsonRpcKeys::checkRule, rule);
}

int CheckClientRuleRequest::pinCode() const
{
    const qint64 code = integerParam(JsonRpcKeys::pinCode);
    // The range is tested on the 64-bit value, before narrowing: 4294967297 could otherwise turn
    // into 1. Such a value, like a negative one, reads as 0, the same as an absent PIN.
    return code < 0 || code > std::numeric_limits<int>::max() ? 0 : int(code);
}

void CheckClientRuleRequest::setPinCode(int code)
{
    setParam(JsonRpcKeys::pinCode, code);
}
