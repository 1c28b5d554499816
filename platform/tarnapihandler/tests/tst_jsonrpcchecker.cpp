// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include <tarnapihandler/jsonrpcchecker.h>
#include <tarnapihandler/jsonrpcmessage.h>

#include <support/testclasses.h>

#include <QJsonDocument>
#include <QTest>

class tst_JsonRpcChecker : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void checksRequests_data();
    void checksRequests();
    void nullOutputsAreAllowed();
};

void tst_JsonRpcChecker::checksRequests_data()
{
    QTest::addColumn<QString>("json");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QJsonValue>("errorId");
    const QJsonValue null;
    QTest::addRow("minimal") << R"({"jsonrpc":"2.0","method":"state"})" << true << null;
    QTest::addRow("object params, number id")
        << R"({"jsonrpc":"2.0","method":"state","params":{},"id":1})" << true << null;
    QTest::addRow("array params, string id")
        << R"({"jsonrpc":"2.0","method":"state","params":[1],"id":"a"})" << true << null;
    QTest::addRow("null id") << R"({"jsonrpc":"2.0","method":"state","id":null})" << true << null;
    QTest::addRow("empty object") << R"({})" << false << null;
    QTest::addRow("no version") << R"({"method":"state","id":5})" << false << QJsonValue(5);
    QTest::addRow("wrong version") << R"({"jsonrpc":"1.0","method":"state","id":"x"})" << false
                                   << QJsonValue(QStringLiteral("x"));
    QTest::addRow("version as number") << R"({"jsonrpc":2.0,"method":"state"})" << false << null;
    QTest::addRow("no method") << R"({"jsonrpc":"2.0","id":2})" << false << QJsonValue(2);
    QTest::addRow("blank method") << R"({"jsonrpc":"2.0","method":"  ","id":2})" << false
                                  << QJsonValue(2);
    QTest::addRow("method not text") << R"({"jsonrpc":"2.0","method":7})" << false << null;
    QTest::addRow("params text") << R"({"jsonrpc":"2.0","method":"a","params":"x","id":3})" << false
                                 << QJsonValue(3);
    QTest::addRow("object id answered with null")
        << R"({"jsonrpc":"2.0","method":"a","id":{"x":1}})" << false << null;
    QTest::addRow("boolean id answered with null")
        << R"({"jsonrpc":"2.0","method":"a","id":true})" << false << null;
}

void tst_JsonRpcChecker::checksRequests()
{
    QFETCH(QString, json);
    QFETCH(bool, valid);
    QFETCH(QJsonValue, errorId);
    const QJsonObject request = QJsonDocument::fromJson(json.toUtf8()).object();
    QJsonObject errorResponse;
    QString errorText;
    QCOMPARE(JsonRpcChecker::checkJsonRpcRequest(request, &errorResponse, &errorText), valid);
    if (valid) {
        QVERIFY(errorResponse.isEmpty());
        QVERIFY(errorText.isEmpty());
        return;
    }
    QCOMPARE(JsonRpcMessage::errorCode(errorResponse), -32600);
    QCOMPARE(JsonRpcMessage::errorMessage(errorResponse), QStringLiteral("Invalid Request"));
    QVERIFY(!errorText.isEmpty());
    QCOMPARE(JsonRpcMessage::errorText(errorResponse), errorText);
    QCOMPARE(errorResponse.value(QStringLiteral("id")), errorId);
    QCOMPARE(errorResponse.value(QStringLiteral("jsonrpc")).toString(), QStringLiteral("2.0"));
}

void tst_JsonRpcChecker::nullOutputsAreAllowed()
{
    QVERIFY(!JsonRpcChecker::checkJsonRpcRequest(QJsonObject(), nullptr, nullptr));
}

TARN_TEST_GUILESS_MAIN(tst_JsonRpcChecker)
#include "tst_jsonrpcchecker.moc"
