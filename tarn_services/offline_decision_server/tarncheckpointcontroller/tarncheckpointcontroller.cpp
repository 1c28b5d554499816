// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarncheckpointcontroller.h"

#include "checkpointinfoprivate.h"
#include "checkpointmodel.h"
#include "checktimer.h"
#include "clientqueries.h"
#include "controllerhealth.h"
#include "devicecommands.h"
#include "exitbuttons.h"
#include "identificationroad.h"
#include "logtext.h"
#include "operatorrequests.h"
#include "passagedecision.h"
#include "passagejournal.h"
#include "passagesensors.h"

#include <tarnapihandler/tarnclientfinder.h>

#include <tarncore/tarnabstractcheckpointcontroller.h>
#include <tarncore/tarncheckpointcache.h>
#include <tarncore/tarncheckpointcontrollersettings.h>
#include <tarncore/tarncheckpointdevicecache.h>
#include <tarncore/tarncheckpointjournal.h>
#include <tarncore/tarncontrollers.h>
#include <tarncore/tarncontrollerscache.h>
#include <tarncore/tarndevicescache.h>

#include <QDebug>

// Turns device signals, cache changes, finder answers and operator calls into calls on a set of
// helper objects that share one check point model. Most entry points take m_mutex and hand over to
// one helper, which relies on that lock. A reading goes to the road, the finder's answer goes to
// the decision, and sensor reports follow once somebody walks through. Journal rows and closed
// cards come back through callbacks that emit signals. The helpers are built from *m_model and
// from each other, so the members must be declared in that order of dependence.
TarnCheckPointController::TarnCheckPointController(QObject *parent)
    : QObject(parent),
      m_model(std::make_unique<CheckPointModel>(
          [this](TarnAbstractCheckPointController *object) { connectControllerObject(object); },
          [this](TarnAbstractCheckPointController *object) {
              // With a null signal and a null slot this cuts every connection from the object to
              // this controller, including the lambdas of connectControllerObject, because they
              // are connected with this as their context. Calls already queued are not withdrawn
              // by it.
              QObject::disconnect(object, nullptr, this, nullptr);
          })),
      m_commands(std::make_unique<DeviceCommands>(*m_model)),
      m_journal(std::make_unique<PassageJournal>(
          *m_model,
          [this](const QString &entityName, const QVariantHash &row) {
              // The signal goes out in whichever thread runs the callback. If that happens inside
              // a locked call, a directly connected slot runs with the mutex held, so it must not
              // wait for a thread that needs the same mutex.
              Q_EMIT newCheckPointJournalEvent(entityName, row);
          })),
      m_queries(std::make_unique<ClientQueries>(*m_model)),
      m_health(std::make_unique<ControllerHealth>(*m_model)),
      m_road(std::make_unique<IdentificationRoad>(*m_model, *m_journal, *m_queries, *m_commands)),
      m_decision(std::make_unique<PassageDecision>(
          *m_model, *m_journal, *m_queries, *m_commands,
          [this](const QString &entityName, const QVariantHash &card) {
              // Closed cards get a signal of their own, apart from the journal rows; the same care
              // over directly connected slots applies.
              Q_EMIT newCardClosedEvent(entityName, card);
          })),
      m_sensors(std::make_unique<PassageSensors>(*m_model, *m_journal, *m_commands)),
      m_buttons(std::make_unique<ExitButtons>(*m_model, *m_journal, *m_commands)),
      m_requests(std::make_unique<OperatorRequests>(*m_model, *m_journal, *m_commands)),
      m_checkTimer(std::make_unique<CheckTimer>(*m_model, *m_journal, *m_queries, *m_commands, this,
                                                [this] { onCheckTimerTimeout(); }))
{
    // The finder's answers and the controllers' reports cross threads with these values.
    Tarn::registerMetaTypes();
    setClientFinder(TarnClientFinder::instance());

    // The model depends on these four caches together, so each of them gets the same four
    // connections, sixteen in total. A further cache has only to be added to this list.
    const QList<TarnAbstractUuidEntityDataCache *> caches{
        TarnControllersCache::globalInstance(), TarnDevicesCache::globalInstance(),
        TarnCheckPointCache::globalInstance(), TarnCheckPointDeviceCache::globalInstance()};
    // A bulk fill carries no id to filter by, so it leads to a full refresh. If the four caches
    // are filled one after another, the model is refreshed four times, and the last pass sees them
    // all filled.
    for (auto *cache : caches)
        connect(cache, &TarnAbstractEntityDataCache::filled, this,
                &TarnCheckPointController::refreshCheckPoints);
    // Single-item signals carry an id and go through onCacheChanged, which can skip the refresh
    // for an item the model does not use.
    for (auto *cache : caches)
        connect(cache, &TarnAbstractUuidEntityDataCache::itemAdded, this,
                &TarnCheckPointController::onCacheChanged);
    for (auto *cache : caches)
        connect(cache, &TarnAbstractUuidEntityDataCache::itemChanged, this,
                &TarnCheckPointController::onCacheChanged);
    // Removal takes the same path as addition and change, so the model is asked about the id after
    // the cache has reported it gone.
    for (auto *cache : caches)
        connect(cache, &TarnAbstractUuidEntityDataCache::itemRemoved, this,
                &TarnCheckPointController::onCacheChanged);
}

