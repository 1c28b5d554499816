// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "jsonsubscriberequest.h"

#include "jsonrpckeys.h"

using JsonRpcKeys::key;

// Builds and reads event subscription requests whose arguments all live in the params object. Both
// constructors fix the method name, and the setters go through setParam(), which edits one key and
// keeps the others. Optional arguments are cleared by setting them empty or null.
JsonSubscribeRequest::JsonSubscribeRequest()
{
    setMethod(key(JsonRpcKeys::subscribeMethod));
}

JsonSubscribeRequest::JsonSubscribeRequest(const QString &event, const QUuid &id)
    : JsonRpcRequest(key(JsonRpcKeys::subscribeMethod), id)
{
    setEvent(event);
}

QString JsonSubscribeRequest::event() const
{
    // Trimmed on reading, since setEvent() stores the text as given.
    return params().toObject().value(key(JsonRpcKeys::event)).toString().trimmed();
}

void JsonSubscribeRequest::setEvent(const QString &event)
{
    setParam(JsonRpcKeys::event, event);
}

QString JsonSubscribeRequest::filter() const
{
    return params().toObject().value(key(JsonRpcKeys::filter)).toString();
}

void JsonSubscribeRequest::setFilter(const QString &filter)
{
    // Empty text is passed as null so that setParam() removes the key instead of sending "".
    setParam(JsonRpcKeys::filter, filter.isEmpty() ? QJsonValue() : QJsonValue(filter));
}

QUuid JsonSubscribeRequest::objectId() const
{
    return QUuid::fromString(params().toObject().value(key(JsonRpcKeys::objectId)).toString());
}

void JsonSubscribeRequest::setObjectId(const QUuid &objectId)
{
    setParam(JsonRpcKeys::objectId, uuidToJsonValue(objectId));
}

// Null values are left out of the params.
void JsonSubscribeRequest::setParam(const char *name, const QJsonValue &value)
{
    // params() returns a value, so the edited copy must be written back with setParams(). Params
    // that are no object are replaced by a new one.
    QJsonObject parameters = params().toObject();
    if (value.isNull() || value.isUndefined())
        parameters.remove(key(name));
    else
        parameters.insert(key(name), value);
    setParams(parameters);
}
