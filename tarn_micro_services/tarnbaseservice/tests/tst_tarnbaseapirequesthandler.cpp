// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include <tarnbaseservice/basecontrollers/tarnapicontrollerscollection.h>
#include <tarnbaseservice/basehandlers/tarnbaserequestmapper.h>
#include <tarnbaseservice/tarnbasedaemonsettings.h>

#include <support/frametesthelpers.h>

#include <support/testclasses.h>
#include <support/testfiles.h>
#include <tarnapihandler/jsonrpcmessage.h>

#include <QJsonArray>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Answers what it was given, so that the built request can be checked.
class RequestEchoController : public TarnBaseApiController
{
public:
    using TarnBaseApiController::TarnBaseApiController;
    // The handler sends an object result as the body itself, without the JSON-RPC envelope. The
    // tests can therefore read method, params and url_param1 at the top level of the reply, and
    // the id found there is that of the request, not the 1 given here.
    QJsonObject makeResponceObject() override
    {
        return JsonRpcMessage::makeResponce(request(), QJsonValue(1));
    }
};

// An array cannot take the extra execution_time key, so this result must stay inside its envelope:
// the reply has jsonrpc and result beside execution_time.
class ArrayController : public TarnBaseApiController
{
public:
    using TarnBaseApiController::TarnBaseApiController;
    QJsonObject makeResponceObject() override
    {
        return JsonRpcMessage::makeResponce(QJsonArray{1, 2}, QJsonValue(1));
    }
};

// Same case as the array, with a plain true: the envelope must be kept.
class ScalarController : public TarnBaseApiController
{
public:
    using TarnBaseApiController::TarnBaseApiController;
    QJsonObject makeResponceObject() override
    {
        return JsonRpcMessage::makeResponce(true, QJsonValue(1));
    }
};

// Its code -32602 also decides the HTTP status, through jsonErrorToHttpStatus().
class ErrorController : public TarnBaseApiController
{
public:
    using TarnBaseApiController::TarnBaseApiController;
    QJsonObject makeResponceObject() override
    {
        return JsonRpcMessage::makeErrorResponce(-32602, QStringLiteral("Params error"),
                                                 QStringLiteral("bad"), QJsonValue(1));
    }
};

// An empty object counts as a failure of the controller and must turn into status 500 with an
// empty body.
class EmptyRequestController : public TarnBaseApiController
{
public:
    using TarnBaseApiController::TarnBaseApiController;
    QJsonObject makeResponceObject() override { return {}; }
};

// Has neither result nor error, so the object is sent as it is, with execution_time added.
class BareObjectController : public TarnBaseApiController
{
public:
    using TarnBaseApiController::TarnBaseApiController;
    QJsonObject makeResponceObject() override { return {{QStringLiteral("bare"), true}}; }
};

} // namespace

// One manager is started in initTestCase() and serves all slots, which talk to it over real HTTP
// requests on m_port. The test controllers are registered there too. Because the server, its
// config and its static folder are shared, a slot that changes them has to put them back, as
// switchesStaticFolder() does.
class tst_TarnBaseApiRequestHandler : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void answers_data();
    void answers();
    void buildsRequestFromQuery();
    void acceptsJsonRpcBodyInAnyCase();
    void wrapsBodyWithoutJsonRpcAsParams();
    void pathPartsOverrideQueryParamsOnlyWhenPresent_data();
    void pathPartsOverrideQueryParamsOnlyWhenPresent();
    void stateTakesSystemFromQuery();
    void switchesStaticFolder();

private:
    QTemporaryDir m_dir;
    quint16 m_port = 0;
    // Declared after m_dir, so it would be destroyed before the folder that holds its config and
    // static files.
    std::unique_ptr<FrameTest::TestServiceManager> m_manager;
};