// The order is devices first, then the finder. Both steps need the helpers, which are still alive
// here because members are destroyed only after this body ends.
TarnCheckPointController::~TarnCheckPointController()
{
    // Empties the device list while this is still a whole controller, since the model's connect
    // and disconnect callbacks capture it.
    clear();
    dropClientFinder();
}

// Detaches the controller from its finder in both directions: the answers coming in and the two
// functions used to start and to break off a search.
void TarnCheckPointController::dropClientFinder()
{
    // Only the recorded handles are disconnected, so other connections of this controller stay in
    // place.
    for (const QMetaObject::Connection &connection : std::as_const(m_finderConnections))
        disconnect(connection);
    m_finderConnections.clear();
    // An empty function replaces the old one, so the road no longer keeps whatever the old one had
    // captured. The break function below is dropped for the same reason.
    m_road->setFindClient({});
    m_checkTimer->setBreakClientFind({});
}

// Replaces the whole list rather than adding to it; an empty list is how clear() lets go of the
// devices.
void TarnCheckPointController::setCheckPointDeviceList(const QList<QUuid> &ids)
{
    QMutexLocker locker(&m_mutex);
    m_model->setDeviceIdList(ids);
}

// The result is built before the locker is destroyed, so the caller gets a list of its own that
// later changes to the model do not touch. The other locked getters returning containers work the
// same way.
QList<QUuid> TarnCheckPointController::checkPointDeviceIdList() const
{
    QMutexLocker locker(&m_mutex);
    return m_model->deviceIdList();
}

void TarnCheckPointController::setCheckPointControllerSettings(
    const std::shared_ptr<TarnCheckPointControllerSettings> &settings)
{
    // Null settings are ignored and the previous ones stay in force, with the timer left as it is.
    if (!settings)
        return;
    QMutexLocker locker(&m_mutex);
    m_model->setSettings(settings);
    // Must follow setSettings: applyInterval takes no argument and the timer works from the shared
    // model, so the new settings have to be there first. Both happen under one lock, so no tick
    // falls between them.
    m_checkTimer->applyInterval();
}

std::shared_ptr<TarnCheckPointControllerSettings>
TarnCheckPointController::checkPointControllerSettings() const
{
    QMutexLocker locker(&m_mutex);
    return m_model->settings();
}

void TarnCheckPointController::setServiceId(const QUuid &id)
{
    QMutexLocker locker(&m_mutex);
    m_decision->setServiceId(id);
}

QUuid TarnCheckPointController::serviceId() const
{
    QMutexLocker locker(&m_mutex);
    return m_decision->serviceId();
}

// The hash holds shared pointers, so a caller keeps the controller objects alive even if the model
// drops them later. The mutex covers only the copying, not what the caller then does with the
// objects.
QHash<QUuid, std::shared_ptr<TarnAbstractCheckPointController>>
TarnCheckPointController::controllerObjectsHash() const
{
    QMutexLocker locker(&m_mutex);
    return m_model->controllerObjects();
}

