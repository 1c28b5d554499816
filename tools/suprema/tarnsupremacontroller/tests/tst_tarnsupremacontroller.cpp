// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The Suprema check point over a simulated device: its state, commands kept to its own relay,
// the openings' real results (a failed device call comes back as the controller's error), the
// indicator rule, card numbers, fingerprints and reconnection.
#include <bs2sdk.h>

#include "bs2simsync.h"
#include "simdevicesettings.h"
#include "supremacontrollersettings.h"
#include "supremadevice.h"
#include "tarnsupremacontroller.h"

#include <bs2simprocess.h>

#include <support/testclasses.h>

#include <QImage>
#include <QJsonObject>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

namespace {

// The shared controller of most cases connects to this device.
constexpr uint ControllerMain = 61;
// Used by refusedConnectionRetried alone, so that switching refusal on does not disturb the shared
// connection.
constexpr uint ControllerRefusing = 62;

} // namespace

// Cases that need a connected device share m_controller, while those about missing settings or
// failed connections build their own. A card or finger presented to the shared device leaves a
// request waiting, so such cases end it with forbidPassage or by opening, and a changed setting is
// put back.
class tst_TarnSupremaController : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void notConfigured();
    void settingsWithoutDevice();
    void refusedConnectionRetried();
    void relayIdEnforced_data();
    void relayIdEnforced();
    void openingsReportResults();
    void indicatorRule_data();
    void indicatorRule();
    void cardNumbersUnsigned();
    void droppedLinkInState();
    void fingerprintImageAsBmp();
    void enrolmentScan_data();
    void enrolmentScan();
    void failedConnectionRestartsCountdown();

private:
    int presentCard(const QByteArray &hex);

    Bs2SimProcess m_sim;
    std::unique_ptr<TarnSupremaController> m_controller;
    // The settings object held by the controller's device, not a copy made for the test: a flag
    // changed here affects the next command.
    std::shared_ptr<SupremaDeviceSettings> m_settings;
};

void tst_TarnSupremaController::initTestCase()
{
    // Test mode redirects the standard paths to separate locations, away from the user's own
    // files, and must be on before the controller is created.
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY2(m_sim.start({QString::number(ControllerMain), QString::number(ControllerRefusing)}),
             qPrintable(m_sim.errorString()));
    QVERIFY(bs2::SupremaBS2Context::init(0));
    SupremaControllerSettings settings;
    fillSimDeviceSettings(settings.deviceSettings().get(), m_sim.port(ControllerMain), false);
    // The indicator flag is on from the start and is one of the three conditions that
    // indicatorRule varies.
    settings.deviceSettings()->setIsUseAsIndicator(true);
    settings.deviceSettings()->setIsUseFingerprintReader(true);
    // The reader gets a fresh id, which the fingerprint cases later compare with the id in the
    // signals.
    settings.deviceSettings()->setFingerprintReaderSettings(
        std::make_shared<SupremaFingerprintReaderSettings>(
            QUuid::createUuid(), QStringLiteral("finger"), false, false, 30));
    m_controller = std::make_unique<TarnSupremaController>();
    m_controller->device()->setDisconnectWaitForTesting(2000);
    m_controller->processCheckPointControllerSettings(settings.controllerSettings());
    // The settings call returns before the link is up, so the state is polled until it reports ok.
    QTRY_VERIFY_WITH_TIMEOUT(m_controller->checkCheckPointControllerState().ok, 30000);
    // Read back from the device after connecting, so the ids used by the tests are those the
    // controller really works with.
    m_settings = m_controller->device()->settings();
}

void tst_TarnSupremaController::cleanupTestCase()
{
    // Released here, while the simulator it is connected to still exists.
    m_controller.reset();
}

void tst_TarnSupremaController::notConfigured()
{
    // A controller of its own that never receives settings.
    TarnSupremaController controller;
    const ControllerStateResult state = controller.checkCheckPointControllerState();
    QCOMPARE(state.ok, false);
    QCOMPARE(state.code, 1);
    QCOMPARE(state.text, QStringLiteral("Не заданы настройки контроллера"));
    QSignalSpy errors(&controller, &TarnAbstractCheckPointController::checkPointControllerError);
    QVERIFY(!controller.closePassage(QUuid::createUuid()));
    // Indication is answered with true even without settings, unlike closing and scanning, which
    // are refused.
    QVERIFY(controller.showAllowedIndication(QUuid::createUuid()));
    QVERIFY(!controller.scanTemplate(QUuid::createUuid(), Tarn::NumFingerType(0), 0));
    // Three commands but two errors: one for each of the two refused ones, none for the
    // indication.
    QCOMPARE(errors.size(), 2);
    QVERIFY(controller.getAutonomic());
}

