// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// One device object over the SDK against a simulated device. The test plays the device
// registry: it hands the device object the connection and the server-matching requests the
// simulator sends.
#include "bs2/supremabs2safedevice.h"
#include "bs2simsync.h"
#include "simdevicesettings.h"
#include "supremadevicebase.h"

#include <bs2sdk.h>
#include <bs2simprocess.h>

#include <support/testclasses.h>

#include <QMutexLocker>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

#include <atomic>

namespace {

constexpr uint BaseMain = 27;
constexpr uint BaseRefusing = 28;

std::shared_ptr<SupremaDeviceSettings> deviceSettings(quint16 port, bool autonomous)
{
    auto settings = simDeviceSettings(port, autonomous);
    settings->setIsUseInput0(true);
    settings->setInput0Settings(std::make_shared<SupremaInputDeviceSettings>(
        QUuid::createUuid(), QStringLiteral("button"), Tarn::ExitButtonDevice, false, 1, false));
    return settings;
}

} // namespace

// The device object with its just-verified window in sight: after a successful answer the
// device's own door opening is no exit button until the window's timer has run.
class SupremaWindowedDevice : public SupremaDeviceBase
{
public:
    using SupremaDeviceBase::SupremaDeviceBase;
    bool justVerified() const
    {
        QMutexLocker locker(stateLock());
        return userVerifier()->justVerified();
    }
    Commands lastCommandGiven() const { return lastCommand(); }
    bool isVerifying() const
    {
        QMutexLocker locker(stateLock());
        return userVerifier()->isVerifying();
    }
    // A device call on the command thread: on a silent device it holds the commands given after
    // it until its time-out.
    void queueDeviceCall()
    {
        runCommand([this] {
            uint32_t time = 0;
            BS2_GetDeviceTime(bs2::getContext(), id(), &time);
        });
    }
};

class tst_SupremaDeviceBase : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void connectsWithDefaults();
    void cardRequestsOneAtATime();
    void openingWithoutRequest();
    void exitButton();
    void queuedLockGivesWayToSentAcceptance_data();
    void queuedLockGivesWayToSentAcceptance();
    void lockAfterOpeningWaitsForAcceptedPassage_data();
    void lockAfterOpeningWaitsForAcceptedPassage();
    void liveCardAnsweredAfterSilentCards_data();
    void liveCardAnsweredAfterSilentCards();
    void cardAfterFingerAtSilentDevice_data();
    void cardAfterFingerAtSilentDevice();
    void liveCardAnsweredAfterFlood_data();
    void liveCardAnsweredAfterFlood();
    void droppedLinkShowsUntilReconnection();
    void refusedConnection();
    void notConnectedWrites();

private:
    // The library knows the device again (its link is up).
    bool linkUp(uint id);
    // Connects the device object unless it is: a test function run alone.
    bool connected();
    // A card request from the simulator, handed to the device object; its sequence number.
    int presentCard(const QByteArray &hex);
    // A request handed to the device object on the library's callback thread, after those
    // handed before, as the library does: this thread never waits for it.
    void onCallbackThread(std::function<void()> request);
    // The device answers again and the calls to it end: what a case left, failing, is no part
    // of the next.
    void endSilence();
    // Decides the waiting card and sees its answer reach the main device.
    void answerWaitingCard(int card, bool accept, int from);

    Bs2SimProcess m_sim;
    QThread m_callbackThread;
    QObject m_callbacks; // lives on m_callbackThread
    std::unique_ptr<SupremaWindowedDevice> m_device;
    // Read on the answer threads.
    std::atomic<qint64> m_now{1000};
};

void tst_SupremaDeviceBase::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY2(m_sim.start({QString::number(BaseMain), QString::number(BaseRefusing)}),
             qPrintable(m_sim.errorString()));
    QVERIFY(bs2::SupremaBS2Context::init(0));
    m_device =
        std::make_unique<SupremaWindowedDevice>(new bs2::SupremaBS2SafeDevice(0), true, true);
    m_device->setClockForTesting([this] { return m_now.load(); });
    m_callbacks.moveToThread(&m_callbackThread);
    m_callbackThread.start();
}

void tst_SupremaDeviceBase::cleanupTestCase()
{
    if (m_device)
        m_device->stop();
    m_callbackThread.quit();
    m_callbackThread.wait();
    m_device.reset();
}

