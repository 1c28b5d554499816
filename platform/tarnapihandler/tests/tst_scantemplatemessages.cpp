// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The "scan_template" request as a caller writes it and the answer as the service fills it.
#include <tarnapihandler/scantemplaterequest.h>
#include <tarnapihandler/scantemplateresponce.h>

#include <support/testclasses.h>

#include <QJsonArray>
#include <QTest>

// Gives a ScanTemplateRequest hand-written JSON-RPC objects and checks what its getters return,
// then sends a filled ScanTemplateResponce through jsonData() and setJsonData() and compares the
// fields. requestParams() runs once per row of requestParams_data() and fetches the columns by
// name, so the two must agree on names, types and order of values. Everything happens on objects
// in memory, with no connection or reader involved.
class tst_ScanTemplateMessages : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void requestParams_data();
    void requestParams();
    void responceRoundTrip();
};

void tst_ScanTemplateMessages::requestParams_data()
{
    QTest::addColumn<QJsonObject>("params");
    QTest::addColumn<bool>("hasReader");
    QTest::addColumn<int>("finger");
    QTest::addColumn<int>("index");
    const QString reader = QStringLiteral("4f7c6a4e-2c0a-4a53-9b0e-3d0d1c1e2f30");
    QTest::newRow("all given") << QJsonObject{{"reader_device_id", reader},
                                              {"finger_num", 7},
                                              {"template_index", 2}}
                               << true << 7 << 2;
    QTest::newRow("none") << QJsonObject() << false << 0 << 0;
    // Values that are present but unusable count as missing: "reader 1" is no UUID, "left" is no
    // number and an array is no index, so the expected results equal those of the "none" row.
    QTest::newRow("unreadable") << QJsonObject{{"reader_device_id", "reader 1"},
                                               {"finger_num", "left"},
                                               {"template_index", QJsonArray()}}
                                << false << 0 << 0;
    // A finger of 11, like -1 below, must read as 0 and not be clamped to the nearest valid
    // finger. The reader id beside it still has to be read.
    QTest::newRow("finger out of range")
        << QJsonObject{{"reader_device_id", reader}, {"finger_num", 11}} << true << 0 << 0;
    QTest::newRow("negative finger")
        << QJsonObject{{"reader_device_id", reader}, {"finger_num", -1}} << true << 0 << 0;
}

void tst_ScanTemplateMessages::requestParams()
{
    QFETCH(QJsonObject, params);
    QFETCH(bool, hasReader);
    QFETCH(int, finger);
    QFETCH(int, index);
    ScanTemplateRequest request;
    request.setJsonData({{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                         {QStringLiteral("id"), 3},
                         {QStringLiteral("method"), QStringLiteral("scan_template")},
                         {QStringLiteral("params"), params}});
    QCOMPARE(!request.readerDeviceId().isNull(), hasReader);
    QCOMPARE(int(request.fingerNum()), finger);
    QCOMPARE(request.templateIndex(), index);
}

void tst_ScanTemplateMessages::responceRoundTrip()
{
    const QUuid reader = QUuid::createUuid();
    ScanTemplateResponce written(QJsonValue(QStringLiteral("call-1")));
    written.setDeviceId(reader);
    written.setIsOk(true);
    // The length is passed because the data starts with a zero byte, where a plain C string would
    // end. It counts 2 escaped bytes plus the 6 characters of " image", which makes 8. The 0xff
    // byte is not valid UTF-8, so the image only survives if the JSON carries it encoded.
    written.setImageData(QByteArray("\x00\xff image", 8));
    written.setTemplateType(Tarn::SupremaTemplate);
    written.setTemplateData("template");
    written.setTemplateQuality(81);
    const QJsonObject json = written.jsonData();
    QCOMPARE(json.value(QStringLiteral("id")).toString(), QStringLiteral("call-1"));

    // Starts from a default object, so the values compared below can only come from the JSON.
    ScanTemplateResponce read;
    read.setJsonData(json);
    QCOMPARE(read.deviceId(), reader);
    QVERIFY(read.isOk());
    QCOMPARE(read.imageData(), QByteArray("\x00\xff image", 8));
    QCOMPARE(read.templateType(), Tarn::SupremaTemplate);
    QCOMPARE(read.templateData(), QByteArray("template"));
    QCOMPARE(read.templateQuality(), 81);
    QCOMPARE(read.errorText(), QString());

    // A fresh answer is no success.
    QVERIFY(!ScanTemplateResponce(QJsonValue(1)).isOk());
}

TARN_TEST_GUILESS_MAIN(tst_ScanTemplateMessages)
#include "tst_scantemplatemessages.moc"
