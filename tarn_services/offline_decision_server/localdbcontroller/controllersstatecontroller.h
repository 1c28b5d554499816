// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnlocaldbapicontroller_export.h"

#include <tarnbaseservice/basecontrollers/tarnbaseapicontroller.h>

class TarnDecisionManager;

// "controllers": the connection state of every device controller of the passage controller.
class TARNLOCALDBAPICONTROLLER_EXPORT ControllersStateController : public TarnBaseApiController
{
    Q_OBJECT
public:
    ControllersStateController(const QUuid &messageId, const QJsonObject &request,
                               TarnAbstractServiceManager *manager, QObject *parent = nullptr);

    QJsonObject makeResponceObject() override;
    TarnDecisionManager *decisionManager() const;
};