void tst_SupremaDeviceBase::onCallbackThread(std::function<void()> request)
{
    QMetaObject::invokeMethod(&m_callbacks, std::move(request), Qt::QueuedConnection);
}

bool tst_SupremaDeviceBase::linkUp(uint id)
{
    return QTest::qWaitFor(
        [id] {
            BS2SimpleDeviceInfo info{};
            return BS2_GetDeviceInfo(bs2::getContext(), id, &info) == BS_SDK_SUCCESS;
        },
        15000);
}

bool tst_SupremaDeviceBase::connected()
{
    if (m_device->isConnected())
        return true;
    m_device->setSettings(deviceSettings(m_sim.port(BaseMain), true), true);
    if (!linkUp(BaseMain))
        return false;
    m_device->setConnected(BaseMain, QString());
    return m_device->isConnected();
}

void tst_SupremaDeviceBase::connectsWithDefaults()
{
    QSignalSpy status(m_device.get(), &SupremaDeviceBase::connectionStatusChanged);
    m_device->setSettings(deviceSettings(m_sim.port(BaseMain), true), true);
    QTRY_VERIFY_WITH_TIMEOUT(!status.isEmpty(), 10000);
    QCOMPARE(status.first().first().value<SupremaDeviceConnectionStatus>(), Connecting);
    QVERIFY(linkUp(BaseMain));
    m_device->setConnected(BaseMain, QString());
    QCOMPARE(m_device->connectionStatus(), Connected);
    QCOMPARE(m_device->id(), BaseMain);
    QVERIFY(m_sim
                .waitFor(QRegularExpression(
                    QStringLiteral("^call SetDoor %1 result=1 door=1$").arg(BaseMain)))
                .hasMatch());
    QVERIFY(m_sim
                .waitFor(QRegularExpression(
                    QStringLiteral("^call EnrollUserSmall %1 result=1 user=2$").arg(BaseMain)))
                .hasMatch());
}

int tst_SupremaDeviceBase::presentCard(const QByteArray &hex)
{
    const int from = int(m_sim.lines().size());
    m_sim.send(QStringLiteral("card %1 %2").arg(BaseMain).arg(QString::fromLatin1(hex)));
    const QRegularExpressionMatch match = m_sim.waitFor(
        QRegularExpression(QStringLiteral("^verify %1 seq=(\\d+)").arg(BaseMain)), 10000, from);
    if (!match.hasMatch())
        return -1;
    const QByteArray bytes = QByteArray::fromHex(hex);
    const int sequence = match.captured(1).toInt();
    m_device->verifyUserByCard(ushort(sequence), reinterpret_cast<const uchar *>(bytes.constData()),
                               uint(bytes.size()));
    return sequence;
}

void tst_SupremaDeviceBase::cardRequestsOneAtATime()
{
    QSignalSpy reads(m_device.get(), &SupremaDeviceBase::cardRead);
    const int first = presentCard("0102030405060708");
    QVERIFY(first > 0);
    QCOMPARE(reads.size(), 1);
    QCOMPARE(reads.first().at(1).value<quint64>(), quint64(0x0102030405060708));

    // A second request while the first waits: refused at once, not reported.
    const int second = presentCard("0a0b0c0d");
    QVERIFY(m_sim
                .waitFor(QRegularExpression(
                    QStringLiteral("^call VerifyUserSmall %1 result=1 seq=%2 answer=-714 user=2$")
                        .arg(BaseMain)
                        .arg(second)))
                .hasMatch());
    QCOMPARE(reads.size(), 1);

    // The decision answers the request it was made for.
    QCOMPARE(m_device->acceptPassageOrOpenDoor(), SupremaDeviceBase::RequestAnswered);
    QVERIFY(m_sim
                .waitFor(QRegularExpression(
                    QStringLiteral("^call VerifyUserSmall %1 result=1 seq=%2 answer=1 user=2$")
                        .arg(BaseMain)
                        .arg(first)))
                .hasMatch());

    // A request left without decision stops blocking after the limit.
    const int waiting = presentCard("11");
    QCOMPARE(reads.size(), 2);
    m_now += auth::SupremaUserVerifier::PendingLimitMs;
    // Its wait is over: a late decision answers nothing, not the next request.
    QCOMPARE(m_device->forbidPassage(), SupremaDeviceBase::NothingDone);
    const int taken = presentCard("22");
    QCOMPARE(reads.size(), 3);
    QVERIFY(waiting != taken);
    QCOMPARE(m_device->forbidPassage(), SupremaDeviceBase::RequestAnswered);
    QVERIFY(m_sim
                .waitFor(QRegularExpression(
                    QStringLiteral("^call VerifyUserSmall %1 result=1 seq=%2 answer=-714 user=2$")
                        .arg(BaseMain)
                        .arg(taken)))
                .hasMatch());
    // Nothing waits now: a refusal does nothing on the device.
    QCOMPARE(m_device->forbidPassage(), SupremaDeviceBase::NothingDone);
}

