// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "clientapisite.h"

#include <support/frametesthelpers.h>

#include <appglobalcontrollers/appglobalapicontrollers.h>
#include <krcore/configinfo.h>
#include <offline_decision_server/localdbcontroller/localdbapicontrollers.h>
#include <offline_decision_server/tarndecisionmanager.h>
#include <tarnbaseservice/tarnbasedaemonsettings.h>
#include <tarncore/tarnentitydatacachecollection.h>

#include <QJsonDocument>
#include <QTest>
#include <QUrlQuery>
#include <QtConcurrent>

namespace ClientApiTest {

// Runs a decision manager inside the test process and calls its API over HTTP or WebSocket, giving
// tests the same Reply from either. initialize() must come first, as it prepares the site and
// saves the own peer; start() then writes a config with two free ports, registers the controllers
// and starts the manager. A call first settles its caller in callerFor(), then goes out with that
// peer's headers or on a connection registered as that peer. Answers pass through replyOf(), while
// a failed connection or a missing answer gives a Reply with isAnswered false.
QString plain(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces);
}

QVariantHash baseRow(const QUuid &id)
{
    // One clock reading serves both stamps, so they are equal within a row.
    const QDateTime now = QDateTime::currentDateTime();
    return {{QStringLiteral("id"), id},
            {QStringLiteral("date_vnes_inf"), now},
            {QStringLiteral("date_time_mod"), now}};
}

ClientApiSite::ClientApiSite() = default;

ClientApiSite::~ClientApiSite()
{
    cleanup();
}

void ClientApiSite::initialize()
{
    QVERIFY(m_serviceDir.isValid());
    QCoreApplication::setApplicationName(QStringLiteral("TarnDecisionServer"));
    m_site.initialize();
    // A failed QVERIFY returns only from the function it stands in, so a failure in the nested
    // call has to be looked up before rows are saved.
    if (QTest::currentTestFailed())
        return;
    m_ownPeer = addPeer(QStringLiteral("АРМ тестов"), 3);
}

Peer ClientApiSite::callerFor(const Peer &peer, const QJsonObject &params) const
{
    // An anonymous peer has a null serviceUuid too, so this test must precede isNull(); otherwise
    // the call would be made as a named or the own peer.
    if (peer.isAnonymous)
        return Peer();
    if (!peer.isNull())
        return peer;
    // The keys are tried in this order, and an id that no added peer has falls through to the next
    // key: an unknown "arm_service_uuid" with a known "service_id" gives the peer of the latter.
    for (const char *key : {"arm_service_uuid", "service_uuid", "service_id"}) {
        const QUuid named = QUuid::fromString(params.value(QLatin1String(key)).toString());
        for (const Peer &known : m_peers) {
            // A missing or malformed parameter parses to a null UUID, which must not count as a
            // name. Both the service UUID and the row id identify a peer.
            if (!named.isNull() && (named == known.serviceUuid || named == known.id))
                return known;
        }
    }
    return m_ownPeer;
}

Peer ClientApiSite::addPeer(const QString &name, int serviceType, const QVariantHash &extra)
{
    Peer peer{QUuid::createUuid(), QUuid::createUuid(), QUuid::createUuid()};
    QVariantHash row = baseRow(peer.id);
    row.insert({{QStringLiteral("name"), name},
                {QStringLiteral("service_uuid"), peer.serviceUuid},
                {QStringLiteral("api_key"), peer.apiKey},
                {QStringLiteral("service_type_id"), serviceType},
                {QStringLiteral("date_begin"), QDate::currentDate().addDays(-1)}});
    // Extra columns go in last and replace defaults of the same name. The returned Peer keeps the
    // generated ids, so overriding "id", "service_uuid" or "api_key" here would make it differ
    // from its row.
    row.insert(extra);
    m_site.save(QStringLiteral("skud_services"), {row});
    m_peers.append(peer);
    return peer;
}

