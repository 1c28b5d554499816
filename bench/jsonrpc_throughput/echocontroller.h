// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <tarnapihandler/jsonrpcmessage.h>
#include <tarnapihandler/jsonrpcrequest.h>
#include <tarnbaseservice/basecontrollers/tarnbaseapicontroller.h>

// "echo": answers the call's params, the frame's cheapest method.
class EchoController : public TarnBaseApiController
{
public:
    using TarnBaseApiController::TarnBaseApiController;
    // Parses the call into a JsonRpcRequest to get its params and hands them back as the result.
    // The id is taken from the raw JSON object, so it keeps the type the caller gave it.
    QJsonObject makeResponceObject() override
    {
        const QJsonObject call = request();
        return JsonRpcMessage::makeResponce(JsonRpcRequest::fromJson(call).params(),
                                            call.value(QStringLiteral("id")));
    }
};