void tst_SupremaDeviceBase::openingWithoutRequest()
{
    // The just-verified window of the last answer has ended.
    QTRY_VERIFY_WITH_TIMEOUT(!m_device->justVerified(), 60000);
    const int from = int(m_sim.lines().size());
    QCOMPARE(m_device->acceptPassageOrOpenDoor(), SupremaDeviceBase::DoorUnlocked);
    QVERIFY(
        m_sim
            .waitFor(
                QRegularExpression(
                    QStringLiteral("^call UnlockDoor %1 result=1 flag=4 door=1$").arg(BaseMain)),
                10000, from)
            .hasMatch());
    // Locked and released by this object's timer: its thread's events must run meanwhile.
    const QRegularExpression released(
        QStringLiteral("^call ReleaseDoor %1 result=1 flag=4 door=1$").arg(BaseMain));
    QTRY_VERIFY_WITH_TIMEOUT(m_sim.count(released, from) == 1, 15000);
    QCOMPARE(
        m_sim.count(QRegularExpression(
                        QStringLiteral("^call LockDoor %1 result=1 flag=4 door=1$").arg(BaseMain)),
                    from),
        1);
}

void tst_SupremaDeviceBase::exitButton()
{
    // After the last answer's just-verified window.
    QTRY_VERIFY_WITH_TIMEOUT(!m_device->justVerified(), 60000);
    QSignalSpy button(m_device.get(), &SupremaDeviceBase::doorOpenedByButton);
    QSignalSpy events(m_device.get(), &SupremaDeviceBase::eventReceipt);
    const int from = int(m_sim.lines().size());
    m_device->onDoorUnlocked();
    QCOMPARE(button.size(), 1);
    QCOMPARE(button.first().first().toUuid(), m_device->settings()->input0Settings()->deviceId());
    QCOMPARE(events.size(), 1);
    QCOMPARE(events.first().first().value<TarnAutonomousControllerEvent>().eventType, 24);
    // The beep reaches the device.
    QVERIFY(m_sim
                .waitFor(QRegularExpression(
                             QStringLiteral("^call RunAction %1 result=1 ").arg(BaseMain)),
                         10000, from)
                .hasMatch());
}

// A simulator line of the main device: %1 in the pattern is its id.
static QRegularExpression baseMainLine(const QString &pattern)
{
    return QRegularExpression(pattern.arg(BaseMain));
}

void tst_SupremaDeviceBase::answerWaitingCard(int card, bool accept, int from)
{
    QCOMPARE(accept ? m_device->acceptPassage() : m_device->forbidPassage(),
             SupremaDeviceBase::RequestAnswered);
    QVERIFY(m_sim
                .waitFor(QRegularExpression(
                             QStringLiteral("^call VerifyUserSmall %1 result=1 seq=%2 answer=%3 ")
                                 .arg(BaseMain)
                                 .arg(card)
                                 .arg(accept ? 1 : BS_SDK_ERROR_CANNOT_FIND_USER)),
                         30000, from)
                .hasMatch());
}

void tst_SupremaDeviceBase::endSilence()
{
    m_sim.command(QStringLiteral("silent %1 off").arg(BaseMain));
    m_sim.command(QStringLiteral("keep %1 off").arg(BaseMain));
    BS2SIM_SetCallTimeout(1);
    m_device->waitForCommandsForTesting(30000);
    BS2SIM_SetCallTimeout(0);
}

void tst_SupremaDeviceBase::queuedLockGivesWayToSentAcceptance_data()
{
    QTest::addColumn<bool>("answerStale");
    QTest::newRow("acceptance sent") << false;
    QTest::newRow("acceptance dropped unsent") << true;
}