void ClientApiSite::start(const QJsonObject &serviceSettings)
{
    m_site.save(QStringLiteral("skud_services"),
                {DecisionTest::serviceRow(m_identity, serviceSettings)});
    // The ports are picked before the config is written because the server reads them from there,
    // while the calls use the members.
    m_httpPort = FrameTest::freePort();
    m_wsPort = FrameTest::freePort();
    QVERIFY(FrameTest::writeConfig(
        m_serviceDir.path(),
        DecisionTest::serverConfig(m_identity, m_httpPort, m_wsPort, kr::config::Info::path())));
    auto daemonSettings = std::make_shared<TarnBaseDaemonSettings>();
    QVERIFY(daemonSettings->fillFromConfigIni(m_serviceDir.path()));
    LocalDbApiControllers::registerControllers();
    AppGlobalApiControllers::registerControllers();
    m_manager = std::make_unique<TarnDecisionManager>(QDateTime::currentDateTime());
    m_manager->setBaseDaemonSettings(daemonSettings);
    m_manager->start();
    QVERIFY(!m_manager->isStarting());
    // The wait keeps the event loop running, so the caches can fill on this thread's events;
    // without it the first call could meet half-filled caches.
    QTRY_VERIFY_WITH_TIMEOUT(TarnEntityDataCacheCollection::globalInstance()->isAllFilled(), 60000);
}

void ClientApiSite::cleanup()
{
    // The manager is null if start() was not reached or cleanup() already ran. It is stopped and
    // destroyed before the site whose rows it works on.
    if (m_manager)
        m_manager->stop();
    m_manager.reset();
    m_site.cleanup();
}

static Reply replyOf(const QJsonObject &answer)
{
    Reply reply;
    reply.isAnswered = true;
    reply.id = answer.value(QStringLiteral("id"));
    const QJsonObject error = answer.value(QStringLiteral("error")).toObject();
    // The error is looked for first, in an envelope or a bare body alike. An absent, null or empty
    // "error" reads as an empty object and counts as success.
    if (!error.isEmpty()) {
        reply.errorCode = error.value(QStringLiteral("code")).toInt();
        reply.errorMessage = error.value(QStringLiteral("message")).toString();
        reply.errorText = error.value(QStringLiteral("data")).toString();
    } else if (answer.contains(QStringLiteral("jsonrpc"))) {
        reply.result = answer.value(QStringLiteral("result")).toObject();
    } else {
        // A bare body is itself the result: {"execution_time": 5, "cards": []} becomes {"cards":
        // []}.
        reply.result = answer;
        reply.result.remove(QStringLiteral("execution_time"));
    }
    return reply;
}

static bool isGetOnly(const QString &method)
{
    return method == QLatin1String("take_find_info_for_external_search");
}

// Works on its arguments alone and touches no site member, which lets callLater() run it on
// another thread.
static Reply httpCall(quint16 port, const QString &method, const QJsonObject &params,
                      const Peer &peer, const QHostAddress &source = QHostAddress(),
                      int timeoutMs = ClientApiSite::answerMs)
{
    QList<QByteArray> headers;
    if (!peer.isNull()) {
        headers = {"X-Tarn-Service-Uuid: " + plain(peer.serviceUuid).toLatin1(),
                   "X-Tarn-Api-Key: " + plain(peer.apiKey).toLatin1()};
    }
    QByteArray path = "/api/1.0/" + method.toLatin1();
    std::optional<FrameTest::HttpReply> http;
    if (isGetOnly(method)) {
        QUrlQuery query;
        for (auto it = params.constBegin(); it != params.constEnd(); ++it) {
            // A value that is not a string goes through toInteger(), so 7 becomes "7", but a
            // boolean, a fraction or an array becomes "0"; GET parameters must be strings or whole
            // numbers.
            query.addQueryItem(it.key(),
                               it->isString() ? it->toString() : QString::number(it->toInteger()));
        }
        path += '?' + query.toString(QUrl::FullyEncoded).toLatin1();
        http =
            FrameTest::httpRequestFrom(source, port, "GET", path, QByteArray(), headers, timeoutMs);
    } else {
        http = FrameTest::httpRequestFrom(source, port, "POST", path,
                                          QJsonDocument(params).toJson(), headers, timeoutMs);
    }
    if (!http)
        return {};
    // Any HTTP reply counts as answered, whatever its status. Over WebSocket httpStatus stays 0.
    Reply reply = replyOf(http->json());
    reply.httpStatus = http->status;
    return reply;
}

