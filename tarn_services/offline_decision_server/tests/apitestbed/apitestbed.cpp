// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "apitestbed.h"

#include <localdbsupport/localtestdatabase.h>
#include <support/frametesthelpers.h>

#include <appglobalcontrollers/appglobalapicontrollers.h>
#include <krcore/variantops.h>
#include <offline_decision_server/localdbcontroller/localdbapicontrollers.h>
#include <offline_decision_server/tarndecisionmanager.h>
#include <service_global/tarnapimethodtable.h>
#include <tarnapihandler/jsonrpcmessage.h>
#include <tarnbaseservice/basehandlers/registeredcallergate.h>
#include <tarnbaseservice/tarnbasedaemonsettings.h>
#include <tarncore/tarnentitydatacachecollection.h>
#include <tarncore/tarnskudservicescache.h>
#include <tarnlocaldatabase/exchangelocalinfo.h>
#include <tarnlocaldatabase/tarnlocaldatabasemanager.h>

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <QUrl>

namespace ApiTest {

namespace {

// One line without padding, used for WebSocket frames, HTTP bodies and query values alike.
QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

QByteArray uuidText(const QUuid &uuid)
{
    return uuid.toString(QUuid::WithoutBraces).toLatin1();
}

// Fills the error members from a JSON-RPC answer object.
void readError(const QJsonObject &answer, Answer *into)
{
    const QJsonValue error = answer.value(QStringLiteral("error"));
    // Only an object counts as an error, so "error": null leaves the answer without one and the
    // other error members untouched.
    into->hasError = error.isObject();
    if (!into->hasError)
        return;
    const QJsonObject object = error.toObject();
    into->errorCode = object.value(QStringLiteral("code")).toInt();
    into->errorMessage = object.value(QStringLiteral("message")).toString();
    into->errorData = object.value(QStringLiteral("data"));
}

// Writes a JSON value as the text of a query parameter: strings without quotes, objects and arrays
// as compact JSON.
QString queryValue(const QJsonValue &value)
{
    if (value.isString())
        return value.toString();
    if (value.isObject())
        return QString::fromUtf8(compact(value.toObject()));
    if (value.isArray())
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    // A JSON document holds only an array or an object at its top, so a number, boolean or null is
    // wrapped in an array and the brackets are cut off again: 5 becomes [5], then 5.
    return QString::fromUtf8(QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact))
        .mid(1)
        .chopped(1);
}

} // namespace

// Both date columns take the same moment, so the row looks unmodified since its entry.
QVariantHash baseRow(const QUuid &id)
{
    const QDateTime now = QDateTime::currentDateTime();
    return {{QStringLiteral("id"), id},
            {QStringLiteral("date_vnes_inf"), now},
            {QStringLiteral("date_time_mod"), now}};
}

QString plain(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces);
}

// Error data that is not a string is shown as JSON inside a one-element array, and the brackets
// stay: 7 gives "[7]".
QString Answer::errorText() const
{
    if (errorData.isString())
        return errorData.toString();
    return QString::fromUtf8(QJsonDocument(QJsonArray{errorData}).toJson(QJsonDocument::Compact));
}

// Judges the envelope, not the success of the method: an error answer is sound too when its id
// matches the request or its HTTP status fits its error code.
bool Answer::isSound() const
{
    if (!arrived)
        return false;
    if (transport == Transport::WebSocket)
        return id == sentId;
    return httpStatus == expectedHttpStatus;
}

QString Answer::transportName() const
{
    return transport == Transport::WebSocket ? QStringLiteral("WebSocket") : QStringLiteral("HTTP");
}

// Text for a failed check: what came back beside what was expected, then the whole answer.
QString Answer::describe() const
{
    if (!arrived)
        return transportName() + QStringLiteral(": no answer");
    QString line = transportName();
    if (transport == Transport::Http) {
        line += QStringLiteral(" status %1 (expected %2)").arg(httpStatus).arg(expectedHttpStatus);
    } else {
        line += QStringLiteral(" id %1 (sent %2)")
                    .arg(QString::fromUtf8(QJsonDocument(QJsonArray{id}).toJson()),
                         QString::fromUtf8(QJsonDocument(QJsonArray{sentId}).toJson()));
    }
    return line + QStringLiteral(": ") + QString::fromUtf8(compact(raw));
}

Bed::Bed(const QJsonObject &serviceSettings) : m_serviceSettings(serviceSettings)
{
    // A services row without settings stops the start.
    if (m_serviceSettings.isEmpty())
        m_serviceSettings.insert(QStringLiteral("check_point_device"), QJsonArray());
}

Bed::~Bed()
{
    stop();
}

