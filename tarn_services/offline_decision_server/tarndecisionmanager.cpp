// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarndecisionmanager.h"

#include "localdbcontroller/cameraarchiveimagecontroller.h"
#include "localdbcontroller/cameraimageloaderthread.h"
#include "tarnautonomouscontrollersupdater.h"
#include "tarncameragrabber.h"
#include "tarndecisionmanagerprivate.h"
#include "tarndecisionrequestmapper.h"

#include <tarncheckpointcontroller/tarncheckpointcontroller.h>
#include <tarnlocaldatabase/tarnlocaldatabasemanager.h>

#include <krcore/configinfo.h>
#include <krcore/dataconnection.h>
#include <krcore/settingshandler.h>
#include <tarnapihandler/tarnclientfinder.h>
#include <tarnbaseservice/basehandlers/tarnbaserequestmapper.h>
#include <tarnbaseservice/tarnbasedaemonsettings.h>
#include <tarnbaseservice/tarnbasewebsocketserver.h>
#include <tarncore/tarncameracache.h>
#include <tarncore/tarncardcache.h>
#include <tarncore/tarncheckpointcache.h>
#include <tarncore/tarncheckpointdevicecache.h>
#include <tarncore/tarncheckpointjournaleventtypecache.h>
#include <tarncore/tarncheckpointtypecache.h>
#include <tarncore/tarnclientpermissionscache.h>
#include <tarncore/tarnclientrolescache.h>
#include <tarncore/tarnclientskudgroupscache.h>
#include <tarncore/tarncontrollerscache.h>
#include <tarncore/tarndecisionservicesettings.h>
#include <tarncore/tarndevicescache.h>
#include <tarncore/tarndevicetypecache.h>
#include <tarncore/tarnentitydatacachecollection.h>
#include <tarncore/tarnfingercache.h>
#include <tarncore/tarnschedulecache.h>
#include <tarncore/tarnscheduledetailcache.h>
#include <tarncore/tarnskudgroupscache.h>
#include <tarncore/tarnskudrolescache.h>
#include <tarncore/tarnskudrulescache.h>
#include <tarncore/tarnskudservicescache.h>
#include <tarncore/tarntemplatefindsettings.h>
#include <tarncore/tarntemporarycardscache.h>
#include <tarncore/tarnzonescache.h>

#include <QCoreApplication>
#include <QTimer>

#include <atomic>

namespace {

// Brings the service up on its local database, gives callers access to its working objects and
// takes them down again. The constructor wires the signals of those objects to the manager's
// slots; start() then opens and preloads the local database, registers the caches and calls
// startOnLocalDatabase(), which applies the settings before the caches are filled. Depending on
// the connection type, a slot runs queued in the manager's thread or directly inside the emit. The
// pointer below is shared by the whole process and atomic, so one thread may set it while another
// destroys a manager.
std::atomic<TarnDecisionManager::GeneratorsStopper> generatorsStopper{nullptr};

} // namespace

// Replaces the single stopper shared by all managers of the process; with null the destructor
// stops no generators.
void TarnDecisionManager::setGeneratorsStopper(GeneratorsStopper stopper)
{
    generatorsStopper = stopper;
}