static bool registerPeer(FrameTest::WsClient *client, const Peer &peer)
{
    const QJsonObject session{
        {QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
        {QStringLiteral("id"), QStringLiteral("session")},
        {QStringLiteral("method"), QStringLiteral("register_session")},
        {QStringLiteral("params"),
         QJsonObject{{QStringLiteral("service_uuid"), plain(peer.serviceUuid)},
                     {QStringLiteral("api_key"), plain(peer.apiKey)}}}};
    const auto answer = client->call(QJsonDocument(session).toJson(), ClientApiSite::answerMs);
    // An error answer or a missing field falls through to false, so only an explicit true counts
    // as registered.
    return answer && answer->value(QStringLiteral("result"))
                         .toObject()
                         .value(QStringLiteral("is_session_registered"))
                         .toBool();
}

static QByteArray requestText(const QString &id, const QString &method, const QJsonObject &params)
{
    return QJsonDocument(QJsonObject{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                                     {QStringLiteral("id"), id},
                                     {QStringLiteral("method"), method},
                                     {QStringLiteral("params"), params}})
        .toJson();
}

Reply ClientApiSite::call(Transport transport, const QString &method, const QJsonObject &params,
                          const Peer &givenPeer, int timeoutMs)
{
    const Peer peer = callerFor(givenPeer, params);
    if (transport == Transport::Http)
        return httpCall(m_httpPort, method, params, peer, QHostAddress(), timeoutMs);
    FrameTest::WsClient client;
    // A null peer skips the registration and calls unproven. Registration waits up to answerMs,
    // not timeoutMs.
    if (!client.open(m_wsPort) || (!peer.isNull() && !registerPeer(&client, peer)))
        return {};
    const auto answer = client.call(
        requestText(QStringLiteral("call-%1").arg(++m_calls), method, params), timeoutMs);
    return answer ? replyOf(*answer) : Reply();
}

Reply ClientApiSite::callFrom(const QHostAddress &source, const QString &method,
                              const QJsonObject &params, const Peer &peer)
{
    return httpCall(m_httpPort, method, params, callerFor(peer, params), source);
}

ClientApiSite::Pending ClientApiSite::callLater(Transport transport, const QString &method,
                                                const QJsonObject &params, const Peer &givenPeer)
{
    const Peer peer = callerFor(givenPeer, params);
    if (transport == Transport::Http) {
        // The port is copied so that the worker's lambda captures values and not the site.
        const quint16 port = m_httpPort;
        QFuture<Reply> future = QtConcurrent::run(
            [port, method, params, peer] { return httpCall(port, method, params, peer); });
        // Running out of time here does not end the request: the worker goes on until its own
        // limit, and a later call of this function can still get the answer.
        return [future](int timeoutMs) {
            // The test's thread keeps serving the WebSocket server meanwhile.
            if (!QTest::qWaitFor([&future] { return future.isFinished(); }, timeoutMs))
                return Reply();
            return future.result();
        };
    }
    // The connection must outlive this function until the answer is read, and std::function needs
    // a copyable capture, hence the shared pointer.
    auto client = std::make_shared<FrameTest::WsClient>();
    if (!client->open(m_wsPort) || (!peer.isNull() && !registerPeer(client.get(), peer)))
        return [](int) { return Reply(); };
    client->send(requestText(QStringLiteral("call-%1").arg(++m_calls), method, params));
    return [client](int timeoutMs) {
        // This connection carries one request after its registration, so the next message is taken
        // as the answer without comparing ids.
        const auto answer = client->next(timeoutMs);
        return answer ? replyOf(*answer) : Reply();
    };
}

} // namespace ClientApiTest
