// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnbasewebsocketserver.h"

#include "apicallqueue.h"
#include "basecontrollers/registerservicesessioncontroller.h"
#include "basecontrollers/tarnapicontrollerscollection.h"
#include "basecontrollers/tarnbaseapicontroller.h"
#include "basehandlers/apilistbound.h"
#include "basehandlers/registeredcallergate.h"
#include "tarnabstractservicemanager.h"
#include "websocketnetwork.h"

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
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <algorithm>
#include <atomic>

namespace {

// Serves JSON-RPC over WebSockets and keeps slow work out of the server's thread. Sockets live on
// a few network threads, which report clients and messages by queued signals; large messages are
// parsed on the read pool and calls run on the call pool. Answers of the controllers gather in one
// outgoing list, which the server's thread empties in order and passes to the network thread of
// the client. The tables of clients, calls, subscriptions and services belong to the server's
// thread; the outgoing list and the set of active services are shared with other threads, each
// under its own mutex.
constexpr int maxPoolThreads = 10;
// Larger messages, and those behind one, are read on the read pool. A message this size
// costs the server's thread well under a millisecond; "state" and the like stay here.
constexpr qsizetype maxReadHereCharacters = 64 * 1024;
// Reading needs no more: the network delivers large messages slower than two threads read
// them, and a machine of two cores keeps one for the passages.
constexpr int maxReadThreads = 2;
// Network threads: a client's call waits at most behind the frames of the clients sharing its
// thread, and the budget lets few large frames be read at once.
constexpr int maxNetworkThreads = 4;

QString compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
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
    // A result counts as complete when it has "jsonrpc" and either "result" or "error". For
    // request id 7, {"jsonrpc":"2.0","result":5,"id":"x"} goes out with its id replaced by 7,
    // while {"count":5} is wrapped as the result of a new response.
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

// Removes the client from every list and drops lists left empty, so that a key found in the table
// stands for at least one client. erase() returns the next position, which is why the iterator is
// advanced only in the other branch.
template <typename Key> void removeFromLists(QHash<Key, QList<quint64>> &table, quint64 client)
{
    for (auto it = table.begin(); it != table.end();) {
        it.value().removeAll(client);
        if (it.value().isEmpty())
            it = table.erase(it);
        else
            ++it;
    }
}

// A connection on its way to the network thread: deleted there if the hand-over never runs
// (the server going meanwhile).
struct Handover
{
    // Takes over the socket. It is held through a shared_ptr, so copies of the queued call share
    // one Handover and the socket is deleted at most once.
    explicit Handover(QTcpSocket *socket) : transport(socket) {}
    ~Handover() { delete transport; }
    Q_DISABLE_COPY_MOVE(Handover)
    QTcpSocket *transport;
};

} // namespace

// The record of one call. It shares the controller with the pool task, so either may be released
// first, and its future shares the state of the task, so a cancel() here is seen there.
TarnBaseWebSocketServer::TarnWebSocketApiRequest::TarnWebSocketApiRequest(
    const QUuid &messageId, const QJsonValue &requestId, quint64 client,
    const std::shared_ptr<TarnBaseApiController> &controller, const QFuture<void> &future)
    : m_messageId(messageId), m_requestId(requestId), m_client(client), m_controller(controller),
      m_future(future)
{
}

