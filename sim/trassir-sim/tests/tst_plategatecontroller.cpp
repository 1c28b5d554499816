// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "gatesite.h"

#include <trassir-sim/testcertificates.h>
#include <trassir-sim/trassirsimprocess.h>

#include <api/apiserver.h>
#include <autotrassirserver.h>
#include <plategatecontroller.h>

#include <support/logcapture.h>

#include <tarncore/tarnabstractautonomouscontroller.h>

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using Operation = bool (PlateGateController::*)(const QUuid &);
// Lets Qt store the member function pointer in a QVariant, which the data table of operations()
// needs for its column and for QFETCH.
Q_DECLARE_METATYPE(Operation)

static const QString webPassword = QStringLiteral("gate&pass#1");

// The plates and types of converted events, "TYPE PLATE" with an empty plate left out.
static QStringList describe(const QList<TarnAutonomousControllerEvent> &events)
{
    // The trim removes the space left behind when an event has no plate: type 9 with empty text
    // gives "9", and type 10 with "A123BC" gives "10 A123BC". The order of the events is kept, so
    // comparisons with the result check the order too.
    QStringList parts;
    for (const TarnAutonomousControllerEvent &event : events)
        parts.append((QString::number(event.eventType) + QLatin1Char(' ') + event.text).trimmed());
    return parts;
}

// Checks the gate controller on two levels. The first tests use a controller alone and pin its
// answers before and after settings; the later ones start a simulator, point a controller at it
// through settings, feed it text commands and wait for the signals of the controller's poller.
// Each test makes its own controller, while the cameras and the certificate are made once in
// initTestCase() and shared.
class tst_PlateGateController : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void stateAfterSettings();
    void operations_data();
    void operations();
    void noTemplateScan();
    void autonomousPart();
    void vehicleThroughTheGate();
    void twoGatesOnTwoServers();
    void failedPollIsAFault();

private:
    // A simulator with its own database and web interface, and a service record for it.
    QUuid startServer(TrassirSimProcess *sim, const QString &suffix);

    // Each test with a server passes this to TARN_REQUIRE_POSTGRES before startServer() uses it.
    TestSupport::PostgresAddress m_address;
    // Holds the certificate files for as long as the test object lives; the directory is removed
    // with it.
    QTemporaryDir m_folder;
    TestCertificates m_certificates;
    // Camera of channel "ch1"; the settings give it number 1, and the camera of "ch2" below number
    // 2.
    QUuid m_entry;
    QUuid m_exit;
};

// Qt Test runs this once before the other tests and does not run them if a check here fails, so
// they may rely on the cameras and the certificate without checking again.
void tst_PlateGateController::initTestCase()
{
    GateSite::registerCaches();
    m_entry = GateSite::addCamera(QStringLiteral("ch1"));
    m_exit = GateSite::addCamera(QStringLiteral("ch2"));
    QString error;
    // On failure the macro returns from the function, so trust() is reached only with a
    // certificate that was made.
    QVERIFY2(m_certificates.make(m_folder.path(), &error), qPrintable(error));
    m_certificates.trust();
}

// Pins the two states that need no server: code 1 with a message until settings arrive, then code
// 0 with an empty text. Even an empty JSON object counts as settings.
void tst_PlateGateController::stateAfterSettings()
{
    PlateGateController controller;
    ControllerStateResult state = controller.checkCheckPointControllerState();
    QCOMPARE(state.ok, false);
    QCOMPARE(state.code, 1);
    QCOMPARE(state.text, QStringLiteral("Не заданы настройки контроллера"));
    // Connected before the settings are given, so that an error emitted during that very call is
    // counted.
    QSignalSpy errors(&controller, &TarnAbstractCheckPointController::checkPointControllerError);
    controller.processCheckPointControllerSettings(QJsonObject());
    state = controller.checkCheckPointControllerState();
    QCOMPARE(state.ok, true);
    QCOMPARE(state.code, 0);
    QVERIFY(state.text.isEmpty());
    QVERIFY(errors.isEmpty());
    QVERIFY(!controller.hasError());
}

