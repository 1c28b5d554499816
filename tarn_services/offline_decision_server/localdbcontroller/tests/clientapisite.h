// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <decisionsupport/decisionsite.h>
#include <passagesupport/passagesite.h>

#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <functional>
#include <memory>

class TarnDecisionManager;

namespace ClientApiTest {

enum class Transport { Http, WebSocket };
} // namespace ClientApiTest
Q_DECLARE_METATYPE(ClientApiTest::Transport)
namespace ClientApiTest {

// A peer service with its services row: the calling identity of registered calls.
struct Peer
{
    QUuid id;
    QUuid serviceUuid;
    QUuid apiKey;
    bool isAnonymous = false;
    bool isNull() const { return serviceUuid.isNull(); }
};

// A caller that proves nothing.
inline Peer anonymousCaller()
{
    Peer peer;
    peer.isAnonymous = true;
    return peer;
}

// One answer, the same over both transports: the result object or the error.
struct Reply
{
    bool isAnswered = false;
    QJsonObject result;
    int errorCode = 0;
    QString errorMessage;
    QString errorText;
    int httpStatus = 0;
    QJsonValue id;
};

QString plain(const QUuid &id);
// A central row's id and change stamps.
QVariantHash baseRow(const QUuid &id);
// "<name> http", "<name> ws": a data row per transport, the transport its first column.
inline QTestData &newRow(const char *name, Transport transport)
{
    return QTest::newRow(
               QByteArray(name).append(transport == Transport::Http ? " http" : " ws").constData())
           << transport;
}
constexpr Transport transports[] = {Transport::Http, Transport::WebSocket};

// A decision manager started in this process on a site written the loader's way, with its
// HTTP and WebSocket servers on free ports and the API controllers registered. initialize()
// uses QVERIFY: callers check QTest::currentTestFailed() afterwards.
class ClientApiSite
{
public:
    ClientApiSite();
    ~ClientApiSite();

    // Rows written before the manager starts go in through rows().
    PassageTest::PassageSite &rows() { return m_site; }
    void initialize();
    // The decision service's own services row carries the settings object.
    void start(const QJsonObject &serviceSettings);
    void cleanup();

    // A services row of a peer service (name, type and extra columns given).
    Peer addPeer(const QString &name, int serviceType, const QVariantHash &extra = {});

    // One call: over HTTP as a POST body (GET query for GET-only methods) with the peer's
    // headers, over WebSocket after "register_session" as the peer. The id sent over
    // WebSocket is "call-<n>". Without a peer the call is made as the service its params
    // name ("arm_service_uuid", "service_uuid", "service_id"), else as the site's own peer:
    // the site keeps most methods to registered callers acting for themselves.
    // anonymousCaller() calls without proof. The wait for the answer (on either transport)
    // ends at the answer; its bound allows for a machine kept busy by many other tests.
    static constexpr int answerMs = 120000;
    Reply call(Transport transport, const QString &method, const QJsonObject &params,
               const Peer &peer = Peer(), int timeoutMs = answerMs);
    // The same over HTTP from another loopback address, a second peer on this host.
    Reply callFrom(const QHostAddress &source, const QString &method, const QJsonObject &params,
                   const Peer &peer = Peer());
    // The same call sent now and answered later (HTTP from another thread): the function
    // waits for the answer while the test's thread goes on serving.
    using Pending = std::function<Reply(int timeoutMs)>;
    Pending callLater(Transport transport, const QString &method, const QJsonObject &params,
                      const Peer &peer = Peer());

    TarnDecisionManager *manager() const { return m_manager.get(); }
    QString connectionName() const { return m_site.connectionName(); }
    DecisionTest::ServiceIdentity identity() const { return m_identity; }
    quint16 httpPort() const { return m_httpPort; }
    // Who a call without a peer is made as.
    Peer callerFor(const Peer &peer, const QJsonObject &params) const;
    quint16 wsPort() const { return m_wsPort; }

private:
    PassageTest::PassageSite m_site;
    QTemporaryDir m_serviceDir;
    DecisionTest::ServiceIdentity m_identity;
    quint16 m_httpPort = 0;
    quint16 m_wsPort = 0;
    int m_calls = 0;
    QList<Peer> m_peers;
    Peer m_ownPeer;
    std::unique_ptr<TarnDecisionManager> m_manager;
};

} // namespace ClientApiTest