TarnBaseWebSocketServer::TarnBaseWebSocketServer(const QString &serverName, SslMode secureMode,
                                                 TarnAbstractServiceManager *manager,
                                                 QObject *parent)
    : QWebSocketServer(serverName, secureMode, parent), m_threadPool(new QThreadPool(this)),
      m_calls(std::make_unique<ApiCallQueue>(m_threadPool)), m_manager(manager),
      m_readPool(new QThreadPool(this)), m_reads(std::make_unique<ApiCallQueue>(m_readPool))
{
    m_threadPool->setMaxThreadCount(maxPoolThreads);
    m_readPool->setMaxThreadCount(maxReadThreads);
    setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    // At least one thread and at most four: a machine with 2 cores gets 2 network threads, one
    // with 16 gets 4.
    const auto count = quint64(std::clamp(QThread::idealThreadCount(), 1, maxNetworkThreads));
    // One counter for all network objects, so the budget limits the clients together and not per
    // thread.
    const auto incomingUsed = std::make_shared<std::atomic<qint64>>(0);
    const auto incomingRefusals = WebSocketIncomingBudget::refusalLog();
    const auto connections = WebSocketNetwork::connectionLog();
    for (quint64 index = 0; index < count; ++index) {
        // The object is made without a parent, since moveToThread() refuses an object that has
        // one. onNetwork() finds the owner of a client by its number modulo the count, so client
        // numbers must keep that remainder: with 4 networks client 6 belongs to network 2.
        Network network{std::make_unique<QThread>(),
                        new WebSocketNetwork(serverName, secureMode, incomingUsed, index, count,
                                             incomingRefusals, connections)};
        network.thread->setObjectName(QStringLiteral("websocket network"));
        network.object->moveToThread(network.thread.get());
        connect(network.thread.get(), &QThread::finished, network.object, &QObject::deleteLater);
        // Linked before the thread starts, so no signal is missed. The objects live in different
        // threads, so the slots run in the server's thread, in the order in which one network
        // emitted.
        connect(network.object, &WebSocketNetwork::clientConnected, this,
                &TarnBaseWebSocketServer::onClientConnected);
        connect(network.object, &WebSocketNetwork::messageReceived, this,
                &TarnBaseWebSocketServer::onMessageReceived);
        connect(network.object, &WebSocketNetwork::clientDisconnected, this,
                &TarnBaseWebSocketServer::removeClient);
        network.thread->start();
        m_networks.push_back(std::move(network));
    }
    // The listener stays here; the handshake and everything after it go to the network
    // thread instead of QWebSocketServer's own handling in this thread.
    if (auto *listener = findChild<QTcpServer *>(QString(), Qt::FindDirectChildrenOnly)) {
        // The base class's own slot has to go first, or both would take sockets from the same
        // queue of pending connections.
        disconnect(listener, &QTcpServer::pendingConnectionAvailable, this, nullptr);
        connect(listener, &QTcpServer::pendingConnectionAvailable, this,
                &TarnBaseWebSocketServer::handOverConnections);
    } else {
        qCritical().noquote() << "web socket listener not reachable: no client will be served";
    }
    if (TarnClientFinder *finder = TarnClientFinder::instance()) {
        connect(finder, &TarnClientFinder::longSearchQueueAccumulated, this,
                &TarnBaseWebSocketServer::onLongSearchQueueAccumulated);
        connect(finder, &TarnClientFinder::canStopExternalSearch, this,
                &TarnBaseWebSocketServer::onCanStopExternalSearch);
    }
}

TarnBaseWebSocketServer::~TarnBaseWebSocketServer()
{
    // Pending reads go first: their tasks capture this object, and after waitForDone() none of
    // them is left running.
    m_reads->stop();
    m_readPool->waitForDone();
    // Running calls must not post into a half-destroyed server.
    for (const auto &record : std::as_const(m_apiRequests)) {
        if (record->controller())
            record->controller()->stop();
        record->future().cancel();
    }
    m_calls->stop();
    // Blocks until the running controllers return from run(). They were asked to stop above, so
    // how long this takes depends on how soon they notice.
    m_threadPool->waitForDone();
    m_apiRequests.clear();
    // The network object and its sockets are deleted in their thread as it finishes; what
    // they still emit is dropped with this object.
    for (Network &network : m_networks)
        network.thread->quit();
    // All threads are told to quit before the first wait, so they wind down side by side and not
    // one after another.
    for (Network &network : m_networks)
        network.thread->wait();
    m_networks.clear();
}

// Queues a call for the thread that owns the client. Calls for one client always go to the same
// thread and run there in the order they were queued; sending an answer before closing a socket
// relies on this. With no networks the call is dropped.
template <typename Call> void TarnBaseWebSocketServer::onNetwork(quint64 client, Call call)
{
    if (m_networks.empty())
        return;
    WebSocketNetwork *network = m_networks[client % m_networks.size()].object;
    QMetaObject::invokeMethod(
        network, [network, call = std::move(call)] { call(network); }, Qt::QueuedConnection);
}

