// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The manager's side of the application-server connection: the base starts the connection,
// the manager listens to the server's answers and requests.
#include "tarndecisionmanager.h"
#include "tarndecisionmanagerprivate.h"

#include <tarnapihandler/jsonrpckeys.h>
#include <tarnapihandler/jsonrpcmessage.h>
#include <tarnapihandler/jsonrpcrequest.h>
#include <tarnapihandler/tarnwebsocketconnection.h>

#include <QJsonArray>
#include <QJsonDocument>

namespace {

// Listens to the shared application-server connection and logs what arrives on it.
// connectApplicationServer() hooks three signals; each lambda takes the JSON-RPC message apart and
// calls the matching slot, which passes the server's text through quoted() before it reaches the
// log. A message whose id is missing or is not a uuid string gives a null uuid and is still passed
// on. Nothing is sent back to the server from here.
QUuid messageId(const QJsonObject &message)
{
    return QUuid::fromString(message.value(JsonRpcKeys::key(JsonRpcKeys::id)).toString());
}

// What a log line quotes of the server's words: bounded and without secrets.
QString quoted(const QString &text)
{
    return JsonRpcMessage::redactedLogQuote(text);
}

// An object is redacted as an object, while an array is first turned into compact JSON text. Other
// values go through QVariant: the number 5 becomes "5", and null becomes an empty text.
QString quoted(const QJsonValue &value)
{
    if (value.isObject())
        return JsonRpcMessage::redactedLogQuote(value.toObject());
    if (value.isArray())
        return quoted(
            QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)));
    return quoted(value.toVariant().toString());
}

} // namespace

void TarnDecisionManager::connectApplicationServer()
{
    const QUrl url = JsonRpcRequest::globalApplicationServiceWssUrl();
    TarnWebSocketConnection *connection = TarnWebSocketConnection::globalInstance();
    // The base's start has already started the connection; it is not started twice.
    if (url.isEmpty() || !connection || d->applicationServerHooked)
        return;
    // Set only after the checks, so a start without a URL or a connection leaves the hooking to a
    // later one. Hooking twice would log every message twice.
    d->applicationServerHooked = true;
    // With the manager as context, the three handlers run in its thread and are disconnected when
    // it is destroyed.
    connect(connection, &TarnWebSocketConnection::serverResponceResult, this,
            [this](const QJsonObject &answer) {
                onServerResponceResult(messageId(answer),
                                       answer.value(JsonRpcKeys::key(JsonRpcKeys::result)));
            });
    connect(connection, &TarnWebSocketConnection::serverErrorResponce, this,
            [this](const QJsonObject &answer) {
                // The names cross here: errorMessage() fills the slot's errorText, and errorText()
                // fills its description.
                onServerErrorResponce(messageId(answer), JsonRpcMessage::errorCode(answer),
                                      JsonRpcMessage::errorMessage(answer),
                                      JsonRpcMessage::errorText(answer));
            });
    connect(connection, &TarnWebSocketConnection::serverRequest, this,
            [this](const QJsonObject &request) {
                onServerRequest(messageId(request),
                                request.value(JsonRpcKeys::key(JsonRpcKeys::method)).toString(),
                                request.value(JsonRpcKeys::key(JsonRpcKeys::params)));
            });
    qInfo().noquote() << tr("Используется сервер приложений %1").arg(url.toString());
}

void TarnDecisionManager::onServerResponceResult(const QUuid &requestId, const QJsonValue &result)
{
    qDebug().noquote() << "application server answer" << requestId.toString(QUuid::WithoutBraces)
                       << quoted(result);
}

void TarnDecisionManager::onServerErrorResponce(const QUuid &requestId, int errorCode,
                                                const QString &errorText,
                                                const QString &description)
{
    // Both server texts go into one arg() call, so a "%4" inside the first is not taken for the
    // placeholder of the second.
    qCritical().noquote() << tr("Ошибка сервера приложений: запрос %1, код %2, %3 (%4)")
                                 .arg(requestId.toString(QUuid::WithoutBraces))
                                 .arg(errorCode)
                                 .arg(quoted(errorText), quoted(description));
}

void TarnDecisionManager::onServerRequest(const QUuid &requestId, const QString &method,
                                          const QJsonValue &params)
{
    qDebug().noquote() << "application server request" << requestId.toString(QUuid::WithoutBraces)
                       << quoted(method) << quoted(params);
}
