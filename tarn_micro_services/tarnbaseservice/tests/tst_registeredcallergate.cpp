// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include <tarnbaseservice/basecontrollers/tarnapicontrollerscollection.h>
#include <tarnbaseservice/basehandlers/registeredcallergate.h>
#include <tarnbaseservice/tarnbasedaemonsettings.h>
#include <tarnbaseservice/tarnbasewebsocketserver.h>

#include <support/frametesthelpers.h>

#include <krcore/configinfo.h>
#include <qtwebapp/httplistener.h>
#include <support/logcapture.h>
#include <support/testclasses.h>
#include <tarncore/tarnskudservices.h>
#include <tarncore/tarnskudservicescache.h>

#include <QDate>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

namespace {

// Answers with the services row id of its caller, as a door-opening controller would see it.
class CallerEchoController : public TarnBaseApiController
{
public:
    using TarnBaseApiController::TarnBaseApiController;
    // Echoes the request id, which lets a test match the answer to its call. The caller is written
    // without braces, the same form uuidText gives, so the two can be compared as text.
    QJsonObject makeResponceObject() override
    {
        return {{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                {QStringLiteral("id"), request().value(QStringLiteral("id"))},
                {QStringLiteral("result"),
                 QJsonObject{{QStringLiteral("caller"),
                              callerServiceId().toString(QUuid::WithoutBraces)}}}};
    }
};

// The four method names differ only in the access initTestCase registers them with; the same
// controller answers them all.
const QString marked = QStringLiteral("gate_marked");
const QString open = QStringLiteral("gate_open");
const QString reload = QStringLiteral("gate_reload");
const QString ownService = QStringLiteral("gate_own_service");
// The text names gate_marked, so it fits refusals of that method only. It says that the method is
// available only to a registered service.
const QString refusalText =
    QStringLiteral("Метод gate_marked доступен только зарегистрированной службе");

// Absent leaves the setting out of the config file, which is a different case from writing false.
enum class Key { Absent, False, True };
// RegisteredSocket proves itself on the web socket only and ValidHeaders over HTTP only. WrongKey
// and EndedYesterday try both ways and are accepted by neither.
enum class Caller { None, RegisteredSocket, ValidHeaders, WrongKey, EndedYesterday };

struct Service
{
    // The row id, which is what the echo controller reports for a known caller. A caller presents
    // the other uuid, service_uuid, to identify itself.
    QUuid id;
    QUuid uuid;
    QUuid apiKey;
};

// Puts a new service with random ids into the service records and returns what is needed to act as
// it. An invalid date, such as QDate(), leaves date_end out of the row, so the service has no end.
// Records stay until clearServiceRecords is called.
Service addService(const QDate &dateEnd)
{
    const Service service{QUuid::createUuid(), QUuid::createUuid(), QUuid::createUuid()};
    QVariantHash row{{QStringLiteral("id"), service.id},
                     {QStringLiteral("service_uuid"), service.uuid},
                     {QStringLiteral("api_key"), service.apiKey},
                     {QStringLiteral("name"), QStringLiteral("peer")}};
    if (dateEnd.isValid())
        row.insert(QStringLiteral("date_end"), dateEnd);
    FrameTest::putServiceRecord(row);
    return service;
}

// Gives the form without braces that goes into JSON and headers. The log checks search for this
// same form.
QByteArray uuidText(const QUuid &uuid)
{
    return uuid.toString(QUuid::WithoutBraces).toLatin1();
}

} // namespace

class tst_RegisteredCallerGate : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void gate_data();
    void gate();
    void reloadIsGatedOnlyWhenAsked_data();
    void reloadIsGatedOnlyWhenAsked();
    void registeredCallerActsOnlyForItself_data();
    void registeredCallerActsOnlyForItself();

private:
    // Starts a service on fresh ports and stores them in m_httpPort and m_wsPort. Returns null
    // when any step fails, so callers must check the result, and must keep it for as long as they
    // send requests.
    std::unique_ptr<FrameTest::TestServiceManager> startManager(Key key);

    QTemporaryDir m_dir;
    quint16 m_httpPort = 0;
    quint16 m_wsPort = 0;
};