TarnDecisionManager::TarnDecisionManager(const QDateTime &startTime, QObject *parent)
    : TarnAbstractServiceManager(startTime, parent), d(new TarnDecisionManagerPrivate)
{
    TarnLocalDatabaseManager *database = d->localDatabaseManager;
    // Queued, so the slot runs in the manager's thread whichever thread the database manager emits
    // from.
    connect(database, &TarnLocalDatabaseManager::settingsJsonChanged, this,
            &TarnDecisionManager::onSettingJsonChanged, Qt::QueuedConnection);
    connect(database, &TarnLocalDatabaseManager::notification, this,
            &TarnDecisionManager::onDatabaseNotification, Qt::QueuedConnection);
    connect(database, &TarnLocalDatabaseManager::serverConnectedChanged, this,
            &TarnDecisionManager::onServerConnectedChanged, Qt::QueuedConnection);
    // The caches receive the same signal on their own. When both receivers live in one thread the
    // manager's slot runs first, but its row for the subscribers is queued once more and so leaves
    // after the caches have taken the change.
    connect(database, &TarnLocalDatabaseManager::notification,
            TarnEntityDataCacheCollection::globalInstance(),
            &TarnEntityDataCacheCollection::processNotification, Qt::QueuedConnection);
    // Direct: the slot runs inside the controller's emit and in its thread, so the row is in the
    // save queue before the emit returns. The controller holds its own lock while it emits journal
    // rows, so the slot must not wait for a thread that needs that lock.
    connect(d->checkPointController, &TarnCheckPointController::newCheckPointJournalEvent, this,
            &TarnDecisionManager::onNewCheckPointJournalEvent, Qt::DirectConnection);
    connect(d->checkPointController, &TarnCheckPointController::newCardClosedEvent, this,
            &TarnDecisionManager::onNewCardClosedEvent, Qt::DirectConnection);
    connect(d->cameraGrabber, &TarnCameraGrabber::newCamerasSavedImage, this,
            &TarnDecisionManager::onNewCamerasSavedImage, Qt::QueuedConnection);
    // The loader is a shared object and may be absent. With the manager as context, the lambda
    // runs in the manager's thread and is disconnected when the manager goes.
    if (CameraImageLoaderThread *images = CameraArchiveImageController::globalCameraImageLoader())
        connect(images, &CameraImageLoaderThread::imageLoaded, this,
                [this](const QUuid &camerasId, const QDateTime &eventTime) {
                    // Subscribers learn which cameras and which time are ready; the image itself
                    // is not part of the row.
                    sendToSubscribers(QStringLiteral("camera_archive_image_loaded"),
                                      {{QStringLiteral("cameras_id"), camerasId},
                                       {QStringLiteral("event_time"), eventTime}});
                });
}

TarnDecisionManager::~TarnDecisionManager()
{
    // Load-test generators write through this manager from their own threads.
    if (const auto stop = generatorsStopper.load())
        stop();
    // Only after the generators have ended: this destroys the database manager that
    // saveNewEntityData() writes to.
    delete d;
}

// The base starts first because connectApplicationServer() only listens to a connection the base
// has already started. Every early return leaves the starting flag set, so the API goes on
// answering that the service is starting until the process ends.
void TarnDecisionManager::start()
{
    setStarting(true);
    TarnAbstractServiceManager::start();
    connectApplicationServer();
    const std::shared_ptr<TarnBaseDaemonSettings> daemonSettings = baseDaemonSettings();
    // Without daemon settings the uuid and the API key are both null and the start still goes on
    // to the database; the messages below then quote the null uuid.
    const QUuid serviceUuid = daemonSettings ? daemonSettings->serviceUuid() : QUuid();
    TarnLocalDatabaseManager *database = d->localDatabaseManager;
    // The identity is handed over before the database is opened and preloaded, so both steps run
    // with it set.
    database->setServiceUuid(serviceUuid);
    database->setApiKey(daemonSettings ? daemonSettings->apiKey() : QUuid());

    if (!database->initLocalDatabase()) {
        // exit() only asks the event loop to end and then returns, so the return after it is what
        // keeps the later steps from running.
        QCoreApplication::exit(1);
        return;
    }
    qInfo().noquote() << tr("Закончена инициализация локальной базы данных");
    // Built ahead of the preload because two outcomes use it: a failed preload without settings,
    // and a successful one that brought none.
    const QString missingSettings =
        tr("Не найдены настройки для службы %1").arg(serviceUuid.toString(QUuid::WithBraces));
    if (!database->preloadData()) {
        // Without the service's row the operator needs to know which uuid was looked for. A
        // load that failed looked for none: it has said why, and the service is named here.
        if (database->centralLoadFailed()) {
            qCritical().noquote()
                << tr("Настройки службы %1 не загружены: загрузка данных из центральной БД не "
                      "выполнена")
                       .arg(serviceUuid.toString(QUuid::WithBraces));
        } else if (database->settingsJson().isEmpty()) {
            qCritical().noquote() << missingSettings;
        }
        // Also reached when neither branch above logged: a preload that failed with settings
        // present ends the start without a message from here.
        QCoreApplication::exit(1);
        return;
    }
    qInfo().noquote() << tr("Закончена предварительная загрузка данных");
    // Must come before startOnLocalDatabase(), whose refillAllLocalData() reloads the caches that
    // the collection holds by then.
    fillDataCacheCollection();
    // A preload can succeed and still bring no settings; the service then ends rather than running
    // on defaults.
    if (database->settingsJson().isEmpty()) {
        qCritical().noquote() << missingSettings;
        QCoreApplication::exit(1);
        return;
    }
    if (!startOnLocalDatabase())
        return;
    setStarting(false);
    // Reports the controllers' connections once, a second later, from the event loop; the call is
    // dropped if the manager is destroyed before that.
    QTimer::singleShot(1000, this, &TarnDecisionManager::checkControllersState);
}

