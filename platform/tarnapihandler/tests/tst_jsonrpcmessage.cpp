// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include <tarnapihandler/jsonrpcerrorcode.h>
#include <tarnapihandler/jsonrpcmessage.h>
#include <tarnapihandler/jsonrpcrequest.h>
#include <tarnapihandler/jsonrpcresponce.h>
#include <tarnapihandler/jsonsubscriberequest.h>
#include <tarnapihandler/registerservicesessionrequest.h>
#include <tarnapihandler/registerservicesessionresponce.h>

#include <support/testclasses.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

class tst_JsonRpcMessage : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void errorCodesMapToHttpStatus_data();
    void errorCodesMapToHttpStatus();
    void errorResponceRoundTrip_data();
    void errorResponceRoundTrip();
    void responceKeepsResultAndId();
    void stringToJsonValue_data();
    void stringToJsonValue();
    void variantToJsonValue_data();
    void variantToJsonValue();
    void redactsSecrets_data();
    void redactsSecrets();
    void redactsSecretsInBrokenJson_data();
    void redactsSecretsInBrokenJson();
    void capsLogQuotes_data();
    void capsLogQuotes();
    void cutsRequestQuoteBeforeRedacting_data();
    void cutsRequestQuoteBeforeRedacting();
    void requestRoundTrip();
    void requestSideKeys();
    void requestWithNullIdHasNullId();
    void subscribeRequestEvent_data();
    void subscribeRequestEvent();
    void registerSessionRoundTrip();
    void registerSessionErrorReadsAsRefused();

private:
    static QJsonObject parse(const QString &text)
    {
        return QJsonDocument::fromJson(text.toUtf8()).object();
    }
};

void tst_JsonRpcMessage::errorCodesMapToHttpStatus_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("status");
    QTest::addRow("parse error") << int(ParseError) << 400;
    QTest::addRow("invalid request") << int(InvalidRequest) << 400;
    QTest::addRow("method not found") << int(MethodNotFound) << 404;
    QTest::addRow("invalid params") << int(InvalidParams) << 400;
    QTest::addRow("internal error") << int(InternalError) << 500;
    QTest::addRow("server error -32000") << int(ServerError) << 500;
    QTest::addRow("system error -32400") << int(SystemError) << 500;
    QTest::addRow("service error -32500") << int(ServiceError) << 503;
    QTest::addRow("unknown code") << 17 << 500;
}

void tst_JsonRpcMessage::errorCodesMapToHttpStatus()
{
    QFETCH(int, code);
    QFETCH(int, status);
    QCOMPARE(JsonRpcMessage::jsonErrorToHttpStatus(code), status);
    QCOMPARE(jsonErrorToHttpStatus(code), status);
}

void tst_JsonRpcMessage::errorResponceRoundTrip_data()
{
    QTest::addColumn<QJsonValue>("id");
    QTest::addRow("number id") << QJsonValue(7);
    QTest::addRow("string id") << QJsonValue(QStringLiteral("abc"));
    QTest::addRow("null id") << QJsonValue();
    QTest::addRow("uuid text id") << QJsonValue(
        QStringLiteral("6f1c6c1e-4b36-4e59-9d8e-0a4b8d5b2c11"));
}

void tst_JsonRpcMessage::errorResponceRoundTrip()
{
    QFETCH(QJsonValue, id);
    const QJsonObject error =
        JsonRpcMessage::makeErrorResponce(InvalidRequest, QStringLiteral("Invalid Request"),
                                          QStringLiteral("Неизвестный метод: x"), id);
    QVERIFY(JsonRpcMessage::hasError(error));
    QCOMPARE(JsonRpcMessage::errorCode(error), int(InvalidRequest));

    // Through text and back, as it travels.
    const JsonRpcResponce responce =
        JsonRpcResponce::fromJson(parse(JsonRpcMessage(error).textData()));
    QVERIFY(responce.hasError());
    QCOMPARE(responce.errorCode(), -32600);
    QCOMPARE(responce.errorMessage(), QStringLiteral("Invalid Request"));
    QCOMPARE(responce.errorText(), QStringLiteral("Неизвестный метод: x"));
    QCOMPARE(responce.id(), id);
    const QJsonObject json = responce.jsonData();
    QCOMPARE(json.value(QStringLiteral("jsonrpc")).toString(), QStringLiteral("2.0"));
    QVERIFY(!json.contains(QStringLiteral("result")));
}

