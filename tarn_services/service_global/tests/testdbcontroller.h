// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <service_global/tarndbapicontroller.h>

#include <QJsonObject>
#include <QUuid>

#include <memory>

// The smallest derived controller: answers nothing, so a test drives the connections alone.
class TestDbController : public TarnDbApiController
{
public:
    using TarnDbApiController::TarnDbApiController;
    QJsonObject makeResponceObject() override { return {}; }
};

inline std::unique_ptr<TestDbController> makeController()
{
    return std::make_unique<TestDbController>(QUuid::createUuid(), QJsonObject(), nullptr);
}