void tst_RegisteredCallerGate::initTestCase()
{
    // The config groups HttpTestSvc and WssTestSvc in startManager end in this name, so the two
    // have to change together.
    QCoreApplication::setApplicationName(QStringLiteral("TestSvc"));
    QVERIFY(m_dir.isValid());
    kr::config::Info::pathInitialize(m_dir.path());
    // The registry is global to the process, so one registration here serves each manager the
    // tests start later.
    TarnApiControllersCollection *registry = TarnApiControllersCollection::globalInstance();
    const QSet<QString> get{QStringLiteral("GET")};
    // One method per kind of access: this one is gated whenever the setting is on, the next never
    // is, the third only if the request asks for a reload, and the last also checks which service
    // the parameters name.
    registry->appendApiController<CallerEchoController>(marked, get, true, TarnApiAccess::Writes);
    registry->appendApiController<CallerEchoController>(open, get, true, TarnApiAccess::Anyone);
    registry->appendApiController<CallerEchoController>(
        reload, get, true, TarnApiAccess(TarnApiAccess::StartsWork, TarnApiAccess::asksReload));
    registry->appendApiController<CallerEchoController>(
        ownService, get, true, TarnApiAccess(TarnApiAccess::Writes).forOwnService());
}

void tst_RegisteredCallerGate::cleanupTestCase()
{
    // A test that fails stops before its own clearing at the end, so leftover records are removed
    // here too.
    FrameTest::clearServiceRecords();
    kr::config::Info::pathInitialize(QCoreApplication::applicationDirPath());
}