void tst_TarnSupremaController::settingsWithoutDevice()
{
    TarnSupremaController controller;
    controller.device()->setDisconnectWaitForTesting(2000);
    // An hour in milliseconds, so no reconnection attempt can fall inside this case.
    controller.setReconnectIntervalForTesting(3600000);
    QSignalSpy errors(&controller, &TarnAbstractCheckPointController::checkPointControllerError);
    // An empty object has none of the expected fields. The controller must report that and still
    // go on with defaults, which the later change of the state text shows.
    controller.processCheckPointControllerSettings(QJsonObject());
    QVERIFY(!errors.isEmpty());
    QCOMPARE(
        errors.first().first().toString(),
        QStringLiteral("Некорректное содержимое файла настроек. Некоторые поля не обновлены."));
    // Restarted with the default device settings: no address, never connected.
    QTRY_VERIFY_WITH_TIMEOUT(controller.checkCheckPointControllerState().text !=
                                 QStringLiteral("Не заданы настройки контроллера"),
                             10000);
    QVERIFY(!controller.checkCheckPointControllerState().ok);
    // Stops the device before the local controller goes out of scope.
    controller.device()->stop();
}

void tst_TarnSupremaController::refusedConnectionRetried()
{
    m_sim.send(QStringLiteral("refuse %1 on").arg(ControllerRefusing));
    // The refusal must be confirmed before the controller tries to connect, otherwise the first
    // attempt might succeed.
    QVERIFY(m_sim.waitFor(QRegularExpression(QStringLiteral("^ok refuse"))).hasMatch());
    TarnSupremaController controller;
    controller.device()->setDisconnectWaitForTesting(2000);
    controller.setReconnectIntervalForTesting(3600000);
    SupremaControllerSettings settings;
    fillSimDeviceSettings(settings.deviceSettings().get(), m_sim.port(ControllerRefusing), false);
    controller.processCheckPointControllerSettings(settings.controllerSettings());
    // A pending reconnection shows that the failed attempt was noticed. With the interval of an
    // hour it stays pending, so the state can be checked without a race.
    QTRY_VERIFY_WITH_TIMEOUT(controller.isReconnectPending(), 30000);
    QVERIFY(!controller.checkCheckPointControllerState().ok);
    m_sim.send(QStringLiteral("refuse %1 off").arg(ControllerRefusing));
    // The pattern spells out the device and "off", so the earlier answer to "on" cannot satisfy
    // it.
    QVERIFY(m_sim
                .waitFor(
                    QRegularExpression(QStringLiteral("^ok refuse %1 off").arg(ControllerRefusing)))
                .hasMatch());
    // The timer starts the device again.
    QTRY_VERIFY_WITH_TIMEOUT(!controller.device()->isRunning(), 30000);
    // The wait already running was started with an hour. Setting ConnectionFailed by hand starts a
    // new one with 10 milliseconds, after which the device, no longer refused, must connect by
    // itself.
    controller.setReconnectIntervalForTesting(10);
    controller.device()->setConnectionStatus(ConnectionFailed);
    QTRY_VERIFY_WITH_TIMEOUT(controller.checkCheckPointControllerState().ok, 30000);
    controller.device()->stop();
}

void tst_TarnSupremaController::relayIdEnforced_data()
{
    QTest::addColumn<bool>("ownRelay");
    QTest::newRow("another device's id") << false;
    QTest::newRow("the relay's id") << true;
}

