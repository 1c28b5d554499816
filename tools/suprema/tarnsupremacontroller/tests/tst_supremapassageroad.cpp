// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The whole road at a Suprema device: the controller made by the real plug-in file, a card
// request from the simulated device, the passage controller's decision from the local data
// (the real client finder and access rule), its answer seen by the simulator, and the door's
// pass sensor back as the journal's passage row; a silent device holds no other door.
#include <bs2sdk.h>

#include "supremacontrollersettings.h"
#include "supremadevice.h"
#include "supremadeviceconfiguration.h"
#include "supremadevicefunctions.h"
#include "tarnsupremacontroller.h"

#include <bs2simprocess.h>
#include <passagesupport/passagesite.h>
#include <passagesupport/serveddoor.h>
#include <support/logcapture.h>
#include <tarncheckpointcontroller/checkpointinfoprivate.h>
#include <tarncheckpointcontroller/tarncheckpointcontroller.h>

#include <tarnapihandler/tarnclientfinder.h>
#include <tarncore/tarnabstractcheckpointcontroller.h>

#include <support/testclasses.h>
#include <support/testpaths.h>

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <atomic>

using namespace PassageTest;

namespace {

constexpr uint DeviceId = 71;

} // namespace

class tst_SupremaPassageRoad : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void knownCardAcceptedAndPassageJournalled();
    void unknownCardRefused();
    void cardNotHandledIsRefusedOnTheDevice();
    void staleAnswerIsDroppedWhenTheDeviceAnswersAgain();
    void cardAfterSilenceIsAnsweredOnTheDevice_data();
    void cardAfterSilenceIsAnsweredOnTheDevice();
    void answerComingTooLateIsDroppedNamingTheCard();
    void silentDeviceHoldsNoOtherDoor();

private:
    QList<QVariantHash> rows() const { return m_rows->rows(); }
    QJsonObject deviceConfig(const Door &door) const;
    // Presents the card; the answer the simulator gave its verification request, or an
    // empty string.
    QString answerTo(const QString &cardHex);
    // Waits, running the event loop, for a simulator line from index from on.
    bool simPrinted(const QRegularExpression &pattern, int from);
    // The door's pass sensor reports the allowed client's passage, and the door closes.
    void clientPasses(const QUuid &client);
    // The sequence number the simulator gave the last request of card cardHex.
    QString sequenceOf(const QString &cardHex);
    // The door has locked again after an accepted passage, so that a card is not refused as
    // one shown right after it.
    void waitForTheDoorLocked();
    TarnSupremaController *supremaController() const;
    // A device call reading the user for an answer has failed: among the controller's errors.
    static bool userReadFailed(const QSignalSpy &errors);
    // The journal's rows of decisions (not the new-record rows).
    int decisions() const;
    // The simulator's requests from line from on that have not ended on the device (answered
    // or given up after its match time-out).
    int requestsLeft(int from);

    QTemporaryDir m_pluginFolder;
    PassageSite m_site;
    Bs2SimProcess m_sim;
    std::unique_ptr<TarnCheckPointController> m_controller;
    std::unique_ptr<JournalRows> m_rows;
    ServedDoor m_door;
};

void tst_SupremaPassageRoad::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    // The real plug-in alone: the other real plug-ins would serve the test site's type names.
    const QFileInfo plugin(TestSupport::buildPath(SUPREMA_PLUGIN_FILE));
    QVERIFY(QFile::link(plugin.absoluteFilePath(), m_pluginFolder.filePath(plugin.fileName())));
    m_site.initialize({m_pluginFolder.path()});
    if (QTest::currentTestFailed())
        return;
    QVERIFY(TarnClientFinder::instance());
    TarnClientFinder::instance()->fill();
    QVERIFY2(m_sim.start({QString::number(DeviceId)}), qPrintable(m_sim.errorString()));

    m_controller = std::make_unique<TarnCheckPointController>();
    m_controller->setServiceId(QUuid::createUuid());
    m_rows = std::make_unique<JournalRows>(m_controller.get());
    DoorOptions options;
    options.passSensor = true;
    options.controllerType = QStringLiteral("SupremaController");
    m_door = serveDoor(&m_site, m_controller.get(), options);
    // The configuration tool writes the device's settings into its controller record.
    m_site.save(QStringLiteral("controllers"),
                {PassageSite::controllerRow(m_door.door.controller, QStringLiteral("Suprema"),
                                            QStringLiteral("SupremaController"),
                                            deviceConfig(m_door.door))});
    const auto object = [&] {
        return m_controller->controllerObjectsHash().value(m_door.door.controller);
    };
    QTRY_VERIFY_WITH_TIMEOUT(object() && object()->checkCheckPointControllerState().ok, 60000);
    QCOMPARE(object()->metaObject()->className(), "TarnSupremaController");
}

