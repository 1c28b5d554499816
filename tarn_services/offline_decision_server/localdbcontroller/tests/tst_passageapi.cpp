// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The methods that reach the doors, over WebSocket and HTTP: the decision server in this
// process serves a passage test site whose device controllers are the test plug-in's fakes
// (they record every operation; the test emits their scan results from the main thread).
// Opening a served check point, forwarding a foreign one to the peer service that manages it,
// the device controllers' state and fingerprint scans.
#include <apitestbed/apitestbed.h>
#include <fakecontroller/fakeautonomouscontroller.h>
#include <fakecontroller/fakecheckpointcontroller.h>
#include <passagesupport/passagesite.h>
#include <support/frametesthelpers.h>
#include <support/logcapture.h>
#include <support/testclasses.h>

#include <offline_decision_server/localdbcontroller/scantemplatecontroller.h>
#include <offline_decision_server/tarndecisionmanager.h>
#include <tarncheckpointcontroller/tarncheckpointcontroller.h>

#include <krcore/configinfo.h>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <QTimer>
#include <QtConcurrent>

namespace {

// An opening reaching the device and its journal row being stored, on a machine kept busy by
// many other tests: the waits end at the event.
constexpr int journalMs = 120000;

// Counts by prefix, not by equality, so a caller can match texts whose end varies, such as a
// recorded call with its arguments or a message with an id. With texts {"openPassage x",
// "scanTemplate y"} and the prefix "openPassage" the result is 1.
int countOf(const QStringList &texts, const QString &prefix)
{
    int count = 0;
    for (const QString &text : texts)
        count += text.startsWith(prefix) ? 1 : 0;
    return count;
}

// One scripted scan result of a reader.
struct ScanResult
{
    // The defaults describe a successful scan, so a script names only what differs: {reader} is a
    // good result with "image" and "template", and {reader, false} a failed one.
    QUuid reader;
    bool ok = true;
    QByteArray image = "image";
    QByteArray templateData = "template";
};

} // namespace

// The slots share one server, one database and one set of fakes, all built in initTestCase().
// QTest runs the slots in the order declared here and init() before each data row. What a slot
// leaves behind therefore reaches the next one: journal rows pile up and are compared with a count
// taken beforehand, while call logs, the scan script and the wait interval are reset in init(). A
// fake's state or scripted failure has to be put back by the slot that changed it.
class tst_PassageApi : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void opening_data();
    void opening();
    void openingIsJournaled();
    void foreignCheckPointIsForwardedToItsService();
    void controllersState();
    void scanAnswersItsReader();
    void scanRefusals_data();
    void scanRefusals();
    void scanTimesOut();
    void scanResultRacingTheTimeOut();
    void secondScanOnABusyReaderIsRefused();
    void autonomousUpdateAnswersItsRun();
    void controllersStateWhileDevicesReportErrors();

private:
    // Emits the results, in order, once the reader's fake has been asked for a scan.
    void answerScans(const QList<ScanResult> &results);
    int scanCalls() const;
    // Journal rows of the door's openings on an operator's call (no client).
    int openingRows();

    // Declared before m_bed, so that even without cleanupTestCase() the bed is destroyed first and
    // the site it works on afterwards.
    PassageTest::PassageSite m_site;
    std::unique_ptr<ApiTest::Bed> m_bed;
    PassageTest::Door m_door;    // entrance only
    PassageTest::Door m_finger;  // fingerprint reader
    PassageTest::Door m_finger2; // another one on the same controller
    PassageTest::Door m_dead;    // its controller type no plug-in serves
    PassageTest::Door m_auto;    // on an autonomous controller
    QUuid m_officer;
    // Fixed at construction, because the rows are saved in initTestCase() and the forwarding test
    // needs the same ids later.
    QUuid m_foreign = QUuid::createUuid();
    QUuid m_foreignZone = QUuid::createUuid();
    // Plain pointers read from the smart pointers in the manager's hash: they do not keep the
    // fakes alive, and they stay null until initTestCase() has found them.
    FakeCheckPointController *m_doorFake = nullptr;
    FakeCheckPointController *m_fingerFake = nullptr;
    FakeCheckPointController *m_autoFake = nullptr;
    // Polls for new scan requests; armed by answerScans() and stopped by init(). It fires on the
    // main thread, so the fake's results are emitted there too.
    QTimer m_scanScript;
    // How many entries of the fake's scan log the script has dealt with; a scan is waiting for its
    // result while scanCalls() is greater.
    int m_answeredScans = 0;
};

