// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarncheckpointcommand.h"
#include "tarncheckpointcontroller_export.h"

#include <tarncore/tarn.h>

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QMultiMap>
#include <QMutexLocker>
#include <QObject>
#include <QPointer>
#include <QRecursiveMutex>
#include <QSet>
#include <QString>
#include <QUuid>
#include <QVariantHash>

#include <functional>
#include <memory>
#include <tuple>

class CheckPointInfoPrivate;
class CheckPointModel;
class CheckTimer;
class ClientQueries;
class ControllerHealth;
class DeviceCommands;
class ExitButtons;
class IdentificationRoad;
class OperatorRequests;
class PassageDecision;
class PassageJournal;
class PassageSensors;
class TarnAbstractCheckPointController;
class TarnCheckPointControllerSettings;
class TarnCheckPointDevice;
class TarnCheckPointJournal;
class TarnControllers;

// The passage controller of the decision service: a live model of the check points of the
// served check-point devices, one device-controller object per controller those devices name
// (made by the controller plug-ins), and the road from an identifier read through the client
// search and the access rule to the devices and the check-point journal.
//
// Threads: the object lives in the main thread. Device-controller signals arrive directly in
// the thread that emits them, the client finder's answers and the controllers' error reports
// are queued into the controller's thread, and API threads call the public operations. Every
// entry point that reads or changes the model holds the one recursive mutex for its whole run,
// so one decision runs at a time. Nothing is reported to callers as an error: failures are
// logged and end the step.
//
// The work is done by job classes that lock nothing and never see this class: the model
// (CheckPointModel), device commands, journal records, open searches, controller health, the
// identification road, the passage decision, sensors, buttons, operator requests and the
// periodic check. This class owns them, serialises every entry into them under its mutex and
// turns their callbacks into its signals.
class TARNCHECKPOINTCONTROLLER_EXPORT TarnCheckPointController : public QObject
{
    Q_OBJECT
public:
    using ControllerState = std::tuple<std::shared_ptr<TarnControllers>, bool, QString>;
    using RuleResult = std::tuple<bool, Tarn::CheckPointEventType, QString, QJsonObject>;

    explicit TarnCheckPointController(QObject *parent = nullptr);
    ~TarnCheckPointController() override;

    // The client finder the searches go to (TarnClientFinder::instance() from construction
    // on): findClient(data, identityType, queryId, checkPointId, cardType) returning bool and
    // the signals clientFindFinished, allowedClientNotFounded and clientFinderError, whose
    // answers are handled in the controller's thread, and breakClientFind(queryId), which the
    // search time-out calls. Null: searches cannot start.
    template <class Finder> void setClientFinder(Finder *finder)
    {
        QMutexLocker locker(&m_mutex);
        dropClientFinder();
        if (!finder)
            return;
        m_finderConnections = {
            connect(finder, &Finder::clientFindFinished, this,
                    &TarnCheckPointController::onClientFindFinished, Qt::QueuedConnection),
            connect(finder, &Finder::allowedClientNotFounded, this,
                    &TarnCheckPointController::onAllowedClientNotFounded, Qt::QueuedConnection),
            connect(finder, &Finder::clientFinderError, this,
                    &TarnCheckPointController::onClientFinderError, Qt::QueuedConnection)};
        const QPointer<Finder> guard(finder);
        setFindClient([guard](const QByteArray &data, Tarn::IdentityType type, const QUuid &query,
                              const QUuid &checkPoint, Tarn::TarnCardType cardType) {
            return guard && guard->findClient(data, type, query, checkPoint, cardType);
        });
        setBreakClientFind([guard](const QUuid &query) {
            if (guard)
                guard->breakClientFind(query);
        });
    }