void tst_PlateGateController::operations_data()
{
    // The column name must equal the variable name that operations() gives to QFETCH, and the type
    // must match as well.
    QTest::addColumn<Operation>("operation");
    // The explicit element type turns every address into the same pointer type. A new operation of
    // this signature needs only one more row here.
    const QList<std::pair<const char *, Operation>> all{
        {"closePassage", &PlateGateController::closePassage},
        {"openPassage", &PlateGateController::openPassage},
        {"triggerOpenPassage", &PlateGateController::triggerOpenPassage},
        {"evacuationOpenPassage", &PlateGateController::evacuationOpenPassage},
        {"forbiddenPassage", &PlateGateController::forbiddenPassage},
        {"wateStatePassage", &PlateGateController::wateStatePassage},
        {"collectCard", &PlateGateController::collectCard},
        {"showBackgroundIndication", &PlateGateController::showBackgroundIndication},
        {"showConfirmedIndication", &PlateGateController::showConfirmedIndication},
        {"showCloseIndication", &PlateGateController::showCloseIndication},
        {"showAllowedIndication", &PlateGateController::showAllowedIndication},
        {"showTriggerOpenIndication", &PlateGateController::showTriggerOpenIndication},
        {"showEvacuationOpenIndication", &PlateGateController::showEvacuationOpenIndication},
        {"showForbiddenIndication", &PlateGateController::showForbiddenIndication},
        {"showWateIndication", &PlateGateController::showWateIndication}};
    // The function name becomes the row name, so a failure report tells which operation broke.
    for (const auto &[name, operation] : all)
        QTest::newRow(name) << operation;
}

// Every operation succeeds at once for any id, before and after settings, and moves nothing.
void tst_PlateGateController::operations()
{
    QFETCH(Operation, operation);
    PlateGateController controller;
    // One spy covers both calls below, so a state change before or after the settings fails the
    // test.
    QSignalSpy changes(&controller, &TarnAbstractCheckPointController::passageStateChanged);
    QVERIFY((controller.*operation)(QUuid::createUuid()));
    controller.processCheckPointControllerSettings(QJsonObject());
    // The null id is used on purpose here, after a random one above: neither names a known passage
    // and both must be accepted.
    QVERIFY((controller.*operation)(QUuid()));
    QCOMPARE(controller.passageState(QUuid::createUuid()), Tarn::NoPassageState);
    QVERIFY(changes.isEmpty());
}

// A scan request is refused by its return value alone. The spies are connected before the call to
// catch direct signals, and the wait runs the event loop so that queued ones would arrive too.
void tst_PlateGateController::noTemplateScan()
{
    PlateGateController controller;
    QSignalSpy ready(&controller, &TarnAbstractCheckPointController::readyToScan);
    QSignalSpy scanned(&controller, &TarnAbstractCheckPointController::newScannedTemplate);
    QVERIFY(!controller.scanTemplate(QUuid::createUuid(), Tarn::NumFingerType(1), 0));
    QTest::qWait(50); // time for a wrong signal to come
    QVERIFY(ready.isEmpty());
    QVERIFY(scanned.isEmpty());
}

// The autonomous part accepts every write, change and removal, even null pointers and ids that
// were never written, and has no logs to give.
void tst_PlateGateController::autonomousPart()
{
    PlateGateController controller;
    TarnAbstractAutonomousController *part = controller.getAutonomic();
    QVERIFY(part);
    // Repeated calls must return the same object, not a new one per call.
    QCOMPARE(controller.getAutonomic(), part);
    QVERIFY(part->writeUsers({std::make_shared<TarnAutonomousUser>()}, true));
    QVERIFY(part->changeUser(nullptr, false));
    QVERIFY(part->removeUser(7));
    QVERIFY(part->writeUserGroups({}, true));
    QVERIFY(part->changeUserGroup(nullptr, true));
    QVERIFY(part->removeUserGroup(3));
    QVERIFY(part->writeSchedules({}, false));
    QVERIFY(part->changeSchedule(nullptr, true));
    QVERIFY(part->removeSchedule(2));
    QVERIFY(part->getLogs().isEmpty());
    QVERIFY(part->getLogs(QDateTime::currentDateTime().addDays(-1), QDateTime::currentDateTime())
                .isEmpty());
    QVERIFY(part->clearLogs(true));
    // The set holds exactly one entry, UnknownTemplate; an empty set would fail.
    QCOMPARE(part->supportedFingerprintsTemplateTypes(),
             QSet<Tarn::TemplateType>{Tarn::UnknownTemplate});
}