void tst_PassageApi::initTestCase()
{
    m_site.initialize();
    // A failed QVERIFY inside a helper returns from that helper only, so the failure has to be
    // asked for here before going on with a half-made site.
    if (QTest::currentTestFailed())
        return;
    PassageTest::PassageSite::setPluginTypes(QStringLiteral("a"),
                                             {QStringLiteral("OsdpController")});
    m_door = m_site.addDoor();
    PassageTest::DoorOptions finger;
    finger.readerType = Tarn::FingerprintReaderDevice;
    m_finger = m_site.addDoor(finger);
    // Naming the existing controller puts both fingerprint readers on one device. One fake then
    // speaks for either reader, which lets a test emit a result of the wrong one, and the five
    // doors have four controllers between them.
    finger.controller = m_finger.controller;
    m_finger2 = m_site.addDoor(finger);
    PassageTest::DoorOptions dead;
    dead.readerType = Tarn::FingerprintReaderDevice;
    // This type is not in the list given to setPluginTypes(), so the door has its rows in the
    // database but no controller object. The state and scan refusal tests depend on that.
    dead.controllerType = QStringLiteral("NoSuchController");
    m_dead = m_site.addDoor(dead);
    m_officer = m_site.addClient(m_door.checkPoint, 4242).client;
    // A door on an autonomous controller, with a client allowed there.
    const QUuid autonomous = QUuid::createUuid();
    // The controller is saved on its own, before its door, because the autonomous flag has to be
    // added to the row; the door then refers to it by id.
    QVariantHash autonomousRow = PassageTest::PassageSite::controllerRow(
        autonomous, QStringLiteral("Автономный контроллер"), QStringLiteral("OsdpController"));
    autonomousRow.insert(QStringLiteral("is_autonomous"), true);
    m_site.save(QStringLiteral("controllers"), {autonomousRow});
    PassageTest::DoorOptions autonomousDoor;
    autonomousDoor.controller = autonomous;
    m_auto = m_site.addDoor(autonomousDoor);
    // update_autonomous is expected to report clients loaded into this controller, so there must
    // be somebody to load.
    m_site.addClient(m_auto.checkPoint, 4343);
    // A check point of another service, in the zone its services row names.
    QVariantHash foreign = ApiTest::baseRow(m_foreign);
    foreign.insert(QStringLiteral("name"), QStringLiteral("Чужая проходная"));
    foreign.insert(QStringLiteral("building_id"), m_foreignZone);
    m_site.save(QStringLiteral("check_point"), {foreign});
    if (QTest::currentTestFailed())
        return;

    // The devices this server is told to serve. The door with the unknown controller type is
    // listed on purpose: its controller must still be counted in the state, as an offline one.
    QJsonArray devices;
    for (const auto &door : {m_door, m_finger, m_finger2, m_dead, m_auto})
        devices.append(ApiTest::plain(door.checkPointDevice));
    m_bed = std::make_unique<ApiTest::Bed>(
        QJsonObject{{QStringLiteral("check_point_device"), devices}});
    QVERIFY(m_bed->start(kr::config::Info::path(), m_site.connectionName()));
    // A missing entry gives a null pointer and a controller of another class fails the cast, so
    // the three checks below also prove that the plug-in's fakes were created. The door with the
    // unknown type is not looked up, as it has no object.
    const auto objects = m_bed->manager()->checkPointController()->controllerObjectsHash();
    m_doorFake = qobject_cast<FakeCheckPointController *>(objects.value(m_door.controller).get());
    m_fingerFake =
        qobject_cast<FakeCheckPointController *>(objects.value(m_finger.controller).get());
    m_autoFake = qobject_cast<FakeCheckPointController *>(objects.value(m_auto.controller).get());
    QVERIFY(m_doorFake);
    QVERIFY(m_fingerFake);
    QVERIFY(m_autoFake);
    // Scans are started for registered callers only, so the bed's own calls have to count as such.
    QVERIFY(m_bed->setRegisteredCaller(true));
}

