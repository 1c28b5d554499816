// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "jsonrpcrequest.h"

#include "jsonrpckeys.h"

#include <QMutex>

using JsonRpcKeys::key;

namespace {
// Keeps a JSON-RPC request as one JSON object and gives typed access to it: getters parse m_json
// on each call and setters write straight back, so no second copy can drift. Some values may sit
// either at the top level or inside params, and the lookup order differs between them. The static
// setters edit a raw QJsonObject under the same keys. Apart from single requests, a process-wide
// identity is shared by all threads behind one mutex, each accessor locking for one field only.
struct GlobalIdentity
{
    QMutex mutex; // protects the three fields
    QUrl wssUrl;
    QUuid serviceUuid;
    QUuid apiKey;
};
} // namespace

static GlobalIdentity &globalIdentity()
{
    // Built on the first call; C++ makes that initialization thread-safe, so the mutex exists
    // before a caller can lock it.
    static GlobalIdentity identity;
    return identity;
}

// An IPv4 client on a dual-stack socket shows up as an IPv4-mapped IPv6 address. toIPv4Address()
// accepts that form too, so ::ffff:a.b.c.d is written as plain a.b.c.d and one client has one
// spelling.
static QString peerAddressText(const QHostAddress &address)
{
    bool isIpv4 = false;
    const quint32 ipv4 = address.toIPv4Address(&isIpv4);
    return isIpv4 ? QHostAddress(ipv4).toString() : address.toString();
}

JsonRpcRequest::JsonRpcRequest()
{
    m_json.insert(key(JsonRpcKeys::jsonrpc), key(JsonRpcKeys::jsonrpcVersion));
}

JsonRpcRequest::JsonRpcRequest(const QString &method, const QUuid &id) : JsonRpcRequest()
{
    setMethod(method);
    setRequestId(id);
}

// Takes the object as given: unlike the default constructor, it adds no version member here.
JsonRpcRequest::JsonRpcRequest(const QJsonObject &json) : JsonRpcMessage(json) {}

JsonRpcRequest JsonRpcRequest::fromJson(const QJsonObject &json)
{
    return JsonRpcRequest(json);
}

QString JsonRpcRequest::method() const
{
    return m_json.value(key(JsonRpcKeys::method)).toString();
}

void JsonRpcRequest::setMethod(const QString &method)
{
    m_json.insert(key(JsonRpcKeys::method), method);
}

QJsonValue JsonRpcRequest::params() const
{
    return m_json.value(key(JsonRpcKeys::params));
}

void JsonRpcRequest::setParams(const QJsonValue &params)
{
    m_json.insert(key(JsonRpcKeys::params), params);
}

// An id that is not a string, such as the number 7, turns into empty text and so into the null
// UUID; use id() to echo it unchanged.
QUuid JsonRpcRequest::requestId() const
{
    return QUuid::fromString(id().toString());
}

void JsonRpcRequest::setRequestId(const QUuid &id)
{
    setId(uuidToJsonValue(id));
}

// A top-level value wins unless it is missing or null; then params is searched. With {"a": null,
// "params": {"a": "x"}} the result is "x", but a top-level "" counts as a value and hides params.
// If params is no object, toObject() is empty and the result is undefined.
QJsonValue JsonRpcRequest::requestValue(const char *name) const
{
    const QJsonValue value = m_json.value(key(name));
    if (!value.isUndefined() && !value.isNull())
        return value;
    return params().toObject().value(key(name));
}

QString JsonRpcRequest::apiParam1() const
{
    return requestValue(JsonRpcKeys::apiParam1).toString();
}

void JsonRpcRequest::setApiParam1(const QString &value)
{
    setApiParam1(&m_json, value);
}

// Works on a raw request object without wrapping it; a null pointer is ignored. The value goes to
// the top level, where requestValue() looks first.
void JsonRpcRequest::setApiParam1(QJsonObject *request, const QString &value)
{
    if (request)
        request->insert(key(JsonRpcKeys::apiParam1), value);
}

