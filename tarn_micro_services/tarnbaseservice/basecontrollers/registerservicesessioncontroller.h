// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnbaseapicontroller.h"

#include <memory>

class TarnSkudServices;

// "register_session": a peer service presents its service uuid and api key and gets a session
// id and its service record id when the services cache knows it and it is within its active
// dates. Refusals are successful responses with the registered flag false; only a missing
// uuid or key is a JSON-RPC error.
class TARNBASESERVICE_EXPORT RegisterServiceSessionController : public TarnBaseApiController
{
    Q_OBJECT
public:
    RegisterServiceSessionController(const QUuid &messageId, const QJsonObject &request,
                                     TarnAbstractServiceManager *manager,
                                     QObject *parent = nullptr);

    QJsonObject makeResponceObject() override;

    // The services row of that uuid and api key when it is active today; null with the
    // reason for the peer in *error. The reason never quotes the key.
    static std::shared_ptr<TarnSkudServices> activeService(const QUuid &serviceUuid,
                                                           const QUuid &apiKey, QString *error);
};
