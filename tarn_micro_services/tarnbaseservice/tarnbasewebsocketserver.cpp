// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnbasewebsocketserver.h"

#include "apicallqueue.h"
#include "basecontrollers/registerservicesessioncontroller.h"
#include "basecontrollers/tarnapicontrollerscollection.h"
#include "basecontrollers/tarnbaseapicontroller.h"
#include "basehandlers/apilistbound.h"
#include "basehandlers/registeredcallergate.h"
#include "tarnabstractservicemanager.h"
#include "websocketincomingbudget.h"

#include <tarnapihandler/jsonrpcerrorcode.h>
#include <tarnapihandler/jsonrpcmessage.h>
#include <tarnapihandler/jsonrpcrequest.h>
#include <tarnapihandler/jsonrpcresponce.h>
#include <tarnapihandler/jsonsubscriberequest.h>
#include <tarnapihandler/registerservicesessionresponce.h>
#include <tarnapihandler/tarnclientfinder.h>
#include <tarncore/tarnskudservices.h>
#include <tarncore/tarnskudservicescache.h>

#include <QCoreApplication>
#include <QFutureInterface>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QMutexLocker>
#include <QNetworkProxy>

namespace {

constexpr int maxPoolThreads = 10;
// Larger messages, and those behind one, are read on the read pool. A message this size
// costs the server's thread well under a millisecond; "state" and the like stay here.
constexpr qsizetype maxReadHereCharacters = 64 * 1024;
// Reading needs no more: the network delivers large messages slower than two threads read
// them, and a machine of two cores keeps one for the passages.
constexpr int maxReadThreads = 2;

QString compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// What a client may leave unread before it is dropped: a peer that stops reading must not
// grow the server's memory without end.
constexpr qint64 maxUnreadBytes = 64 * 1024 * 1024;

// Writes a text message unless the client has left too much unread; such a client is cut off.
bool sendText(QWebSocket *socket, const QString &text)
{
    const qint64 unread = socket->bytesToWrite();
    if (unread > maxUnreadBytes) {
        qWarning().noquote() << QStringLiteral("web socket client %1:%2 reads nothing (%3 bytes "
                                               "unsent), connection closed")
                                    .arg(socket->peerAddress().toString())
                                    .arg(socket->peerPort())
                                    .arg(unread);
        socket->abort();
        return false;
    }
    socket->sendTextMessage(text);
    return true;
}

void send(QWebSocket *socket, const QJsonObject &answer)
{
    sendText(socket, compact(answer));
}

// A request without "id" still gets one: null, as JSON-RPC 2.0 clients expect.
QJsonObject withRequestId(QJsonObject answer, const QJsonValue &requestId)
{
    answer.insert(QStringLiteral("id"),
                  requestId.isUndefined() ? QJsonValue(QJsonValue::Null) : requestId);
    return answer;
}

// A controller's result as sent: a complete response keeps all but its "id".
QString answerText(const QJsonObject &result, const QJsonValue &requestId)
{
    if (result.contains(QStringLiteral("jsonrpc")) &&
        (result.contains(QStringLiteral("result")) || result.contains(QStringLiteral("error")))) {
        return compact(withRequestId(result, requestId));
    }
    return compact(JsonRpcMessage::makeResponce(result, requestId));
}

// A list written as text goes out the same way, its rows never read back.
QString answerText(const JsonRpcAnswer &answer, const QJsonValue &requestId)
{
    return QString::fromUtf8(answer.text(withRequestId(answer.envelope(), requestId)));
}

const QLoggingCategory &lcDefault()
{
    return *QLoggingCategory::defaultCategory();
}

void logRejected(const QString &reason, const QString &quote)
{
    qCritical().noquote() << reason + QStringLiteral(", \nrequest json: \n") + quote;
}

template <typename Key>
void removeFromLists(QHash<Key, QList<QPointer<QWebSocket>>> &table, QWebSocket *socket)
{
    for (auto it = table.begin(); it != table.end();) {
        it.value().removeAll(QPointer<QWebSocket>(socket));
        it.value().removeAll(QPointer<QWebSocket>());
        if (it.value().isEmpty())
            it = table.erase(it);
        else
            ++it;
    }
}

} // namespace