std::unique_ptr<FrameTest::TestServiceManager> tst_RegisteredCallerGate::startManager(Key key)
{
    // New ports for each start, so that a row does not depend on the ports of the row before being
    // free again.
    m_httpPort = FrameTest::freePort();
    m_wsPort = FrameTest::freePort();
    QMap<QString, QVariant> values{
        {QStringLiteral("service/service_uuid"), QUuid::createUuid().toString()},
        {QStringLiteral("service/api_key"), QUuid::createUuid().toString()},
        {QStringLiteral("HttpTestSvc/host"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("HttpTestSvc/port"), m_httpPort},
        {QStringLiteral("WssTestSvc/host"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("WssTestSvc/port"), m_wsPort}};
    // For Absent nothing is inserted, so the service falls back on its own default. The gate test
    // expects this to behave like false.
    if (key != Key::Absent)
        values.insert(QStringLiteral("api/require_registered_caller"), key == Key::True);
    if (!FrameTest::writeConfig(m_dir.path(), values))
        return {};
    auto settings = std::make_shared<TarnBaseDaemonSettings>();
    // Reads back the file just written, so the setting takes the same way into the service as a
    // real config file.
    if (!settings->fillFromConfigIni(m_dir.path()))
        return {};
    auto manager = std::make_unique<FrameTest::TestServiceManager>(QDateTime::currentDateTime());
    manager->setBaseDaemonSettings(settings);
    manager->start();
    // The servers are looked at directly after start, first for existence and then for listening.
    // A port that could not be opened thus ends in a null manager and not in requests that get no
    // reply.
    if (!manager->listener() || !manager->listener()->isListening() ||
        !manager->webSocketServer() || !manager->webSocketServer()->isListening()) {
        return {};
    }
    return manager;
}

void tst_RegisteredCallerGate::gate_data()
{
    QTest::addColumn<Key>("key");
    QTest::addColumn<Caller>("caller");

    const QList<std::pair<Key, const char *>> keys{
        {Key::Absent, "key absent"}, {Key::False, "key false"}, {Key::True, "key true"}};
    const QList<std::pair<Caller, const char *>> callers{
        {Caller::None, "no caller"},
        {Caller::RegisteredSocket, "registered websocket"},
        {Caller::ValidHeaders, "valid headers"},
        {Caller::WrongKey, "wrong key"},
        {Caller::EndedYesterday, "service ended yesterday"}};
    // Crosses the 3 settings with the 5 callers into 15 rows named like "key true, wrong key".
    for (const auto &[key, keyName] : keys) {
        for (const auto &[caller, callerName] : callers)
            QTest::addRow("%s, %s", keyName, callerName) << key << caller;
    }
}

// Sends the gated and the open method over both transports for one setting and one caller. The
// expected result is worked out once per transport: with the key true and ValidHeaders, the web
// socket refuses gate_marked while HTTP answers it. With the key absent or false both transports
// answer, even a caller with a wrong key.
void tst_RegisteredCallerGate::gate()
{
    QFETCH(Key, key);
    QFETCH(Caller, caller);
    // Each transport knows its own proof only.
    const bool answered = key != Key::True || caller == Caller::RegisteredSocket;
    const bool httpAnswered = key != Key::True || caller == Caller::ValidHeaders;
    const auto manager = startManager(key);
    QVERIFY(manager);
    // The service is added after the manager has started, so it has to be found at the time of the
    // call and not just at startup.
    const Service service =
        addService(caller == Caller::EndedYesterday ? QDate::currentDate().addDays(-1) : QDate());
    // For WrongKey a new random key takes the place of the real one. The rest of the test uses
    // presentedKey, including the search of the log at the end.
    const QUuid presentedKey = caller == Caller::WrongKey ? QUuid::createUuid() : service.apiKey;
    const bool registered = caller == Caller::RegisteredSocket || caller == Caller::ValidHeaders;
    const QString expectedCaller =
        registered ? QString::fromLatin1(uuidText(service.id)) : QString();

    // Capturing begins after the start, so the checks on the log cover only what the requests
    // below cause.
    TestSupport::LogCapture log;
    // WebSocket: a peer other than the plain one registers its session first.
    FrameTest::WsClient client;
    QVERIFY(client.open(m_wsPort));
    // ValidHeaders stays unregistered on the socket, so that its headers are shown to count for
    // nothing there.
    if (caller != Caller::None && caller != Caller::ValidHeaders) {
        const auto registration = client.call(
            R"({"jsonrpc":"2.0","method":"register_session","id":1,"params":{"service_uuid":")" +
            uuidText(service.uuid) + R"(","api_key":")" + uuidText(presentedKey) + "\"}}");
        QVERIFY(registration);
        // Applies to WrongKey and EndedYesterday under each setting: the socket is expected to
        // close even where the gate itself is off.
        if (caller != Caller::RegisteredSocket) {
            // A refused registration closes the socket: a fresh, unregistered one calls.
            QVERIFY(QTest::qWaitFor([&client] {
                return client.socket().state() == QAbstractSocket::UnconnectedState;
            }));
            QVERIFY(client.open(m_wsPort));
        }
    }
    // Both calls use one socket, so gate_open being answered after gate_marked also shows that a
    // refusal leaves the connection usable.
    for (const QString &method : {marked, open}) {
        const auto answer = client.call(R"({"jsonrpc":"2.0","method":")" + method.toLatin1() +
                                        R"(","id":7,"params":{}})");
        QVERIFY(answer);
        QCOMPARE(answer->value(QStringLiteral("id")), QJsonValue(7));
        const bool expectAnswer = answered || method == open;
        QCOMPARE(answer->contains(QStringLiteral("result")), expectAnswer);
        if (!expectAnswer) {
            const QJsonObject error = answer->value(QStringLiteral("error")).toObject();
            // -32600 is the JSON-RPC code for an invalid request, and its standard message is
            // kept; the reason is carried elsewhere in the answer.
            QCOMPARE(error.value(QStringLiteral("code")).toInt(), -32600);
            QCOMPARE(error.value(QStringLiteral("message")).toString(),
                     QStringLiteral("Invalid Request"));
            // Searches the whole answer, so the test does not fix the field that holds the text.
            // toJson writes Cyrillic letters as plain UTF-8, which is why the bytes can be
            // compared.
            QVERIFY(QJsonDocument(*answer).toJson().contains(refusalText.toUtf8()));
        } else if (caller == Caller::RegisteredSocket) {
            QCOMPARE(answer->value(QStringLiteral("result"))
                         .toObject()
                         .value(QStringLiteral("caller"))
                         .toString(),
                     expectedCaller);
        }
    }

    // HTTP: the headers speak for the caller; a registered socket means nothing here.
    QList<QByteArray> headers;
    // None and RegisteredSocket send no headers. The other three do, and for WrongKey the key sent
    // is the random one.
    if (caller != Caller::None && caller != Caller::RegisteredSocket) {
        headers << RegisteredCallerGate::serviceUuidHeader + ": " + uuidText(service.uuid)
                << RegisteredCallerGate::apiKeyHeader + ": " + uuidText(presentedKey);
    }
    for (const QString &method : {marked, open}) {
        const auto reply = FrameTest::httpRequest(
            m_httpPort, "GET", "/api/1.0/" + method.toLatin1(), QByteArray(), headers);
        QVERIFY(reply);
        const bool expectAnswer = httpAnswered || method == open;
        QCOMPARE(reply->status, expectAnswer ? 200 : 400);
        // Over HTTP the body is the result object itself, so "caller" is at the top level and not
        // below "result" as on the web socket.
        if (expectAnswer && caller == Caller::ValidHeaders)
            QCOMPARE(reply->json().value(QStringLiteral("caller")).toString(), expectedCaller);
        if (!expectAnswer)
            QVERIFY(reply->body.contains(refusalText.toUtf8()));
    }

    // Refusals name the peer; no log line ever holds the key.
    const bool anyRefused = !answered || !httpAnswered;
    // Works in both directions: the warning must be there if a transport refused, and must be
    // missing if neither did. As no caller is accepted by both transports, that means it is there
    // exactly when the key is true.
    QCOMPARE(log.contains(refusalText + QStringLiteral(", запрос от 127.0.0.1"), QtWarningMsg),
             anyRefused);
    // For WrongKey this is the random key, so a rejected key must stay out of the log as well.
    QVERIFY(!log.allText().contains(QString::fromLatin1(uuidText(presentedKey))));
    FrameTest::clearServiceRecords();
}