void tst_SupremaDeviceBase::queuedLockGivesWayToSentAcceptance()
{
    QFETCH(bool, answerStale);
    QVERIFY(connected());
    const int from = int(m_sim.lines().size());
    // A door call to the silent device holds the command thread while it stays under way.
    BS2SIM_SetCallTimeout(3600000);
    QVERIFY(m_sim.command(QStringLiteral("silent %1 on").arg(BaseMain)));
    QVERIFY(m_device->unlockDoor(false));
    QVERIFY(m_sim.waitFor(baseMainLine(QStringLiteral("^unanswered UnlockDoor %1$")), 10000, from)
                .hasMatch());
    // The lock waits behind it.
    QVERIFY(m_device->lockDoor(false, false));
    QVERIFY(m_sim.command(QStringLiteral("silent %1 off").arg(BaseMain)));

    // The device answers again: a card accepted on the answer threads meanwhile.
    if (answerStale)
        QVERIFY(m_sim.command(QStringLiteral("hold %1 on").arg(BaseMain)));
    const int card = presentCard("3132333435");
    QVERIFY(card > 0);
    QCOMPARE(m_device->acceptPassage(), SupremaDeviceBase::RequestAnswered);
    if (answerStale) {
        // The device gives the user once the request's wait has ended: the acceptance goes
        // unsent.
        QVERIFY(
            m_sim.waitFor(baseMainLine(QStringLiteral("^held GetUserSmallInfos %1$")), 10000, from)
                .hasMatch());
        m_now += 24 * 3600 * 1000;
        QVERIFY(m_sim.command(QStringLiteral("hold %1 off").arg(BaseMain)));
    }
    QVERIFY(m_device->waitForAnswersForTesting(30000));
    const int answered = syncedSimLine(&m_sim, BaseMain);
    QVERIFY(answered >= 0);
    const QRegularExpression accepted(
        QStringLiteral("^call VerifyUserSmall %1 result=1 seq=%2 answer=1 ")
            .arg(BaseMain)
            .arg(card));
    QCOMPARE(m_sim.count(accepted, from), answerStale ? 0 : 1);

    // The held call ends; the lock given before the acceptance must not close its door while
    // the passage's open time runs (this thread runs no events meanwhile, the wait's timer
    // with them): it is sent once that time is over.
    BS2SIM_SetCallTimeout(1);
    QVERIFY(m_device->waitForCommandsForTesting(30000));
    BS2SIM_SetCallTimeout(0);
    QVERIFY(syncedSimLine(&m_sim, BaseMain) >= 0);
    const QRegularExpression locked = baseMainLine(QStringLiteral("^call LockDoor %1 result=1 "));
    QCOMPARE(m_sim.count(locked, answered), answerStale ? 1 : 0);
    QTRY_COMPARE_WITH_TIMEOUT(m_sim.count(locked, answered), 1, 30000);
}

// A door the service unlocked, or the device opened itself (its evacuation or trigger input),
// held unlocked by the device until it is released. Its lock is given while a call to the
// silent device holds the command thread; the device answers again and a card is accepted.
// The lock waits out that passage's open time, then locks and releases the door.
void tst_SupremaDeviceBase::lockAfterOpeningWaitsForAcceptedPassage_data()
{
    QTest::addColumn<bool>("remoteOpening");
    QTest::newRow("remote opening's auto-lock") << true;
    QTest::newRow("closing after the device's own opening") << false;
}

