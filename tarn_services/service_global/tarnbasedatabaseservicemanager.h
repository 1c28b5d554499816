// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnserviceglobal_export.h"

#include <tarnbaseservice/tarnabstractservicemanager.h>

#include <memory>

class TarnPgsqlNotifier;

// Service manager of a service that works on the central database: follows its change
// notifications through a listener thread of its own, on the channels of the entity caches and
// of every WebSocket subscription, and hands them to processNotification() in this thread.
class TARNSERVICEGLOBAL_EXPORT TarnBaseDatabaseServiceManager : public TarnAbstractServiceManager
{
    Q_OBJECT
public:
    TarnBaseDatabaseServiceManager(const QDateTime &daemonStartedTime, QObject *parent = nullptr);
    ~TarnBaseDatabaseServiceManager() override;

    void start() override;
    void pause() override;
    void resume() override;
    void stop() override;

protected:
    void processSubscribeRequest(const QString &event) override;

private Q_SLOTS:
    void onPsqlNotification(const QString &name, const QJsonObject &data);
    void onPsqlConnectedChanged();

private:
    void stopNotifier();

    std::unique_ptr<TarnPgsqlNotifier> m_notifier;
};