TarnBaseWebSocketServer::TarnWebSocketApiRequest::TarnWebSocketApiRequest(
    const QUuid &messageId, const QJsonValue &requestId, QWebSocket *clientSocket,
    const std::shared_ptr<TarnBaseApiController> &controller, const QFuture<void> &future)
    : m_messageId(messageId), m_requestId(requestId), m_clientSocket(clientSocket),
      m_controller(controller), m_future(future)
{
}

TarnBaseWebSocketServer::TarnBaseWebSocketServer(const QString &serverName, SslMode secureMode,
                                                 TarnAbstractServiceManager *manager,
                                                 QObject *parent)
    : QWebSocketServer(serverName, secureMode, parent), m_threadPool(new QThreadPool(this)),
      m_calls(std::make_unique<ApiCallQueue>(m_threadPool)), m_manager(manager),
      m_incoming(new WebSocketIncomingBudget(this)), m_readPool(new QThreadPool(this)),
      m_reads(std::make_unique<ApiCallQueue>(m_readPool))
{
    m_threadPool->setMaxThreadCount(maxPoolThreads);
    m_readPool->setMaxThreadCount(maxReadThreads);
    setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    connect(this, &QWebSocketServer::newConnection, this,
            &TarnBaseWebSocketServer::onNewWebSocketConnection);
    if (TarnClientFinder *finder = TarnClientFinder::instance()) {
        connect(finder, &TarnClientFinder::longSearchQueueAccumulated, this,
                &TarnBaseWebSocketServer::onLongSearchQueueAccumulated);
        connect(finder, &TarnClientFinder::canStopExternalSearch, this,
                &TarnBaseWebSocketServer::onCanStopExternalSearch);
    }
}

TarnBaseWebSocketServer::~TarnBaseWebSocketServer()
{
    m_reads->stop();
    m_readPool->waitForDone();
    // Running calls must not post into a half-destroyed server.
    for (const auto &record : std::as_const(m_apiRequests)) {
        if (record->controller())
            record->controller()->stop();
        record->future().cancel();
    }
    m_calls->stop();
    m_threadPool->waitForDone();
    m_apiRequests.clear();
    // Open sockets are children; they must not call back into this half-destroyed server.
    const auto sockets = findChildren<QWebSocket *>(QString(), Qt::FindDirectChildrenOnly);
    for (QWebSocket *socket : sockets) {
        disconnect(socket, nullptr, this, nullptr);
        delete socket;
    }
}

TarnAbstractServiceManager *TarnBaseWebSocketServer::serviceManager() const
{
    return m_manager.data();
}

void TarnBaseWebSocketServer::setServiceManager(TarnAbstractServiceManager *manager)
{
    m_manager = manager;
}

qint64 TarnBaseWebSocketServer::maxIncomingMessageSize() const
{
    return m_maxIncomingMessageSize;
}

void TarnBaseWebSocketServer::setMaxIncomingMessageSize(qint64 bytes)
{
    m_maxIncomingMessageSize = bytes;
    m_incoming->setMaxMessageSize(bytes);
}

qint64 TarnBaseWebSocketServer::incomingBudget() const
{
    return m_incoming->limit();
}

void TarnBaseWebSocketServer::setIncomingBudget(qint64 bytes)
{
    m_incoming->setLimit(bytes);
}

qint64 TarnBaseWebSocketServer::incomingStallMs() const
{
    return m_incoming->stallMs();
}

void TarnBaseWebSocketServer::setIncomingStallMs(qint64 ms)
{
    m_incoming->setStallMs(ms);
}

int TarnBaseWebSocketServer::pendingRequestCount() const
{
    return int(m_apiRequests.size());
}

void TarnBaseWebSocketServer::onNewWebSocketConnection()
{
    QWebSocket *socket = nextPendingConnection();
    if (!socket)
        return;
    socket->setParent(this); // sockets still open when the server goes are deleted with it
    // Beyond these the socket closes with 1009 before the payload is buffered.
    socket->setMaxAllowedIncomingMessageSize(quint64(m_maxIncomingMessageSize));
    socket->setMaxAllowedIncomingFrameSize(quint64(m_maxIncomingMessageSize));
    if (!m_incoming->watch(socket))
        qWarning().noquote() << "web socket transport not reachable: incoming budget not applied";
    qInfo().noquote() << "new web socket connected from " + socket->peerAddress().toString() +
                             QLatin1Char(':') + QString::number(socket->peerPort());
    connect(socket, &QWebSocket::textMessageReceived, this,
            &TarnBaseWebSocketServer::onTextMessageReceived);
    connect(socket, &QWebSocket::disconnected, this,
            &TarnBaseWebSocketServer::onSocketDisconnected);
}