void tst_TarnBaseApiRequestHandler::initTestCase()
{
    QCoreApplication::setApplicationName(QStringLiteral("TestSvc"));
    QVERIFY(m_dir.isValid());
    m_port = FrameTest::freePort();
    const QString docroot = m_dir.filePath(QStringLiteral("docroot"));
    // Both files really exist. Only the one in the sub-folder may be served, so a 404 for the top
    // one in answers() comes from the rule and not from a missing file.
    QVERIFY(TestSupport::writeFiles(docroot, {{QStringLiteral("web/index.html"), "<p>web</p>"},
                                              {QStringLiteral("index.html"), "<p>top</p>"}}));
    QVERIFY(FrameTest::writeConfig(
        m_dir.path(), {{QStringLiteral("service/service_uuid"), QUuid::createUuid().toString()},
                       {QStringLiteral("service/api_key"), QUuid::createUuid().toString()},
                       {QStringLiteral("HttpTestSvc/host"), QStringLiteral("127.0.0.1")},
                       {QStringLiteral("HttpTestSvc/port"), m_port},
                       {QStringLiteral("http_docroot/path"), docroot}}));
    auto settings = std::make_shared<TarnBaseDaemonSettings>();
    QVERIFY(settings->fillFromConfigIni(m_dir.path()));
    m_manager = std::make_unique<FrameTest::TestServiceManager>(QDateTime::currentDateTime());
    m_manager->setBaseDaemonSettings(settings);
    m_manager->start();
    // start() is not checked directly; a null listener here would mean that the HTTP server was
    // not created, and the requests in the other slots would be pointless.
    QVERIFY(m_manager->listener());

    // The server is already listening at this point, so controllers added later must be found too.
    // The state method is not registered here: it comes with the service.
    auto *registry = TarnApiControllersCollection::globalInstance();
    // Both verbs are allowed so that the POST rows get past the verb check and reach the checks of
    // the body.
    const QSet<QString> getPost{QStringLiteral("GET"), QStringLiteral("POST")};
    registry->appendApiController<RequestEchoController>(QStringLiteral("echoreq"), getPost);
    registry->appendApiController<ArrayController>(QStringLiteral("arr"), getPost);
    registry->appendApiController<ScalarController>(QStringLiteral("scalar"), getPost);
    registry->appendApiController<ErrorController>(QStringLiteral("err"), getPost);
    registry->appendApiController<EmptyRequestController>(QStringLiteral("empty"), getPost);
    registry->appendApiController<BareObjectController>(QStringLiteral("bare"), getPost);
}

void tst_TarnBaseApiRequestHandler::cleanupTestCase()
{
    // Ends the server while m_dir still exists, instead of leaving it to the destructor of the
    // test object.
    m_manager.reset();
}

