// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "checkclientruleresponce.h"

#include "jsonrpckeys.h"

// Adds the rule verdict, its message and a user id to the client search answer, storing them in
// the same result through the inherited helpers.
CheckClientRuleResponce::CheckClientRuleResponce(const QJsonValue &id) : FindClientResponce(id) {}

bool CheckClientRuleResponce::isHasRule() const
{
    // A value that is not a JSON boolean reads as false, so the text "true" or the number 1 grants
    // no rule.
    return resultValue(JsonRpcKeys::isHasRule).toBool();
}

void CheckClientRuleResponce::setIsHasRule(bool value)
{
    setResultValue(JsonRpcKeys::isHasRule, value);
}

QString CheckClientRuleResponce::ruleMessage() const
{
    return resultValue(JsonRpcKeys::ruleMessage).toString();
}

void CheckClientRuleResponce::setRuleMessage(const QString &text)
{
    setResultValue(JsonRpcKeys::ruleMessage, text);
}

QUuid CheckClientRuleResponce::userId() const
{
    return resultUuid(JsonRpcKeys::userId);
}

void CheckClientRuleResponce::setUserId(const QUuid &id)
{
    setResultValue(JsonRpcKeys::userId, uuidToJsonValue(id));
}