void TarnBaseWebSocketServer::onTextMessageReceived(const QString &message)
{
    auto *socket = qobject_cast<QWebSocket *>(sender());
    if (!socket)
        return;
    // The message's share of the incoming budget goes back once it has been read.
    const qint64 grant = m_incoming->takeMessageGrant(socket);
    const auto order = m_readOrders.constFind(socket);
    if (message.size() > maxReadHereCharacters ||
        (order != m_readOrders.constEnd() && order->pending > 0)) {
        readElsewhere(socket, message, grant);
        return;
    }
    const Read read = WebSocketMessageReader::read(message, socket->peerAddress(), false);
    m_incoming->giveBack(grant);
    processRequest(socket, read);
}

void TarnBaseWebSocketServer::readElsewhere(QWebSocket *socket, const QString &message,
                                            qint64 grant)
{
    ReadOrder &order = m_readOrders[socket];
    const quint64 number = order.next++;
    ++order.pending;
    const QPointer<QWebSocket> guard(socket);
    const QHostAddress peer = socket->peerAddress();
    // The server outlives every read: its destructor waits for the pool.
    m_reads->enqueue(
        [this, guard, message, peer, number, grant] {
            Read read = WebSocketMessageReader::read(message, peer, true);
            QMetaObject::invokeMethod(
                this,
                [this, guard, number, grant, read = std::move(read)]() mutable {
                    onMessageRead(guard, number, std::move(read), grant);
                },
                Qt::QueuedConnection);
        },
        quintptr(socket));
}

void TarnBaseWebSocketServer::onMessageRead(const QPointer<QWebSocket> &socket, quint64 number,
                                            Read read, qint64 grant)
{
    m_incoming->giveBack(grant);
    if (!socket)
        return;
    auto order = m_readOrders.find(socket);
    if (order == m_readOrders.end()) // the socket was removed meanwhile
        return;
    order->done.emplace(number, std::move(read));
    for (;;) {
        order = m_readOrders.find(socket);
        if (order == m_readOrders.end() || order->done.empty() ||
            order->done.begin()->first != order->expected) {
            return;
        }
        const Read next = std::move(order->done.begin()->second);
        order->done.erase(order->done.begin());
        ++order->expected;
        --order->pending;
        // May close the socket and so remove its order.
        processRequest(socket, next);
    }
}

void TarnBaseWebSocketServer::processRequest(QWebSocket *socket, const Read &read)
{
    if (read.isRefused()) {
        send(socket, read.answer);
        return;
    }
    const QUuid messageId = QUuid::createUuid();
    const QJsonValue id = read.request.value(QStringLiteral("id"));

    // A subscription waits for the events to come; a session or a call needs the started
    // service (the services cache, the local database).
    if (read.method == QLatin1String("subscribe"))
        processSubscribe(socket, read, id);
    else if (serviceManager() && serviceManager()->isStarting())
        send(socket, TarnAbstractServiceManager::startingResponce(id));
    else if (read.method == QLatin1String("register_session"))
        processRegisterSession(socket, read.request, messageId);
    else
        startApiCall(socket, read, messageId);
}

void TarnBaseWebSocketServer::processSubscribe(QWebSocket *socket, const Read &read,
                                               const QJsonValue &id)
{
    JsonSubscribeRequest subscribe;
    subscribe.setJsonData(read.request);
    const QString event = subscribe.event();
    if (event.isEmpty()) {
        logRejected(tr("Не указано наименование события для: %1").arg(QStringLiteral("subscribe")),
                    read.logQuote());
        send(socket, JsonRpcMessage::makeErrorResponce(JsonRpcErrorCode::InvalidParams,
                                                       QStringLiteral("Invalid Params"),
                                                       tr("Не указано наименование события"), id));
        return;
    }
    Q_EMIT newSubscribeRequest(event);
    QList<QPointer<QWebSocket>> &sockets = m_subscriptions[event];
    if (!sockets.contains(QPointer<QWebSocket>(socket)))
        sockets.append(socket);
    send(socket, JsonRpcMessage::makeResponce(true, id));
}

