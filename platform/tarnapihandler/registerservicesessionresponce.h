// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "jsonrpcresponce.h"

// The answer to "register_session": result {"is_session_registered": bool,
// "register_session_error": text (refusals), "service_id", "session_id" (success)}.
// An error response reads as not registered.
class TARNAPIHANDLER_EXPORT RegisterServiceSessionResponce : public JsonRpcResponce
{
public:
    RegisterServiceSessionResponce();
    explicit RegisterServiceSessionResponce(const QJsonValue &id);
    explicit RegisterServiceSessionResponce(const QUuid &id);

    bool isSessionRegistered() const;
    void setIsSessionRegistered(bool value);
    QString registerSessionError() const;
    void setRegisterSessionError(const QString &text);
    QUuid serviceId() const;
    void setServiceId(const QUuid &id);
    QUuid sessionId() const;
    void setSessionId(const QUuid &id);

private:
    QJsonValue resultValue(const char *name) const;
    void setResultValue(const char *name, const QJsonValue &value);
};
