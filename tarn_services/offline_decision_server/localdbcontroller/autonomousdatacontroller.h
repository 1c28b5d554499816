// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnlocaldbapicontroller_export.h"

#include <tarnbaseservice/basecontrollers/tarnbaseapicontroller.h>

class TarnDecisionManager;

// "update_autonomous"[/client id]: writes the access data of every client, or of the one
// client named, into the autonomous controllers at once and answers the run's outcome and
// messages. A path parameter that is no UUID is refused rather than read as "all clients".
class TARNLOCALDBAPICONTROLLER_EXPORT AutonomousDataController : public TarnBaseApiController
{
    Q_OBJECT
public:
    AutonomousDataController(const QUuid &messageId, const QJsonObject &request,
                             TarnAbstractServiceManager *manager, QObject *parent = nullptr);

    QJsonObject makeResponceObject() override;
    TarnDecisionManager *decisionManager() const;
};