void TarnBaseWebSocketServer::processRegisterSession(QWebSocket *socket, const QJsonObject &request,
                                                     const QUuid &messageId)
{
    RegisterServiceSessionController controller(messageId, request, serviceManager(), nullptr);
    const QJsonObject answer = controller.makeResponceObject();
    RegisterServiceSessionResponce responce(messageId);
    responce.setJsonData(answer);
    if (!responce.isSessionRegistered()) {
        send(socket, answer);
        socket->flush();
        socket->close(QWebSocketProtocol::CloseCodeNormal, tr("Не корректные даныне сессии"));
        return;
    }
    if (!responce.sessionId().isNull())
        m_sessionSockets.insert(responce.sessionId(), socket);
    if (!responce.serviceId().isNull()) {
        m_serviceSockets[responce.serviceId()].append(socket);
        updateActiveServices();
    }
    send(socket, answer);
}

QUuid TarnBaseWebSocketServer::registeredServiceOf(QWebSocket *socket) const
{
    for (auto it = m_serviceSockets.constBegin(); it != m_serviceSockets.constEnd(); ++it) {
        if (it.value().contains(QPointer<QWebSocket>(socket)))
            return it.key();
    }
    return {};
}

void TarnBaseWebSocketServer::startApiCall(QWebSocket *socket, const Read &read,
                                           const QUuid &messageId)
{
    const QString &method = read.method;
    const QJsonObject &request = read.request;
    if (lcDefault().isDebugEnabled())
        qDebug().noquote() << JsonRpcMessage::logQuote(method.toUtf8());
    const QJsonValue id = request.value(QStringLiteral("id"));
    QUuid callerServiceId = registeredServiceOf(socket);
    if (callerServiceId.isNull())
        callerServiceId = RegisteredCallerGate::requestCaller(request);
    QJsonObject refusal = RegisteredCallerGate::check(
        serviceManager(), method, request, callerServiceId, socket->peerAddress().toString());
    if (refusal.isEmpty())
        refusal = ApiListBound::check(request);
    if (!refusal.isEmpty()) {
        send(socket, refusal);
        return;
    }
    std::shared_ptr<TarnBaseApiController> controller;
    if (TarnApiControllersCollection *registry = TarnApiControllersCollection::globalInstance())
        controller =
            registry->createController(method, messageId, request, serviceManager(), nullptr);
    if (controller)
        controller->setCallerServiceId(callerServiceId);
    if (!controller) {
        logRejected(tr("Неизвестный метод: %1").arg(JsonRpcMessage::logQuote(method.toUtf8())),
                    read.logQuote());
        send(socket, JsonRpcMessage::makeErrorResponce(
                         JsonRpcErrorCode::InvalidRequest, QStringLiteral("Invalid Request"),
                         tr("Неизвестный метод: %1").arg(method), id));
        return;
    }
    // Each answer is queued for the server's thread as the controller emits it, already
    // serialised when it belongs to this call. A disconnected socket stops its controllers in
    // removeSocket().
    connect(
        controller.get(), &TarnBaseApiController::responceObjectMaked, this,
        [this, messageId, id](const QUuid &answerId, const QJsonObject &result, bool isFinal) {
            if (answerId == messageId)
                postOutgoing({answerId, answerText(result, id), {}, isFinal, true, false});
            else
                postOutgoing({answerId, QString(), result, isFinal, false, false});
        },
        Qt::DirectConnection);
    connect(
        controller.get(), &TarnBaseApiController::listAnswerMaked, this,
        [this, id](const QUuid &answerId, const JsonRpcAnswer &answer) {
            postOutgoing({answerId, answerText(answer, id), {}, true, true, false});
        },
        Qt::DirectConnection);

    // The future stands for the call's task: cancelled before it starts, the task skips run().
    QFutureInterface<void> task;
    task.reportStarted();
    m_apiRequests.insert(messageId, std::make_shared<TarnWebSocketApiRequest>(
                                        messageId, id, socket, controller, task.future()));
    // The server outlives every task: its destructor waits for the pool. Connections share
    // the pool fairly: one that sends long calls does not hold up the others.
    m_calls->enqueue(
        [this, controller, messageId, task]() mutable {
            if (!task.isCanceled())
                controller->run();
            task.reportFinished();
            postOutgoing({messageId, QString(), {}, false, true, true});
        },
        quintptr(socket));
}