void tst_JsonRpcMessage::responceKeepsResultAndId()
{
    const QJsonObject result{{QStringLiteral("a"), 1}};
    const QJsonObject message = JsonRpcMessage::makeResponce(result, QJsonValue(42));
    QVERIFY(!JsonRpcMessage::hasError(message));
    QCOMPARE(JsonRpcMessage::errorCode(message), 0);
    const JsonRpcResponce responce =
        JsonRpcResponce::fromJson(parse(JsonRpcMessage(message).textData()));
    QCOMPARE(responce.result().toObject(), result);
    QVERIFY(responce.id().isDouble());
    QCOMPARE(responce.id().toInt(), 42);

    JsonRpcResponce changed(
        QUuid::fromString(QStringLiteral("{6f1c6c1e-4b36-4e59-9d8e-0a4b8d5b2c11}")));
    changed.setError(InvalidParams, QStringLiteral("Params error"), QStringLiteral("нет"));
    QVERIFY(!changed.jsonData().contains(QStringLiteral("result")));
    QCOMPARE(changed.id().toString(), QStringLiteral("6f1c6c1e-4b36-4e59-9d8e-0a4b8d5b2c11"));
    changed.setResult(true);
    QVERIFY(!changed.hasError());
    QCOMPARE(changed.jsonData().value(QStringLiteral("result")), QJsonValue(true));
}

void tst_JsonRpcMessage::stringToJsonValue_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QJsonValue>("expected");
    QTest::addRow("true") << "true" << QJsonValue(true);
    QTest::addRow("false") << "false" << QJsonValue(false);
    QTest::addRow("null") << "null" << QJsonValue();
    QTest::addRow("integer") << "42" << QJsonValue(42);
    QTest::addRow("negative") << "-7" << QJsonValue(-7);
    QTest::addRow("decimal") << "1.5" << QJsonValue(1.5);
    QTest::addRow("leading zero stays text") << "007" << QJsonValue(QStringLiteral("007"));
    QTest::addRow("plus sign stays text") << "+1" << QJsonValue(QStringLiteral("+1"));
    QTest::addRow("object") << "{\"a\":1}" << QJsonValue(QJsonObject{{QStringLiteral("a"), 1}});
    QTest::addRow("array") << "[1,2]" << QJsonValue(QJsonArray{1, 2});
    QTest::addRow("broken object stays text") << "{a" << QJsonValue(QStringLiteral("{a"));
    QTest::addRow("uuid stays text")
        << "6f1c6c1e-4b36-4e59-9d8e-0a4b8d5b2c11"
        << QJsonValue(QStringLiteral("6f1c6c1e-4b36-4e59-9d8e-0a4b8d5b2c11"));
    QTest::addRow("empty") << "" << QJsonValue(QString());
    QTest::addRow("words") << "abc" << QJsonValue(QStringLiteral("abc"));
}

void tst_JsonRpcMessage::stringToJsonValue()
{
    QFETCH(QString, text);
    QFETCH(QJsonValue, expected);
    QCOMPARE(JsonRpcMessage::stringToJsonValue(text), expected);
}

void tst_JsonRpcMessage::variantToJsonValue_data()
{
    const QUuid uuid = QUuid::fromString(QStringLiteral("{6f1c6c1e-4b36-4e59-9d8e-0a4b8d5b2c11}"));
    const QString uuidText = QStringLiteral("6f1c6c1e-4b36-4e59-9d8e-0a4b8d5b2c11");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QJsonValue>("expected");
    QTest::addRow("uuid without braces") << QVariant(uuid) << QJsonValue(uuidText);
    QTest::addRow("null uuid") << QVariant(QUuid()) << QJsonValue();
    QTest::addRow("invalid") << QVariant() << QJsonValue();
    QTest::addRow("date-time with ms") << QVariant(QDateTime(QDate(2024, 2, 3), QTime(4, 5, 6, 7)))
                                       << QJsonValue(QStringLiteral("2024-02-03T04:05:06.007"));
    QTest::addRow("text") << QVariant(QStringLiteral("x")) << QJsonValue(QStringLiteral("x"));
    QTest::addRow("nested uuid in a map")
        << QVariant(QVariantMap{{QStringLiteral("id"), QVariant(uuid)}})
        << QJsonValue(QJsonObject{{QStringLiteral("id"), uuidText}});
    QTest::addRow("list") << QVariant(QVariantList{1, QStringLiteral("a")})
                          << QJsonValue(QJsonArray{1, QStringLiteral("a")});
}

