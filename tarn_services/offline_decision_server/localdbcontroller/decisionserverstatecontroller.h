// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "localdatabasestatecontroller.h"

// The decision service's state ("" path), its entity caches ("cache"[/name]) and the local
// database report ("db"[/entity]); "reload_all" refreshes the reported caches and
// "client_id" with the cache "client_permissions" adds that client's permissions. Built for
// diagnostics; no method name is registered for it.
class TARNLOCALDBAPICONTROLLER_EXPORT DecisionServerStateController
    : public LocalDatabaseStateController
{
    Q_OBJECT
public:
    DecisionServerStateController(const QUuid &messageId, const QJsonObject &request,
                                  TarnAbstractServiceManager *manager, QObject *parent = nullptr);

    QJsonObject makeResponceObject() override;
    QJsonObject makeDecisionState(const QJsonValue &id) const;
    QJsonObject makeCacheState(const QJsonValue &id) const;

private:
    QUuid m_clientId;
};
