// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnbaseservicemanager.h"

#include "basehandlers/tarnbaserequestmapper.h"
#include "tarnbasedaemonsettings.h"
#include "tarnbasewebsocketserver.h"

#include <krcore/settingshandler.h>
#include <tarnapihandler/tarnbaseapiservicesettings.h>
#include <tarnapihandler/tarnwebsocketconnection.h>
#include <tarncore/tarnentitydatacachecollection.h>
#include <tarncore/tarnskudservicescache.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QTimer>

// Runs a service whose data comes from the application server through the process-wide
// TarnWebSocketConnection. start() creates the settings object once, fills the cache collection,
// subscribes to what the caches listen for, and then works from the cache files or waits for a
// session. While the links are in place, an accepted session leads through
// onApplicationServerSocketConnectedChanged() to a refresh of caches and settings. pause() and
// stop() cut the links from the connection and resume() restores them. The private class holds the
// settings object, which exists only once start() has made it.
class TarnBaseServiceManagerPrivate
{
public:
    std::unique_ptr<TarnBaseApiServiceSettings> serviceSettings;
};

TarnBaseServiceManager::TarnBaseServiceManager(const QDateTime &daemonStartedTime, QObject *parent)
    : TarnAbstractServiceManager(daemonStartedTime, parent),
      d(std::make_unique<TarnBaseServiceManagerPrivate>())
{
    TarnEntityDataCacheCollection::globalInstance()->setIsDatabaseConnection(false);
}

// Defined here and not in the header, because destroying the unique_ptr needs the complete private
// class, which only this file has.
TarnBaseServiceManager::~TarnBaseServiceManager() = default;

// Null until start() has created the object. The manager keeps the ownership, so callers must not
// delete it.
TarnBaseApiServiceSettings *TarnBaseServiceManager::serviceSettings() const
{
    return d->serviceSettings.get();
}

void TarnBaseServiceManager::beforeStart()
{
    SettingsHandler::initialize(QCoreApplication::applicationDirPath());
}

TarnBaseRequestMapper *TarnBaseServiceManager::createRequestMapper(const QString &iniFile,
                                                                   QObject *parent)
{
    return new TarnBaseRequestMapper(iniFile, parent);
}

TarnBaseWebSocketServer *
TarnBaseServiceManager::createWebSocketServer(const QString &name, QWebSocketServer::SslMode mode,
                                              QObject *parent)
{
    return new TarnBaseWebSocketServer(name, mode, this, parent);
}

void TarnBaseServiceManager::processSubscribeRequest(const QString &event)
{
    TarnWebSocketConnection::globalInstance()->subscribeToNotification(
        TarnWatcherNotificationInfo(event, QString(), QUuid()));
}

void TarnBaseServiceManager::processApplicationServiceNotification(const QString &name,
                                                                   const QJsonObject &payload)
{
    processNotification(name, payload.toVariantHash());
}

// Called by start() before it walks the cache map: a cache appended later would miss both the
// subscription to its notifications and the load from the cache file.
void TarnBaseServiceManager::fillDataCacheCollection()
{
    TarnEntityDataCacheCollection::globalInstance()->appendCache<TarnSkudServicesCache>();
}

// Needs a settings object. The slot and resume() test for it first, and start() calls this only
// after creating it.
void TarnBaseServiceManager::refreshFromApplicationServer()
{
    TarnEntityDataCacheCollection::globalInstance()->refreshAllData(true);
    d->serviceSettings->fill();
}

void TarnBaseServiceManager::onApplicationServerSocketConnectedChanged()
{
    if (d->serviceSettings && TarnWebSocketConnection::globalInstance()->isConnected())
        refreshFromApplicationServer();
}

// The three links from the application-server connection to this manager: connection state,
// notifications and the accepted session.
void TarnBaseServiceManager::connectToApplicationServer()
{
    // UniqueConnection lets this run after every resume() without doubling a link; a doubled one
    // would handle each notification twice.
    TarnWebSocketConnection *connection = TarnWebSocketConnection::globalInstance();
    connect(connection, &TarnWebSocketConnection::isConnectedChanged, this,
            &TarnBaseServiceManager::onApplicationServiceSocketConnectedChanged,
            Qt::UniqueConnection);
    connect(connection, &TarnWebSocketConnection::notification, this,
            &TarnBaseServiceManager::onApplicationServiceNotification, Qt::UniqueConnection);
    connect(connection, &TarnWebSocketConnection::socketConnected, this,
            &TarnBaseServiceManager::onApplicationServerSocketConnectedChanged,
            Qt::UniqueConnection);
}