QList<QUuid> TarnCheckPointController::controllersIdList() const
{
    QMutexLocker locker(&m_mutex);
    return m_model->controllers().keys();
}

QList<std::shared_ptr<TarnCheckPointJournal>> TarnCheckPointController::journalEventList() const
{
    QMutexLocker locker(&m_mutex);
    return m_queries->snapshots();
}

bool TarnCheckPointController::hasCheckPoint(const QUuid &checkPointId) const
{
    QMutexLocker locker(&m_mutex);
    return m_model->checkPoints().contains(checkPointId);
}

// The mutex is released on return. The shared pointer keeps the check point alive, but its fields
// can be changed by other threads from then on.
std::shared_ptr<CheckPointInfoPrivate>
TarnCheckPointController::checkPointInfo(const QUuid &checkPointId) const
{
    QMutexLocker locker(&m_mutex);
    return m_model->checkPoint(checkPointId);
}

std::shared_ptr<TarnCheckPointDevice>
TarnCheckPointController::checkPointDeviceByDeviceId(const QUuid &deviceId) const
{
    QMutexLocker locker(&m_mutex);
    return m_model->deviceByDeviceId(deviceId);
}

std::shared_ptr<TarnCheckPointDevice>
TarnCheckPointController::checkPointDeviceByLockingDeviceId(const QUuid &deviceId) const
{
    QMutexLocker locker(&m_mutex);
    return m_model->deviceByLockingDeviceId(deviceId);
}

std::shared_ptr<TarnCheckPointDevice>
TarnCheckPointController::checkPointDeviceByConfirmPassSensorId(const QUuid &sensorId) const
{
    QMutexLocker locker(&m_mutex);
    return m_model->deviceByConfirmPassSensorId(sensorId);
}

void TarnCheckPointController::clear()
{
    setCheckPointDeviceList({});
}

// Receives added, changed and removed ids from all four caches. The test and the refresh share one
// lock, so the answer of concerns() still holds when the refresh starts. An id that does not
// concern the model costs one lookup and no refresh.
void TarnCheckPointController::onCacheChanged(const QUuid &id)
{
    QMutexLocker locker(&m_mutex);
    if (m_model->concerns(id))
        m_model->refresh();
}

void TarnCheckPointController::refreshCheckPoints()
{
    QMutexLocker locker(&m_mutex);
    m_model->refresh();
}

// The return value and errorText belong to the request itself. A scanned template is reported
// separately, through onNewScannedTemplate and the signal it emits.
bool TarnCheckPointController::scanTemplate(const QUuid &readerDeviceId, Tarn::NumFingerType finger,
                                            int templateIndex, QString *errorText)
{
    QMutexLocker locker(&m_mutex);
    return m_commands->scanTemplate(readerDeviceId, finger, templateIndex, errorText);
}

// Calls the device command at once instead of queueing it. The mutex is held throughout, so any
// lock taken further down is taken after this one; code that holds such a lock must not wait for
// this mutex.
bool TarnCheckPointController::setControllerState(
    const std::shared_ptr<TarnCheckPointDevice> &checkPointDevice, Tarn::PassageStateType state)
{
    QMutexLocker locker(&m_mutex);
    return m_commands->setState(checkPointDevice, state);
}

bool TarnCheckPointController::collectCard(
    const std::shared_ptr<TarnCheckPointDevice> &checkPointDevice)
{
    QMutexLocker locker(&m_mutex);
    return m_commands->collectCard(checkPointDevice);
}

// Only queues the command and returns, so true device state is not known afterwards. Use
// setControllerState where the result is needed at once.
void TarnCheckPointController::addCommand(const TarnCheckPointCommand &command)
{
    QMutexLocker locker(&m_mutex);
    m_commands->add(command);
}

// Queues by check point id instead of by device, leaving it to the command helper to find what the
// id stands for.
void TarnCheckPointController::addCheckPointCommand(const QUuid &checkPointId,
                                                    TarnCheckPointCommand::CommandType type)
{
    QMutexLocker locker(&m_mutex);
    m_commands->addForCheckPoint(checkPointId, type);
}

