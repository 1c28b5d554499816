// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "jsonrpcobjectresponce.h"

#include "jsonrpckeys.h"

using JsonRpcKeys::key;

QJsonValue JsonRpcObjectResponce::resultValue(const char *name) const
{
    return result().toObject().value(key(name));
}

// A missing member, or text that is no UUID, gives a null UUID.
QUuid JsonRpcObjectResponce::resultUuid(const char *name) const
{
    return QUuid::fromString(resultValue(name).toString());
}

// result() is changed as a copy and stored back whole; a result that is no object is replaced by
// one.
void JsonRpcObjectResponce::setResultValue(const char *name, const QJsonValue &value)
{
    QJsonObject object = result().toObject();
    object.insert(key(name), value);
    setResult(object);
}