void tst_RegisteredCallerGate::reloadIsGatedOnlyWhenAsked_data()
{
    QTest::addColumn<QByteArray>("params");
    QTest::addColumn<QByteArray>("query");
    QTest::addColumn<bool>("refused");
    QTest::newRow("no reload") << QByteArray("{}") << QByteArray() << false;
    QTest::newRow("reload false") << QByteArray(R"({"reload_all":false})")
                                  << QByteArray("?reload_all=false") << false;
    QTest::newRow("reload true") << QByteArray(R"({"reload_all":true})")
                                 << QByteArray("?reload_all=true") << true;
    // A text "1" counts as asking for a reload just like true does. In a query string each value
    // arrives as text anyway.
    QTest::newRow("reload as text")
        << QByteArray(R"({"reload_all":"1"})") << QByteArray("?reload_all=1") << true;
}

void tst_RegisteredCallerGate::reloadIsGatedOnlyWhenAsked()
{
    QFETCH(QByteArray, params);
    QFETCH(QByteArray, query);
    QFETCH(bool, refused);
    // The setting is on and no caller registers or sends headers, so whether a call is refused
    // depends on its reload_all parameter alone.
    const auto manager = startManager(Key::True);
    QVERIFY(manager);
    FrameTest::WsClient client;
    QVERIFY(client.open(m_wsPort));
    const auto answer = client.call(R"({"jsonrpc":"2.0","method":")" + reload.toLatin1() +
                                    R"(","id":3,"params":)" + params + "}");
    QVERIFY(answer);
    // Without an error the lookup runs on an empty object and gives Undefined, so this also fails
    // if an unexpected error comes back.
    QCOMPARE(answer->value(QStringLiteral("error")).toObject().value(QStringLiteral("code")),
             refused ? QJsonValue(-32600) : QJsonValue(QJsonValue::Undefined));
    const auto reply =
        FrameTest::httpRequest(m_httpPort, "GET", "/api/1.0/" + reload.toLatin1() + query);
    QVERIFY(reply);
    QCOMPARE(reply->status, refused ? 400 : 200);
}