// The order matters: the settings are stored in d first because fillCacheSettings() reads them
// from there, the caches get their settings before they are filled, and the finder is filled after
// the caches.
bool TarnDecisionManager::startOnLocalDatabase()
{
    TarnLocalDatabaseManager *database = d->localDatabaseManager;
    const QJsonObject json = database->settingsJson();
    // The local file store follows the service's settings; without a configuration folder the
    // framework's settings are the service's own config.ini, which is never rewritten.
    const QString cacheDir = json.value(QStringLiteral("local_cash_dir")).toString();
    const auto daemonSettings = baseDaemonSettings();
    if (!cacheDir.isEmpty() && daemonSettings && !daemonSettings->configFolderPath().isEmpty()) {
        SettingsHandler *frameworkSettings = SettingsHandler::getInstance();
        const QString group = QStringLiteral("connection");
        const QString key = QStringLiteral("local_filepath");
        // With the key absent the comparison is made against the default storage path, so a
        // configured folder equal to the default is not written.
        if (frameworkSettings->value(group, key, kr::config::Info::defaultStoragePath())
                .toString() != cacheDir) {
            frameworkSettings->setValue(group, key, cacheDir, QString(), QString(),
                                        kr::DataConnection());
        }
    }
    // Each load builds a new object instead of changing the current one, so a reader holding the
    // earlier pointer keeps a consistent set.
    auto settings = std::make_shared<TarnDecisionServiceSettings>();
    settings->loadJson(json);
    d->setSettings(settings);
    TarnTemplateFindSettings::loadGlobalSettings(
        kr::DataConnection::defaultConnection().connectionName());
    fillCacheSettings();
    TarnEntityDataCacheCollection::globalInstance()->setIsAutoSaveToCacheFile(false);
    // Listening begins before the caches are filled, so no interval is left between the fill and
    // the first notifications.
    database->startListen();
    refillAllLocalData(false);
    // The finder is optional; when there is one, it gets its settings before fill() so that the
    // fill already works with them.
    if (TarnClientFinder *finder = TarnClientFinder::instance()) {
        if (settings->clientFindSettings())
            finder->setFindSettings(settings->clientFindSettings());
        finder->fill();
    }
    d->autonomousControllersUpdater->setControllerObjectsHash(
        d->checkPointController->controllerObjectsHash());
    // Runs the normal settings path once by hand. It loads the same JSON again and reaches the
    // parts not served above, such as the camera grabber, the image loader and the device list of
    // the passage controller, and then hands the updater the controller objects anew.
    onSettingJsonChanged();
    return true;
}

void TarnDecisionManager::pause()
{
    TarnAbstractServiceManager::pause();
}

void TarnDecisionManager::resume()
{
    TarnAbstractServiceManager::resume();
}

// The working objects are only emptied here and stay alive until the destructor, so the accessors
// below still return valid pointers after a stop.
void TarnDecisionManager::stop()
{
    // The device controllers stop reading before the passage controller stops deciding: it
    // lets them go while it still decides what they read, and the updater's copies go first so
    // that its own are the last.
    d->autonomousControllersUpdater->setControllerObjectsHash({});
    d->checkPointController->clear();
    TarnAbstractServiceManager::stop();
}

// The pointer stays the same for the manager's whole life, which is why no lock is needed. The
// manager keeps ownership, so callers must not delete it or use it after the manager has gone.
TarnLocalDatabaseManager *TarnDecisionManager::localDatabaseManager() const
{
    return d->localDatabaseManager;
}

