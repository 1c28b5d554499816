// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnwatchernotificationinfo.h"

#include <QJsonObject>
#include <QObject>
#include <QTimer>
#include <QUuid>
#include <QWebSocket>

class TarnWebSocketConnection;

// The part of TarnWebSocketConnection that lives in its thread: the socket, the session
// registration and the reconnect timer. Created and destroyed by the connection's run().
class TarnWebSocketConnectionWorker : public QObject
{
    Q_OBJECT
public:
    explicit TarnWebSocketConnectionWorker(TarnWebSocketConnection *connection);
    ~TarnWebSocketConnectionWorker() override;

    void open();

public Q_SLOTS:
    void sendSubscription(const TarnWatcherNotificationInfo &info);
    void sendJson(const QJsonObject &json);

private:
    void onConnected();
    void onStateChanged(QAbstractSocket::SocketState state);
    void onTextMessageReceived(const QString &message);
    void onRegisterAnswer(const QJsonObject &answer);
    void scheduleReconnect();

    TarnWebSocketConnection *m_connection;
    QWebSocket m_socket;
    QTimer m_reconnectTimer;
    QUuid m_registerRequestId;
    bool m_closing = false;
};
