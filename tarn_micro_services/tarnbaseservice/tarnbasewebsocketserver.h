// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnbasedaemonsettings.h"
#include "tarnbaseservice_export.h"
#include "websocketmessagereader.h"

#include <tarncore/tarn.h>

#include <QFuture>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QMutex>
#include <QPointer>
#include <QThreadPool>
#include <QUuid>
#include <QVariant>
#include <QWebSocket>
#include <QWebSocketServer>

#include <map>
#include <memory>
#include <vector>

class ApiCallQueue;
class QThread;
class TarnAbstractServiceManager;
class TarnBaseApiController;
class WebSocketNetwork;

// The WebSocket JSON-RPC front of a service: answers malformed frames, handles "subscribe"
// and "register_session" itself, runs every other method's controller on its own pool of at
// most 10 threads and sends each result back with the request's "id" as the controller emits
// it (a non-final one while the call still runs); pushes "notify" requests to subscribers.
// The clients' sockets live on network threads of the server's own, spread over them as they
// connect, which read, unmask and decode their frames and write the answers, so a client's
// small call does not wait behind the frames of every large one; a large message, or one
// behind it, is parsed, checked and quoted for the log on a pool of its own, so the server's
// thread (where passages are decided) spends little on any message; a client's messages are
// still handled in the order they came. The server itself listens (listen(), close() and the like
// as on any QWebSocketServer) and hands each accepted connection to a network thread. The tables
// belong to the thread that created the server; processDatabaseNotification() and
// makeRedirectManageCheckPointResponce() may be called from any thread.
class TARNBASESERVICE_EXPORT TarnBaseWebSocketServer : public QWebSocketServer
{
    Q_OBJECT
public:
    // One call in progress.
    class TarnWebSocketApiRequest
    {
    public:
        TarnWebSocketApiRequest(const QUuid &messageId, const QJsonValue &requestId, quint64 client,
                                const std::shared_ptr<TarnBaseApiController> &controller,
                                const QFuture<void> &future);

        QUuid messageId() const { return m_messageId; }
        QJsonValue requestId() const { return m_requestId; }
        quint64 client() const { return m_client; }
        std::shared_ptr<TarnBaseApiController> controller() const { return m_controller; }
        QFuture<void> future() const { return m_future; }
        bool hasAnswered() const { return m_hasAnswered; }
        void setHasAnswered() { m_hasAnswered = true; }

    private:
        QUuid m_messageId;
        QJsonValue m_requestId;
        quint64 m_client = 0;
        std::shared_ptr<TarnBaseApiController> m_controller;
        QFuture<void> m_future;
        bool m_hasAnswered = false;
    };

    TarnBaseWebSocketServer(const QString &serverName, SslMode secureMode,
                            TarnAbstractServiceManager *manager, QObject *parent = nullptr);
    ~TarnBaseWebSocketServer() override;

    // Forgets the client at once; its running calls are told to stop and finish on their
    // pool threads without an answer.
    void removeClient(quint64 client);
    // Sends the request to the connected peers that manage the check point; the answer to
    // return to the caller (an error when no such peer is connected).
    QJsonObject makeRedirectManageCheckPointResponce(const QUuid &checkPointId,
                                                     const QJsonObject &request);
    TarnAbstractServiceManager *serviceManager() const;
    void setServiceManager(TarnAbstractServiceManager *manager);
    // Largest text message (and frame) a client may send, in bytes; applies to sockets
    // connected after the call.
    qint64 maxIncomingMessageSize() const;
    void setMaxIncomingMessageSize(qint64 bytes);
    // The most bytes that the messages of all clients together may hold while they are being
    // read; a message that would pass it is refused (close 1013), the others are served.
    qint64 incomingBudget() const;
    void setIncomingBudget(qint64 bytes);
    // How long a message holding a share of that budget may go without new bytes before its
    // client is closed (1013) and the share goes back, in milliseconds.
    qint64 incomingStallMs() const;
    void setIncomingStallMs(qint64 ms);

