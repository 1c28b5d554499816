// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

// The decision server's API under test, in this process, over both of its transports.
//
// ApiTest::Bed starts a real TarnDecisionManager on a temporary folder whose local SQLite copy
// the local database initializer made from the shipped exchange plan, with its HTTP and
// WebSocket servers on free ports of 127.0.0.1. A test fills the local tables, refreshes the
// entity caches and then runs each case over both transports:
//
//     ApiTest::Bed bed;                       // a member of the test class
//     QVERIFY(bed.start());                   // in initTestCase()
//     bed.saveCentralRows("skud_check_point", {row});   // tables the plan loads
//     QVERIFY(bed.insertLocalRows("skud_client_type_real", {row}));   // tables it does not
//     bed.refreshCaches();
//     for (const ApiTest::Answer &answer : bed.call("check_point_journal", params)) {
//         QVERIFY2(answer.isSound(), qPrintable(answer.describe()));
//         ...
//     }
//
// call() sends over WebSocket a JSON-RPC frame carrying the path parameters as "url_param1" and
// "url_param2", and over HTTP a GET with the parameters in the query (a method without GET: a
// POST with the parameters as body) and the path parameters as path parts. An answer is sound
// when it arrived, a WebSocket answer echoes the request's id and the HTTP status is the one
// derived from the error code (200 without an error).
//
// Calls are made as a registered peer service by default, as the site keeps most methods to
// such callers: its services row is saved like the loader saves, the WebSocket session
// registers with "register_session" and HTTP requests carry the service uuid and api key
// headers. setRegisteredCaller(false) makes them anonymous.

#include <decisionsupport/decisionsite.h>

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariantHash>

#include <memory>

class TarnDecisionManager;

namespace FrameTest {
class WsClient;
}

namespace ApiTest {

enum class Transport { WebSocket, Http };

// A central row's id and its two system dates (now).
QVariantHash baseRow(const QUuid &id);
// A UUID as the API writes it: without braces.
QString plain(const QUuid &id);

// One answer as it arrived over one transport.
struct Answer
{
    Transport transport = Transport::WebSocket;
    bool arrived = false;
    // WebSocket: the frame; HTTP: the body without "execution_time".
    QJsonObject raw;
    // The frame's or the body's text as it arrived.
    QByteArray text;
    // The JSON-RPC id that came back (WebSocket only).
    QJsonValue id;
    // The result: WebSocket "result"; HTTP the body or its "result" member.
    QJsonValue result;
    bool hasError = false;
    int errorCode = 0;
    QString errorMessage;
    QJsonValue errorData;
    // HTTP only.
    int httpStatus = 0;
    int expectedHttpStatus = 0;
    QJsonValue sentId;

    QJsonObject resultObject() const { return result.toObject(); }
    // The error's data as text (a string, or compact JSON otherwise).
    QString errorText() const;
    bool isSound() const;
    QString transportName() const;
    // The transport and what came back, for QVERIFY2 messages.
    QString describe() const;
};

class Bed
{
public:
    // serviceSettings is the "config" object of the decision service's own services row.
    explicit Bed(const QJsonObject &serviceSettings = {});
    ~Bed();
    Bed(const Bed &) = delete;
    Bed &operator=(const Bed &) = delete;

    // Makes the local copy and starts the manager; false (with a QTest failure) when it fails.
    // With a configuration folder given, the local copy made there already (a passage test
    // site's, with its controller plug-ins) is used through that Qt connection.
    bool start(const QString &configPath = {}, const QString &connection = {});
    void stop();

    TarnDecisionManager *manager() const { return m_manager.get(); }
    // A Qt connection of this thread to the local SQLite copy.
    QString connection() const { return m_connection; }
    const DecisionTest::ServiceIdentity &identity() const { return m_identity; }
    quint16 httpPort() const { return m_httpPort; }
    quint16 wsPort() const { return m_wsPort; }
    QString folder() const { return m_dir.path(); }

    // Central rows of an entity saved the way the remote loader saves them (QVERIFY inside).
    void saveCentralRows(const QString &entity, const QList<QVariantHash> &rows);
    // Rows written into a local table with bound values, for the tables no plan entity loads.
    bool insertLocalRows(const QString &table, const QList<QVariantHash> &rows);
    // Runs one statement on the local copy.
    bool execLocal(const QString &sql);
    QVariant localValue(const QString &sql) const;
    // Every entity cache reloads from the local copy; returns when they have.
    void refreshCaches();
    // Saves the service's own services row again with these settings, as a change from the
    // central database; the manager applies them in the main thread (wait for the effect).
    void saveServiceSettings(const QJsonObject &serviceSettings);

    // Calls as a registered peer service (true) or anonymously (false).
    bool setRegisteredCaller(bool registered);
    const DecisionTest::ServiceIdentity &peerIdentity() const { return m_peer; }
    // Saves the peer's services row with these columns added (e.g. "zones_id" it manages).
    void savePeerRow(const QVariantHash &columns = {});

    // The case over WebSocket, then over HTTP.
    QList<Answer> call(const QString &method, const QJsonObject &params = {},
                       const QStringList &pathParams = {});
    Answer callWebSocket(const QString &method, const QJsonObject &params = {},
                         const QStringList &pathParams = {});
    // verb empty: GET when the method is served for GET, else POST.
    Answer callHttp(const QString &method, const QJsonObject &params = {},
                    const QStringList &pathParams = {}, const QByteArray &verb = {});

    // The WebSocket client the calls go through (opened at the first call).
    FrameTest::WsClient *webSocket();

    // Time-out of one call in ms (waiting controllers may need more than the default).
    void setCallTimeout(int ms) { m_callTimeoutMs = ms; }

private:
    // True once the peer's services row is in the services cache (waits up to 30 s).
    bool waitForPeerInCache() const;

    QTemporaryDir m_dir;
    QJsonObject m_serviceSettings;
    QString m_connection;
    DecisionTest::ServiceIdentity m_identity;
    DecisionTest::ServiceIdentity m_peer;
    QUuid m_peerRowId = QUuid::createUuid();
    bool m_peerSaved = false;
    bool m_ownsConnection = true;
    bool m_registered = false;
    quint16 m_httpPort = 0;
    quint16 m_wsPort = 0;
    int m_nextId = 1;
    int m_callTimeoutMs = 120000; // ends at the answer; a busy machine answers late
    std::unique_ptr<TarnDecisionManager> m_manager;
    std::unique_ptr<FrameTest::WsClient> m_client;
};

} // namespace ApiTest
