// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include <tarnapihandler/jsonrpcanswer.h>

#include <support/testclasses.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

// A list written row by row gives the text of the same answer built as one object, however
// long its rows run.
class tst_JsonRpcAnswer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void listTextIsTheObjectsText_data();
    void listTextIsTheObjectsText();
};

void tst_JsonRpcAnswer::listTextIsTheObjectsText_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<int>("rowBytes");
    QTest::newRow("no rows") << 0 << 10;
    QTest::newRow("one row") << 1 << 10;
    QTest::newRow("short list") << 20 << 100;
    QTest::newRow("rows past several megabytes") << 30000 << 200;
    QTest::newRow("rows longer than a megabyte") << 3 << 1500000;
}

void tst_JsonRpcAnswer::listTextIsTheObjectsText()
{
    QFETCH(int, rows);
    QFETCH(int, rowBytes);
    const QJsonValue id(QStringLiteral("call-7"));
    JsonRpcAnswer answer = JsonRpcAnswer::list(id);
    QJsonArray array;
    for (int i = 0; i < rows; ++i) {
        const QJsonObject row{
            {QStringLiteral("n"), i},
            {QStringLiteral("name"), QString(rowBytes, QLatin1Char('a' + i % 26))}};
        answer.appendRow(row);
        array.append(row);
    }
    QCOMPARE(answer.rowCount(), rows);
    QJsonObject envelope = answer.envelope();
    envelope.insert(QStringLiteral("execution_time"), 12);
    QJsonObject whole = envelope;
    whole.insert(QStringLiteral("result"), array);
    const QByteArray expected = QJsonDocument(whole).toJson(QJsonDocument::Compact);
    QCOMPARE(answer.text(envelope), expected);
    QCOMPARE(answer.textParts(envelope).join(), expected);
    QCOMPARE(answer.object().value(QStringLiteral("result")).toArray(), array);
}

TARN_TEST_GUILESS_MAIN(tst_JsonRpcAnswer)
#include "tst_jsonrpcanswer.moc"