void tst_TarnBaseApiRequestHandler::answers_data()
{
    QTest::addColumn<QByteArray>("verb");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("reason");
    QTest::addColumn<QByteArray>("answer"); // exact text, or the JSON keys that must be there

    const QByteArray none;
    QTest::addRow("state") << QByteArray("GET") << QByteArray("/api/1.0/state") << none << 200
                           << QByteArray("OK")
                           << QByteArray("{version,service_info,execution_time}");
    QTest::addRow("method in capitals") << QByteArray("GET") << QByteArray("/api/1.0/State") << none
                                        << 200 << QByteArray("OK") << QByteArray("{version}");
    // The body is not empty, so the refusal must come from the verb and not from the empty-body
    // check, which would give 400.
    QTest::addRow("verb not allowed")
        << QByteArray("POST") << QByteArray("/api/1.0/state") << QByteArray("{}") << 405
        << QByteArray("Method Not Allowed") << QByteArray("405 Method state not allowed for POST");
    // An unknown name gives the same 405 as a wrong verb, not 404.
    QTest::addRow("unknown method")
        << QByteArray("GET") << QByteArray("/api/1.0/nosuch") << none << 405
        << QByteArray("Method Not Allowed") << QByteArray("405 Method nosuch not allowed for GET");
    // The lower-case reason and the text in the body set this 404 apart from the next two, which
    // have "Not found" and an empty body. The comparison is case-sensitive, so the difference
    // matters.
    QTest::addRow("no method") << QByteArray("GET") << QByteArray("/api/1.0") << none << 404
                               << QByteArray("not found") << QByteArray("404 not found");
    QTest::addRow("other version") << QByteArray("GET") << QByteArray("/api/2.0/state") << none
                                   << 404 << QByteArray("Not found") << QByteArray();
    // The method name may be written in capitals, as "State" above, but the api prefix may not.
    QTest::addRow("api in capitals") << QByteArray("GET") << QByteArray("/API/1.0/state") << none
                                     << 404 << QByteArray("Not found") << QByteArray();
    QTest::addRow("post without body")
        << QByteArray("POST") << QByteArray("/api/1.0/echoreq") << none << 400
        << QByteArray("Bad Request") << QByteArray("400 Bad Request, empty body for post");
    // The JSON breaks off after the colon. The expected text stops after the comma because only
    // the start of the body is compared, so the wording of the parse error is left open.
    QTest::addRow("post garbage") << QByteArray("POST") << QByteArray("/api/1.0/echoreq")
                                  << QByteArray("{\"a\":") << 400 << QByteArray("Bad Request")
                                  << QByteArray("400 Bad Request, ");
    // The body is valid, but its method differs from the one in the path, and such a request must
    // not be run under either name.
    QTest::addRow("post other method")
        << QByteArray("POST") << QByteArray("/api/1.0/echoreq")
        << QByteArray(R"({"jsonrpc":"2.0","method":"other","id":1})") << 400
        << QByteArray("Bad Request") << QByteArray("400 Bad Request, incorrect method name: other");
    // The status is taken from the mapping function, so this row follows a change of the mapping.
    // The empty reason is a real expectation, see the check in answers().
    QTest::addRow("error answer") << QByteArray("GET") << QByteArray("/api/1.0/err") << none
                                  << JsonRpcMessage::jsonErrorToHttpStatus(-32602) << QByteArray()
                                  << QByteArray("{error,execution_time}");
    QTest::addRow("empty answer") << QByteArray("GET") << QByteArray("/api/1.0/empty") << none
                                  << 500 << QByteArray("InternalServerError") << QByteArray();
    QTest::addRow("array result") << QByteArray("GET") << QByteArray("/api/1.0/arr") << none << 200
                                  << QByteArray("OK")
                                  << QByteArray("{jsonrpc,result,execution_time}");
    QTest::addRow("true as result")
        << QByteArray("GET") << QByteArray("/api/1.0/scalar") << none << 200 << QByteArray("OK")
        << QByteArray("{jsonrpc,result,execution_time}");
    QTest::addRow("bare object") << QByteArray("GET") << QByteArray("/api/1.0/bare") << none << 200
                                 << QByteArray("OK") << QByteArray("{bare,execution_time}");
    QTest::addRow("static file in sub-folder")
        << QByteArray("GET") << QByteArray("/web/index.html") << none << 200 << QByteArray("OK")
        << QByteArray("<p>web</p>");
    QTest::addRow("static file at the root")
        << QByteArray("GET") << QByteArray("/index.html") << none << 404 << QByteArray("Not found")
        << QByteArray();
    // Files lying directly in the static folder are never served, however the path is spelt.
    QTest::addRow("static root") << QByteArray("GET") << QByteArray("/") << none << 404
                                 << QByteArray("Not found") << QByteArray();
    QTest::addRow("static root file after an empty segment")
        << QByteArray("GET") << QByteArray("//index.html") << none << 404 << QByteArray("Not found")
        << QByteArray();
    QTest::addRow("static root file after a dot segment")
        << QByteArray("GET") << QByteArray("/./index.html") << none << 404
        << QByteArray("Not found") << QByteArray();
    // %2e is an encoded dot, so this path equals the one before it once decoded. The rule for root
    // files has to hold for the decoded path.
    QTest::addRow("static root file after an encoded dot segment")
        << QByteArray("GET") << QByteArray("/%2e/index.html") << none << 404
        << QByteArray("Not found") << QByteArray();
    // From docroot/web two steps up lead to the temporary folder, where config.ini really exists.
    // The 403 is therefore a refusal and not a failed lookup.
    QTest::addRow("static path escaping")
        << QByteArray("GET") << QByteArray("/web/../../config.ini") << none << 403 << QByteArray()
        << QByteArray();
}

void tst_TarnBaseApiRequestHandler::answers()
{
    QFETCH(QByteArray, verb);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QByteArray, reason);
    QFETCH(QByteArray, answer);

    const auto reply = FrameTest::httpRequest(m_port, verb, path, body);
    QVERIFY(reply);
    QCOMPARE(reply->status, status);
    // An empty reason means "do not check" only for status 403. For other statuses it is compared
    // as it stands, so the "error answer" row demands an empty reason.
    if (!reason.isEmpty() || status != 403)
        QCOMPARE(reply->reason, reason);
    // A leading brace marks a list of keys. "{bare,execution_time}" has 21 characters, mid(1, 19)
    // drops the braces and split() gives "bare" and "execution_time". Further keys in the reply
    // are allowed.
    if (answer.startsWith('{')) {
        const QJsonObject json = reply->json();
        for (const QByteArray &key : answer.mid(1, answer.size() - 2).split(','))
            QVERIFY2(json.contains(QString::fromLatin1(key)), reply->body.constData());
        QCOMPARE(reply->headers.value("content-type"), QByteArray("application/json"));
        QVERIFY(json.value(QStringLiteral("execution_time")).isDouble());
        // The length must match the body with execution_time in it, so that key has to be added
        // before the header is set.
        QCOMPARE(reply->headers.value("content-length").toInt(), reply->body.size());
    } else if (status != 403) {
        QVERIFY2(reply->body.startsWith(answer), reply->body.constData());
        // startsWith() is true for an empty expected text, so on its own it would accept a body
        // where none is wanted. For 404 and 500 the whole body is compared; for 400 and 405 the
        // beginning is enough.
        if (status == 404 || status == 500)
            QCOMPARE(reply->body, answer);
    }
}

