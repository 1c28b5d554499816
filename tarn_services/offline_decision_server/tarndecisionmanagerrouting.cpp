// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// How the decision manager carries its settings into its parts and routes the rows that reach
// it: journal and card rows of the passage controller, changes of the local database.
#include "tarndecisionmanager.h"

#include "localdbcontroller/cameraarchiveimagecontroller.h"
#include "localdbcontroller/cameraimageloaderthread.h"
#include "tarnautonomouscontrollersupdater.h"
#include "tarncameragrabber.h"
#include "tarndecisionmanagerprivate.h"

#include <tarncheckpointcontroller/tarncheckpointcontroller.h>
#include <tarnlocaldatabase/tarnlocaldatabasemanager.h>

#include <tarnapihandler/tarnclientfinder.h>
#include <tarnbaseservice/basehandlers/tarnbaserequestmapper.h>
#include <tarnbaseservice/tarnbasewebsocketserver.h>
#include <tarncore/tarnapisettings.h>
#include <tarncore/tarncameragrabbingsettings.h>
#include <tarncore/tarncheckpointcontrollersettings.h>
#include <tarncore/tarnclientfindsettings.h>
#include <tarncore/tarnclientpermissionscache.h>
#include <tarncore/tarndecisionservicesettings.h>
#include <tarncore/tarnentitydatacachecollection.h>
#include <tarncore/tarnfingercache.h>
#include <tarncore/tarnservicecontrollerscache.h>

#include <QCoreApplication>

// Applies the service's settings to the manager's parts and routes rows to the local save queue
// and to the WebSocket subscribers. Rows for saving go to the database manager in the thread of
// the slot that receives them; rows for subscribers pass through outsideNotificationData() and
// then sendToSubscribers(), which delivers them in the manager's thread. A journal row can reach
// subscribers under different names: with "_event" when the passage controller emits it, and with
// "_changed" or "_removed" when the local database reports it.
static const QString journalEntity = QStringLiteral("check_point_journal");
static const QString additionData = QStringLiteral("addition_data");

static QUuid uuidOf(const QVariant &value)
{
    return value.typeId() == QMetaType::QUuid ? value.toUuid()
                                              : QUuid::fromString(value.toString());
}

// Builds a new settings object from the database's JSON and gives each part its share. The passage
// controller's list and settings and the grabber's settings are compared first, so a reload with
// equal values does not set them again.
void TarnDecisionManager::onSettingJsonChanged()
{
    qDebug() << "settings changed";
    TarnLocalDatabaseManager *database = d->localDatabaseManager;
    auto settings = std::make_shared<TarnDecisionServiceSettings>();
    settings->loadJson(database->settingsJson());
    // Has to precede fillCacheSettings(), which takes the settings from d and would otherwise
    // apply the previous ones.
    d->setSettings(settings);
    TarnApiSettings::setCurrent(settings->apiSettings());
    fillCacheSettings();
    if (settings->clientFindSettings()) {
        if (TarnClientFinder *finder = TarnClientFinder::instance())
            finder->setFindSettings(settings->clientFindSettings());
    }
    const QString folder = settings->localCacheDir();
    if (const std::shared_ptr<TarnBaseRequestMapper> requestMapper = mapper())
        requestMapper->setStaticFilePath(folder);
    d->cameraGrabber->setFilePath(folder);
    if (CameraImageLoaderThread *images = CameraArchiveImageController::globalCameraImageLoader()) {
        if (images->localCashPath() != localCachePath())
            images->setLocalCashPath(localCachePath());
        images->setTransferTimeout(settings->apiSettings()->cameraArchiveTimeoutMs());
        images->setCaFile(settings->apiSettings()->cameraArchiveCaFile());
    }

    TarnCheckPointController *controller = d->checkPointController;
    const QList<QUuid> devices = settings->checkPointDeviceIdList();
    // Another order counts as a change: the controller rebuilds its model in that order.
    if (controller->checkPointDeviceIdList() != devices) {
        controller->setCheckPointDeviceList(devices);
        qInfo().noquote() << tr("Список устройств на проходных для контроллера проходных изменен");
    }
    const std::shared_ptr<TarnCheckPointControllerSettings> controllerSettings =
        settings->checkPointControllerSettings();
    // Compared as JSON because every load creates new objects, so the pointers would differ even
    // when the content is equal. Missing settings leave the controller with what it has.
    if (controllerSettings &&
        controller->checkPointControllerSettings()->toJson() != controllerSettings->toJson()) {
        controller->setCheckPointControllerSettings(controllerSettings);
        qInfo().noquote() << tr("Настройки контроллера проходных изменены");
    }
    controller->setServiceId(database->serviceId());
    // Taken after the list and the settings are applied, because the controller may have rebuilt
    // its objects by then and the updater would be left with the former ones.
    d->autonomousControllersUpdater->setControllerObjectsHash(controller->controllerObjectsHash());

    const std::shared_ptr<TarnCameraGrabbingSettings> grabbing = settings->cameraGrabbingSettings();
    const std::shared_ptr<TarnCameraGrabbingSettings> current =
        d->cameraGrabber->cameraGrabbingSettings();
    // A grabber without settings counts as changed; missing new settings leave its current ones in
    // force.
    if (grabbing && (!current || current->toJson() != grabbing->toJson())) {
        d->cameraGrabber->setCameraGrabbingSettings(grabbing);
        qInfo().noquote() << tr("Настройки сохранения скриншотов изменены");
    }
}

