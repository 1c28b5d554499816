// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "findclientresponce.h"

// The answer to "check_client_rule": the members of "find_client" and {"is_has_rule": bool,
// "rule_message": text, "user_id": UUID text}.
class TARNAPIHANDLER_EXPORT CheckClientRuleResponce : public FindClientResponce
{
public:
    explicit CheckClientRuleResponce(const QJsonValue &id = QJsonValue());

    bool isHasRule() const;
    void setIsHasRule(bool value);
    QString ruleMessage() const;
    void setRuleMessage(const QString &text);
    QUuid userId() const;
    void setUserId(const QUuid &id);
};