void tst_TarnSupremaController::relayIdEnforced()
{
    QFETCH(bool, ownRelay);
    // The only difference between the rows is the id, so any difference in the results comes from
    // the id check.
    const QUuid id = ownRelay ? m_settings->relaySettings()->deviceId() : QUuid::createUuid();
    QSignalSpy errors(m_controller.get(),
                      &TarnAbstractCheckPointController::checkPointControllerError);
    // Any of the three door calls counts, since the case is about whether something reaches the
    // door, not which call does.
    const QRegularExpression doorCalls(
        QStringLiteral("^call (UnlockDoor|LockDoor|ReleaseDoor) %1 ").arg(ControllerMain));
    bool results[3] = {};
    const int calls = simLinesDuring(&m_sim, ControllerMain, doorCalls, [&] {
        results[0] = m_controller->triggerOpenPassage(id);
        results[1] = m_controller->closePassage(id);
        results[2] = m_controller->forbiddenPassage(id);
        // Commands are carried out after the controller method has returned, so the queue is
        // drained inside the lambda for their calls to be counted.
        QVERIFY(m_controller->device()->waitForCommandsForTesting(10000));
    });
    // Each of the three commands with a foreign id reports its own error.
    QCOMPARE(errors.size(), ownRelay ? 0 : 3);
    QCOMPARE(results[0], ownRelay);
    QCOMPARE(results[1], ownRelay);
    QCOMPARE(results[2], ownRelay);
    // For the own relay only a lower bound is set: three commands must give at least two door
    // calls. For a foreign id not a single call may be made.
    QVERIFY(ownRelay ? calls >= 2 : calls == 0);
    // The error names the refused id, written without braces.
    if (!ownRelay)
        QVERIFY(errors.first().first().toString().endsWith(id.toString(QUuid::WithoutBraces)));
}

// Presents a card and returns the sequence number of the request the device then waits on, or -1
// if the request or the controller's signal does not come. The request stays open, and the caller
// has to answer or end it.
int tst_TarnSupremaController::presentCard(const QByteArray &hex)
{
    QSignalSpy reads(m_controller.get(), &TarnAbstractCheckPointController::newCardReaded);
    // Remembers how many lines the simulator has printed, so a request from an earlier card is not
    // taken for this one.
    const int from = int(m_sim.lines().size());
    m_sim.send(QStringLiteral("card %1 %2").arg(ControllerMain).arg(QString::fromLatin1(hex)));
    const QRegularExpressionMatch match = m_sim.waitFor(
        QRegularExpression(QStringLiteral("^verify %1 seq=(\\d+)").arg(ControllerMain)), 10000,
        from);
    // Both sides are required: the device asked for verification, and the controller announced the
    // card.
    if (!match.hasMatch() || !reads.wait(10000))
        return -1;
    return match.captured(1).toInt();
}

void tst_TarnSupremaController::openingsReportResults()
{
    const QUuid relay = m_settings->relaySettings()->deviceId();
    // A waiting request is answered with acceptance.
    const int sequence = presentCard("0102030405");
    QVERIFY(sequence > 0);
    const int from = int(m_sim.lines().size());
    // Opening while a card waits answers that request. The pattern below ties the answer to the
    // sequence number just returned, so a reply to another request would not pass.
    QVERIFY(m_controller->openPassage(relay));
    QVERIFY(m_sim
                .waitFor(QRegularExpression(
                             QStringLiteral("^call VerifyUserSmall %1 result=1 seq=%2 answer=1 ")
                                 .arg(ControllerMain)
                                 .arg(sequence)),
                         10000, from)
                .hasMatch());
    // The evacuation opening really unlocks the door, without locking it again.
    QVERIFY(m_controller->evacuationOpenPassage(relay));
    QVERIFY(m_sim
                .waitFor(QRegularExpression(
                             QStringLiteral("^call UnlockDoor %1 result=1").arg(ControllerMain)),
                         10000, from)
                .hasMatch());
    // Collecting a card is refused even for the controller's own relay.
    QVERIFY(!m_controller->collectCard(relay));
    // Makes the device's unlock call fail. The confirmation is awaited first, so the failure is in
    // force before the command is sent.
    m_sim.send(QStringLiteral("fail UnlockDoor -601"));
    QVERIFY(m_sim.waitFor(QRegularExpression(QStringLiteral("^ok fail UnlockDoor"))).hasMatch());
    QSignalSpy errors(m_controller.get(),
                      &TarnAbstractCheckPointController::checkPointControllerError);
    // Still returns true, because the command was accepted. The failure is known only when the
    // device call has run and arrives later as the error signal.
    QVERIFY(m_controller->triggerOpenPassage(relay));
    QVERIFY(errors.wait(10000));
    // A failed unlock must not block the commands that follow it.
    QVERIFY(m_controller->closePassage(relay));
}