void tst_PassageApi::cleanupTestCase()
{
    // The script's lambda uses m_fingerFake, so the timer is stopped before the bed goes; the site
    // is cleaned up last, when no server works on it any more.
    m_scanScript.stop();
    m_bed.reset();
    m_site.cleanup();
}

void tst_PassageApi::init()
{
    // A script left running by the previous test would answer scans that scanTimesOut() needs to
    // stay unanswered.
    m_scanScript.stop();
    disconnect(&m_scanScript, nullptr, this, nullptr);
    // Takes back the intervals of 300 and 1 set by the time-out tests, also when such a test ended
    // early on a failed check.
    ScanTemplateController::setWaitInterval(0);
    // The tests compare absolute numbers of recorded calls, for example exactly two openings, so
    // each data row has to start from an empty log.
    if (m_doorFake)
        m_doorFake->clearCalls();
    if (m_fingerFake)
        m_fingerFake->clearCalls();
}

void tst_PassageApi::opening_data()
{
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("officer"); // "own", "unknown" or none
    QTest::addColumn<QString>("client");  // "unknown" or none
    QTest::addColumn<QString>("text");    // empty: opened
    QTest::newRow("enter") << "enter_check_point"
                           << ""
                           << ""
                           << "";
    QTest::newRow("enter, known officer") << "enter_check_point"
                                          << "own"
                                          << ""
                                          << "";
    // m_door is an entrance only, so the exit has no device to open and the caller is told that
    // the passage is busy.
    QTest::newRow("exit without an exit device") << "exit_check_point"
                                                 << "own"
                                                 << ""
                                                 << "Проходная занята";
    // The %1 is filled in by opening() with the id it makes up for the unknown person, which
    // differs on each run.
    QTest::newRow("unknown officer") << "enter_check_point"
                                     << "unknown"
                                     << ""
                                     << "Не найден сотрудник охраны %1";
    QTest::newRow("unknown client") << "enter_check_point"
                                    << "own"
                                    << "unknown"
                                    << "Не найден клиент %1";
}

// Makes the same request over both transports and checks each answer, then looks at the device. An
// accepted request must give two openings, one per transport, and two journal rows; a refused one
// must leave the fake's log without any opening.
void tst_PassageApi::opening()
{
    QFETCH(QString, method);
    QFETCH(QString, officer);
    QFETCH(QString, client);
    QFETCH(QString, text);
    // A fresh id that no row has, used for the unknown officer as well as for the unknown client.
    const QUuid stranger = QUuid::createUuid();
    // Rows of earlier cases stay in the database, so only the growth from this number says
    // anything about this case.
    const int journaled = openingRows();
    QJsonObject params{{QStringLiteral("check_point_id"), ApiTest::plain(m_door.checkPoint)}};
    if (!officer.isEmpty())
        params.insert(QStringLiteral("security_id"),
                      ApiTest::plain(officer == QLatin1String("own") ? m_officer : stranger));
    if (!client.isEmpty())
        params.insert(QStringLiteral("client_id"), ApiTest::plain(stranger));
    // QString::arg() prints a warning when there is no placeholder, so only the texts that have
    // one go through it.
    const QString expected =
        text.contains(QLatin1String("%1")) ? text.arg(ApiTest::plain(stranger)) : text;

    for (const ApiTest::Answer &answer : m_bed->call(method, params)) {
        QVERIFY2(answer.isSound(), qPrintable(answer.describe()));
        if (expected.isEmpty()) {
            QCOMPARE(answer.result, QJsonValue(true));
            continue;
        }
        // -32602 is the JSON-RPC code for invalid params; the actual reason is in the error text,
        // compared below.
        QCOMPARE(answer.errorCode, -32602);
        QCOMPARE(answer.errorMessage, QStringLiteral("Некорректные параметры"));
        QCOMPARE(answer.errorText(), expected);
    }
    // The answer can come before the device call and the journal row are there, hence the polling
    // instead of a plain comparison.
    if (expected.isEmpty()) {
        QTRY_COMPARE_WITH_TIMEOUT(countOf(m_doorFake->callTexts(), QStringLiteral("openPassage")),
                                  2, journalMs);
        // Both openings are journaled, and are in before the next case counts the rows.
        QTRY_COMPARE_WITH_TIMEOUT(openingRows(), journaled + 2, journalMs);
    } else {
        // Refusals never reach the device.
        QTest::qWait(200);
        QCOMPARE(countOf(m_doorFake->callTexts(), QStringLiteral("openPassage")), 0);
    }
}

