// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "checkclientruleresponce.h"

// The answer to "register_client_session": the members of "check_client_rule" and
// {"is_session_registered": bool, "session_id": UUID text}.
class TARNAPIHANDLER_EXPORT RegisterClientSessionResponce : public CheckClientRuleResponce
{
public:
    explicit RegisterClientSessionResponce(const QJsonValue &id = QJsonValue());

    bool isSessionRegistered() const;
    void setIsSessionRegistered(bool value);
    QUuid sessionId() const;
    void setSessionId(const QUuid &id);
};