    // The served check-point device ids; the same list again does nothing, another order
    // rebuilds, an empty list empties the model.
    void setCheckPointDeviceList(const QList<QUuid> &ids);
    QList<QUuid> checkPointDeviceIdList() const;
    // Never null.
    void setCheckPointControllerSettings(
        const std::shared_ptr<TarnCheckPointControllerSettings> &settings);
    std::shared_ptr<TarnCheckPointControllerSettings> checkPointControllerSettings() const;
    void setServiceId(const QUuid &id);
    QUuid serviceId() const;
    QHash<QUuid, std::shared_ptr<TarnAbstractCheckPointController>> controllerObjectsHash() const;
    QList<QUuid> controllersIdList() const;
    // Snapshots of the records of the open client searches, with the fields a state report
    // reads (id, identity type, client, event date, addition data): the live records change
    // in the controller's thread meanwhile.
    QList<std::shared_ptr<TarnCheckPointJournal>> journalEventList() const;
    bool hasCheckPoint(const QUuid &checkPointId) const;
    // The live state of a check point, null when it is not served. Read and change it only
    // in the controller's thread.
    std::shared_ptr<CheckPointInfoPrivate> checkPointInfo(const QUuid &checkPointId) const;
    std::shared_ptr<TarnCheckPointDevice> checkPointDeviceByDeviceId(const QUuid &deviceId) const;
    std::shared_ptr<TarnCheckPointDevice>
    checkPointDeviceByLockingDeviceId(const QUuid &deviceId) const;
    // Among devices sharing the sensor, the one that set its check point's state wins.
    std::shared_ptr<TarnCheckPointDevice>
    checkPointDeviceByConfirmPassSensorId(const QUuid &sensorId) const;
    void clear();

    // Device-controller objects.
    void updateController(const QUuid &controllerId);
    std::shared_ptr<TarnAbstractCheckPointController>
    makeControllerObject(Tarn::ControllerType type) const;
    // False with the reason in *errorText when the reader or its controller is not there;
    // false without a text when the controller refused.
    bool scanTemplate(const QUuid &readerDeviceId, Tarn::NumFingerType finger, int templateIndex,
                      QString *errorText);

    // Carries a passage state out on the lock and the reader of the check-point device.
    bool setControllerState(const std::shared_ptr<TarnCheckPointDevice> &checkPointDevice,
                            Tarn::PassageStateType state);

    // Journal records: made, extended and published only through these three.
    std::shared_ptr<TarnCheckPointJournal>
    makeNewCheckPointJournalRecord(const QUuid &checkPointDeviceId,
                                   const std::shared_ptr<CheckPointInfoPrivate> &checkPoint,
                                   const QUuid &responsibleId, const QUuid &guestGroupId) const;
    void appendAdditionData(const std::shared_ptr<TarnCheckPointJournal> &record,
                            const QString &key, const QJsonValue &value,
                            Tarn::CheckPointEventType eventType);
    void sendCheckPointJournalEvent(const std::shared_ptr<TarnCheckPointJournal> &record);

    RuleResult checkClientPermissions(const QUuid &clientId, Tarn::IdentityType identityType,
                                      const QUuid &identityId, const QUuid &checkPointId,
                                      const QUuid &deviceId, const QDateTime &time) const;
    bool collectCard(const std::shared_ptr<TarnCheckPointDevice> &checkPointDevice);
    QUuid queryIdByJournalId(const QUuid &journalId) const;

    QList<ControllerState> controllersState() const;
    QString controllerLastError(const QUuid &controllerId) const;

    // The time every step of the controller reads. A clock stops the check timer, so that the
    // caller runs the checks with checkTick(); null goes back to the system clock and the timer.
    using Clock = std::function<QDateTime()>;
    void setClock(const Clock &clock);
    QDateTime now() const;
    // One run of the periodic check: time-outs, then the queued device commands.
    void checkTick();

    // Device commands run in the controller's thread at the next check, in queue order.
    void addCommand(const TarnCheckPointCommand &command);
    // The command for every served device of the check point that has a locking controller.
    void addCheckPointCommand(const QUuid &checkPointId, TarnCheckPointCommand::CommandType type);
    int queuedCommandCount() const;

