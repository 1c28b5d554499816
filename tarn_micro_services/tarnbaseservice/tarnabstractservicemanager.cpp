// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnabstractservicemanager.h"

#include "basecontrollers/registerservicesessioncontroller.h"
#include "basecontrollers/servicestatecontroller.h"
#include "basecontrollers/tarnapicontrollerscollection.h"
#include "basehandlers/tarnbaserequestmapper.h"
#include "tarnbasedaemonsettings.h"
#include "tarnbasewebsocketserver.h"

#include <krprograminfo/programinfo.h>
#include <qtwebapp/httplistener.h>
#include <tarnapihandler/jsonrpcerrorcode.h>
#include <tarnapihandler/jsonrpcmessage.h>
#include <tarnapihandler/tarnwebsocketconnection.h>
#include <tarncore/tarnentitydatacachecollection.h>
#include <tarncore/tarnskudservicescache.h>

#include <QCoreApplication>
#include <QSettings>
#include <QSysInfo>

#include <atomic>

// Builds, opens and tears down a service's HTTP and WebSocket servers and its link to the
// application server. start() makes candidate servers through the virtual factories,
// createServers() adopts those the settings enable, and startListen() opens those not yet
// listening; then the methods are registered and the link is started if a URL is set. pause()
// closes the sockets but keeps the objects for resume(), while stop() releases the servers.
// setBaseDaemonSettings() has to come before start(), as without settings neither server nor link
// is set up. Subscriptions and application notifications end in virtual methods of the derived
// class.
class TarnAbstractServiceManagerPrivate
{
public:
    // Left to themselves, the members would be destroyed in reverse order, settings and mapper
    // before the listener that was given raw pointers to them.
    ~TarnAbstractServiceManagerPrivate() { clearServers(); }

    void createServers(TarnAbstractServiceManager *manager,
                       std::unique_ptr<TarnBaseRequestMapper> &newMapper,
                       std::unique_ptr<TarnBaseWebSocketServer> &newWebSocketServer);
    void startListen();
    bool listenWebSocket();
    void clearServers();

    std::shared_ptr<TarnBaseDaemonSettings> daemonSettings;
    std::shared_ptr<HttpListener> listener;
    std::shared_ptr<TarnBaseRequestMapper> mapper;
    std::shared_ptr<QSettings> httpSettings;
    std::shared_ptr<TarnBaseWebSocketServer> webSocketServer;
    QDateTime daemonStartedTime;
    std::atomic<bool> isConnected{false}; // read by "state" calls on worker threads
    std::atomic<bool> isStarting{false};  // read by the API fronts on worker threads
};

static QString managerTr(const char *text)
{
    return QCoreApplication::translate("TarnAbstractServiceManager", text);
}

// Takes a candidate over when its port is above 0 and the pointer is set, and otherwise leaves it
// with the caller. An HTTP port of 0 therefore leaves mapper and listener null, which the
// accessors pass on.
void TarnAbstractServiceManagerPrivate::createServers(
    TarnAbstractServiceManager *manager, std::unique_ptr<TarnBaseRequestMapper> &newMapper,
    std::unique_ptr<TarnBaseWebSocketServer> &newWebSocketServer)
{
    if (!daemonSettings)
        return;
    // On a second start() without stop() the old servers must give up their ports before the new
    // ones bind.
    if (listener || webSocketServer)
        clearServers();
    httpSettings =
        std::make_shared<QSettings>(daemonSettings->completeConfigFileName(), QSettings::IniFormat);
    httpSettings->beginGroup(daemonSettings->httpSettingsGroup());
    if (daemonSettings->httpPort() > 0 && newMapper) {
        // Set before the listener is built from the same object. QSettings also writes them to the
        // configuration file if it can, replacing values entered there for these keys.
        httpSettings->setValue(QStringLiteral("minThreads"), 4);
        httpSettings->setValue(QStringLiteral("maxThreads"), 100);
        httpSettings->setValue(QStringLiteral("cleanupInterval"), 5000);
        mapper.reset(newMapper.release());
        // Must precede the listener, which starts listening in its constructor and can hand
        // requests to the mapper from then on.
        mapper->setApplicationManager(manager);
        listener = std::make_shared<HttpListener>(httpSettings.get(), mapper.get(), nullptr);
        // The listener logs why it could not bind.
        if (listener->isListening()) {
            qInfo().noquote()
                << managerTr("Запущен http сервер на порту %1").arg(daemonSettings->httpPort());
        }
    }
    if (daemonSettings->webSocketPort() > 0 && newWebSocketServer) {
        webSocketServer.reset(newWebSocketServer.release());
        webSocketServer->setMaxIncomingMessageSize(daemonSettings->webSocketMaxMessageSize());
        webSocketServer->setIncomingBudget(daemonSettings->webSocketIncomingBudget());
        webSocketServer->setIncomingStallMs(daemonSettings->webSocketIncomingStallMs());
        if (listenWebSocket()) {
            qInfo().noquote() << managerTr("Запущен webSocket сервер на порту %1")
                                     .arg(daemonSettings->webSocketPort());
        }
    }
}