void TarnBaseWebSocketServer::postOutgoing(Outgoing &&item)
{
    QMutexLocker locker(&m_outgoingMutex);
    m_outgoing.append(std::move(item));
    if (m_isSendPosted)
        return;
    m_isSendPosted = true;
    locker.unlock();
    QMetaObject::invokeMethod(this, &TarnBaseWebSocketServer::sendOutgoing, Qt::QueuedConnection);
}

void TarnBaseWebSocketServer::sendOutgoing()
{
    QList<Outgoing> items;
    {
        QMutexLocker locker(&m_outgoingMutex);
        items.swap(m_outgoing);
        m_isSendPosted = false;
    }
    for (const Outgoing &item : std::as_const(items)) {
        if (item.isRunEnd)
            endCall(item.messageId);
        else
            deliverAnswer(item);
    }
}

void TarnBaseWebSocketServer::endCall(const QUuid &messageId)
{
    // A call that sent nothing (or nothing final) ends here, not when its socket closes.
    const auto it = m_apiRequests.constFind(messageId);
    if (it != m_apiRequests.constEnd() && !it.value()->hasAnswered())
        m_apiRequests.erase(it);
}

void TarnBaseWebSocketServer::onNewApiResponce(const QUuid &messageId, const QJsonObject &result,
                                               bool isFinal)
{
    deliverAnswer({messageId, QString(), result, isFinal, false, false});
}

void TarnBaseWebSocketServer::deliverAnswer(const Outgoing &item)
{
    const auto record = m_apiRequests.value(item.messageId);
    if (!record) {
        // removeSocket() dropped the call while it ran; its late answers go nowhere.
        if (item.isOwnCall) {
            qDebug().noquote() << "answer of a call whose socket is gone dropped:"
                               << item.messageId.toString(QUuid::WithoutBraces);
            return;
        }
        qWarning().noquote()
            << tr("Для сообщения %1 не найдено описание запроса, либо запрос был удален")
                   .arg(item.messageId.toString(QUuid::WithoutBraces));
        return;
    }
    record->setHasAnswered();
    if (QWebSocket *socket = record->clientSocket()) {
        sendText(socket,
                 item.text.isNull() ? answerText(item.result, record->requestId()) : item.text);
    } else {
        qCritical().noquote() << tr("Для сообщения %1 (%2) уже потеряно соединение")
                                     .arg(item.messageId.toString(QUuid::WithoutBraces),
                                          JsonRpcMessage::logQuote(
                                              record->requestId().toVariant().toString().toUtf8()));
    }
    // The task may still be returning from run(); it holds its own share of the controller.
    if (item.isFinal)
        m_apiRequests.remove(item.messageId);
}

void TarnBaseWebSocketServer::processDatabaseNotification(const QString &name,
                                                          const QHash<QString, QVariant> &data)
{
    if (QThread::currentThread() != thread()) {
        // Sockets are written only in the server's thread.
        QMetaObject::invokeMethod(
            this, [this, name, data] { processDatabaseNotification(name, data); },
            Qt::QueuedConnection);
        return;
    }
    const auto it = m_subscriptions.constFind(name);
    if (it == m_subscriptions.constEnd())
        return;
    JsonRpcRequest notify(QStringLiteral("notify"), QUuid());
    notify.setParams(
        QJsonObject{{QStringLiteral("payload"), JsonRpcMessage::variantToJsonValue(name)},
                    {QStringLiteral("data"), QJsonObject::fromVariantHash(data)}});
    const QString text = notify.textData();
    const QList<QPointer<QWebSocket>> sockets = it.value();
    for (const QPointer<QWebSocket> &socket : sockets) {
        if (!socket)
            continue;
        if (sendText(socket, text))
            socket->flush();
    }
}

void TarnBaseWebSocketServer::onLongSearchQueueAccumulated(Tarn::IdentityType identityType)
{
    TarnClientFinder *finder = TarnClientFinder::instance();
    if (finder && finder->hasFindInfoForExternalSearch(identityType)) {
        processDatabaseNotification(QStringLiteral("long_search_queue_accumulated"),
                                    {{QStringLiteral("identity_type"), int(identityType)}});
    }
}

