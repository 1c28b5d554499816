// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnwebsocketconnection.h"

#include "jsonrpcrequest.h"
#include "tarnwebsocketconnectionworker.h"

#include <QCoreApplication>
#include <QDeadlineTimer>

TarnWebSocketConnection::TarnWebSocketConnection(QObject *parent) : QThread(parent)
{
    qRegisterMetaType<TarnWatcherNotificationInfo>();
}

TarnWebSocketConnection::~TarnWebSocketConnection()
{
    stop();
}

TarnWebSocketConnection *TarnWebSocketConnection::globalInstance()
{
    static QMutex mutex;
    static QPointer<TarnWebSocketConnection> instance;
    QMutexLocker locker(&mutex);
    if (!instance && !QCoreApplication::closingDown()) {
        instance = new TarnWebSocketConnection;
        if (QCoreApplication::instance())
            instance->moveToThread(QCoreApplication::instance()->thread());
    }
    return instance;
}

void TarnWebSocketConnection::setUrl(const QUrl &url)
{
    JsonRpcRequest::setGlobalApplicationServiceWssUrl(url);
    QMutexLocker locker(&m_mutex);
    m_settings.url = url;
}

QUrl TarnWebSocketConnection::url() const
{
    return settings().url;
}

void TarnWebSocketConnection::setServiceUuid(const QUuid &uuid)
{
    JsonRpcRequest::setGlobalServiceUuid(uuid);
    QMutexLocker locker(&m_mutex);
    m_settings.serviceUuid = uuid;
}

QUuid TarnWebSocketConnection::serviceUuid() const
{
    return settings().serviceUuid;
}

void TarnWebSocketConnection::setApiKey(const QUuid &apiKey)
{
    JsonRpcRequest::setGlobalApiKey(apiKey);
    QMutexLocker locker(&m_mutex);
    m_settings.apiKey = apiKey;
}

void TarnWebSocketConnection::setReconnectInterval(std::chrono::milliseconds interval)
{
    QMutexLocker locker(&m_mutex);
    m_settings.reconnectInterval = interval;
}

std::chrono::milliseconds TarnWebSocketConnection::reconnectInterval() const
{
    return settings().reconnectInterval;
}

TarnWebSocketConnection::Settings TarnWebSocketConnection::settings() const
{
    QMutexLocker locker(&m_mutex);
    return m_settings;
}

void TarnWebSocketConnection::stop()
{
    if (QThread::currentThread() == this) {
        quit();
        return;
    }
    requestInterruption();
    // quit() is repeated: one sent before run() reached exec() would be lost.
    while (isRunning()) {
        quit();
        wait(QDeadlineTimer(50));
    }
}

bool TarnWebSocketConnection::isConnected() const
{
    return m_connected.load();
}

void TarnWebSocketConnection::setConnected(bool connected)
{
    if (m_connected.exchange(connected) != connected)
        Q_EMIT isConnectedChanged();
}

void TarnWebSocketConnection::subscribeToNotification(const TarnWatcherNotificationInfo &info)
{
    if (info.name().isEmpty())
        return;
    QMutexLocker locker(&m_mutex);
    if (m_subscriptions.contains(info))
        return;
    m_subscriptions.append(info);
    if (m_worker) {
        QMetaObject::invokeMethod(m_worker.data(), "sendSubscription", Qt::QueuedConnection,
                                  Q_ARG(TarnWatcherNotificationInfo, info));
    }
}

QList<TarnWatcherNotificationInfo> TarnWebSocketConnection::subscriptions() const
{
    QMutexLocker locker(&m_mutex);
    return m_subscriptions;
}

bool TarnWebSocketConnection::sendRequest(const QJsonObject &request)
{
    if (!isConnected())
        return false;
    QMutexLocker locker(&m_mutex);
    if (!m_worker)
        return false;
    QMetaObject::invokeMethod(m_worker.data(), "sendJson", Qt::QueuedConnection,
                              Q_ARG(QJsonObject, request));
    return true;
}

void TarnWebSocketConnection::run()
{
    TarnWebSocketConnectionWorker worker(this);
    {
        QMutexLocker locker(&m_mutex);
        m_worker = &worker;
    }
    if (!isInterruptionRequested()) {
        worker.open();
        exec();
    }
    {
        QMutexLocker locker(&m_mutex);
        m_worker = nullptr;
    }
    setConnected(false);
}

#include "moc_tarnwebsocketconnection.cpp"