void tst_SupremaPassageRoad::cleanupTestCase()
{
    m_rows.reset();
    m_controller.reset();
    m_site.cleanup();
}

// The reader, relay and pass sensor of the door are the device's card reader, relay and first
// input; a long verification time-out, as decisions under a loaded test machine take a while.
QJsonObject tst_SupremaPassageRoad::deviceConfig(const Door &door) const
{
    SupremaControllerSettings controller;
    SupremaDeviceSettings *settings = controller.deviceSettings().get();
    settings->setDeviceId(QUuid::createUuid());
    settings->setName(QStringLiteral("Suprema"));
    settings->setIp(QStringLiteral("127.0.0.1"));
    settings->setPort(m_sim.port(DeviceId));
    settings->setIsUseAsIndicator(true);
    settings->setIsUseFingerprintReader(false);
    settings->setIsUseInput1(false);
    settings->setCardReaderSettings(std::make_shared<SupremaCardReaderSettings>(
        door.reader, QStringLiteral("reader"), false, SupremaCardReaderSettings::ReverseByteOrder,
        60, false, QString()));
    settings->setRelaySettings(
        std::make_shared<SupremaRelaySettings>(door.lock, QStringLiteral("relay"), false, 3));
    settings->setInput0Settings(std::make_shared<SupremaInputDeviceSettings>(
        door.sensor, QStringLiteral("sensor"), Tarn::PassSensorDevice, false, 0, false));
    return controller.controllerSettings();
}

QString tst_SupremaPassageRoad::answerTo(const QString &cardHex)
{
    const int from = int(m_sim.lines().size());
    m_sim.send(QStringLiteral("card %1 %2").arg(DeviceId).arg(cardHex));
    const QRegularExpression answer(
        QStringLiteral("^call VerifyUserSmall %1 result=1 seq=\\d+ answer=(-?\\d+) ")
            .arg(DeviceId));
    if (!simPrinted(answer, from))
        return QString();
    const QStringList lines = m_sim.lines();
    for (int i = from; i < lines.size(); ++i) {
        const QRegularExpressionMatch match = answer.match(lines.at(i));
        if (match.hasMatch())
            return match.captured(1);
    }
    return QString();
}

bool tst_SupremaPassageRoad::simPrinted(const QRegularExpression &pattern, int from)
{
    // The decision travels through queued signals: the wait runs the event loop.
    return QTest::qWaitFor(
        [&] {
            const QStringList lines = m_sim.lines();
            for (int i = from; i < lines.size(); ++i) {
                if (pattern.match(lines.at(i)).hasMatch())
                    return true;
            }
            return false;
        },
        60000);
}

void tst_SupremaPassageRoad::knownCardAcceptedAndPassageJournalled()
{
    const Client client = m_site.addClient(m_door.door.checkPoint, 0x0102030405);
    m_rows->clear();
    QCOMPARE(answerTo(QStringLiteral("0102030405")), QStringLiteral("1"));
    QTRY_VERIFY_WITH_TIMEOUT(!rows().isEmpty(), 30000);
    QCOMPARE(rows().last().value(QStringLiteral("client_id")).toUuid(), client.client);

    clientPasses(client.client);
}

void tst_SupremaPassageRoad::unknownCardRefused()
{
    QCOMPARE(answerTo(QStringLiteral("0a0b0c0d0e")), QStringLiteral("-714"));
}

