// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnapihandler_export.h"
#include "tarnwatchernotificationinfo.h"

#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QPointer>
#include <QThread>
#include <QUrl>
#include <QUuid>

#include <atomic>
#include <chrono>

class TarnWebSocketConnectionWorker;

// The service's connection to the application server: a thread running a QWebSocket client.
// Once the socket is open it registers a session with the service uuid and api key
// ("register_session"); when the server accepts, the connection counts as connected, sends
// every subscription ("subscribe"), and delivers the server's "notify" requests as
// notification(). A lost or refused connection is retried after reconnectInterval().
// Setters and subscribeToNotification() may be called from any thread; the signals are
// emitted in the connection's own thread.
class TARNAPIHANDLER_EXPORT TarnWebSocketConnection : public QThread
{
    Q_OBJECT
public:
    explicit TarnWebSocketConnection(QObject *parent = nullptr);
    // Stops the thread.
    ~TarnWebSocketConnection() override;

    // Lives in the application's thread; null once the application is shutting down.
    static TarnWebSocketConnection *globalInstance();

    // Take effect at the next connection attempt. setUrl, setServiceUuid and setApiKey also
    // set the process-wide values of JsonRpcRequest.
    void setUrl(const QUrl &url);
    QUrl url() const;
    void setServiceUuid(const QUuid &uuid);
    QUuid serviceUuid() const;
    void setApiKey(const QUuid &apiKey);
    void setReconnectInterval(std::chrono::milliseconds interval);
    std::chrono::milliseconds reconnectInterval() const;

    // Ends the thread and waits for it; start() runs it again.
    void stop();
    bool isConnected() const;

    // Kept for every later connection; sent at once when connected. Repeats are ignored.
    void subscribeToNotification(const TarnWatcherNotificationInfo &info);
    QList<TarnWatcherNotificationInfo> subscriptions() const;

    // Sends a request to the server; false when not connected. The answer arrives as
    // serverResponceResult() or serverErrorResponce().
    bool sendRequest(const QJsonObject &request);

Q_SIGNALS:
    void isConnectedChanged();
    void socketConnected();
    void notification(const QString &name, const QJsonObject &payload);
    void serverResponceResult(const QJsonObject &responce);
    void serverErrorResponce(const QJsonObject &responce);
    void serverRequest(const QJsonObject &request);

protected:
    void run() override;

private:
    friend class TarnWebSocketConnectionWorker;
    struct Settings
    {
        QUrl url;
        QUuid serviceUuid;
        QUuid apiKey;
        std::chrono::milliseconds reconnectInterval{5000};
    };
    Settings settings() const;
    void setConnected(bool connected);

    mutable QMutex m_mutex; // protects m_settings, m_subscriptions and m_worker
    Settings m_settings;
    QList<TarnWatcherNotificationInfo> m_subscriptions;
    QPointer<TarnWebSocketConnectionWorker> m_worker;
    std::atomic<bool> m_connected{false};
};
