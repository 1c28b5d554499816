// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnlocaldbapicontroller_export.h"

#include <tarnbaseservice/basecontrollers/tarnbaseapicontroller.h>

// "close_client_session": queues the authentication-journal row (2) that closes a session of
// a known service. Any session id is taken: the service keeps no session table.
class TARNLOCALDBAPICONTROLLER_EXPORT CloseClientSessionController : public TarnBaseApiController
{
    Q_OBJECT
public:
    CloseClientSessionController(const QUuid &messageId, const QJsonObject &request,
                                 TarnAbstractServiceManager *manager, QObject *parent = nullptr);

    QJsonObject makeResponceObject() override;
};