void tst_SupremaPassageRoad::clientPasses(const QUuid &client)
{
    // The device reports its door opened: the pass sensor on its input.
    m_rows->clear();
    m_sim.send(QStringLiteral("event %1 0x52 1 0 0 0").arg(DeviceId));
    QTRY_VERIFY_WITH_TIMEOUT(!rows().isEmpty(), 30000);
    QCOMPARE(JournalRows::eventOf(rows().last()), 4);
    QCOMPARE(rows().last().value(QStringLiteral("client_id")).toUuid(), client);
    m_sim.send(QStringLiteral("event %1 0x53 1 0 0 0").arg(DeviceId));
}

QString tst_SupremaPassageRoad::sequenceOf(const QString &cardHex)
{
    const QRegularExpression request(
        QStringLiteral("^verify %1 seq=(\\d+) card=%2$").arg(DeviceId).arg(cardHex));
    QString sequence;
    for (const QString &line : m_sim.lines()) {
        const QRegularExpressionMatch match = request.match(line);
        if (match.hasMatch())
            sequence = match.captured(1);
    }
    return sequence;
}

void tst_SupremaPassageRoad::waitForTheDoorLocked()
{
    const auto suprema = m_controller->controllerObjectsHash().value(m_door.door.controller);
    const auto *controller = qobject_cast<const TarnSupremaController *>(suprema.get());
    QVERIFY(controller);
    m_sim.send(QStringLiteral("event %1 0x51 1 0 0 0").arg(DeviceId));
    QTRY_VERIFY_WITH_TIMEOUT(!controller->device()->isRecentlyAcceptedPassage(), 10000);
}

// A card shown again while the passage it opened is still awaited: the passage controller does
// not handle it, and the device, which waits for an answer to every request, gets a refusal.
void tst_SupremaPassageRoad::cardNotHandledIsRefusedOnTheDevice()
{
    waitForTheDoorLocked();
    const Client client = m_site.addClient(m_door.door.checkPoint, 0x0102030406);
    QCOMPARE(answerTo(QStringLiteral("0102030406")), QStringLiteral("1"));
    QTRY_COMPARE_WITH_TIMEOUT(
        m_controller->checkPointInfo(m_door.door.checkPoint)->lastPassageState(),
        Tarn::AllowedWaitingPassageState, 30000);
    waitForTheDoorLocked();

    TestSupport::LogCapture log;
    QCOMPARE(answerTo(QStringLiteral("0102030406")), QStringLiteral("-714"));
    QVERIFY(log.contains(QStringLiteral("но обработан не будет"), QtInfoMsg));
    QCOMPARE(m_controller->checkPointInfo(m_door.door.checkPoint)->lastPassageState(),
             Tarn::AllowedWaitingPassageState);

    // The client passes: the passage awaited ends.
    clientPasses(client.client);
}

