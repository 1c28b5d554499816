// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnbaseservice_export.h"

#include <QDateTime>
#include <QJsonObject>
#include <QObject>
#include <QVariantHash>
#include <QWebSocketServer>

#include <memory>

class HttpListener;
class TarnAbstractServiceManagerPrivate;
class TarnBaseDaemonSettings;
class TarnBaseRequestMapper;
class TarnBaseWebSocketServer;

// Base of every service manager: owns the HTTP listener with its request mapper, the
// WebSocket JSON-RPC server and the optional connection to the application server; registers
// the built-in methods "state" and "register_session". Lives in the main thread; worker threads
// may only read makeStateObject(), localCachePath() and baseDaemonSettings().
class TARNBASESERVICE_EXPORT TarnAbstractServiceManager : public QObject
{
    Q_OBJECT
public:
    TarnAbstractServiceManager(const QDateTime &daemonStartedTime, QObject *parent = nullptr);
    ~TarnAbstractServiceManager() override;

    void setBaseDaemonSettings(const std::shared_ptr<TarnBaseDaemonSettings> &settings);
    std::shared_ptr<TarnBaseDaemonSettings> baseDaemonSettings() const;

    std::shared_ptr<TarnBaseRequestMapper> mapper() const;
    std::shared_ptr<TarnBaseWebSocketServer> webSocketServer() const;
    std::shared_ptr<HttpListener> listener() const;
    // The request mapper's static-file folder; empty without an HTTP server.
    QString localCachePath() const;

    bool isConnected() const;
    void setIsConnected(bool connected);
    // True while a start that opened the listeners has not finished: the API fronts answer
    // every call with startingResponce(). Any thread.
    bool isStarting() const;
    // The answer to a call while the service starts: -32000 "service starting".
    static QJsonObject startingResponce(const QJsonValue &id);
    void subscribeToNotification(const QString &name);

    virtual void start();
    virtual void pause();
    virtual void resume();
    virtual void stop();
    virtual QJsonObject makeStateObject() const;

protected:
    void setStarting(bool starting);
    virtual TarnBaseRequestMapper *createRequestMapper(const QString &iniFile, QObject *parent) = 0;
    virtual TarnBaseWebSocketServer *
    createWebSocketServer(const QString &name, QWebSocketServer::SslMode mode, QObject *parent) = 0;
    virtual void processSubscribeRequest(const QString &event) = 0;

public:
    // Entity caches first, then the WebSocket subscribers of the name.
    virtual void processNotification(const QString &name, const QVariantHash &row);

protected:
    virtual void processApplicationServiceNotification(const QString &name,
                                                       const QJsonObject &payload) = 0;
    virtual void fillDataCacheCollection() = 0;
    virtual void fillApiControllersCollection();

Q_SIGNALS:
    void connected();
    void disconnected();
    void isConnectedChanged();

public Q_SLOTS:
    void onNewSubscribeRequest(const QString &event);
    void onApplicationServiceSocketConnectedChanged();
    void onApplicationServiceNotification(const QString &name, const QJsonObject &payload);

private:
    std::unique_ptr<TarnAbstractServiceManagerPrivate> d;
};