void tst_JsonRpcMessage::variantToJsonValue()
{
    QFETCH(QVariant, value);
    QFETCH(QJsonValue, expected);
    QCOMPARE(JsonRpcMessage::variantToJsonValue(value), expected);
}

void tst_JsonRpcMessage::redactsSecrets_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<QStringList>("kept");
    QTest::addRow("api key in params")
        << R"({"method":"register_session","params":{"service_uuid":"SU-1","api_key":"S3CR3T-1"}})"
        << QStringList{QStringLiteral("SU-1"), QStringLiteral("register_session")};
    QTest::addRow("top-level key and password")
        << R"({"apiKey":"S3CR3T-1","password":"S3CR3T-2","user":"KEEP"})"
        << QStringList{QStringLiteral("KEEP")};
    QTest::addRow("tokens in an array")
        << R"({"params":[{"access_token":"S3CR3T-1"},{"refresh_token":"S3CR3T-2","n":"KEEP"}]})"
        << QStringList{QStringLiteral("KEEP")};
    QTest::addRow("secret and authorization in upper case")
        << R"({"CLIENT_SECRET":"S3CR3T-1","Authorization":"S3CR3T-2"})" << QStringList();
    QTest::addRow("non-string secret")
        << R"({"params":{"api_key":{"v":"S3CR3T-1"}}})" << QStringList();
    QTest::addRow("Api-Key with a hyphen")
        << R"({"Api-Key":"S3CR3T-1","Api-Version":"KEEP"})" << QStringList{QStringLiteral("KEEP")};
    QTest::addRow("auth and X-Auth-Token")
        << R"({"auth":"S3CR3T-1","X-Auth-Token":"S3CR3T-2"})" << QStringList();
    QTest::addRow("PASSWD, pwd and user_pass")
        << R"({"PASSWD":"S3CR3T-1","pwd":"S3CR3T-2","user_pass":"S3CR3T-3"})" << QStringList();
}

void tst_JsonRpcMessage::redactsSecrets()
{
    QFETCH(QString, json);
    QFETCH(QStringList, kept);
    const QString text = JsonRpcMessage::redactedText(json);
    const QString fromObject =
        QString::fromUtf8(QJsonDocument(JsonRpcMessage::redactedJson(parse(json))).toJson());
    for (const QString &redacted : {text, fromObject}) {
        QVERIFY2(!redacted.contains(QStringLiteral("S3CR3T")), qPrintable(redacted));
        QVERIFY2(redacted.contains(QStringLiteral("***")), qPrintable(redacted));
        for (const QString &value : kept)
            QVERIFY2(redacted.contains(value), qPrintable(redacted));
    }
    JsonRpcRequest request(parse(json));
    QVERIFY(!QJsonDocument(request.redactedJsonData()).toJson().contains("S3CR3T"));
}

void tst_JsonRpcMessage::redactsSecretsInBrokenJson_data()
{
    QTest::addColumn<QString>("text");
    QTest::addRow("double quotes, unquoted value")
        << R"({"params":{"api_key": "S3CR3T-1", "token":S3CR3T-2, "x": "KEEP")";
    QTest::addRow("single quotes")
        << R"({'params': {'Api-Key': 'S3CR3T-1', 'password':'S3CR3T-2', 'x': 'KEEP'})";
    QTest::addRow("unquoted keys") << R"({params: {apiKey: S3CR3T-1, auth: "S3CR3T-2", x: KEEP)";
    QTest::addRow("query string") << R"(x=KEEP&api_key=S3CR3T-1&AUTH=S3CR3T-2)";
    QTest::addRow("header line") << "Authorization: Bearer S3CR3T-1\nx: KEEP";
    QTest::addRow("secret inside another value") << R"({"note": "api_key=S3CR3T-1", "x": "KEEP" )";
    QTest::addRow("value cut off") << R"({"x": "KEEP", "token": "S3CR3T-1)";
}