void TarnBaseWebSocketServer::onCanStopExternalSearch(const QUuid &serviceId, const QUuid &queryId)
{
    processDatabaseNotification(
        QStringLiteral("stop_client_search"),
        {{QStringLiteral("service_id"), serviceId}, {QStringLiteral("query_id"), queryId}});
}

void TarnBaseWebSocketServer::onSocketDisconnected()
{
    if (auto *socket = qobject_cast<QWebSocket *>(sender()))
        removeSocket(socket);
}

void TarnBaseWebSocketServer::removeSocket(QWebSocket *socket)
{
    if (!socket)
        return;
    // Running calls finish on their pool threads; stopped, they send nothing.
    for (auto it = m_apiRequests.begin(); it != m_apiRequests.end();) {
        const auto &record = it.value();
        if (record->clientSocket() == socket || !record->clientSocket()) {
            if (record->controller())
                record->controller()->stop();
            record->future().cancel();
            it = m_apiRequests.erase(it);
        } else {
            ++it;
        }
    }
    // Its messages still being read are dropped when they come back.
    m_readOrders.remove(socket);
    removeFromLists(m_subscriptions, socket);
    removeFromLists(m_serviceSockets, socket);
    for (auto it = m_sessionSockets.begin(); it != m_sessionSockets.end();) {
        if (it.value() == socket || it.value().isNull())
            it = m_sessionSockets.erase(it);
        else
            ++it;
    }
    updateActiveServices();
    socket->deleteLater();
}

void TarnBaseWebSocketServer::updateActiveServices()
{
    QSet<QUuid> active;
    for (auto it = m_serviceSockets.constBegin(); it != m_serviceSockets.constEnd(); ++it) {
        for (const QPointer<QWebSocket> &socket : it.value()) {
            if (socket && socket->state() == QAbstractSocket::ConnectedState) {
                active.insert(it.key());
                break;
            }
        }
    }
    QMutexLocker locker(&m_activeServicesMutex);
    m_activeServices = active;
}

QJsonObject
TarnBaseWebSocketServer::makeRedirectManageCheckPointResponce(const QUuid &checkPointId,
                                                              const QJsonObject &request)
{
    const JsonRpcRequest command = JsonRpcRequest::fromJson(request);
    JsonRpcResponce responce(request.value(QStringLiteral("id")));
    const QString checkPoint = checkPointId.toString(QUuid::WithoutBraces);
    const auto services =
        TarnSkudServicesCache::globalInstance()->servicesManageCheckPoint(checkPointId);
    if (services.isEmpty()) {
        responce.setError(JsonRpcErrorCode::InvalidParams, tr("Некорректные параметры"),
                          tr("Не найдена служба для проходной %1").arg(checkPoint));
        return responce.jsonData();
    }
    QList<QUuid> targets;
    {
        QMutexLocker locker(&m_activeServicesMutex);
        for (const auto &service : services) {
            if (service && m_activeServices.contains(service->id()))
                targets.append(service->id());
        }
    }
    if (targets.isEmpty()) {
        responce.setError(JsonRpcErrorCode::InvalidParams, tr("Некорректные параметры"),
                          tr("Не найдена активная служба для проходной %1").arg(checkPoint));
        return responce.jsonData();
    }
    // The sockets belong to the server's thread; this may run on a pool or HTTP thread, and
    // must never wait for the server's thread.
    const QString text = command.textData();
    QMetaObject::invokeMethod(
        this, [this, targets, text] { sendToServices(targets, text); }, Qt::AutoConnection);
    return JsonRpcMessage::makeResponce(true, request.value(QStringLiteral("id")));
}

void TarnBaseWebSocketServer::sendToServices(const QList<QUuid> &serviceIds, const QString &text)
{
    for (const QUuid &serviceId : serviceIds) {
        const QList<QPointer<QWebSocket>> sockets = m_serviceSockets.value(serviceId);
        for (const QPointer<QWebSocket> &socket : sockets) {
            if (!socket || socket->state() != QAbstractSocket::ConnectedState)
                continue;
            if (sendText(socket, text))
                socket->flush();
        }
    }
}

#include "moc_tarnbasewebsocketserver.cpp"
