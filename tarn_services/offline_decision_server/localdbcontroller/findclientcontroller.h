// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnlocaldbapicontroller_export.h"

#include <tarnbaseservice/basecontrollers/tarnbaseapicontroller.h>

class FindClientResponce;
class TarnClientPermissions;

// "find_client": the client who owns a card, identifier or fingerprint template, with his
// names and birth date. Waits for the client finder in the calling thread; never answers
// with an error.
class TARNLOCALDBAPICONTROLLER_EXPORT FindClientController : public TarnBaseApiController
{
    Q_OBJECT
public:
    FindClientController(const QUuid &messageId, const QJsonObject &request,
                         TarnAbstractServiceManager *manager, QObject *parent = nullptr);

    QJsonObject makeResponceObject() override;

    // The found client's id, names and birth date into the answer.
    static void setClient(FindClientResponce *responce, const TarnClientPermissions &client);
};
