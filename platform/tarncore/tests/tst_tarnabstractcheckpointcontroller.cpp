// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include <tarncore/tarnabstractcheckpointcontroller.h>

#include <support/logcapture.h>
#include <support/testclasses.h>

#include <QtTest>

// Checks what the base class of the checkpoint controllers does by itself: keeping the last error
// and its flag, signalling and logging changes, holding the configuration, and offering its
// operations as slots. A fake controller that does nothing stands in for a device, so what the
// tests observe comes from the base class. Signal spies and captured log records show the effects
// of setLastError, and a data table checks the result type, which must be known to the meta-type
// system to travel in a test column. The last test reads the meta-object alone and needs no
// controller.
Q_DECLARE_METATYPE(ControllerStateResult)

// The smallest device controller: every operation succeeds; setLastError is reachable.
class FakeController : public TarnAbstractCheckPointController
{
    Q_OBJECT
public:
    using TarnAbstractCheckPointController::setLastError;

    // Reports a working state without keeping any, so calls to the operations cannot influence
    // what the tests see of the error handling.
    ControllerStateResult checkCheckPointControllerState() override
    {
        return ControllerStateResult::working();
    }
    bool closePassage(const QUuid &) override { return true; }
    bool openPassage(const QUuid &) override { return true; }
    bool triggerOpenPassage(const QUuid &) override { return true; }
    bool evacuationOpenPassage(const QUuid &) override { return true; }
    bool forbiddenPassage(const QUuid &) override { return true; }
    bool wateStatePassage(const QUuid &) override { return true; }
    bool collectCard(const QUuid &) override { return true; }
    Tarn::PassageStateType passageState(const QUuid &) const override
    {
        // A constant answer: opening or closing a passage on the fake does not change it.
        return Tarn::NoPassageState;
    }
    bool showBackgroundIndication(const QUuid &) override { return true; }
    bool showConfirmedIndication(const QUuid &) override { return true; }
    bool showCloseIndication(const QUuid &) override { return true; }
    bool showAllowedIndication(const QUuid &) override { return true; }
    bool showTriggerOpenIndication(const QUuid &) override { return true; }
    bool showEvacuationOpenIndication(const QUuid &) override { return true; }
    bool showForbiddenIndication(const QUuid &) override { return true; }
    bool showWateIndication(const QUuid &) override { return true; }
    // The settings are dropped here; the configuration that freshController() reads back is kept
    // by the base class.
    void processCheckPointControllerSettings(const QJsonObject &) override {}
};

// Qt Test runs the private slots as tests in the order they are declared. stateResults_data() is
// not a test of its own but supplies the rows for stateResults(), and is matched to it by name.
class TestTarnAbstractCheckPointController : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void freshController();
    void setLastErrorSequence();
    void clearingAFreshControllerSignalsNothing();
    void receiversSeeTheNewState();
    void setLastErrorLogs();
    void stateResults_data();
    void stateResults();
    void slotOrder();
};

void TestTarnAbstractCheckPointController::freshController()
{
    FakeController controller;
    QVERIFY(controller.lastError().isEmpty());
    QVERIFY(!controller.hasError());
    QVERIFY(controller.controllerConfig().isEmpty());
    // getAutonomic() and scanTemplate() are not overridden in the fake, so these two lines pin the
    // base class answers: no object, and a refused scan.
    QCOMPARE(controller.getAutonomic(), nullptr);
    QVERIFY(!controller.scanTemplate(QUuid::createUuid(), Tarn::RightIndexFinger, 1));
    const QJsonObject config{{QStringLiteral("port"), QStringLiteral("/dev/ttyS0")}};
    controller.setControllerConfig(config);
    // Read back as a whole object, which shows that the configuration is stored as given and not
    // merged or reduced.
    QCOMPARE(controller.controllerConfig(), config);
}

// The same error twice: the flag changes once, the error is reported twice; clearing twice:
// the flag changes once, nothing is reported.
void TestTarnAbstractCheckPointController::setLastErrorSequence()
{
    FakeController controller;
    // The spies are connected before the first call, so the counts below start from zero and miss
    // nothing.
    QSignalSpy flagSpy(&controller, &TarnAbstractCheckPointController::hasErrorChanged);
    QSignalSpy errorSpy(&controller, &TarnAbstractCheckPointController::checkPointControllerError);

    // The counts are running totals, not changes per step. The second "x" leaves the flag count at
    // 1 but raises the errors to 2; the first empty text raises the flag count to 2 and leaves the
    // errors at 2; the second empty text changes neither.
    const struct
    {
        const char *text;
        bool hasError;
        int flagChanges;
        int errors;
    } steps[] = {{"x", true, 1, 1}, {"x", true, 1, 2}, {"", false, 2, 2}, {"", false, 2, 2}};
    // Text and flag are compared after each step too, so a signal sent without the state behind it
    // would be noticed.
    for (const auto &step : steps) {
        controller.setLastError(QString::fromLatin1(step.text));
        QCOMPARE(controller.lastError(), QString::fromLatin1(step.text));
        QCOMPARE(controller.hasError(), step.hasError);
        QCOMPARE(flagSpy.count(), step.flagChanges);
        QCOMPARE(errorSpy.count(), step.errors);
    }
    // Indexes are the emission and then its argument: both reports carry the text, the repeated
    // one included.
    QCOMPARE(errorSpy.at(0).at(0).toString(), QStringLiteral("x"));
    QCOMPARE(errorSpy.at(1).at(0).toString(), QStringLiteral("x"));
}

