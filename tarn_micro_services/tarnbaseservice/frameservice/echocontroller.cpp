// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "echocontroller.h"

#include <tarnapihandler/jsonrpcmessage.h>
#include <tarnapihandler/jsonrpcrequest.h>

// Sends the call's params back as its result under the same id; a call without params gets an
// empty object.
QJsonObject EchoController::makeResponceObject()
{
    const QJsonObject call = request();
    QJsonValue params = JsonRpcRequest::fromJson(call).params();
    if (params.isUndefined())
        params = QJsonObject();
    return JsonRpcMessage::makeResponce(params, call.value(QStringLiteral("id")));
}

#include "moc_echocontroller.cpp"