int TarnCheckPointController::queuedCommandCount() const
{
    QMutexLocker locker(&m_mutex);
    return m_commands->queuedCount();
}

// First of three separate steps: make the record, add details with appendAdditionData, then pass
// it to sendCheckPointJournalEvent. The mutex is released between them, so other threads may act
// in the meantime.
std::shared_ptr<TarnCheckPointJournal> TarnCheckPointController::makeNewCheckPointJournalRecord(
    const QUuid &checkPointDeviceId, const std::shared_ptr<CheckPointInfoPrivate> &checkPoint,
    const QUuid &responsibleId, const QUuid &guestGroupId) const
{
    QMutexLocker locker(&m_mutex);
    return m_journal->makeRecord(checkPointDeviceId, checkPoint, responsibleId, guestGroupId);
}

void TarnCheckPointController::appendAdditionData(
    const std::shared_ptr<TarnCheckPointJournal> &record, const QString &key,
    const QJsonValue &value, Tarn::CheckPointEventType eventType)
{
    QMutexLocker locker(&m_mutex);
    m_journal->append(record, key, value, eventType);
}

// Details meant for the journal event must be appended before this call.
void TarnCheckPointController::sendCheckPointJournalEvent(
    const std::shared_ptr<TarnCheckPointJournal> &record)
{
    QMutexLocker locker(&m_mutex);
    m_journal->send(record);
}

QUuid TarnCheckPointController::queryIdByJournalId(const QUuid &journalId) const
{
    QMutexLocker locker(&m_mutex);
    return m_queries->queryIdByJournalId(journalId);
}

// Every open query whose record was last changed more than the age limit ago; the check timer
// calls it, so queries of searches that never end go too.
void TarnCheckPointController::removeOldQueryMessage()
{
    QMutexLocker locker(&m_mutex);
    m_queries->removeOld();
}

QList<TarnCheckPointController::ControllerState> TarnCheckPointController::controllersState() const
{
    QMutexLocker locker(&m_mutex);
    return m_health->states();
}

QString TarnCheckPointController::controllerLastError(const QUuid &controllerId) const
{
    QMutexLocker locker(&m_mutex);
    return m_health->lastError(controllerId);
}

void TarnCheckPointController::onCheckPointControllerError(const QString &errorText)
{
    // sender() is valid only while a signal is being delivered to this slot and is null on a plain
    // call. For that reason connectControllerObject does not use this slot but passes the object
    // to reportControllerError itself.
    reportControllerError(sender(), errorText);
}

void TarnCheckPointController::onCheckPointControllerHasErrorChanged()
{
    const auto *controller = qobject_cast<const TarnAbstractCheckPointController *>(sender());
    // A sender that is null or of another type makes the cast null, and the report then says there
    // is no error.
    reportControllerHasErrorChanged(sender(), controller && controller->hasError());
}

// The sender may be null, because a queued report can arrive after its controller object has been
// destroyed. It is passed on unchecked, so the health helper has to cope with null.
void TarnCheckPointController::reportControllerError(const QObject *sender,
                                                     const QString &errorText)
{
    QMutexLocker locker(&m_mutex);
    m_health->reportError(sender, errorText);
}

void TarnCheckPointController::reportControllerHasErrorChanged(const QObject *sender, bool hasError)
{
    QMutexLocker locker(&m_mutex);
    m_health->reportHasErrorChanged(sender, hasError);
}

void TarnCheckPointController::setFindClient(const FindClient &findClient)
{
    m_road->setFindClient(findClient);
}

void TarnCheckPointController::onNewCardReaded(const QUuid &deviceId, qint64 uid,
                                               Tarn::TarnCardType cardType, const QString &kardName)
{
    QMutexLocker locker(&m_mutex);
    m_road->cardRead(deviceId, uid, cardType, kardName);
}

// A fingerprint image takes the same road as any other identifier, with the image bytes as
// identity data and the default card type as a filler. The template bytes, template type and
// quality are not passed on. The mutex is taken in the method called.
void TarnCheckPointController::onNewFingerImageData(const QUuid &deviceId,
                                                    const QByteArray &imageData,
                                                    const QJsonObject &additionData,
                                                    const QByteArray &, Tarn::TemplateType, int)
{
    onNewIdentifierReaded(deviceId, Tarn::FingerprintIdentity, imageData, Tarn::DefaultCardType,
                          additionData);
}