void tst_JsonRpcMessage::redactsSecretsInBrokenJson()
{
    QFETCH(QString, text);
    for (const QString &redacted :
         {JsonRpcMessage::redactedText(text), JsonRpcMessage::redactedLogQuote(text)}) {
        QVERIFY2(!redacted.contains(QStringLiteral("S3CR3T")), qPrintable(redacted));
        QVERIFY2(redacted.contains(QStringLiteral("KEEP")), qPrintable(redacted));
        QVERIFY2(redacted.contains(QStringLiteral("***")), qPrintable(redacted));
    }
}

void tst_JsonRpcMessage::capsLogQuotes_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("json");
    const QString filler(3 * 1024 * 1024, QLatin1Char('x'));
    QTest::addRow("large JSON, secret first")
        << QStringLiteral(
               R"({"jsonrpc":"2.0","method":"m","params":{"a_token":"S3CR3T-1","b":"%1"}})")
               .arg(filler)
        << true;
    QTest::addRow("large broken text, secret first")
        << QStringLiteral(R"({'api-key': 'S3CR3T-1', 'b': '%1')").arg(filler) << false;
    QTest::addRow("secret across the cut")
        << QStringLiteral(R"({"b":"%1","api_key":"S3CR3T-1S3CR3T-1S3CR3T-1")")
               .arg(QString(4070, QLatin1Char('y')))
        << false;
    QTest::addRow("multi-byte text") << QString(5000, QChar(0x0416)) << false;
}

void tst_JsonRpcMessage::capsLogQuotes()
{
    QFETCH(QString, text);
    QFETCH(bool, json);
    const QString quote = json ? JsonRpcMessage::redactedLogQuote(parse(text))
                               : JsonRpcMessage::redactedLogQuote(text);
    QVERIFY2(quote.toUtf8().size() <= JsonRpcMessage::maxLogQuoteBytes + 64,
             qPrintable(quote.right(80)));
    QVERIFY2(!quote.contains(QStringLiteral("S3CR3T")), qPrintable(quote.left(200)));
    QVERIFY2(quote.endsWith(QStringLiteral("bytes in all)")), qPrintable(quote.right(80)));
    // The size stated is the size of what was quoted from (for JSON: its redacted text).
    const QString size =
        QString::number(json ? QJsonDocument(JsonRpcMessage::redactedJson(parse(text)))
                                   .toJson(QJsonDocument::Compact)
                                   .size()
                             : text.toUtf8().size());
    QVERIFY2(quote.contains(size), qPrintable(quote.right(80)));
    QVERIFY(!quote.contains(QChar(QChar::ReplacementCharacter)));
}

void tst_JsonRpcMessage::cutsRequestQuoteBeforeRedacting_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("isCut");
    const QString filler(3 * 1024 * 1024, QLatin1Char('x'));
    QTest::addRow("small request, as redactedLogQuote writes it")
        << QStringLiteral(R"({"jsonrpc":"2.0","method":"m","params":{"token":"S3CR3T-1","b":2}})")
        << false;
    QTest::addRow("large string after a secret")
        << QStringLiteral(
               R"({"jsonrpc":"2.0","method":"m","params":{"a_token":"S3CR3T-1","b":"%1"}})")
               .arg(filler)
        << true;
    QTest::addRow("secret whose value is cut")
        << QStringLiteral(R"({"params":{"password":"S3CR3T-1%1"}})").arg(filler) << true;
    QTest::addRow("URL user info across the cut")
        << QStringLiteral(R"({"a":"%1","b":"http://user:S3CR3T-1@host/"})")
               .arg(QString(4080, QLatin1Char('y')))
        << true;
    QString manyKeys;
    for (int i = 0; i < 100000; ++i)
        manyKeys += QStringLiteral(R"("k%1":[%2,"v"],)").arg(i, 6, 10, QLatin1Char('0')).arg(i);
    QTest::addRow("many keys, a secret last")
        << QStringLiteral(R"({"params":{%1"zz_token":"S3CR3T-1"}})").arg(manyKeys) << true;
    QTest::addRow("multi-byte text")
        << QStringLiteral(R"({"x":"%1"})").arg(QString(5000, QChar(0x0416))) << true;
}

