// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnlocaldbapicontroller_export.h"

#include <service_global/tarndbapicontroller.h>

// "enter_check_point" / "exit_check_point": a security officer opens a check point in the
// method's direction. A check point served here is opened by the passage controller (an
// officer or client id given must be a client the permissions cache knows); any other is
// forwarded to the services that manage it.
class TARNLOCALDBAPICONTROLLER_EXPORT CheckPointOpenerController : public TarnDbApiController
{
    Q_OBJECT
public:
    CheckPointOpenerController(const QUuid &messageId, const QJsonObject &request,
                               TarnAbstractServiceManager *manager, QObject *parent = nullptr);

    QJsonObject makeResponceObject() override;
};