void TarnCheckPointController::onReadyToScan(const QUuid &readerDeviceId)
{
    Q_EMIT readyToScan(readerDeviceId);
}

// Passes a scan result on to listeners. On success the error text sent is empty, whatever the
// device supplied; on failure it is the text the road makes from the reader id and the device's
// error.
void TarnCheckPointController::onNewScannedTemplate(const QUuid &readerDeviceId, bool isOk,
                                                    QString error, const QByteArray &imageData,
                                                    Tarn::TemplateType templateType,
                                                    const QByteArray &templateData,
                                                    int templateQuality)
{
    QString errorText;
    // The lock covers only the making of the text. It is released before the signal below, so a
    // directly connected slot does not run under a lock taken here.
    if (!isOk) {
        QMutexLocker locker(&m_mutex);
        errorText = m_road->scanFailureText(readerDeviceId, error);
    }
    Q_EMIT newScannedTemplate(readerDeviceId, isOk, imageData, templateType, templateData,
                              templateQuality, errorText);
}

// Entry for identifiers of any type, called directly by onNewFingerImageData as well. The unnamed
// template parameters are ignored; the road works from the identity data alone.
void TarnCheckPointController::onNewIdentifierReaded(const QUuid &deviceId,
                                                     Tarn::IdentityType identityType,
                                                     const QByteArray &identityData,
                                                     Tarn::TarnCardType cardType,
                                                     const QJsonObject &additionData,
                                                     const QByteArray &, Tarn::TemplateType, int)
{
    QMutexLocker locker(&m_mutex);
    m_road->identifierRead(deviceId, identityType, identityData, cardType, additionData);
}

void TarnCheckPointController::onClientFindFinished(bool isFounded, const QUuid &clientId,
                                                    const QUuid &identityId,
                                                    Tarn::IdentityType identityType,
                                                    const QUuid &queryId,
                                                    const QJsonObject &additionData)
{
    // The second flag is fixed at false, since this answer has no "found but not allowed" case.
    // Callers that do have one use processClientFindEvent directly. No lock is taken here because
    // that method takes it.
    processClientFindEvent(isFounded, false, clientId, identityId, identityType, queryId,
                           additionData);
}

// Goes to its own method of the decision instead of decide(), as there is no client id to judge.
// The unnamed id is not used.
void TarnCheckPointController::onAllowedClientNotFounded(Tarn::IdentityType identityType,
                                                         const QUuid &queryId, const QUuid &,
                                                         const QJsonObject &additionData)
{
    QMutexLocker locker(&m_mutex);
    m_decision->allowedClientNotFound(identityType, queryId, additionData);
}

// The query id is the only link between a failed search and the reading that started it, so it
// must be the id the search was begun with.
void TarnCheckPointController::onClientFinderError(const QUuid &queryId, const QString &error)
{
    QMutexLocker locker(&m_mutex);
    m_decision->finderError(queryId, error);
}

// The common way into the decision for a search that gave a result. The whole decision runs under
// one lock, so the check point it judges cannot be changed by another locked call in between.
void TarnCheckPointController::processClientFindEvent(
    bool isFounded, bool isNotAllowedFounded, const QUuid &clientId, const QUuid &identityId,
    Tarn::IdentityType identityType, const QUuid &queryId, const QJsonObject &additionData)
{
    QMutexLocker locker(&m_mutex);
    m_decision->decide(isFounded, isNotAllowedFounded, clientId, identityId, identityType, queryId,
                       additionData);
}

TarnCheckPointController::RuleResult TarnCheckPointController::checkClientPermissions(
    const QUuid &clientId, Tarn::IdentityType identityType, const QUuid &identityId,
    const QUuid &checkPointId, const QUuid &deviceId, const QDateTime &time) const
{
    return m_decision->checkClientPermissions(clientId, identityType, identityId, checkPointId,
                                              deviceId, time);
}