// Counts all such rows of m_door since the site was made, whichever test caused them, so callers
// take the number first and compare the difference.
int tst_PassageApi::openingRows()
{
    return m_bed
        ->localValue(QStringLiteral("SELECT count(*) FROM skud_check_point_journal_real WHERE "
                                    "check_point_id = '%1' AND check_point_event_type_id IN "
                                    "(16, 27) AND client_id IS NULL")
                         .arg(ApiTest::plain(m_door.checkPoint)))
        .toInt();
}

// One call must add exactly one row. opening() sees only the sum for two calls, which would also
// be right if one transport wrote two rows and the other none.
void tst_PassageApi::openingIsJournaled()
{
    const int before = openingRows();
    const ApiTest::Answer answer = m_bed->callWebSocket(
        QStringLiteral("enter_check_point"),
        {{QStringLiteral("check_point_id"), ApiTest::plain(m_door.checkPoint)}});
    QCOMPARE(answer.result, QJsonValue(true));
    QTRY_COMPARE_WITH_TIMEOUT(openingRows(), before + 1, journalMs);
}

void tst_PassageApi::foreignCheckPointIsForwardedToItsService()
{
    const QString method = QStringLiteral("enter_check_point");
    const QJsonObject params{{QStringLiteral("check_point_id"), ApiTest::plain(m_foreign)}};
    // The peer manages the check point's zone and listens on its registered WebSocket.
    m_bed->savePeerRow(
        {{QStringLiteral("zones_id"), QVariant(QStringList{ApiTest::plain(m_foreignZone)})}});
    // The server needs some time to learn of the saved peer row, so the call is repeated until the
    // "service not found" answer is gone. Any other answer ends the wait; the real check follows
    // below.
    QTRY_VERIFY_WITH_TIMEOUT(!m_bed->callHttp(method, params)
                                  .errorText()
                                  .startsWith(QStringLiteral("Не найдена служба")),
                             30000);
    FrameTest::WsClient *peer = m_bed->webSocket();
    QVERIFY(peer);
    // The polling above may already have forwarded openings to the peer. They are read away until
    // 100 ms pass in silence, otherwise next() below could return one of them instead of the
    // request under test.
    while (peer->next(100)) {
    }
    // Sent over HTTP because the bed's WebSocket plays the managing peer here and has to receive
    // the forwarded request.
    const ApiTest::Answer answer = m_bed->callHttp(method, params);
    QVERIFY2(answer.isSound(), qPrintable(answer.describe()));
    QCOMPARE(answer.result, QJsonValue(true));
    const auto forwarded = peer->next(10000);
    QVERIFY(forwarded);
    // The peer must get the same method and the same check point id that the caller sent.
    QCOMPARE(forwarded->value(QStringLiteral("method")).toString(), method);
    QCOMPARE(
        forwarded->value(QStringLiteral("params"))[QStringLiteral("check_point_id")].toString(),
        ApiTest::plain(m_foreign));

    // With its socket closed no managing service is there to take it.
    peer->socket().close();
    const QString none = QStringLiteral("Не найдена активная служба для проходной %1")
                             .arg(ApiTest::plain(m_foreign));
    // The server notices the closed socket a little later, so calls are repeated until the answer
    // names the missing active service.
    QTRY_COMPARE_WITH_TIMEOUT(m_bed->callHttp(method, params).errorText(), none, 30000);
}

