// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "jsonrpcboolresponce.h"

#include "jsonrpckeys.h"

// Keeps a yes-or-no answer as one member of the result object; a response carrying an error reads
// as false whatever that member holds.
JsonRpcBoolResponce::JsonRpcBoolResponce(const QJsonValue &id) : JsonRpcObjectResponce(id)
{
    setIsOk(false);
}

bool JsonRpcBoolResponce::isOk() const
{
    return !hasError() && resultValue(JsonRpcKeys::isOk).toBool();
}

void JsonRpcBoolResponce::setIsOk(bool value)
{
    setResultValue(JsonRpcKeys::isOk, value);
}
