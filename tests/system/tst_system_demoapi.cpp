// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The operational API of the demo site served by the real TarnDecisionServer process: check
// point 1 opened by its registered caller (the service uuid and api key of config.ini) and
// refused without them, the journal with the opening row, the controllers, the local database
// report and a refused autonomous update; parameter values the methods cannot use and requests
// no method gets to answer, on both transports.
#include "demositeserver.h"

#include <demositeids.h>
#include <support/frametesthelpers.h>

#include <tarnapihandler/jsonrpcmessage.h>
#include <tarnbaseservice/basehandlers/registeredcallergate.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace DemoSiteIds;

namespace {

// The text form carries no braces and is plain ASCII, so Latin-1 loses nothing and the same bytes
// fit a query string, a header line and, once decoded, a JSON string.
QByteArray plain(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toLatin1();
}

} // namespace

// Qt Test runs the slots in declaration order against one running server, and they share its
// state: the journal slot searches for the row that the opening slot before it caused. Keep that
// order when adding or moving slots; run alone, the journal slot has no opening of its own to
// find.
class tst_System_DemoApi : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void openingNeedsTheRegisteredCaller();
    void journalAnswersTheNewestRows();
    void controllersAndLocalDatabase();
    void malformedClientOfAnAutonomousUpdate();
    void unusableRequestsOnBothTransports_data();
    void unusableRequestsOnBothTransports();

private:
    // Sends the caller's two credentials unless registered is false. The optional must be checked
    // before use, as each caller does.
    std::optional<FrameTest::HttpReply> get(const QByteArray &path, bool registered = true);

    // One server process for the whole class. Ports and credentials are asked of it at each
    // request, so they are usable only between initTestCase and cleanupTestCase.
    DemoSiteServer m_server;
};

void tst_System_DemoApi::initTestCase()
{
    QString error;
    // A failure here makes Qt Test skip the test slots, so they can rely on a started server; the
    // error text is what the log then shows.
    QVERIFY2(m_server.start({}, &error), qPrintable(error));
}

void tst_System_DemoApi::cleanupTestCase()
{
    m_server.stop();
}

std::optional<FrameTest::HttpReply> tst_System_DemoApi::get(const QByteArray &path, bool registered)
{
    QList<QByteArray> headers;
    if (registered) {
        // Each list entry is one complete "Name: value" line. An anonymous call leaves the list
        // empty, so the headers are absent, not sent with empty values.
        headers << RegisteredCallerGate::serviceUuidHeader + ": " + plain(m_server.serviceUuid())
                << RegisteredCallerGate::apiKeyHeader + ": " + plain(m_server.apiKey());
    }
    return FrameTest::httpRequest(m_server.httpPort(), "GET", path, QByteArray(), headers, 30000);
}

void tst_System_DemoApi::openingNeedsTheRegisteredCaller()
{
    const QByteArray path = "/api/1.0/enter_check_point?check_point_id=" + plain(checkPoint1);
    // The anonymous attempt comes first and uses the same path as the registered one, so the
    // headers are the only difference between the refusal and the opening.
    const auto refused = get(path, false);
    QVERIFY(refused);
    QCOMPARE(refused->status, 400);
    QVERIFY2(refused->body.contains(
                 QStringLiteral("Метод enter_check_point доступен только зарегистрированной службе")
                     .toUtf8()),
             refused->body.constData());

    const auto opened = get(path);
    QVERIFY(opened);
    QVERIFY2(opened->status == 200, opened->body.constData());
    // Comparing with QJsonValue(true) demands a JSON boolean: a missing result, the number 1 or
    // the string "true" would all fail.
    QCOMPARE(opened->json().value(QStringLiteral("result")), QJsonValue(true));
}

void tst_System_DemoApi::journalAnswersTheNewestRows()
{
    // The opening's row (type 16 with a pass sensor, else 27) reaches the local journal.
    QJsonArray rows;
    // The row may arrive some time after the opening was answered, so the journal is polled for up
    // to 60000 ms. The lambda writes to rows by reference, which leaves the last answer for the
    // failure message and for the checks below.
    const bool found = QTest::qWaitFor(
        [&] {
            const auto reply = get("/api/1.0/check_point_journal?limit=5");
            // A lost or unsuccessful reply only ends this attempt; the next poll asks again.
            if (!reply || reply->status != 200)
                return false;
            rows = reply->json().value(QStringLiteral("result")).toArray();
            for (const QJsonValue &row : std::as_const(rows)) {
                const int type = row[QStringLiteral("check_point_event_type_id")].toInt();
                // Parsing the id before comparing makes braces and letter case irrelevant. With
                // limit=5 the opening must also be among the five rows returned.
                if (QUuid::fromString(row[QStringLiteral("check_point_id")].toString()) ==
                        checkPoint1 &&
                    (type == 16 || type == 27)) {
                    return true;
                }
            }
            return false;
        },
        60000);
    QVERIFY2(found, QJsonDocument(rows).toJson().constData());
    // The limit is an upper bound: a journal holding two rows may answer two.
    QVERIFY(rows.size() <= 5);
    QString previous;
    for (const QJsonValue &row : std::as_const(rows)) {
        const QString date = row[QStringLiteral("event_date")].toString();
        QVERIFY(!date.isEmpty());
        // Newest first is checked on the text itself, which works while the dates share one
        // fixed-width format running from larger to smaller units: "09:59" may follow "10:05", not
        // the reverse. Equal dates pass, and the first row has nothing to be compared with.
        if (!previous.isEmpty())
            QVERIFY2(date <= previous, qPrintable(date + QStringLiteral(" after ") + previous));
        previous = date;
    }
}