    // Operator requests. A non-null operator or responsible person must be a client the
    // permissions cache knows; false refuses the request and changes nothing.
    bool startEnterGuestGroup(const QUuid &checkPointId, const QUuid &responsibleId,
                              const QUuid &guestGroupId, int guestCount);
    bool startExitGuestGroup(const QUuid &checkPointId, const QUuid &responsibleId,
                             const QUuid &guestGroupId, int guestCount);
    bool stopEnterGuestGroup(const QUuid &checkPointId, const QUuid &guestGroupId);
    bool stopExitGuestGroup(const QUuid &checkPointId, const QUuid &guestGroupId);
    bool openCheckPoint(const QUuid &checkPointId, const QUuid &securityId,
                        Tarn::DirectionType direction, const QUuid &clientId);

public Q_SLOTS:
    void refreshCheckPoints();
    void onCacheChanged(const QUuid &id);
    void onNewIdentifierReaded(const QUuid &deviceId, Tarn::IdentityType identityType,
                               const QByteArray &identityData,
                               Tarn::TarnCardType cardType = Tarn::DefaultCardType,
                               const QJsonObject &additionData = QJsonObject(),
                               const QByteArray &templateData = QByteArray(),
                               Tarn::TemplateType templateType = Tarn::UnknownTemplate,
                               int templateQuality = 0);
    void processClientFindEvent(bool isFounded, bool isNotAllowedFounded, const QUuid &clientId,
                                const QUuid &identityId, Tarn::IdentityType identityType,
                                const QUuid &queryId, const QJsonObject &additionData);
    void removeOldQueryMessage();

Q_SIGNALS:
    void newCheckPointJournalEvent(const QString &entityName, const QVariantHash &eventData);
    void newCardClosedEvent(const QString &entityName, const QVariantHash &cardData);
    void readyToScan(const QUuid &readerDeviceId);
    void newScannedTemplate(const QUuid &readerDeviceId, bool isOk, const QByteArray &imageData,
                            Tarn::TemplateType templateType, const QByteArray &templateData,
                            int templateQuality, const QString &errorText);

private Q_SLOTS:
    void onNewFingerImageData(const QUuid &deviceId, const QByteArray &imageData,
                              const QJsonObject &additionData = QJsonObject(),
                              const QByteArray &templateData = QByteArray(),
                              Tarn::TemplateType templateType = Tarn::UnknownTemplate,
                              int templateQuality = 0);
    void onReadyToScan(const QUuid &readerDeviceId);
    void onNewScannedTemplate(const QUuid &readerDeviceId, bool isOk, QString error,
                              const QByteArray &imageData, Tarn::TemplateType templateType,
                              const QByteArray &templateData, int templateQuality);
    void onNewCardReaded(const QUuid &deviceId, qint64 uid, Tarn::TarnCardType cardType,
                         const QString &kardName);
    void onCheckPointControllerError(const QString &errorText);
    void onCheckPointControllerHasErrorChanged();
    void onClientFindFinished(bool isFounded, const QUuid &clientId, const QUuid &identityId,
                              Tarn::IdentityType identityType, const QUuid &queryId,
                              const QJsonObject &additionData);
    void onAllowedClientNotFounded(Tarn::IdentityType identityType, const QUuid &queryId,
                                   const QUuid &checkPointId, const QJsonObject &additionData);
    void onClientFinderError(const QUuid &queryId, const QString &error);
    void onCheckTimerTimeout();
    void onPassageConfirmed(const QUuid &sensorId);
    void onPassageStateChanged(const QUuid &lockId, Tarn::PassageStateType state);
    void onButtonDown(const QUuid &buttonId);
    void onButtonUp(const QUuid &buttonId);
    void onDoorOpenedByButton(const QUuid &buttonId);
    void onEvacuationStartedByButton(const QUuid &buttonId);
    void onEvacuationFinishedByButton(const QUuid &buttonId);

private:
    using FindClient = std::function<bool(const QByteArray &, Tarn::IdentityType, const QUuid &,
                                          const QUuid &, Tarn::TarnCardType)>;

    void dropClientFinder();
    void setFindClient(const FindClient &findClient);
    void setBreakClientFind(const std::function<void(const QUuid &)> &breakClientFind);
    void connectControllerObject(TarnAbstractCheckPointController *object);
    void reportControllerError(const QObject *sender, const QString &errorText);
    void reportControllerHasErrorChanged(const QObject *sender, bool hasError);

    mutable QRecursiveMutex m_mutex; // guards every member below
    const std::unique_ptr<CheckPointModel> m_model;
    const std::unique_ptr<DeviceCommands> m_commands;
    const std::unique_ptr<PassageJournal> m_journal;
    const std::unique_ptr<ClientQueries> m_queries;
    const std::unique_ptr<ControllerHealth> m_health;
    const std::unique_ptr<IdentificationRoad> m_road;
    const std::unique_ptr<PassageDecision> m_decision;
    const std::unique_ptr<PassageSensors> m_sensors;
    const std::unique_ptr<ExitButtons> m_buttons;
    const std::unique_ptr<OperatorRequests> m_requests;
    const std::unique_ptr<CheckTimer> m_checkTimer;
    QList<QMetaObject::Connection> m_finderConnections;
};