// Returns a null id if the simulator does not start; callers check for it before they use the id,
// and the reason stays in sim->errorString(). The caller owns the simulator and must keep it alive
// for the whole test.
QUuid tst_PlateGateController::startServer(TrassirSimProcess *sim, const QString &suffix)
{
    TrassirSimProcess::Options options;
    // The process id keeps parallel runs apart and the suffix keeps servers within one run apart:
    // process 4321 with suffix "a" gets "trassir_gate_4321a". Two servers alive together therefore
    // need different suffixes.
    options.database = QStringLiteral("trassir_gate_") +
                       QString::number(QCoreApplication::applicationPid()) + suffix;
    options.webPassword = webPassword;
    options.certificateFile = m_certificates.certificateFile;
    options.keyFile = m_certificates.keyFile;
    // Each entry is the channel id, "=" and the display name; the vehicle test later expects the
    // name of "ch1" back through the web interface.
    options.channels = QStringList{QStringLiteral("ch1=Въезд"), QStringLiteral("ch2=Выезд")};
    if (!sim->start(m_address, options))
        return QUuid();
    return GateSite::addService(QStringLiteral("TRASSIR ") + suffix, sim->serviceConfig());
}

// The road of one vehicle: plate, gate movement and confirmation in the TRASSIR database
// become the events new record, allowed awaiting confirmation and passed at the next poll.
void tst_PlateGateController::vehicleThroughTheGate()
{
    TARN_REQUIRE_POSTGRES(m_address);
    TrassirSimProcess sim;
    const QUuid service = startServer(&sim, QStringLiteral("a"));
    QVERIFY2(!service.isNull(), qPrintable(sim.errorString()));
    // Capturing starts before the controller exists, so the password checks at the end cover its
    // settings, polls and web requests.
    TestSupport::LogCapture log;
    PlateGateController controller;
    // Both spies are connected before the settings are given, so the first poll cannot be missed.
    QSignalSpy events(controller.poller(), &AutoTrassirServer::eventsReceived);
    QSignalSpy polls(controller.poller(), &AutoTrassirServer::pollFinished);
    controller.processCheckPointControllerSettings(
        GateSite::controllerSettings(service, QStringLiteral("gate"), {{m_entry, 1}, {m_exit, 2}}));
    QVERIFY(sim.command(QStringLiteral("vehicle A123BC ch1 allowed confirm ch2"))
                .startsWith(QStringLiteral("ok")));

    // The first tick comes 2000 ms after the controller was made; the request runs in the
    // reader's thread. The bound is generous for loaded machines.
    QTRY_VERIFY_WITH_TIMEOUT(!events.isEmpty(), 20000);
    // The first call picks the first emission, the second its only used argument, the list of
    // events.
    const auto converted = events.first().first().value<QList<TarnAutonomousControllerEvent>>();
    QCOMPARE(describe(converted), (QStringList{QStringLiteral("9"), QStringLiteral("10 A123BC"),
                                               QStringLiteral("4 A123BC")}));
    QCOMPARE(converted.first().deviceId, service);
    QVERIFY(controller.getAutonomic()->getLogs().isEmpty()); // the events stay in the library

    // The next poll brings nothing new.
    const int pollsSoFar = int(polls.size());
    // Waits for a poll finished after the count was taken; the unchanged number of emissions then
    // shows that the same rows were not reported twice.
    QTRY_VERIFY_WITH_TIMEOUT(polls.size() > pollsSoFar, 20000);
    QCOMPARE(events.size(), 1);

    // The web interface was asked over TLS with the password, which no log line shows.
    QTRY_COMPARE_WITH_TIMEOUT(
        controller.poller()->apiServer()->channelNames().value(QStringLiteral("ch1")),
        QStringLiteral("Въезд"), 20000);
    // The simulator's own output confirms that the request arrived with the right password, which
    // the channel name alone would not show.
    QVERIFY(sim.waitForLine(QRegularExpression(QStringLiteral("^web GET /objects/ password ok$"))));
    QVERIFY(!log.allText().contains(webPassword));
    QVERIFY(!log.allText().contains(m_address.password));
}