void tst_PassageApi::controllersState()
{
    // Two controllers reporting the same error name it once.
    const QString lost = QStringLiteral("Нет связи с контроллером");
    m_doorFake->setState(ControllerStateResult::failed(lost));
    m_fingerFake->setState(ControllerStateResult::failed(lost));
    // The answers are collected first and the fakes set back to working before anything is
    // compared: a failed QCOMPARE leaves the slot at once and would hand broken controllers to the
    // later tests.
    const QList<ApiTest::Answer> answers = m_bed->call(QStringLiteral("controllers"));
    m_doorFake->setState(ControllerStateResult::working());
    m_fingerFake->setState(ControllerStateResult::working());
    for (const ApiTest::Answer &answer : answers) {
        QVERIFY2(answer.isSound() && !answer.hasError, qPrintable(answer.describe()));
        const QJsonObject state = answer.resultObject();
        // Five doors, but two share a controller, which makes 4. Only the autonomous one is
        // online; the door's and the fingerprint controller report the lost link and the fourth
        // has no object, which makes 3 offline.
        QCOMPARE(state[QStringLiteral("controllers_total")], QJsonValue(4));
        QCOMPARE(state[QStringLiteral("controllers_online")], QJsonValue(1));
        QCOMPARE(state[QStringLiteral("controllers_offline")], QJsonValue(3));
        QCOMPARE(state[QStringLiteral("success")], QJsonValue(0));
        // The summary holds one error per line, so splitting it shows whether a text shared by two
        // controllers was repeated.
        const QStringList errors =
            state[QStringLiteral("controllers_error")].toString().split(QLatin1Char('\n'));
        QCOMPARE(errors.count(lost), 1);
        QCOMPARE(countOf(errors, QStringLiteral("Не создан контроллер")), 1);
        // In the list of controllers the one without an object must carry the reason itself, not
        // only through the summary.
        for (const QJsonValue &entry : state[QStringLiteral("controllers")].toArray()) {
            if (QUuid::fromString(entry[QStringLiteral("id")].toString()) == m_dead.controller)
                QVERIFY(entry[QStringLiteral("last_error")].toString().startsWith(
                    QStringLiteral("Не создан контроллер")));
        }
    }
    // Working again: all online but the one without a controller object.
    for (const ApiTest::Answer &answer : m_bed->call(QStringLiteral("controllers")))
        QCOMPARE(answer.resultObject()[QStringLiteral("controllers_online")], QJsonValue(3));
}

// Both fingerprint readers belong to this fake, so a scan asked of either one is counted. The
// number starts from zero in each test because init() clears the log.
int tst_PassageApi::scanCalls() const
{
    return countOf(m_fingerFake->callTexts(), QStringLiteral("scanTemplate"));
}

// Returns at once; the results are emitted later, while the caller waits for its scan. The whole
// list is emitted once per request and the script stays armed, so one call of this method serves a
// request over each transport.
void tst_PassageApi::answerScans(const QList<ScanResult> &results)
{
    // Scans already in the log are treated as done. In secondScanOnABusyReaderIsRefused() the
    // abandoned scan makes this 1, so nothing is emitted until a second request brings the count
    // to 2.
    m_answeredScans = scanCalls();
    // Without this a previous list would stay connected and compete with the new one for the same
    // counter.
    disconnect(&m_scanScript, nullptr, this, nullptr);
    connect(&m_scanScript, &QTimer::timeout, this, [this, results] {
        if (scanCalls() <= m_answeredScans)
            return;
        // Goes up by one instead of jumping to the current count, so two requests made between
        // ticks still get a set of results each, on successive ticks.
        ++m_answeredScans;
        for (const ScanResult &result : results) {
            Q_EMIT m_fingerFake->newScannedTemplate(
                result.reader, result.ok, result.ok ? QString() : QStringLiteral("Палец смазан"),
                result.image, Tarn::IsoTemplate, result.templateData, 77);
        }
    });
    m_scanScript.start(10);
}