// A failed bind is logged and the server object kept, so startListen() can try again, at once
// during start() or later on resume().
bool TarnAbstractServiceManagerPrivate::listenWebSocket()
{
    const QHostAddress address = daemonSettings->webSocketHost();
    const auto port = quint16(daemonSettings->webSocketPort());
    if (webSocketServer->listen(address, port))
        return true;
    qCritical().noquote() << managerTr("Не удалось запустить webSocket сервер на %1:%2 (%3)")
                                 .arg(address.toString())
                                 .arg(port)
                                 .arg(webSocketServer->errorString());
    return false;
}

// Touches just the servers that exist and are not listening, which makes it a retry after
// createServers() and a reopening after pause().
void TarnAbstractServiceManagerPrivate::startListen()
{
    if (listener && !listener->isListening())
        listener->listen();
    if (webSocketServer && !webSocketServer->isListening() && daemonSettings)
        listenWebSocket();
}

// The listener is closed and released before the mapper and settings it uses. Copies handed out by
// the accessors can keep an object alive, so close() is what gives up the port, not the reset.
void TarnAbstractServiceManagerPrivate::clearServers()
{
    if (listener)
        listener->close();
    listener.reset();
    mapper.reset();
    httpSettings.reset();
    if (webSocketServer)
        webSocketServer->close();
    webSocketServer.reset();
}

TarnAbstractServiceManager::TarnAbstractServiceManager(const QDateTime &daemonStartedTime,
                                                       QObject *parent)
    : QObject(parent), d(std::make_unique<TarnAbstractServiceManagerPrivate>())
{
    d->daemonStartedTime = daemonStartedTime;
}

TarnAbstractServiceManager::~TarnAbstractServiceManager()
{
    // The servers are also children of this object: release them before QObject does.
    d.reset();
}

void TarnAbstractServiceManager::setBaseDaemonSettings(
    const std::shared_ptr<TarnBaseDaemonSettings> &settings)
{
    d->daemonSettings = settings;
}

std::shared_ptr<TarnBaseDaemonSettings> TarnAbstractServiceManager::baseDaemonSettings() const
{
    return d->daemonSettings;
}

std::shared_ptr<TarnBaseRequestMapper> TarnAbstractServiceManager::mapper() const
{
    return d->mapper;
}

std::shared_ptr<TarnBaseWebSocketServer> TarnAbstractServiceManager::webSocketServer() const
{
    return d->webSocketServer;
}

std::shared_ptr<HttpListener> TarnAbstractServiceManager::listener() const
{
    return d->listener;
}

QString TarnAbstractServiceManager::localCachePath() const
{
    return d->mapper ? d->mapper->staticFilePath() : QString();
}

bool TarnAbstractServiceManager::isConnected() const
{
    return d->isConnected;
}

