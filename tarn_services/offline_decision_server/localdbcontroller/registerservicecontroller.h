// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnlocaldbapicontroller_export.h"

#include <service_global/tarndbapicontroller.h>

// "register_service": enters a new service into the central services table, unless a
// registration of its uuid is active today, and answers the api key the central database
// generated. Check and insert run in one transaction under an advisory lock of the uuid, so
// two simultaneous calls make one row.
class TARNLOCALDBAPICONTROLLER_EXPORT RegisterServiceController : public TarnDbApiController
{
    Q_OBJECT
public:
    RegisterServiceController(const QUuid &messageId, const QJsonObject &request,
                              TarnAbstractServiceManager *manager, QObject *parent = nullptr);

    QJsonObject makeResponceObject() override;

private:
    // The refusal, logged with the request (secrets masked).
    QJsonObject refuse(const QString &text) const;
};