// The index serves as a client number here, since index % count is the index itself. The call is
// passed as a copy, because each network needs its own.
template <typename Call> void TarnBaseWebSocketServer::onEveryNetwork(Call call)
{
    for (quint64 index = 0; index < m_networks.size(); ++index)
        onNetwork(index, call);
}

void TarnBaseWebSocketServer::sendText(quint64 client, const QString &text, bool flush)
{
    onNetwork(client, [client, text, flush](WebSocketNetwork *network) {
        network->send(client, text, flush);
    });
}

void TarnBaseWebSocketServer::send(quint64 client, const QJsonObject &answer)
{
    sendText(client, compact(answer));
}

// Network 0 takes the grant back whichever network gave it, as all of them count in the same
// shared counter. A zero grant is not worth an event.
void TarnBaseWebSocketServer::giveBack(qint64 grant)
{
    if (grant != 0)
        onNetwork(0, [grant](WebSocketNetwork *network) { network->giveBack(grant); });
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

// The value is kept here for the getter, while each network object gets its own copy by a queued
// call, so a network may still apply the old limit for a moment after this returns.
void TarnBaseWebSocketServer::setMaxIncomingMessageSize(qint64 bytes)
{
    m_maxIncomingMessageSize = bytes;
    onEveryNetwork(
        [bytes](WebSocketNetwork *network) { network->setMaxIncomingMessageSize(bytes); });
}

qint64 TarnBaseWebSocketServer::incomingBudget() const
{
    return m_incomingBudget;
}

void TarnBaseWebSocketServer::setIncomingBudget(qint64 bytes)
{
    m_incomingBudget = bytes;
    onEveryNetwork([bytes](WebSocketNetwork *network) { network->setIncomingBudget(bytes); });
}

qint64 TarnBaseWebSocketServer::incomingStallMs() const
{
    return m_incomingStallMs;
}

void TarnBaseWebSocketServer::setIncomingStallMs(qint64 ms)
{
    m_incomingStallMs = ms;
    onEveryNetwork([ms](WebSocketNetwork *network) { network->setIncomingStallMs(ms); });
}

// Counts the calls on record: one stays until its final answer is delivered, its run ends without
// an answer, or its client goes.
int TarnBaseWebSocketServer::pendingRequestCount() const
{
    return int(m_apiRequests.size());
}

void TarnBaseWebSocketServer::handOverConnections()
{
    auto *listener = qobject_cast<QTcpServer *>(sender());
    if (!listener || m_networks.empty())
        return;
    // One signal may stand for several waiting connections, so the queue is emptied each time.
    while (QTcpSocket *transport = listener->nextPendingConnection()) {
        // Sockets are dealt out in turn: with 3 networks they go to 0, 1, 2 and then 0 again,
        // whatever load each has.
        const std::size_t index = m_nextNetwork;
        m_nextNetwork = (m_nextNetwork + 1) % m_networks.size();
        // The socket is a child of the listener, and an object with a parent cannot change its
        // thread.
        transport->setParent(nullptr);
        transport->moveToThread(m_networks[index].thread.get());
        const auto handover = std::make_shared<Handover>(transport);
        onNetwork(index, [handover](WebSocketNetwork *network) {
            // The exchange empties the Handover, so its destructor has nothing to delete once the
            // network object has taken the socket.
            network->handleConnection(std::exchange(handover->transport, nullptr));
        });
    }
}

// An entry in m_clients marks a client as present; the other methods test it before they send. It
// arrives before the client's messages when the network emits it first, as both signals are queued
// in order.
void TarnBaseWebSocketServer::onClientConnected(quint64 client, const QHostAddress &address,
                                                quint16 port)
{
    m_clients.insert(client, {address, port});
}

void TarnBaseWebSocketServer::onMessageReceived(quint64 client, const QString &message,
                                                qint64 grant)
{
    const auto known = m_clients.constFind(client);
    // The client may have been removed while its message was queued. The grant still goes back, or
    // that share of the budget would be lost for good.
    if (known == m_clients.constEnd()) {
        giveBack(grant);
        return;
    }
    // The message's share of the incoming budget goes back once it has been read.
    const auto order = m_readOrders.constFind(client);
    // 65536 characters are still read here, 65537 go to the read pool. A short message also goes
    // there while earlier ones of the same client are pending, so that it cannot overtake them.
    if (message.size() > maxReadHereCharacters ||
        (order != m_readOrders.constEnd() && order->pending > 0)) {
        readElsewhere(client, message, grant);
        return;
    }
    const Read read = WebSocketMessageReader::read(message, known->address, false);
    // The grant covers the reading only, so it goes back before the call is handled; a long call
    // does not hold incoming budget.
    giveBack(grant);
    processRequest(client, read);
}

// Gives the message the next number of its client and reads it on the pool. Two reads of one
// client may finish in either order; onMessageRead() uses the number to restore the order of
// arrival.
void TarnBaseWebSocketServer::readElsewhere(quint64 client, const QString &message, qint64 grant)
{
    ReadOrder &order = m_readOrders[client];
    const quint64 number = order.next++;
    ++order.pending;
    const QHostAddress peer = m_clients.value(client).address;
    // The server outlives every read: its destructor waits for the pool.
    m_reads->enqueue(
        [this, client, message, peer, number, grant] {
            Read read = WebSocketMessageReader::read(message, peer, true);
            // The result goes back to the server's thread by a queued call, since the order table
            // and the call tables may be touched only there.
            QMetaObject::invokeMethod(
                this,
                [this, client, number, grant, read = std::move(read)]() mutable {
                    onMessageRead(client, number, std::move(read), grant);
                },
                Qt::QueuedConnection);
        },
        quintptr(client));
}

void TarnBaseWebSocketServer::onMessageRead(quint64 client, quint64 number, Read read, qint64 grant)
{
    giveBack(grant);
    auto order = m_readOrders.find(client);
    if (order == m_readOrders.end()) // the client was removed meanwhile
        return;
    // Results wait here until their turn. If message 1 is ready before message 0, it stays, since
    // 0 is expected; when 0 arrives, both are handled in this one loop and 2 is expected next.
    order->done.emplace(number, std::move(read));
    for (;;) {
        // Looked up anew on each pass, because processRequest() may run code that changes the
        // table, and an iterator kept across it could be invalid.
        order = m_readOrders.find(client);
        if (order == m_readOrders.end() || order->done.empty() ||
            order->done.begin()->first != order->expected) {
            return;
        }
        const Read next = std::move(order->done.begin()->second);
        // The entry is taken out and the counters are moved on before the request is handled, so
        // the table is consistent if handling it leads back here. With pending at 0 short messages
        // are read directly again.
        order->done.erase(order->done.begin());
        ++order->expected;
        --order->pending;
        processRequest(client, next);
    }
}

void TarnBaseWebSocketServer::processRequest(quint64 client, const Read &read)
{
    // The reader has already prepared the error answer for a message it could not accept.
    if (read.isRefused()) {
        send(client, read.answer);
        return;
    }
    // Calls are tracked by an id made here and not by the client's "id", which may be missing or
    // used by several clients at once.
    const QUuid messageId = QUuid::createUuid();
    const QJsonValue id = read.request.value(QStringLiteral("id"));

    // A subscription waits for the events to come; a session or a call needs the started
    // service (the services cache, the local database).
    if (read.method == QLatin1String("subscribe"))
        processSubscribe(client, read, id);
    else if (serviceManager() && serviceManager()->isStarting())
        send(client, TarnAbstractServiceManager::startingResponce(id));
    else if (read.method == QLatin1String("register_session"))
        processRegisterSession(client, read.request, messageId);
    else
        startApiCall(client, read, messageId);
}

void TarnBaseWebSocketServer::processSubscribe(quint64 client, const Read &read,
                                               const QJsonValue &id)
{
    JsonSubscribeRequest subscribe;
    subscribe.setJsonData(read.request);
    const QString event = subscribe.event();
    if (event.isEmpty()) {
        logRejected(tr("Не указано наименование события для: %1").arg(QStringLiteral("subscribe")),
                    read.logQuote());
        send(client, JsonRpcMessage::makeErrorResponce(JsonRpcErrorCode::InvalidParams,
                                                       QStringLiteral("Invalid Params"),
                                                       tr("Не указано наименование события"), id));
        return;
    }
    Q_EMIT newSubscribeRequest(event);
    QList<quint64> &clients = m_subscriptions[event];
    // Subscribing twice to an event is answered with true both times, but the client is listed
    // once and so gets each notification once.
    if (!clients.contains(client))
        clients.append(client);
    send(client, JsonRpcMessage::makeResponce(true, id));
}

// Runs the registration controller directly in the server's thread and records the client only
// when the answer says the session was accepted.
void TarnBaseWebSocketServer::processRegisterSession(quint64 client, const QJsonObject &request,
                                                     const QUuid &messageId)
{
    RegisterServiceSessionController controller(messageId, request, serviceManager(), nullptr);
    const QJsonObject answer = controller.makeResponceObject();
    RegisterServiceSessionResponce responce(messageId);
    responce.setJsonData(answer);
    if (!responce.isSessionRegistered()) {
        // The answer and the close are queued to the same network thread in this order, so the
        // client is sent the reason before its socket is closed.
        sendText(client, compact(answer), true);
        onNetwork(client,
                  [client, reason = tr("Не корректные даныне сессии")](WebSocketNetwork *network) {
                      network->close(client, QWebSocketProtocol::CloseCodeNormal, reason);
                  });
        return;
    }
    // Before the answer, on the same thread: the client's next message finds it registered.
    onNetwork(client, [client](WebSocketNetwork *network) { network->setRegistered(client); });
    if (!responce.sessionId().isNull())
        m_sessionSockets.insert(responce.sessionId(), client);
    if (!responce.serviceId().isNull()) {
        // A service may hold several connections, so its entry is a list. The set of active
        // services is rebuilt straight after, since makeRedirectManageCheckPointResponce() sees
        // only that set.
        m_serviceSockets[responce.serviceId()].append(client);
        updateActiveServices();
    }
    send(client, answer);
}

// Searches all services for the client and returns a null uuid when it registered none.
// startApiCall() takes that as the sign to look for a caller in the request.
QUuid TarnBaseWebSocketServer::registeredServiceOf(quint64 client) const
{
    for (auto it = m_serviceSockets.constBegin(); it != m_serviceSockets.constEnd(); ++it) {
        if (it.value().contains(client))
            return it.key();
    }
    return {};
}

// Checks the caller, creates the controller for the method, links its answers to the outgoing list
// and queues it on the call pool. A refusal or an unknown method is answered here and leaves no
// record behind.
void TarnBaseWebSocketServer::startApiCall(quint64 client, const Read &read, const QUuid &messageId)
{
    const QString &method = read.method;
    const QJsonObject &request = read.request;
    if (lcDefault().isDebugEnabled())
        qDebug().noquote() << JsonRpcMessage::logQuote(method.toUtf8());
    const QJsonValue id = request.value(QStringLiteral("id"));
    // The service registered on this connection comes first; what the request says about its
    // caller counts only when there is none.
    QUuid callerServiceId = registeredServiceOf(client);
    if (callerServiceId.isNull())
        callerServiceId = RegisteredCallerGate::requestCaller(request);
    QJsonObject refusal =
        RegisteredCallerGate::check(serviceManager(), method, request, callerServiceId,
                                    m_clients.value(client).address.toString());
    // An empty object means no objection. The list check runs only after the gate has let the call
    // through, so its answer cannot replace a refusal by the gate.
    if (refusal.isEmpty())
        refusal = ApiListBound::check(request);
    if (!refusal.isEmpty()) {
        send(client, refusal);
        return;
    }
    // The controller gets no parent, because the shared_ptr owns it and both the record and the
    // task hold a share.
    std::shared_ptr<TarnBaseApiController> controller;
    if (TarnApiControllersCollection *registry = TarnApiControllersCollection::globalInstance())
        controller =
            registry->createController(method, messageId, request, serviceManager(), nullptr);
    if (controller)
        controller->setCallerServiceId(callerServiceId);
    if (!controller) {
        // A client's mistake, which a flood repeats: a warning and a short quote.
        qWarning().noquote() << tr("Неизвестный метод: %1")
                                        .arg(JsonRpcMessage::logQuote(
                                            method.toUtf8(), JsonRpcMessage::shortLogQuoteBytes)) +
                                    QStringLiteral(", request json: ") + read.shortLogQuote();
        send(client, JsonRpcMessage::makeErrorResponce(
                         JsonRpcErrorCode::InvalidRequest, QStringLiteral("Invalid Request"),
                         tr("Неизвестный метод: %1").arg(method), id));
        return;
    }
    // Each answer is queued for the server's thread as the controller emits it, already
    // serialised when it belongs to this call. A disconnected client stops its controllers in
    // removeClient().
    connect(
        controller.get(), &TarnBaseApiController::responceObjectMaked, this,
        [this, messageId, id](const QUuid &answerId, const QJsonObject &result, bool isFinal) {
            // An answer to another message cannot be written as text here, since id belongs to
            // this call. It travels as an object, and deliverAnswer() adds the request id from
            // that message's record.
            if (answerId == messageId)
                postOutgoing({answerId, answerText(result, id), {}, isFinal, true, false});
            else
                postOutgoing({answerId, QString(), result, isFinal, false, false});
        },
        Qt::DirectConnection);
    connect(
        controller.get(), &TarnBaseApiController::listAnswerMaked, this,
        [this, id](const QUuid &answerId, const JsonRpcAnswer &answer) {
            // A list answer is always marked final, so its delivery also removes the call's
            // record.
            postOutgoing({answerId, answerText(answer, id), {}, true, true, false});
        },
        Qt::DirectConnection);

    // The future stands for the call's task: cancelled before it starts, the task skips run().
    QFutureInterface<void> task;
    task.reportStarted();
    m_apiRequests.insert(messageId, std::make_shared<TarnWebSocketApiRequest>(
                                        messageId, id, client, controller, task.future()));
    // The server outlives every task: its destructor waits for the pool. Connections share
    // the pool fairly: one that sends long calls does not hold up the others.
    m_calls->enqueue(
        [this, controller, messageId, task]() mutable {
            // A call whose client left while it waited in the queue is skipped, but still reports
            // its end like the others.
            if (!task.isCanceled())
                controller->run();
            task.reportFinished();
            // Posted after run() has returned, so it stands in the list behind every answer
            // emitted during run(), and endCall() sees those already delivered.
            postOutgoing({messageId, QString(), {}, false, true, true});
        },
        quintptr(client));
}

// May be called from any thread. Only the first item of a batch posts an event: three answers
// added before the server's thread wakes cost one event and go out together.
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
        // The list is taken and the flag cleared under one lock. An item added afterwards finds
        // the flag off and posts a new event, so none is left lying. Writers are not held up while
        // the batch is sent.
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
    // A call that has answered but not finally stays on record, so a controller may send the rest
    // after run() has returned.
    if (it != m_apiRequests.constEnd() && !it.value()->hasAnswered())
        m_apiRequests.erase(it);
}

