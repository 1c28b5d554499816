// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The API test bed itself: both transports reach the in-process decision server, answers are
// read alike, the registered-caller option passes the gate on both, and fixture rows land in
// the local copy.
#include <apitestbed/apitestbed.h>

#include <support/testclasses.h>

#include <QJsonArray>
#include <QTest>

// Starts one ApiTest::Bed in initTestCase, shares it between the test slots and stops it in
// cleanupTestCase. Each request goes out through m_bed.call, which hands back a list of answers,
// and the same checks run on each of them. The gate test switches the bed's caller setting, so it
// sets it back to registered for the slot that follows.
class tst_ApiTestBed : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void stateAnswersOverBothTransports();
    void registeredCallerPassesTheGate_data();
    void registeredCallerPassesTheGate();
    void fixtureRowsLandInTheLocalCopy();

private:
    ApiTest::Bed m_bed;
};

void tst_ApiTestBed::initTestCase()
{
    QVERIFY(m_bed.start());
}

void tst_ApiTestBed::cleanupTestCase()
{
    m_bed.stop();
}

void tst_ApiTestBed::stateAnswersOverBothTransports()
{
    const QList<ApiTest::Answer> answers = m_bed.call(QStringLiteral("state"));
    // One answer per transport; a missing one would otherwise just shorten the loop below.
    QCOMPARE(answers.size(), 2);
    for (const ApiTest::Answer &answer : answers) {
        QVERIFY2(answer.isSound(), qPrintable(answer.describe()));
        QVERIFY2(!answer.hasError, qPrintable(answer.describe()));
        QVERIFY2(!answer.resultObject().isEmpty(), qPrintable(answer.describe()));
    }
}

void tst_ApiTestBed::registeredCallerPassesTheGate_data()
{
    QTest::addColumn<bool>("registered");
    QTest::newRow("anonymous") << false;
    QTest::newRow("registered") << true;
}

void tst_ApiTestBed::registeredCallerPassesTheGate()
{
    QFETCH(bool, registered);
    QVERIFY(m_bed.setRegisteredCaller(registered));
    // A marked method, served only for POST: HTTP falls back to a body.
    const QString method = QStringLiteral("save_cameras_images");
    const QString refusal =
        QStringLiteral("Метод %1 доступен только зарегистрированной службе").arg(method);
    for (const ApiTest::Answer &answer : m_bed.call(method, {{QStringLiteral("x"), 1}})) {
        QVERIFY2(answer.isSound(), qPrintable(answer.describe()));
        // Both the code and the text must match, so another error is not taken for a refusal. The
        // anonymous row needs refused to be true; the registered row needs it false, even if the
        // call fails for some other reason, such as the made-up parameter x.
        const bool refused = answer.errorCode == -32600 && answer.errorText().contains(refusal);
        QVERIFY2(refused != registered, qPrintable(answer.describe()));
    }
    QVERIFY(m_bed.setRegisteredCaller(true));
}

void tst_ApiTestBed::fixtureRowsLandInTheLocalCopy()
{
    // A fresh id makes the later SELECT match this row alone. If the row were missing, the value
    // would convert to 0, not 9.
    const QUuid id = QUuid::createUuid();
    const QDateTime when = QDateTime::currentDateTime();
    QVERIFY(m_bed.insertLocalRows(QStringLiteral("skud_check_point_journal_real"),
                                  {{{QStringLiteral("id"), id},
                                    {QStringLiteral("event_date"), when},
                                    {QStringLiteral("check_point_event_type_id"), 9}}}));
    QCOMPARE(m_bed
                 .localValue(QStringLiteral("SELECT check_point_event_type_id FROM "
                                            "skud_check_point_journal_real WHERE id = '%1'")
                                 .arg(id.toString(QUuid::WithoutBraces)))
                 .toInt(),
             9);
}

TARN_TEST_GUILESS_MAIN(tst_ApiTestBed)
#include "tst_apitestbed.moc"