void tst_System_DemoApi::controllersAndLocalDatabase()
{
    const auto controllers = get("/api/1.0/controllers");
    QVERIFY(controllers);
    QCOMPARE(controllers->status, 200);
    // Stays false when no entry has the demo controller's id, so a missing controller and an
    // inactive one both fail the check below.
    bool online = false;
    for (const QJsonValue &entry :
         controllers->json().value(QStringLiteral("controllers")).toArray()) {
        if (QUuid::fromString(entry[QStringLiteral("id")].toString()) == controller)
            online = entry[QStringLiteral("is_active")].toBool();
    }
    QVERIFY2(online, controllers->body.constData());

    const auto report = get("/api/1.0/localdatabase/state/client");
    QVERIFY(report);
    QCOMPARE(report->status, 200);
    const QJsonObject json = report->json();
    // The name in the report repeats the last path segment of the request, which ties the counts
    // to the table asked for.
    QCOMPARE(json.value(QStringLiteral("name")).toString(), QStringLiteral("client"));
    // An absent loading_data or count reads as 0 and fails, so this needs a real positive count.
    QVERIFY(json.value(QStringLiteral("loading_data"))[QStringLiteral("count")].toInt() > 0);
}

void tst_System_DemoApi::malformedClientOfAnAutonomousUpdate()
{
    const auto reply = get("/api/1.0/update_autonomous/nope");
    QVERIFY(reply);
    // The expected status comes from the same mapping function the rows below use, so this follows
    // the mapping if it changes. -32602 is JSON-RPC's code for invalid params.
    QCOMPARE(reply->status, JsonRpcMessage::jsonErrorToHttpStatus(-32602));
    QCOMPARE(reply->json().value(QStringLiteral("error"))[QStringLiteral("code")],
             QJsonValue(-32602));
}

// Values a method cannot use and requests no method gets to answer, over HTTP (verb, path,
// body) and over WebSocket (the message, after the session's registration). A status 0 is a
// WebSocket row; code 0 a plain-text HTTP answer; rows -1 an answer with no rows to count.
void tst_System_DemoApi::unusableRequestsOnBothTransports_data()
{
    // Each row below must stream its values in exactly this column order and with these types, and
    // the test fetches them by these names.
    QTest::addColumn<QByteArray>("verb");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("rows");

    // Not an HTTP verb but the marker that sends a row down the WebSocket branch; such rows leave
    // path empty and put the whole message in body.
    const QByteArray ws = "WS";
    // With code 0, an empty text means a JSON result is expected; a non-empty one means a
    // plain-text answer with that beginning.
    const QString none;
    // The journal's default row count stands in for a value it cannot use.
    QTest::newRow("journal limit text, HTTP")
        << QByteArray("GET") << QByteArray("/api/1.0/check_point_journal?limit=abc") << QByteArray()
        << 200 << 0 << none << 50;
    QTest::newRow("journal limit negative, HTTP")
        << QByteArray("GET") << QByteArray("/api/1.0/check_point_journal?limit=-1") << QByteArray()
        << 200 << 0 << none << 50;
    QTest::newRow("journal limit fraction, WS")
        << ws << QByteArray()
        << QByteArray(R"({"jsonrpc":"2.0","id":7,"method":"check_point_journal",)"
                      R"("params":{"limit":2.5}})")
        << 0 << 0 << none << 50;
    // A number that is too large is refused with an error, unlike text, negative or fractional
    // limits, which fall back to the default.
    QTest::newRow("journal limit above the bound, HTTP")
        << QByteArray("GET") << QByteArray("/api/1.0/check_point_journal?limit=100000000")
        << QByteArray() << JsonRpcMessage::jsonErrorToHttpStatus(-32602) << -32602
        << QStringLiteral("Предел строк 100000000 больше допустимого") << -1;
    // The codifier reacts differently from the journal: an unusable limit gives a successful
    // answer with an empty array, hence rows 0.
    QTest::newRow("codifier limit text, HTTP")
        << QByteArray("GET") << QByteArray("/api/1.0/codifier?entity_name=check_point&limit=abc")
        << QByteArray() << 200 << 0 << none << 0;
    QTest::newRow("codifier limit negative, WS")
        << ws << QByteArray()
        << QByteArray(R"({"jsonrpc":"2.0","id":7,"method":"codifier",)"
                      R"("params":{"entity_name":"check_point","limit":-3}})")
        << 0 << 0 << none << 0;
    QTest::newRow("body not JSON, HTTP")
        << QByteArray("POST") << QByteArray("/api/1.0/register_service") << QByteArray("{nope")
        << 400 << 0 << QStringLiteral("400 Bad Request, ") << -1;
    QTest::newRow("message not JSON, WS")
        << ws << QByteArray() << QByteArray("{nope") << 0 << -32700
        << QStringLiteral("Ошибка при разборе запроса (") << -1;
    QTest::newRow("unknown method, HTTP")
        << QByteArray("GET") << QByteArray("/api/1.0/no_such_method") << QByteArray() << 405 << 0
        << QStringLiteral("405 Method no_such_method not allowed for GET") << -1;
    // The method is sent in mixed case and expected back in lower case, so the row also pins that
    // the name is lowered before it is reported.
    QTest::newRow("unknown method, WS")
        << ws << QByteArray() << QByteArray(R"({"jsonrpc":"2.0","id":7,"method":"No_Such_Method"})")
        << 0 << -32600 << QStringLiteral("Неизвестный метод: no_such_method") << -1;
}

