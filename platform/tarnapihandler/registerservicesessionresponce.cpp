// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "registerservicesessionresponce.h"

#include "jsonrpckeys.h"

using JsonRpcKeys::key;

// Builds and reads the answer to a service's session registration, kept as named members of the
// result object. Every constructor ends in the one taking a JSON id, which starts the answer as
// not registered. Getters read failure from either a JSON-RPC error or the result's own members.
RegisterServiceSessionResponce::RegisterServiceSessionResponce()
    : RegisterServiceSessionResponce(QJsonValue())
{
}

RegisterServiceSessionResponce::RegisterServiceSessionResponce(const QJsonValue &id)
    : JsonRpcResponce(id)
{
    setIsSessionRegistered(false);
}

RegisterServiceSessionResponce::RegisterServiceSessionResponce(const QUuid &id)
    : RegisterServiceSessionResponce(uuidToJsonValue(id))
{
}

QJsonValue RegisterServiceSessionResponce::resultValue(const char *name) const
{
    return result().toObject().value(key(name));
}

// Copies the result object, changes one member and stores it again. setResult() also removes an
// error, so calling a setter after setError() turns the answer back into a result holding just
// that member.
void RegisterServiceSessionResponce::setResultValue(const char *name, const QJsonValue &value)
{
    QJsonObject object = result().toObject();
    object.insert(key(name), value);
    setResult(object);
}

bool RegisterServiceSessionResponce::isSessionRegistered() const
{
    // Parsed JSON may hold an error next to a result, so the error is checked first.
    return !hasError() && resultValue(JsonRpcKeys::isSessionRegistered).toBool();
}

void RegisterServiceSessionResponce::setIsSessionRegistered(bool value)
{
    setResultValue(JsonRpcKeys::isSessionRegistered, value);
}

// A refusal can arrive in two ways: as a JSON-RPC error, whose text takes precedence, or as text
// inside a normal result. Empty when neither is there.
QString RegisterServiceSessionResponce::registerSessionError() const
{
    if (hasError())
        return errorText();
    return resultValue(JsonRpcKeys::registerSessionError).toString();
}

void RegisterServiceSessionResponce::setRegisterSessionError(const QString &text)
{
    setResultValue(JsonRpcKeys::registerSessionError, text);
}

QUuid RegisterServiceSessionResponce::serviceId() const
{
    return QUuid::fromString(resultValue(JsonRpcKeys::serviceId).toString());
}

void RegisterServiceSessionResponce::setServiceId(const QUuid &id)
{
    setResultValue(JsonRpcKeys::serviceId, uuidToJsonValue(id));
}

QUuid RegisterServiceSessionResponce::sessionId() const
{
    return QUuid::fromString(resultValue(JsonRpcKeys::sessionId).toString());
}

void RegisterServiceSessionResponce::setSessionId(const QUuid &id)
{
    setResultValue(JsonRpcKeys::sessionId, uuidToJsonValue(id));
}