void TarnBaseServiceManager::start()
{
    beforeStart();
    // A second start() after stop() keeps the settings object of the first, so pointers handed out
    // by serviceSettings() stay valid.
    if (!d->serviceSettings) {
        d->serviceSettings.reset(createServiceSettings());
        if (!d->serviceSettings) {
            qCritical().noquote() << tr("Не создан класс для настроек!");
            QCoreApplication::exit(0);
            return;
        }
    }
    // The uuid is set before the settings are loaded or requested further down. Without daemon
    // settings the object keeps the uuid it has.
    if (const auto settings = baseDaemonSettings())
        d->serviceSettings->setServiceUuid(settings->serviceUuid());
    TarnAbstractServiceManager::start();
    TarnWebSocketConnection *connection = TarnWebSocketConnection::globalInstance();
    connect(connection, &TarnWebSocketConnection::socketConnected, this,
            &TarnBaseServiceManager::onApplicationServerSocketConnectedChanged,
            Qt::UniqueConnection);
    fillDataCacheCollection();
    auto *caches = TarnEntityDataCacheCollection::globalInstance();
    const auto cacheMap = caches->cacheMap();
    for (const auto &cache : cacheMap) {
        if (!cache)
            continue;
        // One cache may listen for several notifications; each name gets a subscription of its
        // own.
        const QStringList names = cache->notificationNames();
        for (const QString &name : names)
            connection->subscribeToNotification(
                TarnWatcherNotificationInfo(name, QString(), QUuid()));
    }

    // Both loads run whatever the first returns, and the two results stay apart: further down only
    // the part that is missing is fetched.
    const bool cachesLoaded = caches->fillFromCacheFile();
    const bool settingsLoaded = d->serviceSettings->loadLastJsonSettings();
    if (cachesLoaded && settingsLoaded) {
        // A session accepted before the link above was made raised no signal here, so the refresh
        // is started directly. With no session yet, the slot does it once one is accepted.
        if (connection->isConnected())
            refreshFromApplicationServer();
        return;
    }
    // Reached when the caches, the settings or both could not be read from their files, so the
    // service cannot work without the application server.
    if (!checkApplicationServerConnection()) {
        qCritical().noquote() << tr("Нет соединения с сервером приложений, при этом не были ранее "
                                    "загружены данные настроек и коллекций. Работа службы "
                                    "прекращена!");
        QCoreApplication::exit(0);
    }
    if (!cachesLoaded) {
        qInfo().noquote() << tr("Не удалось загрузить данные из файлового кэша, будем ждать "
                                "полного обновления кэша");
        caches->refreshAllData(false);
    }
    if (!settingsLoaded) {
        qInfo().noquote() << tr("Не удалось загрузить настройки службы из файлового кэша, будем "
                                "ждать настроек с сервера");
        d->serviceSettings->fill();
        // The wait is given a limit of settingsWaitMs, 2000 ms, so that a silent server does not
        // hold up the start without end.
        d->serviceSettings->waitForRequestFinished(settingsWaitMs);
    }
}

// Blocks its caller but not the thread: a local event loop keeps running until the session is
// accepted or the timer ends it. Other events are handled meanwhile, so slots of this manager can
// run inside the call.
bool TarnBaseServiceManager::checkApplicationServerConnection()
{
    TarnWebSocketConnection *connection = TarnWebSocketConnection::globalInstance();
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setInterval(connectionWaitMs);
    // Both links end with this function. The session is accepted in the connection's thread:
    // the quit is queued to the loop, so a late signal never reaches a loop that is gone.
    const auto connected =
        connect(connection, &TarnWebSocketConnection::socketConnected, &loop, &QEventLoop::quit);
    const auto expired =
        connect(
            &timer, &QTimer::timeout, &loop,
            [&loop, &timer] {
                // Once quit() has been called the loop no longer counts as running, so a timeout
                // that comes right behind an accepted session logs no false error.
                if (!loop.isRunning())
                    return;
                loop.quit();
                qCritical().noquote()
                    << tr("Не удалось дождаться ответа от сервера приложений за %1 мс!")
                           .arg(timer.interval());
            },
            Qt::DirectConnection);
    if (!connection->isConnected()) {
        if (!connection->isRunning())
            connection->start(QThread::InheritPriority);
        // Started before the second check, so the loop never runs without its time limit.
        timer.start();
        // A session accepted between the check above and the loop's start is caught here.
        if (!connection->isConnected())
            loop.exec();
        timer.stop();
    }
    disconnect(connected);
    disconnect(expired);
    // The result is the state of the connection now, not the signal that ended the loop: a session
    // accepted at the last moment counts, one lost again does not.
    if (!connection->isConnected())
        qWarning().noquote() << tr("Не установлено соединение с webSocket сервером приложений");
    return connection->isConnected();
}

void TarnBaseServiceManager::pause()
{
    TarnAbstractServiceManager::pause();
    // Cuts every link from the connection to this manager, whichever class made it, so
    // notifications sent during the pause are not seen.
    disconnect(TarnWebSocketConnection::globalInstance(), nullptr, this, nullptr);
}

void TarnBaseServiceManager::resume()
{
    TarnAbstractServiceManager::resume();
    // All three links, so that notifications and connection changes reach the manager again.
    connectToApplicationServer();
    // What changed during the pause raised no signal here, so an open session is refreshed at
    // once; otherwise the slot does it when the next session is accepted.
    if (d->serviceSettings && TarnWebSocketConnection::globalInstance()->isConnected())
        refreshFromApplicationServer();
}

void TarnBaseServiceManager::stop()
{
    TarnAbstractServiceManager::stop();
    disconnect(TarnWebSocketConnection::globalInstance(), nullptr, this, nullptr);
}

#include "moc_tarnbaseservicemanager.cpp"