void tst_PassageApi::scanAnswersItsReader()
{
    // A result of another reader first: ignored, the wait goes on.
    answerScans({{m_finger2.reader, true, "other", "other"}, {m_finger.reader}});
    const QJsonObject params{{QStringLiteral("reader_device_id"), ApiTest::plain(m_finger.reader)},
                             {QStringLiteral("finger_num"), 2}};
    for (const ApiTest::Answer &answer : m_bed->call(QStringLiteral("scan_template"), params)) {
        QVERIFY2(answer.isSound() && !answer.hasError, qPrintable(answer.describe()));
        const QJsonObject result = answer.resultObject();
        QCOMPARE(result[QStringLiteral("is_ok")], QJsonValue(true));
        QCOMPARE(result[QStringLiteral("device_id")].toString(), ApiTest::plain(m_finger.reader));
        // Image and template are bytes, and travel in the JSON answer as base64 text.
        QCOMPARE(result[QStringLiteral("image_data")].toString(),
                 QString::fromLatin1(QByteArray("image").toBase64()));
        QCOMPARE(result[QStringLiteral("template_data")].toString(),
                 QString::fromLatin1(QByteArray("template").toBase64()));
        QCOMPARE(result[QStringLiteral("template_type")], QJsonValue(int(Tarn::IsoTemplate)));
        QCOMPARE(result[QStringLiteral("template_quality")], QJsonValue(77));
    }
    // A failed scan answers the reader's text.
    answerScans({{m_finger.reader, false}});
    const ApiTest::Answer failed = m_bed->callHttp(QStringLiteral("scan_template"), params);
    QCOMPARE(failed.resultObject()[QStringLiteral("is_ok")], QJsonValue(false));
    QCOMPARE(failed.resultObject()[QStringLiteral("error_text")].toString(),
             QStringLiteral("Палец смазан"));
}

void tst_PassageApi::scanRefusals_data()
{
    QTest::addColumn<QString>("door");
    QTest::addColumn<QString>("text");
    // The texts are only parts of the expected errors; scanRefusals() looks for them with
    // contains().
    QTest::newRow("card reader") << "door"
                                 << "не является считывателем пальцев.";
    QTest::newRow("no controller object") << "dead"
                                          << "Не найден контроллер для устройства";
}

void tst_PassageApi::scanRefusals()
{
    QFETCH(QString, door);
    QFETCH(QString, text);
    const QUuid reader = door == QLatin1String("door") ? m_door.reader : m_dead.reader;
    for (const ApiTest::Answer &answer :
         m_bed->call(QStringLiteral("scan_template"),
                     {{QStringLiteral("reader_device_id"), ApiTest::plain(reader)}})) {
        QVERIFY2(answer.isSound(), qPrintable(answer.describe()));
        // Unlike a refused opening, a refused scan comes as an ordinary result with is_ok false
        // and the reason in error_text, still naming the reader that was asked for.
        const QJsonObject result = answer.resultObject();
        QCOMPARE(result[QStringLiteral("is_ok")], QJsonValue(false));
        QCOMPARE(result[QStringLiteral("device_id")].toString(), ApiTest::plain(reader));
        QVERIFY2(result[QStringLiteral("error_text")].toString().contains(text),
                 qPrintable(answer.describe()));
    }
}