void tst_TarnSupremaController::indicatorRule_data()
{
    QTest::addColumn<bool>("waiting");
    QTest::addColumn<bool>("readerId");
    QTest::addColumn<bool>("flag");
    QTest::addColumn<bool>("plays");
    // The action plays only when all three conditions hold. Each row after this one switches off
    // exactly one of them.
    QTest::newRow("waiting") << true << true << true << true;
    QTest::newRow("not waiting") << false << true << true << false;
    QTest::newRow("other id") << true << false << true << false;
    QTest::newRow("flag off") << true << true << false << false;
}

void tst_TarnSupremaController::indicatorRule()
{
    QFETCH(bool, waiting);
    QFETCH(bool, readerId);
    QFETCH(bool, flag);
    QFETCH(bool, plays);
    // Changed on the live settings without reconnecting, so the rule has to read the flag at the
    // time of the command.
    m_settings->setIsUseAsIndicator(flag);
    // The card is presented but not answered, which leaves the request waiting during the
    // indication.
    if (waiting)
        QVERIFY(presentCard("0a0b0c0d0e") > 0);
    const QUuid id = readerId ? m_settings->cardReaderSettings()->deviceId() : QUuid::createUuid();
    const QRegularExpression action(QStringLiteral("^call RunAction %1 ").arg(ControllerMain));
    bool shown = false;
    const int actions = simLinesDuring(&m_sim, ControllerMain, action, [&] {
        shown = m_controller->showAllowedIndication(id);
        QVERIFY(m_controller->device()->waitForCommandsForTesting(10000));
    });
    // The call reports success in every row, even when nothing is played, so only the count of
    // device actions tells the rows apart.
    QVERIFY(shown);
    QCOMPARE(actions > 0, plays);
    // Whatever waits ends before the next case.
    m_controller->device()->forbidPassage();
    // Puts back the value set in initTestCase for the cases that follow.
    m_settings->setIsUseAsIndicator(true);
}

void tst_TarnSupremaController::cardNumbersUnsigned()
{
    QSignalSpy reads(m_controller.get(), &TarnAbstractCheckPointController::newCardReaded);
    // Four bytes of ff are 4294967295. Kept in a signed 32-bit number they would come out as -1.
    QVERIFY(presentCard("ffffffff") > 0);
    // Ends the waiting request, so the next card starts from an idle device.
    m_controller->device()->forbidPassage();
    // Five bytes, first byte most significant: 0x0102030405 is 4328719365, which no longer fits in
    // 32 bits.
    QVERIFY(presentCard("0102030405") > 0);
    m_controller->device()->forbidPassage();
    QCOMPARE(reads.size(), 2);
    QCOMPARE(reads[0].at(1).value<qint64>(), qint64(4294967295));
    QCOMPARE(reads[1].at(1).value<qint64>(), qint64(0x0102030405));
}

void tst_TarnSupremaController::droppedLinkInState()
{
    // The spy keeps every status change, so a Connecting that lasts only a moment is still found.
    // Polling the current status could miss it.
    QSignalSpy statuses(m_controller->device(), &SupremaDeviceBase::connectionStatusChanged);
    m_sim.send(QStringLiteral("drop %1").arg(ControllerMain));
    QTRY_VERIFY_WITH_TIMEOUT(statuses.contains(QVariantList{QVariant::fromValue(Connecting)}),
                             20000);
    // Until the library has the link back (it may already have it).
    const ControllerStateResult state = m_controller->checkCheckPointControllerState();
    // The text is checked only if the link is still down. Demanding the failed state here would
    // make the result depend on timing.
    if (!state.ok)
        QCOMPARE(state.text, QStringLiteral("Не удалось подключиться к устройству"));
    // The test does nothing to restore the link, so the state must become ok again by itself.
    QTRY_VERIFY_WITH_TIMEOUT(m_controller->checkCheckPointControllerState().ok, 30000);
}

void tst_TarnSupremaController::fingerprintImageAsBmp()
{
    QSignalSpy images(m_controller.get(), &TarnAbstractCheckPointController::newFingerImageData);
    // 384 bytes written as 768 hex digits.
    m_sim.send(QStringLiteral("finger %1 %2")
                   .arg(ControllerMain)
                   .arg(QString::fromLatin1(QByteArray(384, 'a').toHex())));
    QVERIFY(images.wait(10000));
    m_controller->device()->forbidPassage();
    QCOMPARE(images.first().at(0).toUuid(), m_settings->fingerprintReaderSettings()->deviceId());
    const QByteArray bytes = images.first().at(1).toByteArray();
    // A BMP file begins with the letters BM, so the image arrives with its file header and not as
    // bare pixels.
    QVERIFY(bytes.startsWith("BM"));
    // The device's 16 by 16 grey image.
    const QImage image = QImage::fromData(bytes, "BMP");
    QCOMPARE(image.size(), QSize(16, 16));
}

