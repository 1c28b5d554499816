// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnlocaldbapicontroller_export.h"

#include <service_global/tarndbapicontroller.h>

#include <QVariantList>

// "client": the clients with the zone each was last seen in ("client_locality_info"),
// filtered by activity, visit age, client type, visit zone, surname prefix and result columns.
class TARNLOCALDBAPICONTROLLER_EXPORT ClientController : public TarnDbApiController
{
    Q_OBJECT
public:
    ClientController(const QUuid &messageId, const QJsonObject &request,
                     TarnAbstractServiceManager *manager, QObject *parent = nullptr);

    QJsonObject makeResponceObject() override;
    JsonRpcAnswer makeAnswer() override;

    // The list's text on that database with the named filters taken out of params; their
    // values go to *values in placeholder order.
    static QString localityQuery(bool local, QJsonObject *params, QVariantList *values);
};