// Two cards at a device that has fallen silent: the answers to both wait on the device. The
// device's time for them runs out (the device's clock moved on) and it answers again: neither
// is sent late, and the first card after is answered.
void tst_SupremaPassageRoad::staleAnswerIsDroppedWhenTheDeviceAnswersAgain()
{
    TarnSupremaController *controller = supremaController();
    QVERIFY(controller);
    waitForTheDoorLocked();
    std::atomic<qint64> clock{1000000};
    controller->device()->setClockForTesting([&clock] { return clock.load(); });
    QSignalSpy errors(controller, &TarnAbstractCheckPointController::checkPointControllerError);
    m_rows->clear();
    // Long enough for the steps below, short enough that the call ends within the case.
    BS2SIM_SetCallTimeout(5000);
    m_sim.send(QStringLiteral("silent %1 on").arg(DeviceId));
    QVERIFY(m_sim.waitFor(QRegularExpression(QStringLiteral("^ok silent"))).hasMatch());
    int from = int(m_sim.lines().size());
    m_sim.send(QStringLiteral("card %1 0a0b0c0d11").arg(DeviceId));
    QVERIFY(simPrinted(
        QRegularExpression(QStringLiteral("^unanswered GetUserSmallInfos %1").arg(DeviceId)),
        from));
    QTRY_COMPARE_WITH_TIMEOUT(decisions(), 1, 30000);
    m_sim.send(QStringLiteral("card %1 0a0b0c0d12").arg(DeviceId));
    QTRY_COMPARE_WITH_TIMEOUT(decisions(), 2, 30000);
    const QString stale = sequenceOf(QStringLiteral("0a0b0c0d12"));
    QVERIFY(!stale.isEmpty());
    clock +=
        controller->device()->deviceConfiguration()->savedConfiguration.matchingTimeout * 1000 +
        auth::SupremaUserVerifier::PendingLimitMs;
    BS2SIM_SetCallTimeout(0);
    m_sim.send(QStringLiteral("silent %1 off").arg(DeviceId));
    QVERIFY(m_sim.waitFor(QRegularExpression(QStringLiteral("^ok silent"))).hasMatch());

    QCOMPARE(answerTo(QStringLiteral("0a0b0c0d13")), QStringLiteral("-714"));
    QVERIFY(controller->device()->waitForCommandsForTesting(30000));
    const QRegularExpression staleAnswer(
        QStringLiteral("^call VerifyUserSmall %1 result=\\S+ seq=%2 ").arg(DeviceId).arg(stale));
    for (const QString &line : m_sim.lines())
        QVERIFY2(!staleAnswer.match(line).hasMatch(), qPrintable(line));
    controller->device()->setClockForTesting(nullptr);
    // The first card's call, sent while the device was silent, failed: its error comes through
    // a queued signal, here rather than in the next case.
    QTRY_VERIFY_WITH_TIMEOUT(userReadFailed(errors), 30000);
    // Every card of the case ends on the device: answered, or given up after the device's own
    // match time-out, near the end of the case. A "verify failed" event ends whichever request
    // waits when it comes: it comes here, not in the next case.
    QTRY_COMPARE_WITH_TIMEOUT(requestsLeft(from), 0, 30000);
}

TarnSupremaController *tst_SupremaPassageRoad::supremaController() const
{
    const auto suprema = m_controller->controllerObjectsHash().value(m_door.door.controller);
    return qobject_cast<TarnSupremaController *>(suprema.get());
}

bool tst_SupremaPassageRoad::userReadFailed(const QSignalSpy &errors)
{
    return std::any_of(errors.cbegin(), errors.cend(), [](const QList<QVariant> &error) {
        return error.first().toString().contains(
            QStringLiteral("Не удалось получить данные пользователя"));
    });
}

int tst_SupremaPassageRoad::decisions() const
{
    const QList<QVariantHash> journalled = rows();
    return int(std::count_if(journalled.cbegin(), journalled.cend(), [](const QVariantHash &row) {
        return JournalRows::eventOf(row) != 9;
    }));
}

int tst_SupremaPassageRoad::requestsLeft(int from)
{
    const QStringList lines = m_sim.lines();
    const auto count = [&](const QString &pattern) {
        const QRegularExpression expression(pattern.arg(DeviceId));
        return int(std::count_if(lines.cbegin() + from, lines.cend(), [&](const QString &line) {
            return expression.match(line).hasMatch();
        }));
    };
    return count(QStringLiteral("^verify %1 ")) -
           count(QStringLiteral("^event %1 id=\\d+ code=0x1[019]$"));
}

// A card at the terminal, which has fallen silent: the answer decided for it waits on the
// device, the call under way longer than the case. The terminal answers again, and the next
// card is answered on the device while that call is still under way: as soon as the terminal
// answers, once it has given the silent card up, and with the check point still waiting for
// the silent card's passage (the next card is not handled there and is refused).
void tst_SupremaPassageRoad::cardAfterSilenceIsAnsweredOnTheDevice_data()
{
    QTest::addColumn<bool>("silentCardAllowed");
    QTest::addColumn<bool>("silentCardGivenUp");
    QTest::addColumn<QString>("answer");
    QTest::newRow("as soon as the terminal answers") << false << false << QStringLiteral("1");
    QTest::newRow("silent card given up") << false << true << QStringLiteral("1");
    QTest::newRow("silent card's passage awaited") << true << false << QStringLiteral("-714");
}