// No script is armed here, so neither call gets a scan result. Both transports must report the
// time-out, which also means that a wait that ran out leaves the reader free: a reader still held
// would answer that it is busy.
void tst_PassageApi::scanTimesOut()
{
    ScanTemplateController::setWaitInterval(300);
    for (const ApiTest::Answer &answer :
         m_bed->call(QStringLiteral("scan_template"),
                     {{QStringLiteral("reader_device_id"), ApiTest::plain(m_finger.reader)}})) {
        QVERIFY2(answer.isSound(), qPrintable(answer.describe()));
        QCOMPARE(answer.resultObject()[QStringLiteral("is_ok")], QJsonValue(false));
        QCOMPARE(answer.resultObject()[QStringLiteral("error_text")].toString(),
                 QStringLiteral("Прервано по таймауту"));
    }
}

void tst_PassageApi::scanResultRacingTheTimeOut()
{
    // Whichever end comes first decides the whole answer; a late result is never mixed in.
    ScanTemplateController::setWaitInterval(1);
    answerScans({{m_finger.reader}});
    // Repeated because a single round shows just one order of events. A late result may also fall
    // into a later round's wait for the same reader, where it still has to give a complete
    // success.
    for (int round = 0; round < 20; ++round) {
        const ApiTest::Answer answer = m_bed->callWebSocket(
            QStringLiteral("scan_template"),
            {{QStringLiteral("reader_device_id"), ApiTest::plain(m_finger.reader)}});
        QVERIFY2(answer.isSound(), qPrintable(answer.describe()));
        const QJsonObject result = answer.resultObject();
        if (result[QStringLiteral("is_ok")].toBool()) {
            QCOMPARE(result[QStringLiteral("error_text")].toString(), QString());
        } else {
            QCOMPARE(result[QStringLiteral("error_text")].toString(),
                     QStringLiteral("Прервано по таймауту"));
            // A time-out answer carrying a template would mean that the late result was written
            // into an answer already decided.
            QVERIFY(!result.contains(QStringLiteral("template_data")));
        }
    }
}

void tst_PassageApi::secondScanOnABusyReaderIsRefused()
{
    const QJsonObject params{{QStringLiteral("reader_device_id"), ApiTest::plain(m_finger.reader)}};
    // The first call waits on its own socket...
    FrameTest::WsClient first;
    QVERIFY(first.open(m_bed->wsPort()));
    // A scan is started for registered callers only.
    const auto session =
        first.call(QStringLiteral(R"({"jsonrpc":"2.0","id":1,"method":"register_session","params":)"
                                  R"({"service_uuid":"%1","api_key":"%2"}})")
                       .arg(ApiTest::plain(m_bed->peerIdentity().serviceUuid),
                            ApiTest::plain(m_bed->peerIdentity().apiKey))
                       .toUtf8(),
                   30000);
    QVERIFY(session && session->contains(QStringLiteral("result")));
    // send() does not wait for the reply, so the scan stays open while the test goes on.
    first.send(R"({"jsonrpc":"2.0","id":"first","method":"scan_template","params":)" +
               QJsonDocument(params).toJson(QJsonDocument::Compact) + "}");
    // The first scan must have reached the device before the second is sent, otherwise the second
    // could take the reader and the roles would be swapped.
    QTRY_COMPARE_WITH_TIMEOUT(scanCalls(), 1, 30000);
    // ...a second one for the reader is refused at once.
    const ApiTest::Answer second = m_bed->callHttp(QStringLiteral("scan_template"), params);
    QCOMPARE(
        second.resultObject()[QStringLiteral("error_text")].toString(),
        QStringLiteral("Считыватель %1 занят сканированием").arg(ApiTest::plain(m_finger.reader)));
    // Still one: the refusal was given without asking the device.
    QCOMPARE(scanCalls(), 1);

    // The first caller goes away: its wait ends and the reader is free again.
    first.socket().close();
    answerScans({{m_finger.reader}});
    // Until the server has dealt with the closed socket the reader may still count as busy, which
    // gives is_ok false, so the call is repeated until a scan succeeds.
    QTRY_VERIFY_WITH_TIMEOUT(m_bed->callHttp(QStringLiteral("scan_template"), params)
                                 .resultObject()[QStringLiteral("is_ok")]
                                 .toBool(),
                             10000);
}