void tst_TarnBaseApiRequestHandler::buildsRequestFromQuery()
{
    const QUuid id = QUuid::createUuid();
    // Each part of the URL has its own place in the request: request_id becomes id, the other
    // query items go to params, and the path segments after the method become url_param1 and
    // url_param2.
    const auto reply = FrameTest::httpRequest(
        m_port, "GET",
        "/api/1.0/echoreq/Cache/Two?request_id=" + id.toString(QUuid::WithoutBraces).toLatin1() +
            "&reload=true&limit=5&name=abc");
    QVERIFY(reply);
    QCOMPARE(reply->status, 200);
    const QJsonObject request = reply->json();
    // The id is sent without braces and parsed back before comparing, so the way it is written in
    // the request does not matter.
    QCOMPARE(QUuid::fromString(request.value(QStringLiteral("id")).toString()), id);
    QCOMPARE(request.value(QStringLiteral("method")).toString(), QStringLiteral("echoreq"));
    const QJsonObject params = request.value(QStringLiteral("params")).toObject();
    // Query values are text on the wire but must arrive typed: "true" as a boolean, "5" as a
    // number and "abc" as a string. QJsonValue compares the type too, so "5" as a string would
    // fail.
    QCOMPARE(params.value(QStringLiteral("reload")), QJsonValue(true));
    QCOMPARE(params.value(QStringLiteral("limit")), QJsonValue(5));
    QCOMPARE(params.value(QStringLiteral("name")), QJsonValue(QStringLiteral("abc")));
    // Path segments arrive in lower case: Cache becomes cache and Two becomes two.
    QCOMPARE(request.value(QStringLiteral("url_param1")).toString(), QStringLiteral("cache"));
    QCOMPARE(request.value(QStringLiteral("url_param2")).toString(), QStringLiteral("two"));
    // Nothing in the URL holds this address, so it has to be filled in on the server side.
    QCOMPARE(QHostAddress(request.value(QStringLiteral("client_peer_address")).toString()),
             QHostAddress(QHostAddress::LocalHost));
}

void tst_TarnBaseApiRequestHandler::acceptsJsonRpcBodyInAnyCase()
{
    // The method in the body is in capitals and the path has it in lower case. They must count as
    // equal, unlike the "post other method" row, which gets 400.
    const auto reply =
        FrameTest::httpRequest(m_port, "POST", "/api/1.0/echoreq",
                               R"({"jsonrpc":"2.0","method":"ECHOREQ","id":7,"params":{"k":"v"}})");
    QVERIFY(reply);
    QCOMPARE(reply->status, 200);
    // The 7 must come through as a number and must not be replaced by a new id.
    QCOMPARE(reply->json().value(QStringLiteral("id")), QJsonValue(7));
    QCOMPARE(reply->json().value(QStringLiteral("params")).toObject().value(QStringLiteral("k")),
             QJsonValue(QStringLiteral("v")));
}

void tst_TarnBaseApiRequestHandler::wrapsBodyWithoutJsonRpcAsParams()
{
    // The body has no jsonrpc key, so the whole object becomes params. The method is then taken
    // from the path, and the segment after it still becomes url_param1.
    const auto reply = FrameTest::httpRequest(m_port, "POST", "/api/1.0/echoreq/x", R"({"k":"v"})");
    QVERIFY(reply);
    QCOMPARE(reply->status, 200);
    const QJsonObject request = reply->json();
    QCOMPARE(request.value(QStringLiteral("method")).toString(), QStringLiteral("echoreq"));
    QCOMPARE(request.value(QStringLiteral("params")).toObject().value(QStringLiteral("k")),
             QJsonValue(QStringLiteral("v")));
    QCOMPARE(request.value(QStringLiteral("url_param1")).toString(), QStringLiteral("x"));
}