void tst_SupremaDeviceBase::lockAfterOpeningWaitsForAcceptedPassage()
{
    QFETCH(bool, remoteOpening);
    QVERIFY(connected());
    // After the last answer's just-verified window.
    QTRY_VERIFY_WITH_TIMEOUT(!m_device->justVerified(), 60000);
    const auto ended = qScopeGuard([this] { endSilence(); });
    QVERIFY(m_sim.command(QStringLiteral("keep %1 on").arg(BaseMain)));
    const int from = int(m_sim.lines().size());
    if (remoteOpening) {
        QCOMPARE(m_device->acceptPassageOrOpenDoor(), SupremaDeviceBase::DoorUnlocked);
        QVERIFY(m_sim
                    .waitFor(
                        baseMainLine(QStringLiteral("^call UnlockDoor %1 result=1 flag=4 door=1$")),
                        10000, from)
                    .hasMatch());
    } else {
        QVERIFY(m_sim.command(QStringLiteral("open %1").arg(BaseMain)));
    }
    // The auto-lock's timer runs on this thread's events: none has run since the opening.
    BS2SIM_SetCallTimeout(3600000);
    QVERIFY(m_sim.command(QStringLiteral("silent %1 on").arg(BaseMain)));
    m_device->queueDeviceCall();
    QVERIFY(
        m_sim.waitFor(baseMainLine(QStringLiteral("^unanswered GetDeviceTime %1$")), 10000, from)
            .hasMatch());
    if (remoteOpening) {
        QTRY_COMPARE_WITH_TIMEOUT(m_device->lastCommandGiven(), SupremaDeviceBase::LockCommand,
                                  30000);
    } else {
        QVERIFY(m_device->lockDoor(true, true));
    }
    QVERIFY(m_sim.command(QStringLiteral("silent %1 off").arg(BaseMain)));

    const int card = presentCard("3132333436");
    QVERIFY(card > 0);
    QCOMPARE(m_device->acceptPassage(), SupremaDeviceBase::RequestAnswered);
    QVERIFY(m_device->waitForAnswersForTesting(30000));
    const int answered = syncedSimLine(&m_sim, BaseMain);
    QVERIFY(answered >= 0);
    const QRegularExpression accepted(
        QStringLiteral("^call VerifyUserSmall %1 result=1 seq=%2 answer=1 ")
            .arg(BaseMain)
            .arg(card));
    QCOMPARE(m_sim.count(accepted, from), 1);

    // The held call ends: the lock waits for the passage's open time, then goes out.
    BS2SIM_SetCallTimeout(1);
    QVERIFY(m_device->waitForCommandsForTesting(30000));
    BS2SIM_SetCallTimeout(0);
    QVERIFY(syncedSimLine(&m_sim, BaseMain) >= 0);
    const QRegularExpression locked =
        baseMainLine(QStringLiteral("^call LockDoor %1 result=1 flag=4 door=1$"));
    const QRegularExpression released =
        baseMainLine(QStringLiteral("^call ReleaseDoor %1 result=1 flag=4 door=1$"));
    QCOMPARE(m_sim.count(locked, answered), 0);
    QTRY_COMPARE_WITH_TIMEOUT(m_sim.count(released, answered), 1, 30000);
    QCOMPARE(m_sim.count(locked, answered), 1);
    const int reported = int(m_sim.lines().size());
    QVERIFY(m_sim.command(QStringLiteral("door %1").arg(BaseMain)));
    QVERIFY(
        m_sim.waitFor(baseMainLine(QStringLiteral("^door %1 1 locked released$")), 10000, reported)
            .hasMatch());
}

// Cards at the device while it is silent, each decided: every answer waits on the device
// (the calls' time-out is longer than the case). The device answers again after its silence,
// and a card a second later gets its answer at once, however many answers wait.
void tst_SupremaDeviceBase::liveCardAnsweredAfterSilentCards_data()
{
    QTest::addColumn<int>("cards");
    QTest::addColumn<int>("gapMs");
    QTest::addColumn<int>("silenceMs");
    QTest::addColumn<bool>("accept");
    const struct
    {
        int cards;
        int gapMs;
    } bursts[] = {{8, 250}, {12, 250}, {20, 250}, {9, 1000}};
    for (const auto &burst : bursts) {
        for (const int silenceMs : {3000, 8000, 12000}) {
            // A refusal as well as an acceptance: the check point may still await a passage.
            const bool accept = silenceMs != 8000;
            QTest::addRow("%d cards %d ms apart, %d s silent, %s", burst.cards, burst.gapMs,
                          silenceMs / 1000, accept ? "accepted" : "refused")
                << burst.cards << burst.gapMs << silenceMs << accept;
        }
    }
}

