// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "jsonrpcobjectresponce.h"

// A response with the result {"is_ok": bool}; false until set.
class TARNAPIHANDLER_EXPORT JsonRpcBoolResponce : public JsonRpcObjectResponce
{
public:
    explicit JsonRpcBoolResponce(const QJsonValue &id = QJsonValue());

    bool isOk() const;
    void setIsOk(bool value);
};