// With an empty configPath the bed makes its own local database; otherwise it uses the given
// folder and connection. The result is false as soon as the current test has failed, even if it
// failed before this call.
bool Bed::start(const QString &configPath, const QString &connection)
{
    // QVERIFY leaves the enclosing function with a plain return, which a function returning bool
    // cannot have. The void lambda takes those returns, and the result is read from the test state
    // afterwards.
    [this, configPath, connection] {
        QVERIFY(m_dir.isValid());
        // The server groups of config.ini carry the program's name.
        QCoreApplication::setApplicationName(QStringLiteral("TarnDecisionServer"));
        QString localPath = configPath;
        // Remembered for stop(), which removes the connection only if it was opened here.
        m_ownsConnection = configPath.isEmpty();
        if (m_ownsConnection) {
            localPath = m_dir.filePath(QStringLiteral("conf"));
            QVERIFY(QDir().mkpath(localPath));
            std::shared_ptr<ExchangeLocalInfo> plan;
            m_connection = LocalDbTest::openLocalTestDatabase(localPath, &plan);
        } else {
            m_connection = connection;
        }
        QVERIFY(!m_connection.isEmpty());

        // Both ports are chosen before the configuration is written, because it carries them to
        // the service.
        m_httpPort = FrameTest::freePort();
        m_wsPort = FrameTest::freePort();
        QVERIFY(FrameTest::writeConfig(
            m_dir.path(), DecisionTest::serverConfig(m_identity, m_httpPort, m_wsPort, localPath)));
        auto daemonSettings = std::make_shared<TarnBaseDaemonSettings>();
        // Reads back the file written just above, so the two steps cannot change places.
        QVERIFY(daemonSettings->fillFromConfigIni(m_dir.path()));

        // The daemon's registrations, before its manager starts.
        LocalDbApiControllers::registerControllers();
        AppGlobalApiControllers::registerControllers();
        m_manager = std::make_unique<TarnDecisionManager>(QDateTime::currentDateTime());
        m_manager->setBaseDaemonSettings(daemonSettings);
        // Needs the manager, whose local database manager does the saving, but must come before
        // start(), which depends on the service's own row being there.
        saveCentralRows(QStringLiteral("skud_services"),
                        {DecisionTest::serviceRow(m_identity, m_serviceSettings)});
        // The save returns nothing and reports trouble as a test failure, so without this check
        // the manager would start without its row.
        if (QTest::currentTestFailed())
            return;
        m_manager->start();
        QVERIFY(!m_manager->isStarting());
        // The caches may still be filling when start() returns. The macro polls and handles events
        // meanwhile, for up to 60 s.
        QTRY_VERIFY_WITH_TIMEOUT(TarnEntityDataCacheCollection::globalInstance()->isAllFilled(),
                                 60000);
        // Most methods answer only a registered peer service on a site like this one.
        QVERIFY(setRegisteredCaller(true));
    }();
    return !QTest::currentTestFailed();
}

// Takes things down in reverse order of use: the client, the manager that works on the database,
// then the connection. A second call finds nothing left to do, so the destructor may follow an
// explicit stop().
void Bed::stop()
{
    m_client.reset();
    if (m_manager)
        m_manager->stop();
    m_manager.reset();
    // A connection handed in by the caller stays registered, as the caller may still use it.
    if (!m_connection.isEmpty() && m_ownsConnection)
        QSqlDatabase::removeDatabase(m_connection);
    m_connection.clear();
}

// The manager must exist, so this can be called from within start() onwards and no longer after
// stop(). Callers look at the test state to learn of a failure.
void Bed::saveCentralRows(const QString &entity, const QList<QVariantHash> &rows)
{
    DecisionTest::saveCentralRows(m_manager->localDatabaseManager(), m_connection, entity, rows);
}

// Writes straight to the table with plain INSERT statements. It ends at the first row that fails
// and undoes none of the earlier ones, as it opens no transaction. An empty list gives true.
bool Bed::insertLocalRows(const QString &table, const QList<QVariantHash> &rows)
{
    QSqlDatabase db = QSqlDatabase::database(m_connection);
    // Names cannot be bound as parameters, so they are quoted by the driver; the values are bound.
    const QString quotedTable = db.driver()->escapeIdentifier(table, QSqlDriver::TableName);
    for (const QVariantHash &row : rows) {
        QStringList columns;
        QStringList marks;
        // The hash has no fixed order, but walking it twice unchanged gives the same one, so the
        // values bound below line up with these columns. A row with id and name yields two columns
        // and "?,?".
        for (auto it = row.constBegin(); it != row.constEnd(); ++it) {
            columns << db.driver()->escapeIdentifier(it.key(), QSqlDriver::FieldName);
            marks << QStringLiteral("?");
        }
        // Prepared anew for each row, because rows may have different columns.
        QSqlQuery query(db);
        query.prepare(
            QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                .arg(quotedTable, columns.join(QLatin1Char(',')), marks.join(QLatin1Char(','))));
        // Stored as the local saver stores them (UUIDs and dates as its texts).
        for (auto it = row.constBegin(); it != row.constEnd(); ++it)
            query.addBindValue(kr::variantops::variantToSqliteValue(it.value()));
        if (!query.exec()) {
            qWarning() << "insert into" << table << "failed:" << query.lastError().text();
            return false;
        }
    }
    return true;
}