void tst_SupremaDeviceBase::liveCardAnsweredAfterSilentCards()
{
    QFETCH(int, cards);
    QFETCH(int, gapMs);
    QFETCH(int, silenceMs);
    QFETCH(bool, accept);
    QVERIFY(connected());
    const auto ended = qScopeGuard([this] { endSilence(); });
    BS2SIM_SetCallTimeout(3600000);
    QVERIFY(m_sim.command(QStringLiteral("silent %1 on").arg(BaseMain)));
    const int from = int(m_sim.lines().size());
    const QRegularExpression waiting =
        baseMainLine(QStringLiteral("^unanswered GetUserSmallInfos %1$"));
    for (int i = 0; i < cards; ++i) {
        QVERIFY(presentCard(QByteArray::number(0x5100 + i, 16)) > 0);
        QCOMPARE(m_device->forbidPassage(), SupremaDeviceBase::RequestAnswered);
        // Under way on the device before the clock moves on (an answer that starts after its
        // request's time is dropped).
        QTRY_COMPARE_WITH_TIMEOUT(m_sim.count(waiting, from), i + 1, 30000);
        m_now += gapMs;
    }
    m_now += silenceMs;
    QVERIFY(m_sim.command(QStringLiteral("silent %1 off").arg(BaseMain)));

    m_now += 1000;
    const int card = presentCard("5200");
    QVERIFY(card > 0);
    answerWaitingCard(card, accept, from);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(m_sim.count(waiting, from), cards);
}

// A finger at the device while it is silent: its image read waits on the device. The device
// answers again, and a card a second or four later goes to the controller and gets its answer
// at once, whatever became of the finger (its request is left, as a failed read leaves it).
void tst_SupremaDeviceBase::cardAfterFingerAtSilentDevice_data()
{
    QTest::addColumn<int>("silenceMs");
    QTest::addColumn<int>("afterMs");
    QTest::addColumn<bool>("accept");
    for (const int silenceMs : {3000, 8000}) {
        for (const int afterMs : {1000, 4000}) {
            // A refusal as well as an acceptance: the check point may still await a passage.
            const bool accept = silenceMs != 8000;
            QTest::addRow("%d s silent, card %d s later, %s", silenceMs / 1000, afterMs / 1000,
                          accept ? "accepted" : "refused")
                << silenceMs << afterMs << accept;
        }
    }
}

void tst_SupremaDeviceBase::cardAfterFingerAtSilentDevice()
{
    QFETCH(int, silenceMs);
    QFETCH(int, afterMs);
    QFETCH(bool, accept);
    QVERIFY(connected());
    const auto ended = qScopeGuard([this] { endSilence(); });
    QSignalSpy fingers(m_device.get(), &SupremaDeviceBase::fingerprintRead);
    BS2SIM_SetCallTimeout(3600000);
    QVERIFY(m_sim.command(QStringLiteral("silent %1 on").arg(BaseMain)));
    const int from = int(m_sim.lines().size());
    m_sim.send(QStringLiteral("finger %1 %2").arg(BaseMain).arg(QString(QByteArray(64, 'f'))));
    const QRegularExpressionMatch identify =
        m_sim.waitFor(baseMainLine(QStringLiteral("^identify %1 seq=(\\d+)$")), 10000, from);
    QVERIFY(identify.hasMatch());
    const auto finger = ushort(identify.captured(1).toInt());
    onCallbackThread([this, finger] { m_device->identifyLastFingerprint(finger); });
    QVERIFY(m_sim
                .waitFor(baseMainLine(QStringLiteral("^unanswered GetLastFingerprintImage %1$")),
                         10000, from)
                .hasMatch());
    m_now += silenceMs;
    QVERIFY(m_sim.command(QStringLiteral("silent %1 off").arg(BaseMain)));

    m_now += afterMs;
    m_sim.send(QStringLiteral("card %1 5300").arg(BaseMain));
    const QRegularExpressionMatch verify =
        m_sim.waitFor(baseMainLine(QStringLiteral("^verify %1 seq=(\\d+)")), 10000, from);
    QVERIFY(verify.hasMatch());
    const auto card = ushort(verify.captured(1).toInt());
    onCallbackThread([this, card] {
        const uchar bytes[] = {0x53, 0x00};
        m_device->verifyUserByCard(card, bytes, sizeof bytes);
    });
    QTRY_VERIFY_WITH_TIMEOUT(m_device->isVerifying(), 10000);
    answerWaitingCard(card, accept, from);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(fingers.isEmpty());
}

// A flood of cards at the silent device, each decided, more than the answer threads the
// overtaken answers may take while their requests are awaited. Then eight seconds of silence,
// and a card a second after the device answers again gets its answer at once.
void tst_SupremaDeviceBase::liveCardAnsweredAfterFlood_data()
{
    QTest::addColumn<int>("cards");
    for (const int cards : {135, 200})
        QTest::addRow("%d cards 30 ms apart", cards) << cards;
}

