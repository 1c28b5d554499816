// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnlocaldbapicontroller_export.h"

#include <tarnbaseservice/basecontrollers/tarnbaseapicontroller.h>

class CheckClientRuleRequest;
class CheckClientRuleResponce;

// "check_client_rule": finds the client as "find_client" does (or takes the given client
// id) and checks one right: 1 passage at a check point now, 2 use of a workstation service
// (its PIN when no client is known), 3 use of the manager application. Never answers with an
// error. Also run inline by "register_client_session".
class TARNLOCALDBAPICONTROLLER_EXPORT CheckClientRuleController : public TarnBaseApiController
{
    Q_OBJECT
public:
    CheckClientRuleController(const QUuid &messageId, const QJsonObject &request,
                              TarnAbstractServiceManager *manager, QObject *parent = nullptr);

    QJsonObject makeResponceObject() override;
    // The call whose stop ends the search's wait; this controller itself by default.
    void setStopSource(const TarnBaseApiController *call) { m_stopSource = call; }

private:
    void checkPin(const CheckClientRuleRequest &call, CheckClientRuleResponce *responce) const;
    // Whose PIN attempts these are: the workstation service and the calling peer.
    QString pinAttemptKey(const CheckClientRuleRequest &call) const;

    const TarnBaseApiController *m_stopSource = this;
};
