// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QJsonObject>
#include <QMutex>
#include <QString>
#include <QUuid>
#include <QVariantHash>

#include <memory>

class TarnAutonomousControllersUpdater;
class TarnCameraGrabber;
class TarnCheckPointController;
class TarnDecisionServiceSettings;
class TarnLocalDatabaseManager;

// The working objects of the decision manager and the hand-off of journal rows, which runs in
// whatever thread the passage controller emits from.
class TarnDecisionManagerPrivate
{
public:
    TarnDecisionManagerPrivate();
    ~TarnDecisionManagerPrivate();
    TarnDecisionManagerPrivate(const TarnDecisionManagerPrivate &) = delete;
    TarnDecisionManagerPrivate &operator=(const TarnDecisionManagerPrivate &) = delete;

    // Queues the row for the local database and starts grabbing at its check point.
    void appendNewCheckPointJournalEvent(const QString &entityName, const QVariantHash &eventData);
    void checkAndStartImageGrabbingByCheckPointId(const QUuid &checkPointId);
    // Log report of the device controllers' connections.
    void checkControllersState();
    // The device controllers' connections; empty without a passage controller.
    QJsonObject makeControllerStateObject() const;
    // Adds the controllers, buildings, storage sizes, fingerprint matching and the last
    // minute's identifications to a service state; null does nothing. Takes no lock around
    // its calls: the mutex is not recursive.
    void appendDecisionStateInfo(QJsonObject *state) const;
    // Bytes of all files under the local database folder.
    qint64 localStorageSize() const;

    std::shared_ptr<TarnDecisionServiceSettings> settings() const;
    void setSettings(const std::shared_ptr<TarnDecisionServiceSettings> &settings);

    // Guards the journal hand-off and the state reports; not recursive.
    mutable QMutex mutex;
    // Created in the constructor, deleted in the destructor; never replaced.
    TarnCheckPointController *const checkPointController;
    TarnCameraGrabber *const cameraGrabber;
    TarnLocalDatabaseManager *const localDatabaseManager;
    TarnAutonomousControllersUpdater *const autonomousControllersUpdater;
    // The application server's answers are listened to once, however often start() runs.
    bool applicationServerHooked = false;

private:
    mutable QMutex m_settingsMutex; // protects m_settings
    std::shared_ptr<TarnDecisionServiceSettings> m_settings;
};