// The flag is stored before the signals go out, so slots see the new value through isConnected().
// Repeating the current value emits nothing. Test and store are separate steps, so calls belong in
// the manager's thread.
void TarnAbstractServiceManager::setIsConnected(bool connected)
{
    if (d->isConnected == connected)
        return;
    d->isConnected = connected;
    Q_EMIT isConnectedChanged();
    if (connected)
        Q_EMIT this->connected();
    else
        Q_EMIT disconnected();
}

bool TarnAbstractServiceManager::isStarting() const
{
    return d->isStarting;
}

// The base class never sets the flag itself: a derived class that turns it on must turn it off
// again, or the API fronts go on refusing calls.
void TarnAbstractServiceManager::setStarting(bool starting)
{
    d->isStarting = starting;
}

QJsonObject TarnAbstractServiceManager::startingResponce(const QJsonValue &id)
{
    return JsonRpcMessage::makeErrorResponce(JsonRpcErrorCode::ServerError,
                                             QStringLiteral("service starting"),
                                             managerTr("Служба запускается"), id);
}

void TarnAbstractServiceManager::subscribeToNotification(const QString &name)
{
    processSubscribeRequest(name);
}

void TarnAbstractServiceManager::start()
{
    const QString iniFile =
        d->daemonSettings ? d->daemonSettings->completeConfigFileName() : QString();
    // Candidates the configuration does not need are deleted when start() returns.
    std::unique_ptr<TarnBaseRequestMapper> newMapper(createRequestMapper(iniFile, this));
    std::unique_ptr<TarnBaseWebSocketServer> newWebSocketServer(createWebSocketServer(
        QCoreApplication::applicationName(), QWebSocketServer::NonSecureMode, this));
    d->createServers(this, newMapper, newWebSocketServer);
    d->startListen();
    if (d->webSocketServer) {
        // If start() runs again while the same server object is kept, UniqueConnection stops a
        // subscribe request from being processed twice.
        connect(d->webSocketServer.get(), &TarnBaseWebSocketServer::newSubscribeRequest, this,
                &TarnAbstractServiceManager::onNewSubscribeRequest, Qt::UniqueConnection);
    }
    fillApiControllersCollection();

    // A service without the URL runs on its own, and the connected flag keeps its value, false at
    // first.
    if (!d->daemonSettings || d->daemonSettings->applicationWssServiceUrl().isEmpty())
        return;
    TarnWebSocketConnection *connection = TarnWebSocketConnection::globalInstance();
    connection->setServiceUuid(d->daemonSettings->serviceUuid());
    connection->setApiKey(d->daemonSettings->apiKey());
    connection->setUrl(d->daemonSettings->applicationWssServiceUrl());
    // Connected before start() so that a change of state or a notification right after it is not
    // missed.
    connect(connection, &TarnWebSocketConnection::isConnectedChanged, this,
            &TarnAbstractServiceManager::onApplicationServiceSocketConnectedChanged);
    connect(connection, &TarnWebSocketConnection::notification, this,
            &TarnAbstractServiceManager::onApplicationServiceNotification);
    connection->start(QThread::InheritPriority);
    qInfo().noquote() << managerTr("Запущено соединение с сервером приложений %1")
                             .arg(d->daemonSettings->applicationWssServiceUrl().toString());
    // If the global connection was already up, no change signal need follow, so its state is read
    // once here.
    setIsConnected(connection->isConnected());
}

void TarnAbstractServiceManager::pause()
{
    if (TarnWebSocketConnection *connection = TarnWebSocketConnection::globalInstance())
        connection->stop();
    if (d->listener)
        d->listener->close();
    if (d->webSocketServer)
        d->webSocketServer->close();
}

// Undoes pause(), not stop(): it reuses the server objects and signal connections that pause()
// keeps and stop() drops.
void TarnAbstractServiceManager::resume()
{
    if (d->daemonSettings && !d->daemonSettings->applicationWssServiceUrl().isEmpty())
        TarnWebSocketConnection::globalInstance()->start(QThread::InheritPriority);
    d->startListen();
}