bool Bed::execLocal(const QString &sql)
{
    QSqlQuery query(QSqlDatabase::database(m_connection));
    if (query.exec(sql))
        return true;
    qWarning() << sql << "failed:" << query.lastError().text();
    return false;
}

QVariant Bed::localValue(const QString &sql) const
{
    return LocalDbTest::localValue(m_connection, sql);
}

void Bed::refreshCaches()
{
    m_manager->refillAllLocalData(true);
}

void Bed::saveServiceSettings(const QJsonObject &serviceSettings)
{
    QVariantHash row = DecisionTest::serviceRow(m_identity, serviceSettings);
    // The same services row, changed.
    row.insert(QStringLiteral("id"), m_manager->localDatabaseManager()->serviceId());
    saveCentralRows(QStringLiteral("skud_services"), {row});
}

void Bed::savePeerRow(const QVariantHash &columns)
{
    QVariantHash row = DecisionTest::serviceRow(m_peer, {});
    // The fixed row id makes repeated calls change one peer row instead of adding more.
    row.insert(QStringLiteral("id"), m_peerRowId);
    // Merged last, so the given columns replace the defaults of the same name.
    row.insert(columns);
    saveCentralRows(QStringLiteral("skud_services"), {row});
    // Keeps setRegisteredCaller() from writing the default row over one that was saved with
    // special columns.
    m_peerSaved = true;
}

// Chooses whether later calls go out as the registered peer or as an unknown caller. HTTP calls
// read the flag on each request, while a WebSocket is registered once when it is opened.
bool Bed::setRegisteredCaller(bool registered)
{
    if (registered == m_registered)
        return true;
    // An open socket keeps the standing it was opened with, so it is dropped and the next call
    // opens a new one.
    m_client.reset();
    m_registered = registered;
    // The peer row stays in the database; the calls just stop presenting its key.
    if (!registered)
        return true;
    if (!m_peerSaved) {
        savePeerRow();
        if (QTest::currentTestFailed())
            return false;
    }
    return waitForPeerInCache();
}

// Events are handled between the checks, so a queued notification can arrive while this waits.
// False when the time runs out.
bool Bed::waitForPeerInCache() const
{
    // The services cache takes the row from the local database's change notification, and
    // holds it again only once a refill has read it back.
    return QTest::qWaitFor(
        [this] {
            return TarnSkudServicesCache::globalInstance()->serviceByUuid(m_peer.serviceUuid) !=
                   nullptr;
        },
        m_callTimeoutMs);
}

