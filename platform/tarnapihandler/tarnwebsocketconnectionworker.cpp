// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnwebsocketconnectionworker.h"

#include "jsonrpckeys.h"
#include "jsonsubscriberequest.h"
#include "registerservicesessionrequest.h"
#include "registerservicesessionresponce.h"
#include "tarnwebsocketconnection.h"

#include <QJsonDocument>
#include <QLoggingCategory>
#include <QNetworkProxy>

Q_LOGGING_CATEGORY(lcConnection, "platform.apihandler.connection")

using JsonRpcKeys::key;

TarnWebSocketConnectionWorker::TarnWebSocketConnectionWorker(TarnWebSocketConnection *connection)
    : m_connection(connection)
{
    m_socket.setProxy(QNetworkProxy::NoProxy);
    m_reconnectTimer.setSingleShot(true);
    connect(&m_reconnectTimer, &QTimer::timeout, this, &TarnWebSocketConnectionWorker::open);
    connect(&m_socket, &QWebSocket::connected, this, &TarnWebSocketConnectionWorker::onConnected);
    connect(&m_socket, &QWebSocket::stateChanged, this,
            &TarnWebSocketConnectionWorker::onStateChanged);
    connect(&m_socket, &QWebSocket::textMessageReceived, this,
            &TarnWebSocketConnectionWorker::onTextMessageReceived);
}

TarnWebSocketConnectionWorker::~TarnWebSocketConnectionWorker()
{
    m_closing = true;
    m_reconnectTimer.stop();
    m_socket.disconnect(this);
    m_socket.abort();
}

void TarnWebSocketConnectionWorker::open()
{
    const QUrl url = m_connection->settings().url;
    if (!url.isValid() || url.isEmpty()) {
        qCWarning(lcConnection) << "no application server address, not connecting";
        return;
    }
    if (m_socket.state() != QAbstractSocket::UnconnectedState)
        return;
    qCDebug(lcConnection) << "connecting to" << url.toDisplayString(QUrl::RemoveUserInfo);
    m_socket.open(url);
}

void TarnWebSocketConnectionWorker::onConnected()
{
    const auto settings = m_connection->settings();
    m_registerRequestId = QUuid::createUuid();
    const RegisterServiceSessionRequest request(settings.serviceUuid, settings.apiKey,
                                                m_registerRequestId);
    m_socket.sendTextMessage(request.textData());
}

void TarnWebSocketConnectionWorker::onStateChanged(QAbstractSocket::SocketState state)
{
    if (state != QAbstractSocket::UnconnectedState)
        return;
    m_registerRequestId = QUuid();
    m_connection->setConnected(false);
    scheduleReconnect();
}

void TarnWebSocketConnectionWorker::scheduleReconnect()
{
    if (m_closing || m_connection->isInterruptionRequested())
        return;
    m_reconnectTimer.start(m_connection->settings().reconnectInterval);
}

void TarnWebSocketConnectionWorker::onTextMessageReceived(const QString &message)
{
    QJsonParseError error;
    const QJsonObject json = QJsonDocument::fromJson(message.toUtf8(), &error).object();
    if (error.error != QJsonParseError::NoError || json.isEmpty()) {
        qCWarning(lcConnection) << "unreadable message from the application server:"
                                << error.errorString();
        return;
    }
    const QJsonValue method = json.value(key(JsonRpcKeys::method));
    if (method.isString()) {
        if (method.toString() == key(JsonRpcKeys::notifyMethod)) {
            const QJsonObject params = json.value(key(JsonRpcKeys::params)).toObject();
            Q_EMIT m_connection->notification(params.value(key(JsonRpcKeys::payload)).toString(),
                                              params.value(key(JsonRpcKeys::data)).toObject());
        } else {
            Q_EMIT m_connection->serverRequest(json);
        }
        return;
    }
    if (!m_registerRequestId.isNull() && json.value(key(JsonRpcKeys::id)).toString() ==
                                             m_registerRequestId.toString(QUuid::WithoutBraces)) {
        onRegisterAnswer(json);
        return;
    }
    if (JsonRpcMessage::hasError(json))
        Q_EMIT m_connection->serverErrorResponce(json);
    else
        Q_EMIT m_connection->serverResponceResult(json);
}

void TarnWebSocketConnectionWorker::onRegisterAnswer(const QJsonObject &answer)
{
    m_registerRequestId = QUuid();
    RegisterServiceSessionResponce responce;
    responce.setJsonData(answer);
    if (!responce.isSessionRegistered()) {
        qCWarning(lcConnection) << "the application server refused the session:"
                                << responce.registerSessionError();
        m_socket.close();
        return;
    }
    m_connection->setConnected(true);
    Q_EMIT m_connection->socketConnected();
    const auto subscriptions = m_connection->subscriptions();
    for (const auto &info : subscriptions)
        sendSubscription(info);
}

void TarnWebSocketConnectionWorker::sendSubscription(const TarnWatcherNotificationInfo &info)
{
    if (!m_connection->isConnected())
        return;
    JsonSubscribeRequest request(info.name(), QUuid::createUuid());
    request.setFilter(info.filter());
    request.setObjectId(info.objectId());
    m_socket.sendTextMessage(request.textData());
}

void TarnWebSocketConnectionWorker::sendJson(const QJsonObject &json)
{
    if (m_connection->isConnected())
        m_socket.sendTextMessage(
            QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact)));
}

#include "moc_tarnwebsocketconnectionworker.cpp"
