// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "findclientrequest.h"

#include "jsonrpckeys.h"

using JsonRpcKeys::key;

// Keeps the search criteria of a client request in the JSON params and converts them on each
// access. Setters go through setParam(), while getters go through param() and a typed helper for
// integers, UUIDs or Base64. Derived requests reuse these helpers and pass their own method name
// to the protected constructor.
FindClientRequest::FindClientRequest()
{
    setMethod(key(JsonRpcKeys::findClientMethod));
}

FindClientRequest::FindClientRequest(const QUuid &id)
    : FindClientRequest(JsonRpcKeys::findClientMethod, id)
{
}

FindClientRequest::FindClientRequest(const char *method, const QUuid &id)
    : JsonRpcRequest(key(method), id)
{
}

QJsonValue FindClientRequest::param(const char *name) const
{
    return params().toObject().value(key(name));
}

void FindClientRequest::setParam(const char *name, const QJsonValue &value)
{
    // params() is read, changed and set again as a whole, so setters can run in any order without
    // losing each other's values. Params that are not an object are replaced by a new one.
    QJsonObject parameters = params().toObject();
    parameters.insert(key(name), value);
    setParams(parameters);
}

qint64 FindClientRequest::integerParam(const char *name) const
{
    const QJsonValue value = param(name);
    // toInteger() gives 0 for a JSON string, so text needs its own branch: " 42 " is trimmed and
    // gives 42, while "4x" gives 0.
    if (value.isString())
        return value.toString().trimmed().toLongLong();
    return value.toInteger();
}

QUuid FindClientRequest::uuidParam(const char *name) const
{
    // Missing or malformed text ends as a null QUuid, so callers can test the result with
    // isNull().
    return QUuid::fromString(param(name).toString().trimmed());
}

QByteArray FindClientRequest::base64Param(const char *name) const
{
    const QJsonValue value = param(name);
    if (!value.isString())
        return QByteArray();
    // Decoding stops at the first invalid character and the whole value is then dropped, so a
    // caller gets either complete bytes or an empty array, not a partly decoded identifier or
    // template.
    const QByteArray::FromBase64Result decoded = QByteArray::fromBase64Encoding(
        value.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    return decoded ? *decoded : QByteArray();
}

Tarn::IdentityType FindClientRequest::identityType() const
{
    // The number is cast without a check against the enum, so a caller may get a value that
    // matches no enumerator.
    return Tarn::IdentityType(integerParam(JsonRpcKeys::identityTypeId));
}

void FindClientRequest::setIdentityType(Tarn::IdentityType type)
{
    setParam(JsonRpcKeys::identityTypeId, int(type));
}

QByteArray FindClientRequest::identityData() const
{
    return base64Param(JsonRpcKeys::identityData);
}

void FindClientRequest::setIdentityData(const QByteArray &data)
{
    setParam(JsonRpcKeys::identityData, QString::fromLatin1(data.toBase64()));
}

qint64 FindClientRequest::cardUid() const
{
    return integerParam(JsonRpcKeys::cardUid);
}

void FindClientRequest::setCardUid(qint64 uid)
{
    setParam(JsonRpcKeys::cardUid, uid);
}

Tarn::TarnCardType FindClientRequest::cardType() const
{
    return Tarn::TarnCardType(integerParam(JsonRpcKeys::cardType));
}

void FindClientRequest::setCardType(Tarn::TarnCardType type)
{
    setParam(JsonRpcKeys::cardType, int(type));
}

QByteArray FindClientRequest::templateData() const
{
    return base64Param(JsonRpcKeys::templateData);
}

void FindClientRequest::setTemplateData(const QByteArray &data)
{
    setParam(JsonRpcKeys::templateData, QString::fromLatin1(data.toBase64()));
}

Tarn::TemplateType FindClientRequest::templateType() const
{
    return Tarn::TemplateType(integerParam(JsonRpcKeys::templateType));
}

void FindClientRequest::setTemplateType(Tarn::TemplateType type)
{
    setParam(JsonRpcKeys::templateType, int(type));
}

int FindClientRequest::templateQuality() const
{
    return int(integerParam(JsonRpcKeys::templateQuality));
}

void FindClientRequest::setTemplateQuality(int quality)
{
    setParam(JsonRpcKeys::templateQuality, quality);
}
