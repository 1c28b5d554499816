// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <tarnbaseservice/tarnabstractservicemanager.h>

// The manager of TarnFrameService: the frame's servers and built-in methods plus "echo".
// Prints the two URLs it listens on once started.
class TarnFrameServiceManager : public TarnAbstractServiceManager
{
    Q_OBJECT
public:
    using TarnAbstractServiceManager::TarnAbstractServiceManager;

    void start() override;

protected:
    TarnBaseRequestMapper *createRequestMapper(const QString &iniFile, QObject *parent) override;
    TarnBaseWebSocketServer *createWebSocketServer(const QString &name,
                                                   QWebSocketServer::SslMode mode,
                                                   QObject *parent) override;
    void processSubscribeRequest(const QString &event) override;
    void processApplicationServiceNotification(const QString &name,
                                               const QJsonObject &payload) override;
    void fillDataCacheCollection() override;
    void fillApiControllersCollection() override;
};