void TestTarnAbstractCheckPointController::clearingAFreshControllerSignalsNothing()
{
    FakeController controller;
    QSignalSpy flagSpy(&controller, &TarnAbstractCheckPointController::hasErrorChanged);
    QSignalSpy errorSpy(&controller, &TarnAbstractCheckPointController::checkPointControllerError);
    // Text and flag already have these values, so there is no change to announce; an emission here
    // would tell receivers of a recovery that never took place.
    controller.setLastError(QString());
    QCOMPARE(flagSpy.count(), 0);
    QCOMPARE(errorSpy.count(), 0);
}

// The passage controller reads the flag and the text in its slots (direct connections).
void TestTarnAbstractCheckPointController::receiversSeeTheNewState()
{
    FakeController controller;
    QList<std::pair<bool, QString>> seen;
    // Sender and receiver live in the same thread, so the slot runs inside setLastError(), before
    // it returns. What it reads is the state at the moment of the signal: a flag or text stored
    // only after the emission would show up here as the old value.
    connect(&controller, &TarnAbstractCheckPointController::hasErrorChanged, &controller,
            [&seen, &controller] {
                seen.append({controller.hasError(), controller.lastError()});
            });
    controller.setLastError(QStringLiteral("Порт закрыт"));
    controller.setLastError(QString());
    // Exactly two entries in this order: on the error the new text is already there, on clearing
    // it is already gone.
    QCOMPARE(seen, (QList<std::pair<bool, QString>>{{true, QStringLiteral("Порт закрыт")},
                                                    {false, QString()}}));
}

void TestTarnAbstractCheckPointController::setLastErrorLogs()
{
    // Created before the error is set, so the messages written by setLastError() fall into its
    // lifetime.
    TestSupport::LogCapture capture;
    FakeController controller;
    controller.setLastError(QStringLiteral("Нет связи"));
    const QList<TestSupport::LogRecord> records = capture.records();
    // Two forms of the message are expected: one that contains the class and method name as a
    // prefix, and, checked below, a warning made of the bare text only.
    QVERIFY(capture.contains(
        QStringLiteral("TarnAbstractCheckPointController.setLastError: Нет связи")));
    bool warned = false;
    // One match anywhere is enough; the position of the warning among the records is left open.
    for (const TestSupport::LogRecord &record : records)
        warned =
            warned || (record.type == QtWarningMsg && record.text == QStringLiteral("Нет связи"));
    QVERIFY(warned);
}

void TestTarnAbstractCheckPointController::stateResults_data()
{
    QTest::addColumn<ControllerStateResult>("result");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    // A default result is not ok and yet has code 0, the same code as a working one. The code
    // alone therefore does not tell success; the flag has to be read.
    QTest::newRow("default") << ControllerStateResult() << false << 0 << QString();
    QTest::newRow("working") << ControllerStateResult::working() << true << 0 << QString();
    // Codes 1 and 2 separate a controller that is not ready from one that failed; both keep the
    // text they were given.
    QTest::newRow("not ready") << ControllerStateResult::notReady(QStringLiteral("Нет устройств"))
                               << false << 1 << QStringLiteral("Нет устройств");
    QTest::newRow("failed") << ControllerStateResult::failed(QStringLiteral("e")) << false << 2
                            << QStringLiteral("e");
}

void TestTarnAbstractCheckPointController::stateResults()
{
    QFETCH(ControllerStateResult, result);
    QFETCH(bool, ok);
    QFETCH(int, code);
    QFETCH(QString, text);
    // Unpacks by position, so this also fixes the number and order of the members: flag, code,
    // text. An added member stops the test from compiling, a reordered one makes it fail.
    const auto [resultOk, resultCode, resultText] = result;
    QCOMPARE(resultOk, ok);
    QCOMPARE(resultCode, code);
    QCOMPARE(resultText, text);
}

// The twenty operations are slots in their fixed order, after QObject's.
void TestTarnAbstractCheckPointController::slotOrder()
{
    // Compared as an ordered list, so a renamed, moved, added or removed slot fails the test even
    // if its behaviour is unchanged.
    const QStringList expected = {"checkCheckPointControllerState",
                                  "closePassage",
                                  "openPassage",
                                  "triggerOpenPassage",
                                  "evacuationOpenPassage",
                                  "forbiddenPassage",
                                  "wateStatePassage",
                                  "collectCard",
                                  "passageState",
                                  "showBackgroundIndication",
                                  "showConfirmedIndication",
                                  "showCloseIndication",
                                  "showAllowedIndication",
                                  "showTriggerOpenIndication",
                                  "showEvacuationOpenIndication",
                                  "showForbiddenIndication",
                                  "showWateIndication",
                                  "getAutonomic",
                                  "scanTemplate",
                                  "processCheckPointControllerSettings"};
    const QMetaObject &meta = TarnAbstractCheckPointController::staticMetaObject;
    QStringList slotNames;
    // Starting at methodOffset() leaves out the methods inherited from QObject and keeps those the
    // class declares itself.
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        // Signals are in the same range and are skipped. Names come without parameters; a slot
        // with a default argument would appear twice, since moc lists the shorter call as a
        // separate method.
        if (meta.method(i).methodType() == QMetaMethod::Slot)
            slotNames.append(QString::fromLatin1(meta.method(i).name()));
    }
    QCOMPARE(slotNames, expected);
}

TARN_TEST_GUILESS_MAIN(TestTarnAbstractCheckPointController)
#include "tst_tarnabstractcheckpointcontroller.moc"