// Sensors have no lock of their own, so the mutex must be held before the helper is called; the
// same goes for the state report below.
void TarnCheckPointController::onPassageConfirmed(const QUuid &sensorId)
{
    QMutexLocker locker(&m_mutex);
    m_sensors->passageConfirmed(sensorId);
}

void TarnCheckPointController::onPassageStateChanged(const QUuid &lockId,
                                                     Tarn::PassageStateType state)
{
    QMutexLocker locker(&m_mutex);
    m_sensors->passageStateChanged(lockId, state);
}

// Press and release are separate reports, and the helper sees each under its own lock. Other
// events may come between them.
void TarnCheckPointController::onButtonDown(const QUuid &buttonId)
{
    QMutexLocker locker(&m_mutex);
    m_buttons->buttonDown(buttonId);
}

void TarnCheckPointController::onButtonUp(const QUuid &buttonId)
{
    QMutexLocker locker(&m_mutex);
    m_buttons->buttonUp(buttonId);
}

void TarnCheckPointController::onDoorOpenedByButton(const QUuid &buttonId)
{
    QMutexLocker locker(&m_mutex);
    m_buttons->doorOpenedByButton(buttonId);
}

void TarnCheckPointController::onEvacuationStartedByButton(const QUuid &buttonId)
{
    QMutexLocker locker(&m_mutex);
    m_buttons->evacuationStartedByButton(buttonId);
}

void TarnCheckPointController::onEvacuationFinishedByButton(const QUuid &buttonId)
{
    QMutexLocker locker(&m_mutex);
    m_buttons->evacuationFinishedByButton(buttonId);
}

bool TarnCheckPointController::startEnterGuestGroup(const QUuid &checkPointId,
                                                    const QUuid &responsibleId,
                                                    const QUuid &guestGroupId, int guestCount)
{
    QMutexLocker locker(&m_mutex);
    // The last argument is the direction: true for entering, false for leaving. For example,
    // startExitGuestGroup with a count of 5 becomes startGuestGroup with 5 and false.
    return m_requests->startGuestGroup(checkPointId, responsibleId, guestGroupId, guestCount, true);
}

bool TarnCheckPointController::startExitGuestGroup(const QUuid &checkPointId,
                                                   const QUuid &responsibleId,
                                                   const QUuid &guestGroupId, int guestCount)
{
    QMutexLocker locker(&m_mutex);
    return m_requests->startGuestGroup(checkPointId, responsibleId, guestGroupId, guestCount,
                                       false);
}

bool TarnCheckPointController::stopEnterGuestGroup(const QUuid &checkPointId,
                                                   const QUuid &guestGroupId)
{
    QMutexLocker locker(&m_mutex);
    // The direction flag has to match the one the group was started with. No count is passed, so a
    // group can be stopped before everybody has gone through.
    return m_requests->stopGuestGroup(checkPointId, guestGroupId, true);
}

bool TarnCheckPointController::stopExitGuestGroup(const QUuid &checkPointId,
                                                  const QUuid &guestGroupId)
{
    QMutexLocker locker(&m_mutex);
    return m_requests->stopGuestGroup(checkPointId, guestGroupId, false);
}

bool TarnCheckPointController::openCheckPoint(const QUuid &checkPointId, const QUuid &securityId,
                                              Tarn::DirectionType direction, const QUuid &clientId)
{
    QMutexLocker locker(&m_mutex);
    return m_requests->openCheckPoint(checkPointId, securityId, direction, clientId);
}

void TarnCheckPointController::setBreakClientFind(
    const std::function<void(const QUuid &)> &breakClientFind)
{
    m_checkTimer->setBreakClientFind(breakClientFind);
}

// The clock is given to the check timer, while now() reads the time from the model. Both use the
// mutex, so the clock does not change during a tick.
void TarnCheckPointController::setClock(const Clock &clock)
{
    QMutexLocker locker(&m_mutex);
    m_checkTimer->setClock(clock);
}

QDateTime TarnCheckPointController::now() const
{
    QMutexLocker locker(&m_mutex);
    return m_model->now();
}

// Runs one check immediately in the calling thread, without waiting for the timer. Together with
// setClock it lets a caller step through time limits by hand.
void TarnCheckPointController::checkTick()
{
    onCheckTimerTimeout();
}