void tst_TarnSupremaController::enrolmentScan_data()
{
    QTest::addColumn<bool>("ownReader");
    QTest::newRow("the fingerprint reader") << true;
    QTest::newRow("another reader's id") << false;
}

void tst_TarnSupremaController::enrolmentScan()
{
    QFETCH(bool, ownReader);
    const QUuid reader =
        ownReader ? m_settings->fingerprintReaderSettings()->deviceId() : QUuid::createUuid();
    // Both signals in the order they came.
    QStringList order;
    // The lambdas write into the local list by reference, so these connections must not outlive
    // the method. The disconnect at its end sees to that before the next row runs.
    connect(m_controller.get(), &TarnAbstractCheckPointController::readyToScan, this,
            [&order](const QUuid &) { order << QStringLiteral("ready"); });
    QSignalSpy scanned(m_controller.get(), &TarnAbstractCheckPointController::newScannedTemplate);
    connect(m_controller.get(), &TarnAbstractCheckPointController::newScannedTemplate, this,
            [&order] { order << QStringLiteral("template"); });
    QSignalSpy errors(m_controller.get(),
                      &TarnAbstractCheckPointController::checkPointControllerError);
    const int from = int(m_sim.lines().size());
    // The return value only says whether the scan was accepted. For the own reader the outcome
    // comes later through newScannedTemplate.
    QCOMPARE(m_controller->scanTemplate(reader, Tarn::NumFingerType(0), 0), ownReader);
    if (ownReader) {
        QVERIFY(scanned.wait(10000));
        // The user has to be told to place a finger before any template comes, and each signal is
        // sent once.
        QCOMPARE(order, (QStringList{QStringLiteral("ready"), QStringLiteral("template")}));
        const QList<QVariant> result = scanned.first();
        QCOMPARE(result.at(0).toUuid(), reader);
        // Beyond the reader's id, a successful scan carries true, an image in BMP form and a
        // template that is not empty.
        QVERIFY(result.at(1).toBool());
        QVERIFY(result.at(3).toByteArray().startsWith("BM"));
        QVERIFY(!result.at(5).toByteArray().isEmpty());
        QVERIFY(errors.isEmpty());
    } else {
        QCOMPARE(errors.size(), 1);
        // Nothing reached the device.
        syncedSimLine(&m_sim, ControllerMain);
        // Counted after the exchange with the simulator and only from the position saved before
        // the scan, so the successful scan of the previous row is left out.
        const QRegularExpression scanLine(QStringLiteral("^scanned %1 ").arg(ControllerMain));
        QCOMPARE(m_sim.count(scanLine, from), 0);
        QVERIFY(order.isEmpty());
    }
    // Removes all connections from the controller to this object. The null arguments stand for any
    // signal and any slot.
    disconnect(m_controller.get(), nullptr, this, nullptr);
}

// Each failed connection starts the wait before the next attempt from its beginning.
void tst_TarnSupremaController::failedConnectionRestartsCountdown()
{
    // Never given settings: the statuses are set by hand, so the countdown is tested without a
    // simulated device.
    TarnSupremaController controller;
    controller.setReconnectIntervalForTesting(3600000);
    QVERIFY(!controller.isReconnectPending());
    controller.device()->setConnectionStatus(ConnectionFailed);
    QVERIFY(controller.isReconnectPending());
    // After 1.5 seconds about 3598500 ms remain. The check below asks for at most 3599000, leaving
    // half a second for timer inaccuracy.
    QTest::qWait(1500);
    const int waited = controller.remainingReconnectMs();
    QVERIFY(waited <= 3600000 - 1000);
    // Passes through Connecting as a new attempt does. The second failure must bring the countdown
    // back to nearly 3600000, while one merely left running would show no more than before.
    controller.device()->setConnectionStatus(Connecting);
    controller.device()->setConnectionStatus(ConnectionFailed);
    QVERIFY(controller.remainingReconnectMs() > waited);
}

// QImage decodes the BMP without a GUI application, so the fingerprint case does not need one.
TARN_TEST_GUILESS_MAIN(tst_TarnSupremaController)
#include "tst_tarnsupremacontroller.moc"