void tst_SupremaDeviceBase::liveCardAnsweredAfterFlood()
{
    QFETCH(int, cards);
    QVERIFY(connected());
    const auto ended = qScopeGuard([this] { endSilence(); });
    BS2SIM_SetCallTimeout(3600000);
    QVERIFY(m_sim.command(QStringLiteral("silent %1 on").arg(BaseMain)));
    const int from = int(m_sim.lines().size());
    for (int i = 0; i < cards; ++i) {
        QVERIFY(presentCard(QByteArray::number(0x6100 + i, 16)) > 0);
        QCOMPARE(m_device->forbidPassage(), SupremaDeviceBase::RequestAnswered);
        m_now += 30;
    }
    m_now += 8000;
    QVERIFY(m_sim.command(QStringLiteral("silent %1 off").arg(BaseMain)));

    m_now += 1000;
    const int card = presentCard("6300");
    QVERIFY(card > 0);
    QCOMPARE(m_device->acceptPassage(), SupremaDeviceBase::RequestAnswered);
    QVERIFY(m_sim
                .waitFor(QRegularExpression(
                             QStringLiteral("^call VerifyUserSmall %1 result=1 seq=%2 answer=1 ")
                                 .arg(BaseMain)
                                 .arg(card)),
                         30000, from)
                .hasMatch());
}

void tst_SupremaDeviceBase::droppedLinkShowsUntilReconnection()
{
    m_sim.send(QStringLiteral("drop %1").arg(BaseMain));
    QVERIFY(
        m_sim.waitFor(QRegularExpression(QStringLiteral("^dropped %1$").arg(BaseMain))).hasMatch());
    m_device->setDisconnected(QString());
    QCOMPARE(m_device->connectionStatus(), Connecting);
    QVERIFY(!m_device->isConnected());
    QVERIFY(linkUp(BaseMain));
    m_device->setConnected(BaseMain, QString());
    QCOMPARE(m_device->connectionStatus(), Connected);
}

void tst_SupremaDeviceBase::refusedConnection()
{
    m_sim.send(QStringLiteral("refuse %1 on").arg(BaseRefusing));
    QVERIFY(m_sim.waitFor(QRegularExpression(QStringLiteral("^ok refuse"))).hasMatch());
    SupremaDeviceBase device(new bs2::SupremaBS2SafeDevice(0), true, false);
    QSignalSpy errors(&device, &SupremaDeviceBase::deviceError);
    device.setSettings(deviceSettings(m_sim.port(BaseRefusing), false), true);
    QTRY_COMPARE_WITH_TIMEOUT(device.connectionStatus(), ConnectionFailed, 15000);
    QVERIFY(!errors.isEmpty());
    QVERIFY(errors.first().at(1).toString().startsWith(QStringLiteral("Ошибка при подключении")));
    QTRY_VERIFY_WITH_TIMEOUT(!device.isRunning(), 15000);
}

void tst_SupremaDeviceBase::notConnectedWrites()
{
    SupremaDeviceBase device(new bs2::SupremaBS2SafeDevice(0), true, false);
    QSignalSpy errors(&device, &SupremaDeviceBase::deviceError);
    QVERIFY(!device.removeUser(5));
    QVERIFY(!device.writeUsers({}, false));
    QVERIFY(device.getLogs(QDateTime(), QDateTime()).isEmpty());
    QCOMPARE(errors.size(), 2);
    QCOMPARE(errors.at(0).at(1).toString(),
             QStringLiteral("Вызов функции `removeUser` при неподключённом устройстве 0"));
    QCOMPARE(errors.at(1).at(1).toString(), QStringLiteral("Нет подключения к устройству 0"));
    // Settings that cannot connect end the thread with the status unchanged.
    device.setSettings(std::make_shared<SupremaDeviceSettings>(), true);
    QTRY_VERIFY_WITH_TIMEOUT(!device.isRunning(), 10000);
    QCOMPARE(device.connectionStatus(), Disconnected);
    QCOMPARE(errors.last().at(1).toString(), QStringLiteral("Некорректные настройки подключения"));
}

TARN_TEST_GUILESS_MAIN(tst_SupremaDeviceBase)
#include "tst_supremadevicebase.moc"