// Each call runs one update and gets its outcome and messages back. A device failure is reported
// inside the result, as is_ok false with a message, and not as a JSON-RPC error.
void tst_PassageApi::autonomousUpdateAnswersItsRun()
{
    const QString method = QStringLiteral("update_autonomous");
    for (const ApiTest::Answer &answer : m_bed->call(method)) {
        QVERIFY2(answer.isSound() && !answer.hasError, qPrintable(answer.describe()));
        QCOMPARE(answer.resultObject()[QStringLiteral("is_ok")], QJsonValue(true));
        const QStringList messages =
            answer.resultObject()[QStringLiteral("messages")].toVariant().toStringList();
        // Exactly one such message, because the site has a single autonomous controller.
        QVERIFY2(countOf(messages, QStringLiteral("Загружены клиенты в автономный контроллер")) ==
                     1,
                 qPrintable(messages.join(QLatin1Char('\n'))));
    }
    // A device that takes no user: the run failed, and says so.
    FakeAutonomousController *device = m_autoFake->autonomous();
    // Both operations are made to fail, so the outcome does not depend on which of them the update
    // uses to store a client.
    device->failOperation(QStringLiteral("writeUsers"), QStringLiteral("Память заполнена"));
    device->failOperation(QStringLiteral("changeUser"), QStringLiteral("Память заполнена"));
    const QList<ApiTest::Answer> failed = m_bed->call(method);
    // The failures are lifted before the checks, since a failed check leaves the slot at once and
    // the device would go on refusing.
    device->failOperation(QStringLiteral("writeUsers"), QString());
    device->failOperation(QStringLiteral("changeUser"), QString());
    for (const ApiTest::Answer &answer : failed) {
        QVERIFY2(answer.isSound() && !answer.hasError, qPrintable(answer.describe()));
        QCOMPARE(answer.resultObject()[QStringLiteral("is_ok")], QJsonValue(false));
        const QStringList messages =
            answer.resultObject()[QStringLiteral("messages")].toVariant().toStringList();
        QVERIFY2(countOf(messages, QStringLiteral("Ошибка при загрузке клиентов")) == 1,
                 qPrintable(messages.join(QLatin1Char('\n'))));
    }
}

void tst_PassageApi::controllersStateWhileDevicesReportErrors()
{
    // API threads read the state while the controllers report errors under their own locks
    // from the main thread.
    std::atomic<bool> done{false};
    // One task builds the state directly through the manager, the other asks for it over HTTP, so
    // the state is read on both ways while errors come in.
    QFuture<int> readers = QtConcurrent::run([this, &done] {
        int reads = 0;
        while (!done) {
            const QJsonObject state = m_bed->manager()->makeControllerStateObject();
            reads += state.contains(QStringLiteral("controllers_total")) ? 1 : 0;
        }
        return reads;
    });
    QFuture<void> more = QtConcurrent::run([this, &done] {
        while (!done)
            m_bed->callHttp(QStringLiteral("controllers"));
    });
    QElapsedTimer timer;
    timer.start();
    int reports = 0;
    while (timer.elapsed() < 1000) {
        // The number makes each text different, so the stored error really changes while it is
        // being read.
        m_doorFake->reportErrorUnderLock(QStringLiteral("Ошибка %1").arg(++reports));
        QCoreApplication::processEvents();
    }
    done = true;
    // Polls instead of blocking on the futures, so the main thread's events keep being handled
    // while the last HTTP call finishes.
    QTRY_VERIFY_WITH_TIMEOUT(readers.isFinished() && more.isFinished(), 30000);
    // Without a single complete read the second of error reports would have proved nothing.
    QVERIFY(readers.result() > 0);
    m_doorFake->setState(ControllerStateResult::working());
}

TARN_TEST_GUILESS_MAIN(tst_PassageApi)
#include "tst_passageapi.moc"