void tst_SupremaPassageRoad::cardAfterSilenceIsAnsweredOnTheDevice()
{
    QFETCH(bool, silentCardAllowed);
    QFETCH(bool, silentCardGivenUp);
    QFETCH(QString, answer);
    TarnSupremaController *controller = supremaController();
    QVERIFY(controller);
    waitForTheDoorLocked();
    static quint64 nextCard = 0x0a0b0c0e00;
    const quint64 silentCard = ++nextCard;
    const quint64 card = ++nextCard;
    const auto hex = [](quint64 number) {
        return QString::number(number, 16).rightJustified(10, '0');
    };
    const Client silentClient =
        silentCardAllowed ? m_site.addClient(m_door.door.checkPoint, silentCard) : Client();
    const Client client = m_site.addClient(m_door.door.checkPoint, card);
    QSignalSpy errors(controller, &TarnAbstractCheckPointController::checkPointControllerError);
    m_rows->clear();
    // Calls sent while the terminal is silent stay under way to the end of the case.
    BS2SIM_SetCallTimeout(3600000);
    m_sim.send(QStringLiteral("silent %1 on").arg(DeviceId));
    QVERIFY(m_sim.waitFor(QRegularExpression(QStringLiteral("^ok silent"))).hasMatch());
    const int from = int(m_sim.lines().size());
    m_sim.send(QStringLiteral("card %1 %2").arg(DeviceId).arg(hex(silentCard)));
    QVERIFY(simPrinted(
        QRegularExpression(QStringLiteral("^unanswered GetUserSmallInfos %1").arg(DeviceId)),
        from));
    QTRY_COMPARE_WITH_TIMEOUT(decisions(), 1, 30000);
    if (silentCardGivenUp) {
        QVERIFY(simPrinted(
            QRegularExpression(QStringLiteral("^event %1 id=\\d+ code=0x11$").arg(DeviceId)),
            from));
    }
    m_sim.send(QStringLiteral("silent %1 off").arg(DeviceId));
    QVERIFY(m_sim.waitFor(QRegularExpression(QStringLiteral("^ok silent"))).hasMatch());

    QCOMPARE(answerTo(hex(card)), answer);
    if (silentCardAllowed) {
        clientPasses(silentClient.client);
    } else {
        QTRY_COMPARE_WITH_TIMEOUT(
            m_controller->checkPointInfo(m_door.door.checkPoint)->lastPassageState(),
            Tarn::AllowedWaitingPassageState, 30000);
        clientPasses(client.client);
    }
    QTRY_COMPARE_WITH_TIMEOUT(requestsLeft(from), 0, 30000);
    // The calls sent while the terminal was silent end; their errors come here, not in the
    // next case.
    BS2SIM_SetCallTimeout(1);
    QTRY_VERIFY_WITH_TIMEOUT(userReadFailed(errors), 30000);
    BS2SIM_SetCallTimeout(0);
    QVERIFY(controller->device()->waitForCommandsForTesting(30000));
}

// The terminal's answers come late: the user read for a card's answer comes back after the
// terminal has given the card up. The answer is not sent, and the log names the card.
void tst_SupremaPassageRoad::answerComingTooLateIsDroppedNamingTheCard()
{
    TarnSupremaController *controller = supremaController();
    QVERIFY(controller);
    waitForTheDoorLocked();
    std::atomic<qint64> clock{1000000};
    controller->device()->setClockForTesting([&clock] { return clock.load(); });
    m_rows->clear();
    m_sim.send(QStringLiteral("hold %1 on").arg(DeviceId));
    QVERIFY(m_sim.waitFor(QRegularExpression(QStringLiteral("^ok hold"))).hasMatch());
    const int from = int(m_sim.lines().size());
    const QByteArray card = QByteArray::fromHex("0a0b0c0d21");
    m_sim.send(QStringLiteral("card %1 0a0b0c0d21").arg(DeviceId));
    QVERIFY(simPrinted(
        QRegularExpression(QStringLiteral("^held GetUserSmallInfos %1").arg(DeviceId)), from));
    QTRY_COMPARE_WITH_TIMEOUT(decisions(), 1, 30000);
    const QString sequence = sequenceOf(QStringLiteral("0a0b0c0d21"));
    QVERIFY(!sequence.isEmpty());
    clock +=
        controller->device()->deviceConfiguration()->savedConfiguration.matchingTimeout * 1000 +
        auth::SupremaUserVerifier::PendingLimitMs;

    TestSupport::LogCapture log;
    m_sim.send(QStringLiteral("hold %1 off").arg(DeviceId));
    QVERIFY(simPrinted(
        QRegularExpression(QStringLiteral("^call GetUserSmallInfos %1 result=1").arg(DeviceId)),
        from));
    QVERIFY(controller->device()->waitForCommandsForTesting(30000));
    const QRegularExpression lateAnswer(
        QStringLiteral("^call VerifyUserSmall %1 result=\\S+ seq=%2 ").arg(DeviceId).arg(sequence));
    for (const QString &line : m_sim.lines())
        QVERIFY2(!lateAnswer.match(line).hasMatch(), qPrintable(line));
    const QString number = QString::number(
        readCard(reinterpret_cast<const uchar *>(card.constData()), uint(card.size()), false));
    QVERIFY2(log.contains(QStringLiteral("Ответ на запрос по карте %1 устройства %2 не отправлен")
                              .arg(number)
                              .arg(DeviceId),
                          QtWarningMsg),
             qPrintable(log.allText()));
    controller->device()->setClockForTesting(nullptr);
    QTRY_COMPARE_WITH_TIMEOUT(requestsLeft(from), 0, 30000);
}

