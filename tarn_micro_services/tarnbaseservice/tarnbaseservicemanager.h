// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnabstractservicemanager.h"
#include "tarnbaseservice_export.h"

#include <memory>

class TarnBaseApiServiceSettings;
class TarnBaseServiceManagerPrivate;

// The manager of a service that keeps no database of its own: its entity caches and its
// settings come from the application server (cache notifications, "get_service_settings") and
// from the cache files of an earlier run. At start it works from the cache files when both the
// caches and the settings could be read from them, else it waits up to 5 s for the application
// server and ends the service when there is none. Local subscriptions are forwarded to the
// application server, its notifications reach the caches and the local subscribers. A concrete
// service supplies its settings object. Main thread only.
class TARNBASESERVICE_EXPORT TarnBaseServiceManager : public TarnAbstractServiceManager
{
    Q_OBJECT
public:
    TarnBaseServiceManager(const QDateTime &daemonStartedTime, QObject *parent = nullptr);
    ~TarnBaseServiceManager() override;

    TarnBaseApiServiceSettings *serviceSettings() const;

    void start() override;
    void pause() override;
    void resume() override;
    void stop() override;

    static constexpr int connectionWaitMs = 5000;
    static constexpr int settingsWaitMs = 2000;

protected:
    // The concrete service's settings object; the manager owns it.
    virtual TarnBaseApiServiceSettings *createServiceSettings() = 0;
    // First step of start(): points the data framework's settings at the executable's folder.
    virtual void beforeStart();

    TarnBaseRequestMapper *createRequestMapper(const QString &iniFile, QObject *parent) override;
    TarnBaseWebSocketServer *createWebSocketServer(const QString &name,
                                                   QWebSocketServer::SslMode mode,
                                                   QObject *parent) override;
    void processSubscribeRequest(const QString &event) override;
    void processApplicationServiceNotification(const QString &name,
                                               const QJsonObject &payload) override;
    void fillDataCacheCollection() override;

    // Waits, running the event loop, until the application server accepts the session;
    // false after connectionWaitMs.
    bool checkApplicationServerConnection();

public Q_SLOTS:
    void onApplicationServerSocketConnectedChanged();

private:
    void connectToApplicationServer();
    void refreshFromApplicationServer();

    std::unique_ptr<TarnBaseServiceManagerPrivate> d;
};