// The whole tick holds the mutex, so that an API thread's opening or group never changes a
// check point halfway through its scan.
void TarnCheckPointController::onCheckTimerTimeout()
{
    QMutexLocker locker(&m_mutex);
    m_checkTimer->tick();
}

void TarnCheckPointController::updateController(const QUuid &controllerId)
{
    QMutexLocker locker(&m_mutex);
    m_model->updateController(controllerId);
}

std::shared_ptr<TarnAbstractCheckPointController>
TarnCheckPointController::makeControllerObject(Tarn::ControllerType type) const
{
    return m_model->makeControllerObject(type);
}

// Device signals arrive directly in the emitting thread. Errors and recoveries are queued: a
// controller may report them while holding its own lock, and a thread holding the passage
// mutex may be waiting for that lock.
void TarnCheckPointController::connectControllerObject(TarnAbstractCheckPointController *object)
{
    using Base = TarnAbstractCheckPointController;
    // Being direct, the handler finishes before the emitting call returns, so a reader's thread
    // waits here while another thread holds the mutex.
    connect(object, &Base::newFingerImageData, this,
            &TarnCheckPointController::onNewFingerImageData, Qt::DirectConnection);
    connect(object, &Base::readyToScan, this, &TarnCheckPointController::onReadyToScan,
            Qt::DirectConnection);
    connect(object, &Base::newScannedTemplate, this,
            &TarnCheckPointController::onNewScannedTemplate, Qt::DirectConnection);
    connect(object, &Base::newCardReaded, this, &TarnCheckPointController::onNewCardReaded,
            Qt::DirectConnection);
    // Sensors and buttons change the model under the mutex: a bus thread's signal is carried
    // into the controller's thread, so it never waits for the mutex while holding its device.
    connect(object, &Base::passageConfirmed, this, &TarnCheckPointController::onPassageConfirmed);
    // The default connection type compares threads at the moment of emission: from another thread
    // the call is queued, from the controller's own thread it runs at once.
    connect(object, &Base::passageStateChanged, this,
            &TarnCheckPointController::onPassageStateChanged);
    // Press and release must keep the same connection type. Queued calls from one thread are
    // delivered in the order they were sent, so a release cannot overtake its press.
    connect(object, &Base::buttonDown, this, &TarnCheckPointController::onButtonDown);
    connect(object, &Base::buttonUp, this, &TarnCheckPointController::onButtonUp);
    connect(object, &Base::doorOpenedByButton, this,
            &TarnCheckPointController::onDoorOpenedByButton);
    connect(object, &Base::evacuationStartedByButton, this,
            &TarnCheckPointController::onEvacuationStartedByButton);
    connect(object, &Base::evacuationFinishedByButton, this,
            &TarnCheckPointController::onEvacuationFinishedByButton);
    // Becomes null when the object is destroyed, which a plain pointer would not. The queued
    // lambdas below may run after that, and then report a null sender instead of a dangling one.
    const QPointer<Base> guard(object);
    connect(
        object, &Base::checkPointControllerError, this,
        [this, guard](const QString &text) { reportControllerError(guard.data(), text); },
        Qt::QueuedConnection);
    // The flag is read as the change is reported; by the time the report arrives the
    // controller may have changed it again.
    connect(
        object, &Base::hasErrorChanged, this,
        [this, guard] {
            // Read in the emitting thread and stored by value. If the flag turns true and then
            // false before the queue is handled, the reports say true, then false; reading it on
            // arrival would give false twice.
            const bool hasError = guard && guard->hasError();
            // Queued even when the emitter is in the controller's own thread, so the mutex is not
            // taken inside the emitting call. With this as context, the call is dropped if the
            // controller is destroyed first.
            QMetaObject::invokeMethod(
                this,
                [this, guard, hasError] {
                    // The guard is looked at again here, since the object may have gone after the
                    // flag was read. The stored flag is still reported, with a null sender.
                    reportControllerHasErrorChanged(guard.data(), hasError);
                },
                Qt::QueuedConnection);
        },
        Qt::DirectConnection);
}

#include "moc_tarncheckpointcontroller.cpp"