void tst_JsonRpcMessage::cutsRequestQuoteBeforeRedacting()
{
    QFETCH(QString, text);
    QFETCH(bool, isCut);
    const qsizetype sourceBytes = text.toUtf8().size();
    const QString quote = JsonRpcMessage::redactedLogQuote(parse(text), sourceBytes);
    QVERIFY2(!quote.contains(QStringLiteral("S3CR3T")), qPrintable(quote.left(200)));
    QVERIFY(!quote.contains(QChar(QChar::ReplacementCharacter)));
    if (!isCut) {
        QCOMPARE(quote, JsonRpcMessage::redactedLogQuote(parse(text)));
        return;
    }
    QVERIFY2(quote.toUtf8().size() <= JsonRpcMessage::maxLogQuoteBytes + 64,
             qPrintable(quote.right(80)));
    // The quote begins as the whole request's redacted text does.
    const QString whole = JsonRpcMessage::redactedText(text);
    const qsizetype shared = quote.indexOf(QStringLiteral("... ("));
    QVERIFY(shared > 0);
    QVERIFY2(whole.startsWith(quote.left(std::min<qsizetype>(shared, 1000))),
             qPrintable(quote.left(200)));
    QVERIFY2(quote.endsWith(QStringLiteral("... (%1 bytes in all)").arg(sourceBytes)),
             qPrintable(quote.right(80)));
}

void tst_JsonRpcMessage::requestRoundTrip()
{
    const QUuid id = QUuid::createUuid();
    JsonRpcRequest request(QStringLiteral("state"), id);
    request.setParams(QJsonObject{{QStringLiteral("reload_all"), true}});
    const JsonRpcRequest back = JsonRpcRequest::fromJson(parse(request.textData()));
    QCOMPARE(back.method(), QStringLiteral("state"));
    QCOMPARE(back.requestId(), id);
    QCOMPARE(back.id().toString(), id.toString(QUuid::WithoutBraces));
    QCOMPARE(back.params().toObject().value(QStringLiteral("reload_all")), QJsonValue(true));
    QCOMPARE(back.jsonData().value(QStringLiteral("jsonrpc")).toString(), QStringLiteral("2.0"));
}

void tst_JsonRpcMessage::requestSideKeys()
{
    QJsonObject raw = parse(QStringLiteral(
        R"({"jsonrpc":"2.0","method":"state","id":1,"params":{"url_param2":"from-params"}})"));
    JsonRpcRequest::setApiParam1(&raw, QStringLiteral("cache"));
    JsonRpcRequest::setClientPeerAddress(&raw, QHostAddress(QStringLiteral("::ffff:127.0.0.1")));
    JsonRpcRequest request = JsonRpcRequest::fromJson(raw);
    QCOMPARE(request.apiParam1(), QStringLiteral("cache"));
    QCOMPARE(request.apiParam2(), QStringLiteral("from-params"));
    QCOMPARE(request.clientPeerAddress(), QHostAddress(QHostAddress::LocalHost));
    QCOMPARE(request.requestId(), QUuid());
    request.setApiParam2(QStringLiteral("top"));
    QCOMPARE(request.apiParam2(), QStringLiteral("top"));

    const QUuid uuid = QUuid::createUuid();
    const QUuid key = QUuid::createUuid();
    request.setServiceUuid(uuid);
    request.setApiKey(key);
    QCOMPARE(request.serviceUuid(), uuid);
    QCOMPARE(request.apiKey(), key);
}

