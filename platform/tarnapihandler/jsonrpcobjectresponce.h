// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "jsonrpcresponce.h"

// A response whose result is an object of named members; base of the typed responses.
class TARNAPIHANDLER_EXPORT JsonRpcObjectResponce : public JsonRpcResponce
{
public:
    using JsonRpcResponce::JsonRpcResponce;

protected:
    QJsonValue resultValue(const char *name) const;
    QUuid resultUuid(const char *name) const;
    void setResultValue(const char *name, const QJsonValue &value);
};