// A path segment wins over the query item of the same name, but only if it is there and not empty.
// The two parameters are decided separately.
void tst_TarnBaseApiRequestHandler::pathPartsOverrideQueryParamsOnlyWhenPresent_data()
{
    QTest::addColumn<QByteArray>("verb");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("param1");
    QTest::addColumn<QString>("param2");
    const QByteArray none;
    QTest::addRow("query only") << QByteArray("GET")
                                << QByteArray("/api/1.0/echoreq?url_param1=system&url_param2=b")
                                << none << QStringLiteral("system") << QStringLiteral("b");
    // Only the first segment exists, so "cache" replaces "system" while url_param2 keeps "b" from
    // the query.
    QTest::addRow("first from the path")
        << QByteArray("GET") << QByteArray("/api/1.0/echoreq/cache?url_param1=system&url_param2=b")
        << none << QStringLiteral("cache") << QStringLiteral("b");
    QTest::addRow("both from the path")
        << QByteArray("GET") << QByteArray("/api/1.0/echoreq/c/d?url_param1=a&url_param2=b") << none
        << QStringLiteral("c") << QStringLiteral("d");
    // The slash leaves an empty segment behind the method. Taken as a value, it would overwrite
    // "a" with an empty text.
    QTest::addRow("trailing slash is no part")
        << QByteArray("GET") << QByteArray("/api/1.0/echoreq/?url_param1=a") << none
        << QStringLiteral("a") << QString();
    // With no segment after the method, the url_param1 that the JSON-RPC body carries must stay
    // untouched.
    QTest::addRow("json-rpc body keeps its own")
        << QByteArray("POST") << QByteArray("/api/1.0/echoreq")
        << QByteArray(R"({"jsonrpc":"2.0","method":"echoreq","id":1,"url_param1":"a"})")
        << QStringLiteral("a") << QString();
}

void tst_TarnBaseApiRequestHandler::pathPartsOverrideQueryParamsOnlyWhenPresent()
{
    QFETCH(QByteArray, verb);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, body);
    QFETCH(QString, param1);
    QFETCH(QString, param2);
    const auto reply = FrameTest::httpRequest(m_port, verb, path, body);
    QVERIFY(reply);
    QCOMPARE(reply->status, 200);
    const QJsonObject request = reply->json();
    // A missing key reads as an empty string, which matches the QString() in the rows without a
    // second parameter.
    QCOMPARE(request.value(QStringLiteral("url_param1")).toString(), param1);
    QCOMPARE(request.value(QStringLiteral("url_param2")).toString(), param2);
}

void tst_TarnBaseApiRequestHandler::stateTakesSystemFromQuery()
{
    // There is no path segment after state, so the value can only come from the query. It has to
    // be in place before the state controller chooses its branch.
    const auto reply = FrameTest::httpRequest(m_port, "GET", "/api/1.0/state?url_param1=system");
    QVERIFY(reply);
    QCOMPARE(reply->status, 200);
    // The system branch, not the plain state.
    QVERIFY2(!reply->json().contains(QStringLiteral("version")), reply->body.constData());
    QVERIFY2(reply->json().contains(QStringLiteral("memory_usage")), reply->body.constData());
}

void tst_TarnBaseApiRequestHandler::switchesStaticFolder()
{
    const QString other = m_dir.filePath(QStringLiteral("other"));
    // The page lies in a sub-folder because files directly in the static folder are not served.
    QVERIFY(TestSupport::writeFiles(other, {{QStringLiteral("pages/p.html"), "<p>other</p>"}}));
    TarnBaseRequestMapper *mapper = m_manager->mapper().get();
    // Kept so that the shared mapper can be set back at the end.
    const QString previous = mapper->staticFilePath();
    mapper->setStaticFilePath(other);
    // The manager has to report the new folder as well, although only the mapper was told about
    // it.
    QCOMPARE(m_manager->localCachePath(), other);
    auto reply = FrameTest::httpRequest(m_port, "GET", "/pages/p.html");
    QVERIFY(reply);
    QCOMPARE(reply->body, QByteArray("<p>other</p>"));
    // The file still exists in the former folder, so the 404 shows that the new folder replaces
    // the old one and is not searched in addition to it.
    reply = FrameTest::httpRequest(m_port, "GET", "/web/index.html");
    QVERIFY(reply);
    QCOMPARE(reply->status, 404);
    QSettings ini(m_dir.filePath(QStringLiteral("config.ini")), QSettings::IniFormat);
    // The new path has to show up in the config while the manager is still running, without a
    // stop() as in the thread settings test of the manager.
    QCOMPARE(ini.value(QStringLiteral("http_docroot/path")).toString(), other);
    // The server is shared, and requests such as /web/index.html in answers() need the first
    // folder.
    mapper->setStaticFilePath(previous);
}

TARN_TEST_GUILESS_MAIN(tst_TarnBaseApiRequestHandler)
#include "tst_tarnbaseapirequesthandler.moc"