void tst_RegisteredCallerGate::registeredCallerActsOnlyForItself_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("named"); // 0 own uuid, 1 own row id, 2 another service, 3 garbage
    QTest::addColumn<bool>("refused");
    // Takes the names from the gate's own list, so a parameter added there gets its four rows here
    // without a change.
    for (const QString &key : RegisteredCallerGate::serviceParams) {
        QTest::addRow("%s own uuid", qPrintable(key)) << key << 0 << false;
        // A service may name itself by its row id as well as by its service_uuid; both point to
        // the same record.
        QTest::addRow("%s own row id", qPrintable(key)) << key << 1 << false;
        QTest::addRow("%s another service", qPrintable(key)) << key << 2 << true;
        QTest::addRow("%s no uuid", qPrintable(key)) << key << 3 << true;
    }
}

// The caller proves itself on both transports, so a refusal here comes from the service named in
// the parameter and not from a missing registration.
void tst_RegisteredCallerGate::registeredCallerActsOnlyForItself()
{
    QFETCH(QString, key);
    QFETCH(int, named);
    QFETCH(bool, refused);
    const auto manager = startManager(Key::True);
    QVERIFY(manager);
    const Service caller = addService(QDate());
    const Service other = addService(QDate());
    // The last value is no uuid at all. Its quote and spaces are harmless inside the JSON string
    // but have to be percent-encoded for the query below.
    const QByteArray value = named == 0   ? uuidText(caller.uuid)
                             : named == 1 ? uuidText(caller.id)
                             : named == 2 ? uuidText(other.uuid)
                                          : QByteArray("x'; --");
    TestSupport::LogCapture log;

    FrameTest::WsClient client;
    QVERIFY(client.open(m_wsPort));
    // Checks only that an answer came. That the registration worked shows below, where an accepted
    // call returns the caller's row id.
    QVERIFY(client.call(
        R"({"jsonrpc":"2.0","method":"register_session","id":1,"params":{"service_uuid":")" +
        uuidText(caller.uuid) + R"(","api_key":")" + uuidText(caller.apiKey) + R"("}})"));
    const auto answer =
        client.call(R"({"jsonrpc":"2.0","method":")" + ownService.toLatin1() +
                    R"(","id":4,"params":{")" + key.toLatin1() + R"(":")" + value + R"("}})");
    QVERIFY(answer);
    const QJsonObject error = answer->value(QStringLiteral("error")).toObject();
    // -32602 is the JSON-RPC code for invalid parameters, unlike the -32600 an unregistered caller
    // gets: here the caller is known and only the named service is wrong.
    QCOMPARE(error.value(QStringLiteral("code")),
             refused ? QJsonValue(-32602) : QJsonValue(QJsonValue::Undefined));
    if (refused) {
        // The error has to name the offending parameter, so that a caller can tell which one was
        // refused.
        QVERIFY2(error.value(QStringLiteral("data")).toString().contains(key),
                 QJsonDocument(*answer).toJson().constData());
    } else {
        QCOMPARE(answer->value(QStringLiteral("result")).toObject().value(QStringLiteral("caller")),
                 QJsonValue(QString::fromLatin1(uuidText(caller.id))));
    }

    // The web socket registration does not carry over to HTTP, so the same caller proves itself
    // again with headers.
    const QList<QByteArray> headers{
        RegisteredCallerGate::serviceUuidHeader + ": " + uuidText(caller.uuid),
        RegisteredCallerGate::apiKeyHeader + ": " + uuidText(caller.apiKey)};
    const auto reply =
        FrameTest::httpRequest(m_httpPort, "GET",
                               "/api/1.0/" + ownService.toLatin1() + "?" + key.toLatin1() + "=" +
                                   QUrl::toPercentEncoding(QString::fromLatin1(value)),
                               QByteArray(), headers);
    QVERIFY(reply);
    QCOMPARE(reply->status, refused ? 400 : 200);
    // Here the key is a valid one, and it must not show up in the log whether the call was
    // accepted or refused.
    QVERIFY(!log.allText().contains(QString::fromLatin1(uuidText(caller.apiKey))));
    FrameTest::clearServiceRecords();
}

TARN_TEST_GUILESS_MAIN(tst_RegisteredCallerGate)
#include "tst_registeredcallergate.moc"
