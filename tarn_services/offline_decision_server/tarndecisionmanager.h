// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarndecisionmanager_export.h"

#include <tarnbaseservice/tarnabstractservicemanager.h>

#include <QJsonValue>
#include <QUuid>
#include <QVariantHash>

class TarnAutonomousControllersUpdater;
class TarnCheckPointController;
class TarnDecisionManagerPrivate;
class TarnDecisionServiceSettings;
class TarnLocalDatabaseManager;

// The service manager of the decision service. It owns the passage controller, the camera
// grabber, the local database manager and the autonomous-controllers updater, starts the service in
// a fixed order on the local database (exit code 1 when the local database, its preload or the
// service's settings fail), registers the entity caches and the API methods, carries the service's
// settings into its parts and routes the journal rows and the local database's changes: every row
// to the local save queue, copies to the WebSocket subscribers. Until its start has finished the
// API answers "service starting".
//
// Lives in the main thread. The journal and card slots run in the thread that emits them;
// rows for subscribers are always handed to the main thread. The accessors for API
// controllers take no lock.
class TARNDECISIONMANAGER_EXPORT TarnDecisionManager : public TarnAbstractServiceManager
{
    Q_OBJECT
public:
    TarnDecisionManager(const QDateTime &startTime, QObject *parent = nullptr);
    ~TarnDecisionManager() override;

    void start() override;
    void pause() override;
    void resume() override;
    void stop() override;
    // The base's state with the controllers, buildings, storage sizes, fingerprint matching and
    // the last minute's identifications. Any thread.
    QJsonObject makeStateObject() const override;
    // The device controllers' connections, for the "controllers" method. Any thread.
    QJsonObject makeControllerStateObject() const;

    TarnLocalDatabaseManager *localDatabaseManager() const;
    TarnCheckPointController *checkPointController() const;
    TarnAutonomousControllersUpdater *autonomousControllersUpdater() const;
    std::shared_ptr<TarnDecisionServiceSettings> settings() const;
    // Queues a row made by an API controller for the local database.
    void saveNewEntityData(const QString &entityName, const QVariantHash &row);

    void processNotification(const QString &name, const QVariantHash &data) override;

    // The same settings objects to the same caches; runs after every settings load.
    void fillCacheSettings();
    // Device and building lists of the configuration row to the caches, then every cache
    // reloads (reload: from the database, not from the cache files).
    void refillAllLocalData(bool reload);

    // Ends the load-test generators (which live in the API library) and waits for them; run
    // first when a manager goes, since they write through it from their own threads.
    using GeneratorsStopper = void (*)();
    static void setGeneratorsStopper(GeneratorsStopper stopper);

public Q_SLOTS:
    void checkControllersState();
    void onSettingJsonChanged();
    void onDatabaseNotification(const QString &name, const QVariantHash &data);
    void onServerConnectedChanged();
    void onNewCheckPointJournalEvent(const QString &entityName, const QVariantHash &eventData);
    void onNewCardClosedEvent(const QString &entityName, const QVariantHash &eventData);
    void onNewCamerasSavedImage(const QString &entityName, const QVariantHash &imageData);
    void checkAndStartImageGrabbingByCheckPointId(const QUuid &checkPointId);
    void onServerResponceResult(const QUuid &requestId, const QJsonValue &result);
    void onServerErrorResponce(const QUuid &requestId, int errorCode, const QString &errorText,
                               const QString &description);
    void onServerRequest(const QUuid &requestId, const QString &method, const QJsonValue &params);

protected:
    TarnBaseRequestMapper *createRequestMapper(const QString &iniFile, QObject *parent) override;
    TarnBaseWebSocketServer *createWebSocketServer(const QString &name,
                                                   QWebSocketServer::SslMode mode,
                                                   QObject *parent) override;
    void processSubscribeRequest(const QString &name) override;
    void processApplicationServiceNotification(const QString &name,
                                               const QJsonObject &payload) override;
    void fillDataCacheCollection() override;
    void fillApiControllersCollection() override;

private:
    // Start steps after the local database is up; false when the start must end.
    bool startOnLocalDatabase();
    // Listens to the answers and requests of the application server the base connected to.
    void connectApplicationServer();
    // A row for the WebSocket subscribers of name, without what must not leave the process;
    // handed to the main thread whatever thread calls.
    void sendToSubscribers(const QString &name, const QVariantHash &row);

    TarnDecisionManagerPrivate *const d;
};
