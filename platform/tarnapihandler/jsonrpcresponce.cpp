// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "jsonrpcresponce.h"

#include "jsonrpckeys.h"

using JsonRpcKeys::key;

// Builds and reads JSON-RPC responses held as one JSON object. A new response starts as a success
// with a null result; setResult() and setError() then each remove the other's member, so the last
// call decides the outcome. The error getters hand m_json to the base class's helpers. On output
// jsonData() fills in what is missing, which matters for responses taken from foreign JSON.
JsonRpcResponce::JsonRpcResponce() : JsonRpcResponce(QJsonValue()) {}

JsonRpcResponce::JsonRpcResponce(const QJsonValue &id)
{
    m_json.insert(key(JsonRpcKeys::jsonrpc), key(JsonRpcKeys::jsonrpcVersion));
    m_json.insert(key(JsonRpcKeys::result), QJsonValue());
    // QJsonObject cannot store an undefined value, so a missing id is turned into JSON null.
    setId(id.isUndefined() ? QJsonValue() : id);
}

JsonRpcResponce::JsonRpcResponce(const QUuid &id) : JsonRpcResponce(uuidToJsonValue(id)) {}

JsonRpcResponce JsonRpcResponce::fromJson(const QJsonObject &json)
{
    JsonRpcResponce responce;
    responce.setJsonData(json);
    return responce;
}

// After setError() the key is gone and this is an undefined value, for which isNull() is false;
// toObject() on it gives an empty object.
QJsonValue JsonRpcResponce::result() const
{
    return m_json.value(key(JsonRpcKeys::result));
}

void JsonRpcResponce::setResult(const QJsonValue &result)
{
    m_json.remove(key(JsonRpcKeys::error));
    m_json.insert(key(JsonRpcKeys::result), result);
}

void JsonRpcResponce::setError(int code, const QString &message, const QString &text)
{
    // A response must not carry both members, so the result goes before the error is added.
    m_json.remove(key(JsonRpcKeys::result));
    m_json.insert(key(JsonRpcKeys::error), QJsonObject{
                                               {key(JsonRpcKeys::code), code},
                                               {key(JsonRpcKeys::message), message},
                                               {key(JsonRpcKeys::data), text},
                                           });
}

bool JsonRpcResponce::hasError() const
{
    return JsonRpcMessage::hasError(m_json);
}

int JsonRpcResponce::errorCode() const
{
    return JsonRpcMessage::errorCode(m_json);
}

QString JsonRpcResponce::errorMessage() const
{
    return JsonRpcMessage::errorMessage(m_json);
}

QString JsonRpcResponce::errorText() const
{
    return JsonRpcMessage::errorText(m_json);
}

// Completes a copy and leaves m_json as it is. {"id": 5} gains "result": null, while an object
// under "error" drops a result beside it.
QJsonObject JsonRpcResponce::jsonData() const
{
    QJsonObject json = m_json;
    json.insert(key(JsonRpcKeys::jsonrpc), key(JsonRpcKeys::jsonrpcVersion));
    // Only an absent id is filled in; one that is already null stays.
    if (json.value(key(JsonRpcKeys::id)).isUndefined())
        json.insert(key(JsonRpcKeys::id), QJsonValue());
    if (json.value(key(JsonRpcKeys::error)).isObject())
        json.remove(key(JsonRpcKeys::result));
    else if (!json.contains(key(JsonRpcKeys::result)))
        json.insert(key(JsonRpcKeys::result), QJsonValue());
    return json;
}