    // Calls in progress (for diagnostics and tests).
    int pendingRequestCount() const;

Q_SIGNALS:
    void newSubscribeRequest(const QString &event);

public Q_SLOTS:
    void processDatabaseNotification(const QString &name, const QHash<QString, QVariant> &data);
    void onNewApiResponce(const QUuid &messageId, const QJsonObject &result, bool isFinal);
    void onLongSearchQueueAccumulated(Tarn::IdentityType identityType);
    void onCanStopExternalSearch(const QUuid &serviceId, const QUuid &queryId);

private:
    using Read = WebSocketMessageReader::Read;
    struct Client
    {
        QHostAddress address;
        quint16 port = 0;
    };
    // Messages of one client being read off the server's thread, and those read early.
    struct ReadOrder
    {
        quint64 next = 0;     // number of the client's next message read off the thread
        quint64 expected = 0; // the one to handle next
        std::map<quint64, Read> done;
        int pending = 0;
    };
    void handOverConnections();
    void onClientConnected(quint64 client, const QHostAddress &address, quint16 port);
    void onMessageReceived(quint64 client, const QString &message, qint64 grant);
    void readElsewhere(quint64 client, const QString &message, qint64 grant);
    void onMessageRead(quint64 client, quint64 number, Read read, qint64 grant);
    void processRequest(quint64 client, const Read &read);
    void processSubscribe(quint64 client, const Read &read, const QJsonValue &id);
    void processRegisterSession(quint64 client, const QJsonObject &request, const QUuid &messageId);
    // The services row id the client registered with; null when it did not.
    QUuid registeredServiceOf(quint64 client) const;
    void startApiCall(quint64 client, const Read &read, const QUuid &messageId);
    // Hands work to the network thread of the client, or of every client; nothing once they
    // have stopped.
    template <typename Call> void onNetwork(quint64 client, Call call);
    template <typename Call> void onEveryNetwork(Call call);
    void sendText(quint64 client, const QString &text, bool flush = false);
    void send(quint64 client, const QJsonObject &answer);
    void giveBack(qint64 grant);
    // An answer or the end of a call, handed from the thread that made it to the server's
    // thread.
    struct Outgoing
    {
        QUuid messageId;
        QString text; // the answer as sent; null: build it here from result
        QJsonObject result;
        bool isFinal = true;
        bool isOwnCall = false; // for the call whose controller gave it
        bool isRunEnd = false;  // nothing to send: the call's run() has returned
    };
    void postOutgoing(Outgoing &&item);
    void sendOutgoing();
    void deliverAnswer(const Outgoing &item);
    void endCall(const QUuid &messageId);
    void sendToServices(const QList<QUuid> &serviceIds, const QString &text);
    void updateActiveServices();

    QHash<QUuid, std::shared_ptr<TarnWebSocketApiRequest>> m_apiRequests;
    QHash<quint64, Client> m_clients; // connected, as the network thread has told
    QHash<QString, QList<quint64>> m_subscriptions;
    QHash<QUuid, QList<quint64>> m_serviceSockets;
    QHash<QUuid, quint64> m_sessionSockets;
    QThreadPool *m_threadPool = nullptr;   // child
    std::unique_ptr<ApiCallQueue> m_calls; // runs the calls on m_threadPool
    QPointer<TarnAbstractServiceManager> m_manager;
    qint64 m_maxIncomingMessageSize = TarnBaseDaemonSettings::defaultWebSocketMaxMessageSize;
    qint64 m_incomingBudget = TarnBaseDaemonSettings::defaultWebSocketIncomingBudget;
    qint64 m_incomingStallMs = TarnBaseDaemonSettings::defaultWebSocketIncomingStallMs;
    struct Network
    {
        std::unique_ptr<QThread> thread;
        WebSocketNetwork *object = nullptr; // lives on thread, deleted as it finishes
    };
    std::vector<Network> m_networks;       // a client's is its number modulo their count
    std::size_t m_nextNetwork = 0;         // takes the next connection
    QThreadPool *m_readPool = nullptr;     // child
    std::unique_ptr<ApiCallQueue> m_reads; // reads messages on m_readPool
    QHash<quint64, ReadOrder> m_readOrders;

    // Answers of every call wait here for one queued hand-over per turn of the server's event
    // loop, however many arrive meanwhile.
    QMutex m_outgoingMutex; // protects m_outgoing and m_isSendPosted
    QList<Outgoing> m_outgoing;
    bool m_isSendPosted = false;

    // Service record ids with at least one registered socket, for callers on other threads.
    mutable QMutex m_activeServicesMutex; // protects m_activeServices
    QSet<QUuid> m_activeServices;
};