// Gives a connected client, registered if the bed is set so, or null. The socket is opened on
// first use and kept; after a disconnect a new one is opened and registered again. The bed owns
// the client, so the pointer must not be kept across stop() or setRegisteredCaller().
FrameTest::WsClient *Bed::webSocket()
{
    if (m_client && m_client->socket().state() == QAbstractSocket::ConnectedState)
        return m_client.get();
    m_client = std::make_unique<FrameTest::WsClient>();
    if (!m_client->open(m_wsPort))
        return nullptr;
    if (m_registered) {
        // Registration looks for the peer among the known services, and a recent savePeerRow() may
        // have taken it out of the cache for a moment.
        if (!waitForPeerInCache()) {
            m_client.reset();
            return nullptr;
        }
        const QJsonObject registration{
            {QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
            {QStringLiteral("id"), 0},
            {QStringLiteral("method"), QStringLiteral("register_session")},
            {QStringLiteral("params"),
             QJsonObject{
                 {QStringLiteral("service_uuid"),
                  QString::fromLatin1(uuidText(m_peer.serviceUuid))},
                 {QStringLiteral("api_key"), QString::fromLatin1(uuidText(m_peer.apiKey))}}}};
        const auto answer = m_client->call(compact(registration), m_callTimeoutMs);
        // Silence until the timeout counts as a refusal, just like an error answer.
        if (!answer || answer->contains(QStringLiteral("error"))) {
            // Left open, the socket would make the next calls as an unregistered caller.
            m_client.reset();
            return nullptr;
        }
    }
    return m_client.get();
}

// The method really runs twice, first over WebSocket and then over HTTP, since a braced list is
// evaluated from left to right. For a method that changes data the second answer sees the effect
// of the first.
QList<Answer> Bed::call(const QString &method, const QJsonObject &params,
                        const QStringList &pathParams)
{
    return {callWebSocket(method, params, pathParams), callHttp(method, params, pathParams)};
}

// If no client is ready or no answer comes in time, the returned answer has arrived unset.
Answer Bed::callWebSocket(const QString &method, const QJsonObject &params,
                          const QStringList &pathParams)
{
    Answer answer;
    answer.transport = Transport::WebSocket;
    // Each request has its own id, kept in the answer for isSound() to compare.
    answer.sentId = m_nextId++;
    QJsonObject request{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                        {QStringLiteral("id"), answer.sentId},
                        {QStringLiteral("method"), method},
                        {QStringLiteral("params"), params}};
    // Over WebSocket the path parts travel as named members of the request, and there are names
    // for two of them.
    if (!pathParams.isEmpty())
        request.insert(QStringLiteral("url_param1"), pathParams.value(0));
    if (pathParams.size() > 1)
        request.insert(QStringLiteral("url_param2"), pathParams.value(1));
    FrameTest::WsClient *client = webSocket();
    if (!client)
        return answer;
    client->send(compact(request));
    // Notifications carry no id: only the answer is taken.
    while (const auto text = client->nextText(m_callTimeoutMs)) {
        const QJsonObject frame = QJsonDocument::fromJson(text->toUtf8()).object();
        // Each skipped frame starts the timeout again, so a stream of notifications can stretch
        // the wait. Text that is not a JSON object is skipped here too, as it parses to an empty
        // object.
        if (!frame.contains(QStringLiteral("id")))
            continue;
        // The first frame with an id is taken whatever the id is, so a wrong one shows up in
        // isSound() instead of as a timeout.
        answer.arrived = true;
        answer.text = text->toUtf8();
        answer.raw = frame;
        answer.id = frame.value(QStringLiteral("id"));
        answer.result = frame.value(QStringLiteral("result"));
        readError(frame, &answer);
        break;
    }
    return answer;
}

Answer Bed::callHttp(const QString &method, const QJsonObject &params,
                     const QStringList &pathParams, const QByteArray &verb)
{
    Answer answer;
    answer.transport = Transport::Http;
    QByteArray usedVerb = verb;
    if (usedVerb.isEmpty()) {
        // GET is used unless the method table lists the method without it: verbs of POST alone
        // give POST, GET and POST give GET. A method not in the table is also sent as GET. A verb
        // passed by the caller skips this choice.
        usedVerb = "GET";
        const QList<TarnApiMethod> rows = TarnApiMethodTable::decisionMethods();
        for (const TarnApiMethod &row : rows) {
            if (row.name == method && !row.verbs.contains(QStringLiteral("GET")))
                usedVerb = "POST";
        }
    }
    QByteArray path = "/api/1.0/" + QUrl::toPercentEncoding(method);
    // Each part is encoded by itself, so a slash within it stays part of the value: "a/b" becomes
    // a%2Fb.
    for (const QString &part : pathParams)
        path += '/' + QUrl::toPercentEncoding(part);
    QByteArray body;
    if (usedVerb == "GET") {
        QList<QByteArray> items;
        for (auto it = params.constBegin(); it != params.constEnd(); ++it) {
            // For example n = 5 and s = "a b" end up as ?n=5&s=a%20b.
            items << QUrl::toPercentEncoding(it.key()) + '=' +
                         QUrl::toPercentEncoding(queryValue(it.value()));
        }
        if (!items.isEmpty())
            path += '?' + items.join('&');
    } else {
        // Sent even without parameters, as an empty object.
        body = compact(params);
    }
    QList<QByteArray> headers;
    // HTTP keeps no session here, so the peer names itself and its key on every request.
    if (m_registered) {
        headers << RegisteredCallerGate::serviceUuidHeader + ": " + uuidText(m_peer.serviceUuid)
                << RegisteredCallerGate::apiKeyHeader + ": " + uuidText(m_peer.apiKey);
    }
    const auto reply =
        FrameTest::httpRequest(m_httpPort, usedVerb, path, body, headers, m_callTimeoutMs);
    if (!reply)
        return answer;
    answer.arrived = true;
    answer.httpStatus = reply->status;
    answer.text = reply->body;
    answer.raw = reply->json();
    // The measured time differs from call to call and would spoil comparisons. The text member
    // still has it.
    answer.raw.remove(QStringLiteral("execution_time"));
    // A bare or object result is the body itself; errors and array results keep their envelope.
    if (answer.raw.contains(QStringLiteral("jsonrpc"))) {
        answer.result = answer.raw.value(QStringLiteral("result"));
        readError(answer.raw, &answer);
    } else {
        answer.result = answer.raw;
    }
    // Depends on readError() above having set the error members. isSound() then compares this
    // status with the one received.
    answer.expectedHttpStatus =
        answer.hasError ? JsonRpcMessage::jsonErrorToHttpStatus(answer.errorCode) : 200;
    return answer;
}

} // namespace ApiTest
