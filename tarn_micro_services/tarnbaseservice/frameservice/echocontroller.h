// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <tarnbaseservice/basecontrollers/tarnbaseapicontroller.h>

// "echo": answers the request's params as its result.
class EchoController : public TarnBaseApiController
{
    Q_OBJECT
public:
    using TarnBaseApiController::TarnBaseApiController;

    QJsonObject makeResponceObject() override;
};
