// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnbaseapicontroller.h"

#include <QDateTime>
#include <QJsonValue>

// "state": the service manager's state object (no API parameters), the entity caches
// ("cache" [, cache name], with one client's permissions under "client_permissions") or the
// machine figures ("system"). Runs on a pool or HTTP thread.
class TARNBASESERVICE_EXPORT ServiceStateController : public TarnBaseApiController
{
    Q_OBJECT
public:
    ServiceStateController(const QUuid &messageId, const QJsonObject &request,
                           TarnAbstractServiceManager *manager, QObject *parent = nullptr);

    QJsonObject makeResponceObject() override;

    QJsonObject makeServiceState(const QJsonValue &id);
    QJsonObject makeCacheState(const QJsonValue &id);
    QJsonObject makeSystemState(const QJsonValue &id);
    QJsonObject makeThermalStateObject() const;
    QJsonObject makeCpuUsageStateObject() const;
    QJsonObject makeMemoryUsageStateObject() const;

    // Folder that "/proc" and "/sys" are read below; "/" unless a test points it elsewhere.
    static QString systemRoot();
    static void setSystemRoot(const QString &root);

private:
    void readParams();
    QJsonObject cacheStateObject(class TarnAbstractEntityDataCache *cache) const;
    // The client's permissions and what the access rule reads of them at the check point.
    void addClientPermissions(QJsonObject *result) const;

    QString m_apiParam1;
    QString m_apiParam2;
    bool m_reloadAll = false;
    QUuid m_clientId;
    QUuid m_checkPointId;
    QUuid m_deviceId;
    QDateTime m_checkTime;
};
