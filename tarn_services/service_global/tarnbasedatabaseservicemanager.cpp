// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnbasedatabaseservicemanager.h"

#include <tarncore/tarnentitydatacachecollection.h>
#include <tarncore/tarnpgsqlnotifier.h>

// Ties the life of a PostgreSQL listener thread to the service's states: start() and resume()
// launch it, while pause(), stop() and the destructor end it through stopNotifier(). Channel names
// reach the notifier from the entity caches at start and from subscribe requests later. Its
// signals come back queued, so notifications and connection changes are handled in the manager's
// thread, which needs a running event loop.
TarnBaseDatabaseServiceManager::TarnBaseDatabaseServiceManager(const QDateTime &daemonStartedTime,
                                                               QObject *parent)
    : TarnAbstractServiceManager(daemonStartedTime, parent),
      m_notifier(std::make_unique<TarnPgsqlNotifier>())
{
    // The notifier emits in its own thread: both reach this thread queued.
    connect(m_notifier.get(), &TarnPgsqlNotifier::jsonNotification, this,
            &TarnBaseDatabaseServiceManager::onPsqlNotification);
    connect(m_notifier.get(), &TarnPgsqlNotifier::isConnectedChanged, this,
            &TarnBaseDatabaseServiceManager::onPsqlConnectedChanged);
}

TarnBaseDatabaseServiceManager::~TarnBaseDatabaseServiceManager()
{
    stopNotifier();
}

void TarnBaseDatabaseServiceManager::start()
{
    TarnAbstractServiceManager::start();
    // Without a cache collection the listener still starts and follows only the subscribed events.
    if (TarnEntityDataCacheCollection *caches = TarnEntityDataCacheCollection::globalInstance()) {
        const QStringList names = caches->notificationList();
        for (const QString &name : names)
            m_notifier->appendNotify(name);
    }
    if (!m_notifier->isRunning())
        m_notifier->start(QThread::InheritPriority);
}

void TarnBaseDatabaseServiceManager::pause()
{
    TarnAbstractServiceManager::pause();
    stopNotifier();
}

// Cache channels are not added again here, so this relies on the notifier keeping its list while
// its thread is down.
void TarnBaseDatabaseServiceManager::resume()
{
    TarnAbstractServiceManager::resume();
    if (!m_notifier->isRunning())
        m_notifier->start(QThread::InheritPriority);
}

void TarnBaseDatabaseServiceManager::stop()
{
    TarnAbstractServiceManager::stop();
    stopNotifier();
}

void TarnBaseDatabaseServiceManager::processSubscribeRequest(const QString &event)
{
    m_notifier->appendNotify(event);
}

void TarnBaseDatabaseServiceManager::onPsqlNotification(const QString &name,
                                                        const QJsonObject &data)
{
    processNotification(name, data.toVariantHash());
}

void TarnBaseDatabaseServiceManager::onPsqlConnectedChanged()
{
    // Reads the state at delivery, not at emission, so after two quick changes both calls may see
    // the later one.
    const bool connected = m_notifier->isConnected();
    if (connected)
        qInfo().noquote() << tr("Соединение с БД PostgreSQL установлено");
    else
        qCritical().noquote() << tr("Соединение с БД PostgreSQL разорвано");
    setIsConnected(connected);
}

// Paused or stopped, the listener thread ends; it must be gone before the notifier is freed.
void TarnBaseDatabaseServiceManager::stopNotifier()
{
    if (!m_notifier->isRunning())
        return;
    // Interruption is only a request the thread has to notice; wait() has no time limit and blocks
    // the caller until the thread's run() returns.
    m_notifier->requestInterruption();
    m_notifier->wait();
}

#include "moc_tarnbasedatabaseservicemanager.cpp"