// Two gates on two TRASSIR servers: each controller sees its own vehicles only.
void tst_PlateGateController::twoGatesOnTwoServers()
{
    TARN_REQUIRE_POSTGRES(m_address);
    TrassirSimProcess first;
    TrassirSimProcess second;
    // The suffixes differ because both servers live at the same time in one process and would
    // otherwise share a database name.
    const QUuid firstService = startServer(&first, QStringLiteral("b"));
    const QUuid secondService = startServer(&second, QStringLiteral("c"));
    QVERIFY(!firstService.isNull() && !secondService.isNull());
    PlateGateController firstGate;
    PlateGateController secondGate;
    QSignalSpy firstEvents(firstGate.poller(), &AutoTrassirServer::eventsReceived);
    QSignalSpy secondEvents(secondGate.poller(), &AutoTrassirServer::eventsReceived);
    // The two settings differ only in the service. Cameras, numbers and gate name are equal, so
    // nothing else can keep the vehicles apart.
    firstGate.processCheckPointControllerSettings(GateSite::controllerSettings(
        firstService, QStringLiteral("gate"), {{m_entry, 1}, {m_exit, 2}}));
    secondGate.processCheckPointControllerSettings(GateSite::controllerSettings(
        secondService, QStringLiteral("gate"), {{m_entry, 1}, {m_exit, 2}}));
    // The vehicles differ in plate and in road: the first is not allowed and gives types 9 and 2,
    // the second gives 9, 10 and 4. An event that reached the wrong gate would show in either
    // list.
    QVERIFY(first.command(QStringLiteral("vehicle B111BB ch1")).startsWith(QStringLiteral("ok")));
    QVERIFY(second.command(QStringLiteral("vehicle C222CC ch1 allowed confirm ch2"))
                .startsWith(QStringLiteral("ok")));
    QTRY_VERIFY_WITH_TIMEOUT(!firstEvents.isEmpty() && !secondEvents.isEmpty(), 20000);
    QCOMPARE(describe(firstEvents.first().first().value<QList<TarnAutonomousControllerEvent>>()),
             (QStringList{QStringLiteral("9"), QStringLiteral("2 B111BB")}));
    QCOMPARE(describe(secondEvents.first().first().value<QList<TarnAutonomousControllerEvent>>()),
             (QStringList{QStringLiteral("9"), QStringLiteral("10 C222CC"),
                          QStringLiteral("4 C222CC")}));
}

// A poll that failed once left the state check answering "working".
void tst_PlateGateController::failedPollIsAFault()
{
    TARN_REQUIRE_POSTGRES(m_address);
    TrassirSimProcess sim;
    const QUuid service = startServer(&sim, QStringLiteral("f"));
    QVERIFY2(!service.isNull(), qPrintable(sim.errorString()));
    PlateGateController controller;
    QSignalSpy polls(controller.poller(), &AutoTrassirServer::pollFinished);
    controller.processCheckPointControllerSettings(
        GateSite::controllerSettings(service, QStringLiteral("gate"), {{m_entry, 1}, {m_exit, 2}}));
    // A good poll comes first, so the fault below can only come from the change made in between.
    QTRY_VERIFY_WITH_TIMEOUT(!polls.isEmpty(), 20000);
    QVERIFY(controller.checkCheckPointControllerState().ok);

    // The table disappears while the server and the connection stay up, so it is the query of the
    // poll that fails.
    QVERIFY(sim.command(QStringLiteral("drop auto_log")).startsWith(QStringLiteral("ok")));
    int seen = int(polls.size());
    // Relies on pollFinished being emitted for failed polls as well.
    QTRY_VERIFY_WITH_TIMEOUT(polls.size() > seen, 20000);
    const ControllerStateResult state = controller.checkCheckPointControllerState();
    QVERIFY(!state.ok);
    // Code 2 tells a failed poll from code 1, the missing settings.
    QCOMPARE(state.code, 2);
    QVERIFY2(state.text.contains(QStringLiteral("TRASSIR")), qPrintable(state.text));

    // Polls that work again clear the fault.
    QVERIFY(sim.command(QStringLiteral("restore")).startsWith(QStringLiteral("ok")));
    seen = int(polls.size());
    // Waits for two more polls, because the next one to finish may have begun before the table was
    // back and may still report the fault.
    QTRY_VERIFY_WITH_TIMEOUT(polls.size() > seen + 1, 20000);
    QVERIFY(controller.checkCheckPointControllerState().ok);
}

// Runs the tests with a QCoreApplication: timers and queued signals get their event loop, and no
// display is needed.
QTEST_GUILESS_MAIN(tst_PlateGateController)
#include "tst_plategatecontroller.moc"