QString JsonRpcRequest::apiParam2() const
{
    return requestValue(JsonRpcKeys::apiParam2).toString();
}

void JsonRpcRequest::setApiParam2(const QString &value)
{
    setApiParam2(&m_json, value);
}

void JsonRpcRequest::setApiParam2(QJsonObject *request, const QString &value)
{
    if (request)
        request->insert(key(JsonRpcKeys::apiParam2), value);
}

// Read from the top level only, so an address placed in params has no effect. Text that does not
// parse gives a null address.
QHostAddress JsonRpcRequest::clientPeerAddress() const
{
    return QHostAddress(m_json.value(key(JsonRpcKeys::clientPeerAddress)).toString());
}

void JsonRpcRequest::setClientPeerAddress(const QHostAddress &address)
{
    setClientPeerAddress(&m_json, address);
}

void JsonRpcRequest::setClientPeerAddress(QJsonObject *request, const QHostAddress &address)
{
    if (request)
        request->insert(key(JsonRpcKeys::clientPeerAddress), peerAddressText(address));
}

QUuid JsonRpcRequest::serviceUuid() const
{
    const QJsonObject parameters = params().toObject();
    // The choice goes by presence, not by value: a null or malformed entry in params still hides
    // the top-level one and yields the null UUID.
    const QJsonValue value = parameters.contains(key(JsonRpcKeys::serviceUuid))
                                 ? parameters.value(key(JsonRpcKeys::serviceUuid))
                                 : m_json.value(key(JsonRpcKeys::serviceUuid));
    return QUuid::fromString(value.toString().trimmed());
}

void JsonRpcRequest::setServiceUuid(const QUuid &uuid)
{
    m_json.insert(key(JsonRpcKeys::serviceUuid), uuidToJsonValue(uuid));
}

QUuid JsonRpcRequest::apiKey() const
{
    const QJsonObject parameters = params().toObject();
    // Same rule as in serviceUuid(): the top-level key counts only when params lacks it.
    const QJsonValue value = parameters.contains(key(JsonRpcKeys::apiKey))
                                 ? parameters.value(key(JsonRpcKeys::apiKey))
                                 : m_json.value(key(JsonRpcKeys::apiKey));
    return QUuid::fromString(value.toString().trimmed());
}

void JsonRpcRequest::setApiKey(const QUuid &apiKey)
{
    m_json.insert(key(JsonRpcKeys::apiKey), uuidToJsonValue(apiKey));
}

QJsonObject JsonRpcRequest::redactedJsonData() const
{
    // Goes through the virtual jsonData(), so a subclass that overrides it has its own output
    // redacted.
    return redactedJson(jsonData());
}

QUrl JsonRpcRequest::globalApplicationServiceWssUrl()
{
    // The return value is copied before the locker is destroyed, so the caller gets its own QUrl
    // and needs no lock.
    QMutexLocker locker(&globalIdentity().mutex);
    return globalIdentity().wssUrl;
}

void JsonRpcRequest::setGlobalApplicationServiceWssUrl(const QUrl &url)
{
    QMutexLocker locker(&globalIdentity().mutex);
    globalIdentity().wssUrl = url;
}

QUuid JsonRpcRequest::globalServiceUuid()
{
    QMutexLocker locker(&globalIdentity().mutex);
    return globalIdentity().serviceUuid;
}

void JsonRpcRequest::setGlobalServiceUuid(const QUuid &uuid)
{
    QMutexLocker locker(&globalIdentity().mutex);
    globalIdentity().serviceUuid = uuid;
}

QUuid JsonRpcRequest::globalApiKey()
{
    QMutexLocker locker(&globalIdentity().mutex);
    return globalIdentity().apiKey;
}

void JsonRpcRequest::setGlobalApiKey(const QUuid &apiKey)
{
    QMutexLocker locker(&globalIdentity().mutex);
    globalIdentity().apiKey = apiKey;
}