void tst_JsonRpcMessage::requestWithNullIdHasNullId()
{
    const JsonRpcRequest request(QStringLiteral("state"), QUuid());
    QVERIFY(request.jsonData().contains(QStringLiteral("id")));
    QVERIFY(request.id().isNull());
    QVERIFY(request.requestId().isNull());
}

void tst_JsonRpcMessage::subscribeRequestEvent_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<QString>("event");
    QTest::addRow("event") << R"({"params":{"event":"client_changed"}})"
                           << "client_changed";
    QTest::addRow("blanks trimmed") << R"({"params":{"event":"  a  "}})"
                                    << "a";
    QTest::addRow("missing") << R"({"params":{}})"
                             << "";
    QTest::addRow("no params") << R"({})"
                               << "";
    QTest::addRow("params array") << R"({"params":["a"]})"
                                  << "";
    QTest::addRow("event not text") << R"({"params":{"event":5}})"
                                    << "";
}

void tst_JsonRpcMessage::subscribeRequestEvent()
{
    QFETCH(QString, json);
    QFETCH(QString, event);
    JsonSubscribeRequest request;
    request.setJsonData(parse(json));
    QCOMPARE(request.event(), event);

    JsonSubscribeRequest made(QStringLiteral("x_changed"));
    QCOMPARE(made.method(), QStringLiteral("subscribe"));
    JsonSubscribeRequest parsed;
    parsed.setJsonData(parse(made.textData()));
    QCOMPARE(parsed.event(), QStringLiteral("x_changed"));
}

void tst_JsonRpcMessage::registerSessionRoundTrip()
{
    const QUuid serviceUuid = QUuid::createUuid();
    const QUuid apiKey = QUuid::createUuid();
    const QUuid id = QUuid::createUuid();
    const RegisterServiceSessionRequest request(serviceUuid, apiKey, id);
    const JsonRpcRequest received = JsonRpcRequest::fromJson(parse(request.textData()));
    QCOMPARE(received.method(), QStringLiteral("register_session"));
    QCOMPARE(received.serviceUuid(), serviceUuid);
    QCOMPARE(received.apiKey(), apiKey);
    QCOMPARE(received.requestId(), id);
    QVERIFY(!QJsonDocument(received.redactedJsonData())
                 .toJson()
                 .contains(apiKey.toString(QUuid::WithoutBraces).toUtf8()));

    RegisterServiceSessionResponce accepted(received.requestId());
    const QUuid serviceId = QUuid::createUuid();
    const QUuid sessionId = QUuid::createUuid();
    accepted.setIsSessionRegistered(true);
    accepted.setServiceId(serviceId);
    accepted.setSessionId(sessionId);
    RegisterServiceSessionResponce back;
    back.setJsonData(parse(accepted.textData()));
    QVERIFY(back.isSessionRegistered());
    QCOMPARE(back.serviceId(), serviceId);
    QCOMPARE(back.sessionId(), sessionId);
    QCOMPARE(back.id().toString(), id.toString(QUuid::WithoutBraces));

    RegisterServiceSessionResponce refused(QJsonValue(3));
    refused.setRegisterSessionError(QStringLiteral("Не корректный serviceUuid или apiKey."));
    back.setJsonData(parse(refused.textData()));
    QVERIFY(!back.isSessionRegistered());
    QCOMPARE(back.registerSessionError(), QStringLiteral("Не корректный serviceUuid или apiKey."));
    QVERIFY(back.sessionId().isNull());
    QCOMPARE(back.id(), QJsonValue(3));
}

void tst_JsonRpcMessage::registerSessionErrorReadsAsRefused()
{
    RegisterServiceSessionResponce responce;
    responce.setJsonData(JsonRpcMessage::makeErrorResponce(
        InvalidParams, QStringLiteral("Не корректные параметры запроса"),
        QStringLiteral("Не указан uid службы"), QJsonValue(1)));
    QVERIFY(!responce.isSessionRegistered());
    QCOMPARE(responce.registerSessionError(), QStringLiteral("Не указан uid службы"));
}

TARN_TEST_GUILESS_MAIN(tst_JsonRpcMessage)
#include "tst_jsonrpcmessage.moc"