// Expects d to hold the new settings already. It only passes values on and asks for no reload;
// that is the work of refillAllLocalData().
void TarnDecisionManager::fillCacheSettings()
{
    const std::shared_ptr<TarnDecisionServiceSettings> settings = d->settings();
    TarnFingerCache *fingers = TarnFingerCache::globalInstance();
    TarnClientPermissionsCache *permissions = TarnClientPermissionsCache::globalInstance();
    // Without find settings the finger cache keeps its earlier choice about loading binary data.
    if (settings->clientFindSettings())
        fingers->setIsWithBinary(settings->clientFindSettings()->useTemplateFind());
    if (permissions->isUseSchedule() != settings->useSchedule())
        permissions->setIsUseSchedule(settings->useSchedule());
    permissions->setCurrentBuildingIdList(settings->buildingIdList());
    // The finger cache gets the building ids as its zone ids, the same list the permissions cache
    // gets as buildings.
    fingers->setAvailableZonesIdList(settings->buildingIdList());
    TarnServiceControllersCache::globalInstance()->setCheckPointDeviceIdList(
        settings->checkPointDeviceIdList());
}

// The lists come from the database manager rather than from d's settings, and they are set before
// the refresh so that the caches load with them in place.
void TarnDecisionManager::refillAllLocalData(bool reload)
{
    TarnLocalDatabaseManager *database = d->localDatabaseManager;
    TarnServiceControllersCache::globalInstance()->setCheckPointDeviceIdList(
        database->checkPointDeviceIdList());
    TarnFingerCache::globalInstance()->setAvailableZonesIdList(database->buildingIdList());
    TarnEntityDataCacheCollection::globalInstance()->refreshAllData(reload);
}

// The caches take the change at once in the caller's thread, and the row for subscribers is queued
// after that, so a subscriber that asks back finds the caches updated.
void TarnDecisionManager::processNotification(const QString &name, const QVariantHash &data)
{
    TarnEntityDataCacheCollection::globalInstance()->processNotification(name, data);
    sendToSubscribers(name, d->localDatabaseManager->outsideNotificationData(name, data));
}

// The caches are left out here because the constructor connects them to the same signal. Only a
// changed journal row starts grabbing; a removed one is just announced.
void TarnDecisionManager::onDatabaseNotification(const QString &name, const QVariantHash &data)
{
    const QString changed = journalEntity + QStringLiteral("_changed");
    const QString removed = journalEntity + QStringLiteral("_removed");
    if (name == changed) {
        const QUuid checkPointId = uuidOf(data.value(QStringLiteral("check_point_id")));
        if (!checkPointId.isNull())
            d->checkAndStartImageGrabbingByCheckPointId(checkPointId);
    }
    QVariantHash row = d->localDatabaseManager->outsideNotificationData(name, data);
    // Only this copy for subscribers loses the field, and only for journal rows; rows of other
    // entities go out as outsideNotificationData() made them.
    if (name == changed || name == removed)
        row.remove(additionData);
    sendToSubscribers(name, row);
}

void TarnDecisionManager::onNewCheckPointJournalEvent(const QString &entityName,
                                                      const QVariantHash &eventData)
{
    // Queued first: the local saver writes the row to its queue file before it returns, so no
    // subscriber hears of a row that a stop could lose.
    d->appendNewCheckPointJournalEvent(entityName, eventData);
    // Rows of other entities are queued for saving but not announced. A journal row goes out as
    // "check_point_journal_event", which lets subscribers tell it from the database's "_changed"
    // row; the saved row keeps the field removed here.
    if (entityName == journalEntity) {
        QVariantHash row = d->localDatabaseManager->outsideNotificationData(entityName, eventData);
        row.remove(additionData);
        sendToSubscribers(entityName + QStringLiteral("_event"), row);
    }
}

// Runs in the emitting thread because of the direct connection, and only queues the row;
// subscribers are not told from here.
void TarnDecisionManager::onNewCardClosedEvent(const QString &entityName,
                                               const QVariantHash &eventData)
{
    d->localDatabaseManager->addNewSaveData(entityName, eventData);
}

void TarnDecisionManager::onNewCamerasSavedImage(const QString &entityName,
                                                 const QVariantHash &imageData)
{
    d->localDatabaseManager->addNewSaveData(entityName, imageData);
}

void TarnDecisionManager::checkAndStartImageGrabbingByCheckPointId(const QUuid &checkPointId)
{
    d->checkAndStartImageGrabbingByCheckPointId(checkPointId);
}

// Asks for the present state, since this queued call may run after the connection has changed
// again.
void TarnDecisionManager::onServerConnectedChanged()
{
    setIsConnected(d->localDatabaseManager->isServerConnected());
}

// Sockets are written in the main thread only, and in the order the rows came: every row is
// queued, also from the main thread itself.
void TarnDecisionManager::sendToSubscribers(const QString &name, const QVariantHash &row)
{
    // Name and row are captured by value because the lambda runs after the caller has returned and
    // its references may be gone. With the manager as context, a pending call is dropped if the
    // manager is destroyed first.
    QMetaObject::invokeMethod(
        this,
        [this, name, row] {
            // Without a WebSocket server the row is dropped, not kept for later.
            if (const std::shared_ptr<TarnBaseWebSocketServer> server = webSocketServer())
                server->processDatabaseNotification(name, row);
        },
        Qt::QueuedConnection);
}