void tst_System_DemoApi::unusableRequestsOnBothTransports()
{
    QFETCH(QByteArray, verb);
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(int, code);
    QFETCH(QString, text);
    QFETCH(int, rows);

    QJsonObject answer;
    QByteArray shown;
    // Each WebSocket row opens its own connection and registers on it, so no session state carries
    // over between rows.
    if (verb == "WS") {
        FrameTest::WsClient client;
        QVERIFY(client.open(m_server.wsPort()));
        const QJsonObject registration{
            {QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
            {QStringLiteral("id"), 1},
            {QStringLiteral("method"), QStringLiteral("register_session")},
            {QStringLiteral("params"),
             QJsonObject{
                 {QStringLiteral("service_uuid"),
                  QString::fromLatin1(plain(m_server.serviceUuid()))},
                 {QStringLiteral("api_key"), QString::fromLatin1(plain(m_server.apiKey()))}}}};
        // Registration has to precede the row's message. Only the arrival of an answer is checked
        // here; its content is not.
        QVERIFY(client.call(QJsonDocument(registration).toJson(QJsonDocument::Compact), 30000));
        const auto reply = client.call(body, 30000);
        QVERIFY(reply);
        answer = *reply;
        shown = QJsonDocument(answer).toJson(QJsonDocument::Compact);
        QCOMPARE(answer.value(QStringLiteral("jsonrpc")).toString(), QStringLiteral("2.0"));
    } else {
        QList<QByteArray> headers{
            RegisteredCallerGate::serviceUuidHeader + ": " + plain(m_server.serviceUuid()),
            RegisteredCallerGate::apiKeyHeader + ": " + plain(m_server.apiKey())};
        const auto reply =
            FrameTest::httpRequest(m_server.httpPort(), verb, path, body, headers, 30000);
        QVERIFY(reply);
        shown = reply->body;
        // QVERIFY2 is used instead of QCOMPARE so that a wrong status prints the body with it.
        QVERIFY2(reply->status == status, shown.constData());
        // Plain-text answers are settled here, before the body is read as JSON. Only the beginning
        // is compared, as "400 Bad Request, " is followed by further detail.
        if (code == 0 && !text.isEmpty()) {
            QVERIFY2(QString::fromUtf8(reply->body).startsWith(text), shown.constData());
            return;
        }
        answer = reply->json();
    }
    const QJsonObject error = answer.value(QStringLiteral("error")).toObject();
    if (code != 0) {
        QVERIFY2(error.value(QStringLiteral("code")).toInt() == code, shown.constData());
        // The whole error object is searched, so the text may stand in any of its members.
        QVERIFY2(QJsonDocument(error).toJson().contains(text.toUtf8()), shown.constData());
        return;
    }
    QVERIFY2(error.isEmpty(), shown.constData());
    const QJsonValue result = answer.value(QStringLiteral("result"));
    QVERIFY2(result.isArray(), shown.constData());
    // Rows 0 demands an empty array, while 50 is a ceiling: 12 rows pass, and so do none, since
    // the journal's size depends on what ran before.
    QVERIFY2(rows == 0 ? result.toArray().isEmpty() : result.toArray().size() <= rows,
             shown.constData());
}

QTEST_GUILESS_MAIN(tst_System_DemoApi)
#include "tst_system_demoapi.moc"