// Takes an answer that is not yet text. It leaves the text null, so deliverAnswer() wraps the
// result with the request id on record.
void TarnBaseWebSocketServer::onNewApiResponce(const QUuid &messageId, const QJsonObject &result,
                                               bool isFinal)
{
    deliverAnswer({messageId, QString(), result, isFinal, false, false});
}

void TarnBaseWebSocketServer::deliverAnswer(const Outgoing &item)
{
    const auto record = m_apiRequests.value(item.messageId);
    if (!record) {
        // removeClient() dropped the call while it ran; its late answers go nowhere.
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
    // Marked even when the client turns out to be gone: the mark means that the call has answered,
    // which is what endCall() asks.
    record->setHasAnswered();
    if (m_clients.contains(record->client())) {
        // A null text means the answer was not serialised by the controller's thread, so it is
        // written here with the id of the recorded request.
        sendText(record->client(),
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

// Sends a notification to every client subscribed to its name. It may be called from any thread; a
// call from another one is repeated in the server's thread and returns at once.
void TarnBaseWebSocketServer::processDatabaseNotification(const QString &name,
                                                          const QHash<QString, QVariant> &data)
{
    if (QThread::currentThread() != thread()) {
        // The tables are kept in the server's thread.
        QMetaObject::invokeMethod(
            this, [this, name, data] { processDatabaseNotification(name, data); },
            Qt::QueuedConnection);
        return;
    }
    const auto it = m_subscriptions.constFind(name);
    // Returns before any JSON is built, so an event nobody has subscribed to costs one lookup.
    if (it == m_subscriptions.constEnd())
        return;
    JsonRpcRequest notify(QStringLiteral("notify"), QUuid());
    notify.setParams(
        QJsonObject{{QStringLiteral("payload"), JsonRpcMessage::variantToJsonValue(name)},
                    {QStringLiteral("data"), QJsonObject::fromVariantHash(data)}});
    // Written once and shared by all subscribers. sendText() only queues, so the subscription list
    // does not change under the loop.
    const QString text = notify.textData();
    for (const quint64 client : it.value())
        sendText(client, text, true);
}

void TarnBaseWebSocketServer::onLongSearchQueueAccumulated(Tarn::IdentityType identityType)
{
    TarnClientFinder *finder = TarnClientFinder::instance();
    // The queue is asked again, as it may have been emptied since the signal was emitted;
    // subscribers are then not woken for nothing.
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

// Forgets everything kept for a client: its entry, calls, read order, subscriptions, services and
// sessions. The entry goes first, so nothing that runs from here on sends to it.
void TarnBaseWebSocketServer::removeClient(quint64 client)
{
    m_clients.remove(client);
    // Running calls finish on their pool threads; stopped, they send nothing.
    for (auto it = m_apiRequests.begin(); it != m_apiRequests.end();) {
        const auto &record = it.value();
        if (record->client() == client) {
            // stop() reaches a controller that is already running, cancel() a task that has not
            // started; together they cover both states of the call.
            if (record->controller())
                record->controller()->stop();
            record->future().cancel();
            it = m_apiRequests.erase(it);
        } else {
            ++it;
        }
    }
    // Its messages still being read are dropped when they come back.
    m_readOrders.remove(client);
    removeFromLists(m_subscriptions, client);
    removeFromLists(m_serviceSockets, client);
    for (auto it = m_sessionSockets.begin(); it != m_sessionSockets.end();) {
        if (it.value() == client)
            it = m_sessionSockets.erase(it);
        else
            ++it;
    }
    // Comes last, after the client has left both tables that the set of active services is built
    // from.
    updateActiveServices();
}

// Rebuilds the set of services with at least one present client. It is built without the lock,
// which is held only for the assignment, so threads that read the set wait very briefly.
void TarnBaseWebSocketServer::updateActiveServices()
{
    QSet<QUuid> active;
    for (auto it = m_serviceSockets.constBegin(); it != m_serviceSockets.constEnd(); ++it) {
        for (const quint64 client : it.value()) {
            if (m_clients.contains(client)) {
                active.insert(it.key());
                // One present connection is enough to make the service active.
                break;
            }
        }
    }
    QMutexLocker locker(&m_activeServicesMutex);
    m_activeServices = active;
}

// Passes a check-point command to the active services that manage the check point. It reads the
// guarded copy of active services and not the tables, so it can run on any thread.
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
            // Services known to the cache but without a connection are left out. When none remains
            // the caller gets an error and nothing is queued.
            if (service && m_activeServices.contains(service->id()))
                targets.append(service->id());
        }
    }
    if (targets.isEmpty()) {
        responce.setError(JsonRpcErrorCode::InvalidParams, tr("Некорректные параметры"),
                          tr("Не найдена активная служба для проходной %1").arg(checkPoint));
        return responce.jsonData();
    }
    // The tables belong to the server's thread; this may run on a pool or HTTP thread, and
    // must never wait for the server's thread.
    const QString text = command.textData();
    // AutoConnection sends at once when the caller is already in the server's thread and queues
    // the call otherwise.
    QMetaObject::invokeMethod(
        this, [this, targets, text] { sendToServices(targets, text); }, Qt::AutoConnection);
    // True means the command was handed on, not that a service has received it or carried it out.
    return JsonRpcMessage::makeResponce(true, request.value(QStringLiteral("id")));
}

void TarnBaseWebSocketServer::sendToServices(const QList<QUuid> &serviceIds, const QString &text)
{
    for (const QUuid &serviceId : serviceIds) {
        // The table is read again here, because a service may have gone since the targets were
        // chosen; it then yields an empty list and is passed over.
        const QList<quint64> clients = m_serviceSockets.value(serviceId);
        for (const quint64 client : clients) {
            if (m_clients.contains(client))
                sendText(client, text, true);
        }
    }
}

#include "moc_tarnbasewebsocketserver.cpp"