TarnCheckPointController *TarnDecisionManager::checkPointController() const
{
    return d->checkPointController;
}

TarnAutonomousControllersUpdater *TarnDecisionManager::autonomousControllersUpdater() const
{
    return d->autonomousControllersUpdater;
}

// A reload swaps in another object, so a caller that needs several matching values should take the
// pointer once and read them all from it.
std::shared_ptr<TarnDecisionServiceSettings> TarnDecisionManager::settings() const
{
    return d->settings();
}

// Goes straight to the save queue in the caller's thread; no image grabbing is started and nothing
// is sent to subscribers from here.
void TarnDecisionManager::saveNewEntityData(const QString &entityName, const QVariantHash &row)
{
    d->localDatabaseManager->addNewSaveData(entityName, row);
}

// The base fills the object first. Inserting a key that is already there replaces its value, so
// "success" ends up as the one from the controllers' state.
QJsonObject TarnDecisionManager::makeStateObject() const
{
    QJsonObject state = TarnAbstractServiceManager::makeStateObject();
    d->appendDecisionStateInfo(&state);
    return state;
}

QJsonObject TarnDecisionManager::makeControllerStateObject() const
{
    return d->makeControllerStateObject();
}

void TarnDecisionManager::checkControllersState()
{
    d->checkControllersState();
}

TarnBaseRequestMapper *TarnDecisionManager::createRequestMapper(const QString &iniFile,
                                                                QObject *parent)
{
    // The cache folder comes with the service's settings (onSettingJsonChanged); until then
    // the service's own config.ini stays as it is.
    return new TarnDecisionRequestMapper(iniFile, QString(), parent);
}

TarnBaseWebSocketServer *TarnDecisionManager::createWebSocketServer(const QString &name,
                                                                    QWebSocketServer::SslMode mode,
                                                                    QObject *parent)
{
    return new TarnBaseWebSocketServer(name, mode, this, parent);
}

void TarnDecisionManager::processSubscribeRequest(const QString &name)
{
    qDebug().noquote() << "subscribe" << name;
}

// Notifications of the application server change nothing here; its answers and requests arrive
// through the slots hooked in connectApplicationServer().
void TarnDecisionManager::processApplicationServiceNotification(const QString &name,
                                                                const QJsonObject &payload)
{
    Q_UNUSED(name)
    Q_UNUSED(payload)
}

// A cache has to be in this collection to be reloaded by refillAllLocalData() and to receive
// notifications, since both go through the collection. TarnServiceControllersCache is not in the
// list; it is reached through its own global instance.
void TarnDecisionManager::fillDataCacheCollection()
{
    TarnEntityDataCacheCollection *caches = TarnEntityDataCacheCollection::globalInstance();
    caches->appendCache<TarnDeviceTypeCache>();
    caches->appendCache<TarnCheckPointJournalEventTypeCache>();
    caches->appendCache<TarnZonesCache>();
    caches->appendCache<TarnCheckPointTypeCache>();
    caches->appendCache<TarnCheckPointCache>();
    caches->appendCache<TarnControllersCache>();
    caches->appendCache<TarnDevicesCache>();
    caches->appendCache<TarnCheckPointDeviceCache>();
    caches->appendCache<TarnFingerCache>();
    caches->appendCache<TarnCardCache>();
    caches->appendCache<TarnTemporaryCardsCache>();
    caches->appendCache<TarnScheduleCache>();
    caches->appendCache<TarnScheduleDetailCache>();
    caches->appendCache<TarnSkudRolesCache>();
    caches->appendCache<TarnSkudRulesCache>();
    caches->appendCache<TarnSkudGroupsCache>();
    caches->appendCache<TarnSkudServicesCache>();
    caches->appendCache<TarnClientPermissionsCache>();
    caches->appendCache<TarnClientSkudGroupsCache>();
    caches->appendCache<TarnClientRolesCache>();
    caches->appendCache<TarnCameraCache>();
}

// The method table's rows are registered by their controller classes as those join the
// service (TarnApiMethodTable::registerController); a method without one answers as unknown.
void TarnDecisionManager::fillApiControllersCollection()
{
    TarnAbstractServiceManager::fillApiControllersCollection();
}

#include "moc_tarndecisionmanager.cpp"