// A client's card at the device, which then answers nothing but its greeting: the decision's
// answer waits on the device while a card at another check point is decided and opens its
// door. The device's call is still under way then (its time-out, longer than the case, has not
// come back); it is cut short when the controller goes.
void tst_SupremaPassageRoad::silentDeviceHoldsNoOtherDoor()
{
    PassageSite::setPluginTypes(QStringLiteral("a"), {QStringLiteral("OsdpController")});
    const ServedDoor other = serveDoor(&m_site, m_controller.get());
    QVERIFY(other.fake);
    const Client atDevice = m_site.addClient(m_door.door.checkPoint, 0x0a0b0c0d01);
    m_site.addClient(other.door.checkPoint, 0x0a0b0c0d02);
    const auto suprema = m_controller->controllerObjectsHash().value(m_door.door.controller);
    const auto *controller = qobject_cast<const TarnSupremaController *>(suprema.get());
    QVERIFY(controller);
    // The door locks again after the last case's passage: the card is not refused as one
    // right after an accepted passage.
    m_sim.send(QStringLiteral("event %1 0x51 1 0 0 0").arg(DeviceId));
    QTRY_VERIFY_WITH_TIMEOUT(!controller->device()->isRecentlyAcceptedPassage(), 10000);
    QSignalSpy errors(suprema.get(), &TarnAbstractCheckPointController::checkPointControllerError);
    BS2SIM_SetCallTimeout(120000);
    m_sim.send(QStringLiteral("silent %1 on").arg(DeviceId));
    QVERIFY(m_sim.waitFor(QRegularExpression(QStringLiteral("^ok silent"))).hasMatch());

    m_rows->clear();
    const int from = int(m_sim.lines().size());
    m_sim.send(QStringLiteral("card %1 0a0b0c0d01").arg(DeviceId));
    QVERIFY(simPrinted(
        QRegularExpression(QStringLiteral("^unanswered GetUserSmallInfos %1").arg(DeviceId)),
        from));
    // The decision's row, journalled as before.
    const auto decided = [&] {
        const QList<QVariantHash> journalled = rows();
        return std::any_of(journalled.cbegin(), journalled.cend(), [&](const QVariantHash &row) {
            return row.value(QStringLiteral("client_id")).toUuid() == atDevice.client;
        });
    };
    QTRY_VERIFY_WITH_TIMEOUT(decided(), 30000);

    readCard(other, 0x0a0b0c0d02);
    QTRY_VERIFY_WITH_TIMEOUT(operationsOf(other.fake).contains(QStringLiteral("openPassage")),
                             60000);
    for (const QList<QVariant> &error : std::as_const(errors)) {
        QVERIFY2(!error.first().toString().contains(
                     QStringLiteral("Не удалось получить данные пользователя")),
                 qPrintable(error.first().toString()));
    }
    BS2SIM_SetCallTimeout(0);
    m_sim.send(QStringLiteral("silent %1 off").arg(DeviceId));
}

TARN_TEST_GUILESS_MAIN(tst_SupremaPassageRoad)
#include "tst_supremapassageroad.moc"