void TarnAbstractServiceManager::stop()
{
    if (TarnWebSocketConnection *connection = TarnWebSocketConnection::globalInstance()) {
        // start() connects these signals anew, so without this a restart would handle
        // notifications twice.
        disconnect(connection, nullptr, this, nullptr);
        connection->stop();
    }
    d->clearServers();
}

QJsonObject TarnAbstractServiceManager::makeStateObject() const
{
    const QDateTime now = QDateTime::currentDateTime();
    QJsonObject serviceInfo;
    const auto &settings = d->daemonSettings;
    // The id, name and type appear when the cache knows the service, the UUID whenever one is
    // configured, so readers must treat them as optional.
    if (settings && !settings->serviceUuid().isNull()) {
        if (const auto service =
                TarnSkudServicesCache::globalInstance()->serviceByUuid(settings->serviceUuid())) {
            serviceInfo.insert(QStringLiteral("service_id"),
                               service->id().toString(QUuid::WithoutBraces));
            serviceInfo.insert(QStringLiteral("service_name"), service->name());
            serviceInfo.insert(QStringLiteral("service_type"), int(service->serviceTypeId()));
        }
        serviceInfo.insert(QStringLiteral("service_uuid"),
                           settings->serviceUuid().toString(QUuid::WithoutBraces));
    }
    serviceInfo.insert(
        QStringLiteral("compile_time"),
        QStringLiteral("%1 %2").arg(ProgramInfo::compileDate(), ProgramInfo::compileTime()));
    serviceInfo.insert(QStringLiteral("build_abi"), QSysInfo::buildAbi());
    serviceInfo.insert(QStringLiteral("operation_system"), QSysInfo::prettyProductName());

    // The uptime is in whole seconds of wall-clock time: 90.5 s after the start it reads 90, and a
    // change of the system clock shifts it.
    return {
        {QStringLiteral("version"), QCoreApplication::applicationVersion()},
        {QStringLiteral("uptime"), d->daemonStartedTime.secsTo(now)},
        {QStringLiteral("started"), d->daemonStartedTime.toString(Qt::ISODateWithMs)},
        {QStringLiteral("service_time"), now.toString(Qt::ISODateWithMs)},
        {QStringLiteral("is_server_connected"), d->isConnected.load()},
        {QStringLiteral("service_info"), serviceInfo},
    };
}

void TarnAbstractServiceManager::processNotification(const QString &name, const QVariantHash &row)
{
    // A subscriber may query the service as soon as it is told, and should then find the caches
    // already updated.
    if (TarnEntityDataCacheCollection *caches = TarnEntityDataCacheCollection::globalInstance())
        caches->processNotification(name, row);
    if (d->webSocketServer)
        d->webSocketServer->processDatabaseNotification(name, row);
}

// An override has to call this one, or the service loses "state" and "register_session".
void TarnAbstractServiceManager::fillApiControllersCollection()
{
    TarnApiControllersCollection *registry = TarnApiControllersCollection::globalInstance();
    const QSet<QString> get{QStringLiteral("GET")};
    // "state" reports to anyone; refilling every cache is kept to registered callers.
    registry->appendApiController<ServiceStateController>(
        QStringLiteral("state"), get, true,
        TarnApiAccess(TarnApiAccess::StartsWork, TarnApiAccess::asksReload));
    registry->appendApiController<RegisterServiceSessionController>(
        QStringLiteral("register_session"), get, true);
}

void TarnAbstractServiceManager::onNewSubscribeRequest(const QString &event)
{
    processSubscribeRequest(event);
}

void TarnAbstractServiceManager::onApplicationServiceSocketConnectedChanged()
{
    // The present state is asked for at delivery; when two changes arrive late, both calls can
    // read the same latest state, and the second then emits nothing.
    setIsConnected(TarnWebSocketConnection::globalInstance()->isConnected());
}

void TarnAbstractServiceManager::onApplicationServiceNotification(const QString &name,
                                                                  const QJsonObject &payload)
{
    processApplicationServiceNotification(name, payload);
}

#include "moc_tarnabstractservicemanager.cpp"
