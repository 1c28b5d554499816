// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// From a read on a device controller through the client search and the access rule to the
// devices and the journal rows, with a scripted finder and the real rule on a site fed the
// loader's way.
#include <fakecontroller/fakecheckpointcontroller.h>
#include <passagesupport/fakeclientfinder.h>
#include <passagesupport/passagesite.h>
#include <passagesupport/serveddoor.h>
#include <support/logcapture.h>
#include <support/testclasses.h>
#include <tarncheckpointcontroller/checkpointinfoprivate.h>
#include <tarncheckpointcontroller/tarncheckpointcontroller.h>

#include <tarncore/tarncheckpointcontrollersettings.h>
#include <tarncore/tarncheckpointdevice.h>
#include <tarncore/tarncheckpointjournal.h>
#include <tarncore/tarnclientpermissions.h>
#include <tarncore/tarnclientpermissionscache.h>

#include <QFile>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace PassageTest;

// Plays card and finger reads on a fake device controller and follows them through the client
// search and the access rule to device calls and journal rows. An accepted read sends a first row,
// puts the check point into the waiting state and hands a query to the scripted finder; the answer
// then leads to a second row, a new state and an open or forbid. Answers can arrive after the read
// has returned, so tests wait for the row count before they look at the result. A query is tied to
// its journal record by id, and this link is checked for late, failed and unanswered searches. A
// few tests append to a record directly to pin down how its data and event type change.
static int eventOf(const QVariantHash &row)
{
    return JournalRows::eventOf(row);
}

static QJsonObject additionOf(const QVariantHash &row)
{
    return JournalRows::additionOf(row);
}
using Answer = FakeClientFinder::Answer;

// Makes the enum usable as a test data column. The macro has to stand outside any namespace and
// before the first use in decision_data().
Q_DECLARE_METATYPE(FakeClientFinder::Answer)

class tst_PassageDecision : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void cardReadStartsASearch_data();
    void cardReadStartsASearch();
    void busyCheckPointIgnoresReads_data();
    void busyCheckPointIgnoresReads();
    void refusedSearchForbids();
    void repeatedReadJoinsTheRecord_data();
    void repeatedReadJoinsTheRecord();
    void waitIndication_data();
    void waitIndication();
    void readerData_data();
    void readerData();
    void guestGroupTakesItsDirection_data();
    void guestGroupTakesItsDirection();
    void additionDataNumbering();
    void guestGroupKeepsItsEventType_data();
    void guestGroupKeepsItsEventType();

    void scriptedReadsFromAFifo();

    void decision_data();
    void decision();
    void lateAnswerOnlyAppends();
    void responsibleRuleRefusesOthers();
    void finderErrorKeepsTheQuery();
    void oldQueriesLeaveOnTheCheckTimer();
    void decisionTailRemovesOldQueries();
    void confirmedPassageMovesTheClientsZone_data();
    void confirmedPassageMovesTheClientsZone();

private:
    ServedDoor makeSite(const DoorOptions &options = DoorOptions());
    // Rows in the order they were sent since the last clear, so constLast() is the newest.
    QList<QVariantHash> rows() const { return m_rows->rows(); }

    PassageSite m_site;
    // Declared before the controller, which keeps a raw pointer to it, so that it is destroyed
    // later.
    std::unique_ptr<FakeClientFinder> m_finder;
    std::unique_ptr<TarnCheckPointController> m_controller;
    std::unique_ptr<JournalRows> m_rows;
};

// The fake writes device ids into its call texts without braces, so expected texts have to be
// built the same way.
static QString text(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces);
}

void tst_PassageDecision::initTestCase()
{
    m_site.initialize();
}

void tst_PassageDecision::init()
{
    PassageSite::setPluginTypes(QStringLiteral("a"), {QStringLiteral("OsdpController")});
    m_finder = std::make_unique<FakeClientFinder>();
    m_controller = std::make_unique<TarnCheckPointController>();
    // The controller is not given a test clock here, so times are real unless a test sets a clock
    // of its own.
    m_controller->setClientFinder(m_finder.get());
    m_rows = std::make_unique<JournalRows>(m_controller.get());
}

void tst_PassageDecision::cleanup()
{
    // Taken down in reverse: the collector points to the controller and the controller to the
    // finder.
    m_rows.reset();
    m_controller.reset();
    m_finder.reset();
}

ServedDoor tst_PassageDecision::makeSite(const DoorOptions &options)
{
    return serveDoor(&m_site, m_controller.get(), options);
}

void tst_PassageDecision::cardReadStartsASearch_data()
{
    QTest::addColumn<quint64>("number");
    QTest::addColumn<QByteArray>("identifier");
    QTest::addRow("0xABC") << quint64(0xabc) << QByteArray("abc");
    // A number above the signed range shows that the value is treated as unsigned. As a signed
    // number it would turn negative and give another identifier.
    QTest::addRow("top bit set") << quint64(0x8000000000000123ULL)
                                 << QByteArray("8000000000000123");
}

void tst_PassageDecision::cardReadStartsASearch()
{
    QFETCH(quint64, number);
    QFETCH(QByteArray, identifier);
    const ServedDoor site = makeSite();
    QVERIFY(site.fake);
    readCard(site, number);
    const QList<FakeClientFinder::Request> requests = m_finder->requests();
    QCOMPARE(requests.size(), 1);
    // The identifier is the number in lower-case hex without a prefix or leading zeros, so 0xABC
    // becomes "abc".
    QCOMPARE(requests.at(0).identityData, identifier);
    QCOMPARE(requests.at(0).identityType, Tarn::CardIdentity);
    QCOMPARE(requests.at(0).checkPointId, site.door.checkPoint);
    // The finder has not answered yet, so this one row comes from the read itself.
    QCOMPARE(rows().size(), 1);
    const QVariantHash row = rows().constFirst();
    QCOMPARE(eventOf(row), 9);
    QCOMPARE(row.value(QStringLiteral("device_id")).toUuid(), site.door.reader);
    const QJsonObject readerData = additionOf(row).value(QStringLiteral("reader_data")).toObject();
    QCOMPARE(readerData.value(QStringLiteral("card_uid")).toString(),
             QString::fromLatin1(identifier));
    QCOMPARE(m_controller->checkPointInfo(site.door.checkPoint)->lastPassageState(),
             Tarn::WaitingClientSearchPassageState);
    // The journal record's id leads back to the query, which is how a later answer or cleanup
    // finds its record.
    QCOMPARE(m_controller->queryIdByJournalId(row.value(QStringLiteral("id")).toUuid()),
             requests.at(0).queryId);
}

void tst_PassageDecision::busyCheckPointIgnoresReads_data()
{
    QTest::addColumn<int>("state");
    QTest::addRow("waiting for the search") << 5;
    QTest::addRow("allowed, waiting for the passage") << 2;
}

void tst_PassageDecision::busyCheckPointIgnoresReads()
{
    QFETCH(int, state);
    const ServedDoor site = makeSite();
    QVERIFY(site.fake);
    // The state is set directly, so the check point is busy although there is no query and no
    // record. Any row or request seen later must come from the read.
    m_controller->checkPointInfo(site.door.checkPoint)
        ->setLastPassageState(Tarn::PassageStateType(state), site.door.checkPointDevice);
    TestSupport::LogCapture log;
    readCard(site, 0x77);
    QVERIFY(log.contains(QStringLiteral("но обработан не будет, т.к. проходная в состоянии"),
                         QtInfoMsg));
    QVERIFY(rows().isEmpty());
    QVERIFY(m_finder->requests().isEmpty());
    // No indication; the reader's device is told that no decision comes.
    QCOMPARE(site.fake->callTexts(),
             QStringList({QStringLiteral("ignoreIdentifier ") + text(site.door.reader)}));
    QVERIFY(m_controller->journalEventList().isEmpty());
}

void tst_PassageDecision::refusedSearchForbids()
{
    const ServedDoor site = makeSite();
    QVERIFY(site.fake);
    // A refusal is reported by the request itself and not by a later answer, so both rows are
    // there as soon as readCard() returns.
    m_finder->setAnswer(Answer::Refuse);
    TestSupport::LogCapture log;
    readCard(site, 0x99);
    QVERIFY(
        log.contains(QStringLiteral("Ошибка при поиске клиента (тип идентификатора CardIdentity)"),
                     QtCriticalMsg));
    const QList<QVariantHash> sent = rows();
    QCOMPARE(sent.size(), 2);
    QCOMPARE(eventOf(sent.at(0)), 9);
    QCOMPARE(eventOf(sent.at(1)), 1);
    QCOMPARE(additionOf(sent.at(1)).value(QStringLiteral("error")).toString(),
             QStringLiteral("Системная ошибка при поиске клиента"));
    const auto info = m_controller->checkPointInfo(site.door.checkPoint);
    QCOMPARE(info->lastPassageState(), Tarn::ForbiddenPassageState);
    // The record stays on the check point after this failure, unlike after an ordinary "not found"
    // decision. A second read can therefore still join it.
    QVERIFY(info->lastJournalRecord());
    QCOMPARE(site.fake->callTexts(),
             QStringList({QStringLiteral("forbiddenPassage ") + text(site.door.lock),
                          QStringLiteral("showForbiddenIndication ") + text(site.door.reader)}));
    // A search that never started must not leave an open query behind.
    QVERIFY(m_controller->journalEventList().isEmpty());
}

void tst_PassageDecision::repeatedReadJoinsTheRecord_data()
{
    QTest::addColumn<int>("window");
    QTest::addColumn<bool>("sameReader");
    QTest::addColumn<bool>("joined");
    // 600000 ms is ten minutes, far longer than the test runs. The window of 1 ms in the next row
    // is over before the second read.
    QTest::addRow("same reader within the window") << 600000 << true << true;
    QTest::addRow("same reader after the window") << 1 << true << false;
    QTest::addRow("another reader of the check point") << 600000 << false << false;
}

void tst_PassageDecision::repeatedReadJoinsTheRecord()
{
    QFETCH(int, window);
    QFETCH(bool, sameReader);
    QFETCH(bool, joined);
    auto settings = std::make_shared<TarnCheckPointControllerSettings>();
    settings->loadJson({{QStringLiteral("join_forbidden_passage_interval"), window}});
    m_controller->setCheckPointControllerSettings(settings);
    const ServedDoor site = makeSite();
    // A second reader on the same check point and controller. A read there within the window must
    // still start a record of its own.
    DoorOptions exit;
    exit.checkPoint = site.door.checkPoint;
    exit.controller = site.door.controller;
    exit.direction = Tarn::ExitDirection;
    const ServedDoor other = makeSite(exit);
    QVERIFY(site.fake && other.fake);
    // Each read ends in the forbidden state at once and leaves its record in place, which is the
    // situation in which joining is decided.
    m_finder->setAnswer(Answer::Refuse);
    readCard(site, 0x51);
    const QVariantHash first = rows().constLast();
    const auto info = m_controller->checkPointInfo(site.door.checkPoint);
    const QDateTime stateTime = info->lastPassageTime();
    // Waits until more than 1 ms has passed since the state changed. Otherwise the second read
    // could fall inside the 1 ms window and be joined.
    QTRY_VERIFY(stateTime.msecsTo(QDateTime::currentDateTime()) > 1);
    m_rows->clear();
    readCard(sameReader ? site : other, 0x51);
    // The second read sends two rows as well. The first of them belongs to the read; the refusal
    // comes after it.
    const QVariantHash second = rows().constFirst();
    QCOMPARE(eventOf(second), 9);
    const QJsonObject data = additionOf(second);
    if (joined) {
        // A joined read keeps the id and the time of the first one, raises the attempt count by
        // one and adds its data as reader_data1 beside the old reader_data.
        QCOMPARE(second.value(QStringLiteral("id")), first.value(QStringLiteral("id")));
        QCOMPARE(second.value(QStringLiteral("event_date")),
                 first.value(QStringLiteral("event_date")));
        QCOMPARE(second.value(QStringLiteral("attempts_count")).toInt(),
                 first.value(QStringLiteral("attempts_count")).toInt() + 1);
        QVERIFY(data.contains(QStringLiteral("reader_data1")));
    } else {
        QVERIFY(second.value(QStringLiteral("id")) != first.value(QStringLiteral("id")));
        QVERIFY(!data.contains(QStringLiteral("reader_data1")));
    }
}

void tst_PassageDecision::waitIndication_data()
{
    QTest::addColumn<bool>("fingerprint");
    QTest::addRow("card") << false;
    QTest::addRow("fingerprint") << true;
}

void tst_PassageDecision::waitIndication()
{
    QFETCH(bool, fingerprint);
    DoorOptions options;
    options.readerType = fingerprint ? Tarn::FingerprintReaderDevice : Tarn::CardReaderDevice;
    const ServedDoor site = makeSite(options);
    QVERIFY(site.fake);
    if (fingerprint) {
        // The fake emits the image as a finger reader would. The finder is to get the raw image as
        // identity data, and the quality map is to go into the journal unchanged.
        Q_EMIT site.fake->newFingerImageData(site.door.reader, QByteArray("image"),
                                             {{QStringLiteral("quality"), 80}}, QByteArray(),
                                             Tarn::IsoTemplate, 80);
    } else {
        readCard(site, 0x42);
    }
    QCOMPARE(m_finder->requests().size(), 1);
    const QStringList wait{QStringLiteral("showWateIndication ") + text(site.door.reader)};
    // Only a fingerprint makes the reader show a wait indication. A card read leads to no device
    // call until the search is decided.
    QCOMPARE(site.fake->callTexts(), fingerprint ? wait : QStringList());
    if (fingerprint) {
        QCOMPARE(m_finder->requests().at(0).identityData, QByteArray("image"));
        QCOMPARE(additionOf(rows().constFirst()).value(QStringLiteral("reader_data")).toObject(),
                 QJsonObject({{QStringLiteral("quality"), 80}}));
    }
}

void tst_PassageDecision::readerData_data()
{
    QTest::addColumn<int>("cardType");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("hasType");
    QTest::addColumn<bool>("hasName");
    QTest::addRow("default type, no name") << 0 << QString() << false << false;
    QTest::addRow("Em-Marine, named") << 1 << "Em-Marine" << true << true;
    // Blanks around the name and the case of its letters do not matter: " unknowncard " counts as
    // no name, just like "UnknownCard". The type is written all the same.
    QTest::addRow("unknown card name, blanks") << 2 << " unknowncard " << true << false;
    QTest::addRow("UnknownCard") << 0 << "UnknownCard" << false << false;
}

void tst_PassageDecision::readerData()
{
    QFETCH(int, cardType);
    QFETCH(QString, name);
    QFETCH(bool, hasType);
    QFETCH(bool, hasName);
    const ServedDoor site = makeSite();
    QVERIFY(site.fake);
    Q_EMIT site.fake->newCardReaded(site.door.reader, 0x1a2b3c, Tarn::TarnCardType(cardType), name);
    const QJsonObject data =
        additionOf(rows().constFirst()).value(QStringLiteral("reader_data")).toObject();
    QCOMPARE(data.value(QStringLiteral("card_uid")).toString(), QStringLiteral("1a2b3c"));
    QCOMPARE(data.value(QStringLiteral("card_uid_long")).toDouble(), double(0x1a2b3c));
    // The literal form is the third byte in three digits, a comma and the low two bytes in
    // decimal: 0x1a is 26, hence 026, and 0x2b3c is 11068.
    QCOMPARE(data.value(QStringLiteral("card_uid_literal")).toString(),
             QStringLiteral("026,11068"));
    QCOMPARE(data.contains(QStringLiteral("card_type")), hasType);
    QCOMPARE(data.contains(QStringLiteral("card_name")), hasName);
    if (hasName)
        QCOMPARE(data.value(QStringLiteral("card_name")).toString(), name);
    // The finder gets the type in every row, even where the default type is left out of the
    // journal data.
    QCOMPARE(m_finder->requests().at(0).cardType, Tarn::TarnCardType(cardType));
}

void tst_PassageDecision::guestGroupTakesItsDirection_data()
{
    QTest::addColumn<int>("groupEvent");
    QTest::addColumn<bool>("readAtExit");
    QTest::addColumn<bool>("countedAtEntrance");
    // A group's passage counts for the device of the group's direction, whichever reader took the
    // card. An entering group read at the exit is still counted at the entrance.
    QTest::addRow("entering group, read at the exit") << 17 << true << true;
    QTest::addRow("entering group, read at the entrance") << 17 << false << true;
    QTest::addRow("leaving group, read at the entrance") << 18 << false << false;
}

void tst_PassageDecision::guestGroupTakesItsDirection()
{
    QFETCH(int, groupEvent);
    QFETCH(bool, readAtExit);
    QFETCH(bool, countedAtEntrance);
    const ServedDoor entrance = makeSite();
    DoorOptions options;
    options.checkPoint = entrance.door.checkPoint;
    options.controller = entrance.door.controller;
    options.direction = Tarn::ExitDirection;
    const ServedDoor exit = makeSite(options);
    QVERIFY(entrance.fake && exit.fake);
    const auto info = m_controller->checkPointInfo(entrance.door.checkPoint);
    // This record becomes the check point's current one, and its group id is what makes the next
    // read join it instead of starting a new record.
    const auto group = m_controller->makeNewCheckPointJournalRecord(
        entrance.door.checkPointDevice, info, QUuid::createUuid(), QUuid::createUuid());
    QVERIFY(group);
    // The event type carries the direction: 17 is an entering group and 18 a leaving one.
    group->setCheckPointEventTypeId(Tarn::CheckPointEventType(groupEvent));
    readCard(readAtExit ? exit : entrance, 0x61);
    const QVariantHash row = rows().constFirst();
    // The group's record takes the read and keeps its type.
    QCOMPARE(row.value(QStringLiteral("id")).toUuid(), group->id());
    QCOMPARE(eventOf(row), groupEvent);
    // A group with event 18 read at the entrance must give the exit's device, so the reader's own
    // device is not simply taken over.
    QCOMPARE(info->lastCheckPointDeviceId(),
             countedAtEntrance ? entrance.door.checkPointDevice : exit.door.checkPointDevice);
}

void tst_PassageDecision::additionDataNumbering()
{
    auto record = std::make_shared<TarnCheckPointJournal>(QUuid::createUuid());
    // Set back by 50 ms because the estimate is the time since the event date; appending now must
    // give at least 50.
    record->setEventDate(QDateTime::currentDateTime().addMSecs(-50));
    // The first value keeps the plain key and repeated ones get a number from 1 upwards, so no
    // earlier value is overwritten.
    for (int i = 0; i < 3; ++i)
        m_controller->appendAdditionData(record, QStringLiteral("reader_data"), i,
                                         Tarn::IdentificationInProgressEvent);
    QJsonObject data = record->additionData();
    QCOMPARE(data.value(QStringLiteral("reader_data")).toInt(), 0);
    QCOMPARE(data.value(QStringLiteral("reader_data1")).toInt(), 1);
    QCOMPARE(data.value(QStringLiteral("reader_data2")).toInt(), 2);
    QVERIFY(data.value(QStringLiteral("estimate")).toDouble() >= 50);
    QVERIFY(data.contains(QStringLiteral("end_time")));
    // A null value only stamps the record and sets its type.
    m_controller->appendAdditionData(record, QStringLiteral("reader_data"), QJsonValue(),
                                     Tarn::IdentificationFailedEvent);
    // The estimate and end time are overwritten and not numbered, so the size stays the same when
    // no value is added.
    QCOMPARE(record->additionData().size(), data.size());
    QCOMPARE(record->checkPointEventTypeId(), Tarn::IdentificationFailedEvent);
    // A null record has to be accepted without effect. The test only has to get past this call.
    m_controller->appendAdditionData(nullptr, QStringLiteral("x"), 1, Tarn::PassedEvent);
}

void tst_PassageDecision::guestGroupKeepsItsEventType_data()
{
    QTest::addColumn<int>("groupEvent");
    QTest::addColumn<int>("appended");
    QTest::addColumn<int>("result");
    // Events 9 and 4 belong to single reads and passages during the group's visit and must not
    // replace its type. Only the group's own ending, 19 or 20, is taken over.
    QTest::addRow("entering, 9") << 17 << 9 << 17;
    QTest::addRow("leaving, 4") << 18 << 4 << 18;
    QTest::addRow("entering, 19") << 17 << 19 << 19;
    QTest::addRow("leaving, 20") << 18 << 20 << 20;
}

void tst_PassageDecision::guestGroupKeepsItsEventType()
{
    QFETCH(int, groupEvent);
    QFETCH(int, appended);
    QFETCH(int, result);
    auto record = std::make_shared<TarnCheckPointJournal>(QUuid::createUuid());
    // The group id is what turns on the protection of the event type; a record without one takes
    // the type passed in.
    record->setGuestGroupId(QUuid::createUuid());
    record->setCheckPointEventTypeId(Tarn::CheckPointEventType(groupEvent));
    m_controller->appendAdditionData(record, QStringLiteral("k"), 1,
                                     Tarn::CheckPointEventType(appended));
    QCOMPARE(int(record->checkPointEventTypeId()), result);
}

// The fake controller takes reads from a FIFO named in its settings, as a process test feeds
// a decision server; bad and overlong lines are dropped.
void tst_PassageDecision::scriptedReadsFromAFifo()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString fifo = dir.filePath(QStringLiteral("reads"));
    // The FIFO has to exist before the door is served, because the fake opens it by the path in
    // its settings. Mode 0600 keeps it to the current user.
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    DoorOptions options;
    options.controller =
        m_site.addController(QStringLiteral("Скрипт"), QStringLiteral("OsdpController"),
                             {{QStringLiteral("fifo"), fifo}});
    const ServedDoor site = makeSite(options);
    QVERIFY(site.fake);
    QFile writer(fifo);
    // Opening a FIFO for writing waits until someone has it open for reading, so the controller
    // has to be running by now. Unbuffered writing sends each line at once.
    QVERIFY(writer.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
    const QByteArray reader = site.door.reader.toString(QUuid::WithoutBraces).toLatin1();
    // Not a hex number, so this line must be dropped without disturbing the ones that follow.
    writer.write("card " + reader + " zz\n");
    writer.write("card " + QByteArray(2000, 'x') + "\n");
    writer.write("card " + reader + " 0xabc\n");
    // Lines arrive in order, so by the time the good one starts its search the two bad ones have
    // been passed over. They would have made the count larger than one.
    QTRY_COMPARE(m_finder->requests().size(), 1);
    QCOMPARE(m_finder->requests().at(0).identityData, QByteArray("abc"));
}

void tst_PassageDecision::decision_data()
{
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<bool>("blocked");
    QTest::addColumn<bool>("passSensor");
    QTest::addColumn<int>("event");
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("opens");
    // Tells whether the decision takes the record off the check point.
    QTest::addColumn<bool>("cleared");
    QTest::addRow("not found") << Answer::NotFound << false << false << 1 << 3 << false << true;
    QTest::addRow("no allowed owner")
        << Answer::AllowedNotFound << false << false << 13 << 3 << false << true;
    // With no pass sensor nothing more is to come, so an allowed passage counts as made: event 4,
    // state 4, and the record is released.
    QTest::addRow("allowed, no pass sensor")
        << Answer::Found << false << false << 4 << 4 << true << true;
    // With a sensor the check point waits in state 2 and keeps its record, which the sensor's
    // signal needs later.
    QTest::addRow("allowed, pass sensor")
        << Answer::Found << false << true << 10 << 2 << true << false;
    // The search succeeds here and the access rule refuses. Event 5 sets this apart from a client
    // who was not found, though the devices get the same forbid.
    QTest::addRow("blocked client") << Answer::Found << true << false << 5 << 3 << false << true;
}

void tst_PassageDecision::decision()
{
    QFETCH(Answer, answer);
    QFETCH(bool, blocked);
    QFETCH(bool, passSensor);
    QFETCH(int, event);
    QFETCH(int, state);
    QFETCH(bool, opens);
    QFETCH(bool, cleared);
    DoorOptions options;
    options.passSensor = passSensor;
    const ServedDoor site = makeSite(options);
    QVERIFY(site.fake);
    const Client client = m_site.addClient(site.door.checkPoint, 0x5150, blocked);
    m_finder->setAnswer(answer, client.client, client.card);
    readCard(site, client.cardNumber);
    // The first row is from the read and the second from the decision, which may come only after
    // the event loop has run.
    QTRY_COMPARE(rows().size(), 2);
    const QVariantHash row = rows().constLast();
    QCOMPARE(eventOf(row), event);
    const QJsonObject data = additionOf(row);
    // The time spent on the search is recorded whatever the answer was.
    QVERIFY(data.contains(QStringLiteral("wait_estimate")));
    const auto info = m_controller->checkPointInfo(site.door.checkPoint);
    QCOMPARE(int(info->lastPassageState()), state);
    QCOMPARE(!info->lastJournalRecord(), cleared);
    // The lock gets the passage command and the reader the indication, in this order. The ids in
    // the texts show that the two are not mixed up.
    const QStringList calls =
        opens ? QStringList{QStringLiteral("openPassage ") + text(site.door.lock),
                            QStringLiteral("showAllowedIndication ") + text(site.door.reader)}
              : QStringList{QStringLiteral("forbiddenPassage ") + text(site.door.lock),
                            QStringLiteral("showForbiddenIndication ") + text(site.door.reader)};
    QCOMPARE(site.fake->callTexts(), calls);
    // Only a found client has passed through the access rule, so only then are there ids and rule
    // data to check.
    if (answer == Answer::Found) {
        QCOMPARE(row.value(QStringLiteral("client_id")).toUuid(), client.client);
        QCOMPARE(row.value(QStringLiteral("identity_id")).toUuid(), client.card);
        const QJsonObject rule = data.value(QStringLiteral("check_rule_data")).toObject();
        QCOMPARE(rule.value(QStringLiteral("is_allowed")).toBool(), !blocked);
        QVERIFY(data.contains(QStringLiteral("find_client_") +
                              Tarn::identityTypeName(Tarn::CardIdentity)));
        if (blocked) {
            // The reason for the refusal is given twice: as the row's error text for direct
            // reading, and inside the rule data with the permissions it was based on.
            QCOMPARE(row.value(QStringLiteral("error_text")).toString(),
                     QStringLiteral("Клиент заблокирован"));
            QCOMPARE(rule.value(QStringLiteral("event_type")).toString(),
                     QStringLiteral("Клиент заблокирован"));
            QVERIFY(rule.contains(QStringLiteral("client_permissions")));
        }
    }
}

void tst_PassageDecision::lateAnswerOnlyAppends()
{
    DoorOptions options;
    // The sensor keeps the check point waiting with its record in place after the first answer, so
    // the second answer meets a decided but unfinished passage.
    options.passSensor = true;
    const ServedDoor site = makeSite(options);
    QVERIFY(site.fake);
    const Client client = m_site.addClient(site.door.checkPoint, 0x6160);
    m_finder->setAnswer(Answer::Found, client.client, client.card);
    readCard(site, client.cardNumber);
    QTRY_COMPARE(rows().size(), 2);
    QCOMPARE(eventOf(rows().constLast()), 10);
    site.fake->clearCalls();
    TestSupport::LogCapture log;
    // Answers the same query again. The query is still known after its decision, so the answer is
    // matched to the record and not lost.
    m_finder->sendAnswer(m_finder->requests().constFirst().queryId, Answer::Found, client.client,
                         client.card);
    QTRY_COMPARE(rows().size(), 3);
    QVERIFY(log.contains(QStringLiteral("Завершен поиск клиента, но состояние проходной "
                                        "AllowedWaitingPassageState"),
                         QtInfoMsg));
    QVERIFY(log.contains(QStringLiteral("уже другой клиент на проходной"), QtCriticalMsg));
    const QVariantHash row = rows().constLast();
    QCOMPARE(eventOf(row), 10);
    // The record already holds a client_id, so the second answer is added under a numbered key.
    // The event type, the state and the devices stay as the first answer left them.
    QVERIFY(additionOf(row).contains(QStringLiteral("client_id1")));
    QVERIFY(site.fake->calls().isEmpty());
    QCOMPARE(m_controller->checkPointInfo(site.door.checkPoint)->lastPassageState(),
             Tarn::AllowedWaitingPassageState);
}

// During a guest group's passage anyone but its responsible person is refused on a record of
// his own; the group's record stays as it was.
void tst_PassageDecision::responsibleRuleRefusesOthers()
{
    const ServedDoor site = makeSite();
    QVERIFY(site.fake);
    const Client stranger = m_site.addClient(site.door.checkPoint, 0x7170);
    const auto info = m_controller->checkPointInfo(site.door.checkPoint);
    // Both ids are random, so the stranger added above can't be the group's responsible person.
    const auto group = m_controller->makeNewCheckPointJournalRecord(
        site.door.checkPointDevice, info, QUuid::createUuid(), QUuid::createUuid());
    group->setCheckPointEventTypeId(Tarn::GuestGroupEnteringEvent);
    m_finder->setAnswer(Answer::Found, stranger.client, stranger.card);
    readCard(site, stranger.cardNumber);
    QTRY_COMPARE(rows().size(), 2);
    const QVariantHash refusal = rows().constLast();
    // The read first joins the group's record. The refusal then moves to a new one, so the journal
    // shows the stranger without changing the group.
    QVERIFY(refusal.value(QStringLiteral("id")).toUuid() != group->id());
    QCOMPARE(eventOf(refusal), 21);
    QCOMPARE(refusal.value(QStringLiteral("client_id")).toUuid(), stranger.client);
    QCOMPARE(info->lastJournalRecord(), group);
    QCOMPARE(group->checkPointEventTypeId(), Tarn::GuestGroupEnteringEvent);
    // Nothing about the stranger may remain in the group's record, or he would appear as one of
    // its people.
    QVERIFY(!group->additionData().contains(QStringLiteral("client_id")));
    QCOMPARE(info->lastPassageState(), Tarn::ForbiddenPassageState);
    QVERIFY(site.fake->callTexts().contains(QStringLiteral("forbiddenPassage ") +
                                            text(site.door.lock)));
    // The query is now tied to the refusal's record and no longer to the group's, so anything that
    // still arrives for it goes to the right one.
    QCOMPARE(m_controller->queryIdByJournalId(refusal.value(QStringLiteral("id")).toUuid()),
             m_finder->requests().constFirst().queryId);
}

void tst_PassageDecision::finderErrorKeepsTheQuery()
{
    const ServedDoor site = makeSite();
    QVERIFY(site.fake);
    // The error arrives as an answer after the search has started, unlike Refuse, which fails the
    // request itself.
    m_finder->setAnswer(Answer::Error);
    TestSupport::LogCapture log;
    readCard(site, 0x81);
    QTRY_COMPARE(rows().size(), 2);
    QVERIFY(log.contains(QStringLiteral("Ошибка поиска клиента: поиск не удался"), QtCriticalMsg));
    const QVariantHash row = rows().constLast();
    QCOMPARE(row.value(QStringLiteral("error_text")).toString(), QStringLiteral("поиск не удался"));
    // An error does not decide the passage: the query, the waiting state and the silent devices
    // stay as they were. The check point leaves this state only by a later answer or by the search
    // timeout.
    QVERIFY(!m_controller->queryIdByJournalId(row.value(QStringLiteral("id")).toUuid()).isNull());
    QCOMPARE(m_controller->checkPointInfo(site.door.checkPoint)->lastPassageState(),
             Tarn::WaitingClientSearchPassageState);
    QVERIFY(site.fake->calls().isEmpty());
    const QList<std::shared_ptr<TarnCheckPointJournal>> open = m_controller->journalEventList();
    QCOMPARE(open.size(), 1);
    QCOMPARE(open.at(0)->id(), row.value(QStringLiteral("id")).toUuid());
    QCOMPARE(open.at(0)->identityTypeId(), Tarn::CardIdentity);
    // The report has to show the same data as the live record at this moment, although it is a
    // separate object.
    QCOMPARE(
        open.at(0)->additionData(),
        m_controller->checkPointInfo(site.door.checkPoint)->lastJournalRecord()->additionData());
    // A snapshot: the state report never holds the record the controller goes on changing.
    QVERIFY(open.at(0) != m_controller->checkPointInfo(site.door.checkPoint)->lastJournalRecord());
}

// A search that never answers must not keep its query: the check timer drops old ones.
void tst_PassageDecision::oldQueriesLeaveOnTheCheckTimer()
{
    auto settings = std::make_shared<TarnCheckPointControllerSettings>();
    // A short interval, so that the timer fires many times while the test waits below.
    settings->loadJson({{QStringLiteral("check_timer_interval"), 20}});
    m_controller->setCheckPointControllerSettings(settings);
    const ServedDoor site = makeSite();
    QVERIFY(site.fake);
    readCard(site, 0x91);
    const auto record = m_controller->checkPointInfo(site.door.checkPoint)->lastJournalRecord();
    QVERIFY(record);
    QVERIFY(!m_controller->queryIdByJournalId(record->id()).isNull());
    // The age of a query is judged by the record's time of change. Six minutes back puts it past
    // the five-minute limit without waiting.
    record->setDateTimeMod(QDateTime::currentDateTime().addSecs(-6 * 60));
    // Waiting with this macro runs the event loop, without which the timer could not fire.
    QTRY_VERIFY(m_controller->queryIdByJournalId(record->id()).isNull());
    QVERIFY(m_controller->journalEventList().isEmpty());
}

// Queries are also dropped at the end of every decision, not only by the check timer: a
// query older than the limit goes, a younger one and the decided one stay.
void tst_PassageDecision::decisionTailRemovesOldQueries()
{
    QDateTime clock = QDateTime::currentDateTime();
    // Reads the local variable at each call, so adding to it ages every open query at once.
    m_controller->setClock([&clock] { return clock; });
    // The check timer never fires during the test.
    auto settings = std::make_shared<TarnCheckPointControllerSettings>();
    settings->loadJson({{QStringLiteral("check_timer_interval"), 3600000}});
    m_controller->setCheckPointControllerSettings(settings);
    // Three separate check points, because one that is waiting for a search would ignore the next
    // read.
    const ServedDoor old = makeSite();
    const ServedDoor young = makeSite();
    const ServedDoor decided = makeSite();
    QVERIFY(old.fake && young.fake && decided.fake);
    const Client client = m_site.addClient(decided.door.checkPoint, 0x5252);

    m_finder->setAnswer(Answer::Silent);
    readCard(old, 0xa1);
    // The old query starts at 0:00 and the young one at 2:00. After the next move the clock shows
    // 6:01, so their ages are 6:01 and 4:01, on either side of the limit.
    clock = clock.addSecs(2 * 60);
    readCard(young, 0xa2);
    const auto oldRecord = m_controller->checkPointInfo(old.door.checkPoint)->lastJournalRecord();
    const auto youngRecord =
        m_controller->checkPointInfo(young.door.checkPoint)->lastJournalRecord();
    QVERIFY(oldRecord && youngRecord);
    QVERIFY(!m_controller->queryIdByJournalId(oldRecord->id()).isNull());

    clock = clock.addSecs(4 * 60 + 1); // the old query is past the five minutes, the young not
    m_finder->setAnswer(Answer::Found, client.client, client.card);
    // The silent reads have sent rows too, so the wait below counts from here: one row for the
    // read and one for the decision.
    const int before = rows().size();
    readCard(decided, client.cardNumber);
    QTRY_COMPARE(rows().size(), before + 2);
    const QUuid decidedRecord = rows().constLast().value(QStringLiteral("id")).toUuid();
    QVERIFY(m_controller->queryIdByJournalId(oldRecord->id()).isNull());
    QVERIFY(!m_controller->queryIdByJournalId(youngRecord->id()).isNull());
    // The decided query is kept for now, so that a late second answer can still be matched to its
    // record.
    QVERIFY(!m_controller->queryIdByJournalId(decidedRecord).isNull());
}

void tst_PassageDecision::confirmedPassageMovesTheClientsZone_data()
{
    QTest::addColumn<int>("direction");
    QTest::addColumn<bool>("cacheIsNewer");
    QTest::addRow("entrance: the check point's zone") << int(Tarn::EnterDirection) << false;
    // Leaving puts the client into the zone on the other side of the door, so enterZone is
    // expected instead of the check point's own zone.
    QTest::addRow("exit: the zone entered") << int(Tarn::ExitDirection) << false;
    QTest::addRow("event older than the cache") << int(Tarn::EnterDirection) << true;
}

// A confirmed passage tells the permissions cache where the client now is, unless the cache
// already knows of a later passage.
void tst_PassageDecision::confirmedPassageMovesTheClientsZone()
{
    QFETCH(int, direction);
    QFETCH(bool, cacheIsNewer);
    DoorOptions options;
    options.direction = Tarn::DirectionType(direction);
    // Zone and enterZone are different random ids, so the test can tell which of the two was
    // stored. No pass sensor is set, so the allowed passage is confirmed at once.
    options.zone = QUuid::createUuid();
    options.enterZone = QUuid::createUuid();
    const ServedDoor site = makeSite(options);
    QVERIFY(site.fake);
    const Client client = m_site.addClient(site.door.checkPoint, 0x5353);
    // The cache's own object and not a copy: what the passage changes is read through this pointer
    // afterwards.
    const auto permissions =
        TarnClientPermissionsCache::globalInstance()->clientPermissionsById(client.client);
    QVERIFY(permissions);
    const QUuid earlierZone = QUuid::createUuid();
    // An hour ahead of the real clock, so the passage made below is certain to be older than what
    // the cache holds.
    const QDateTime later = QDateTime::currentDateTime().addSecs(3600);
    if (cacheIsNewer)
        permissions->setLastZoneId(earlierZone, later, QUuid(), QUuid());

    m_finder->setAnswer(Answer::Found, client.client, client.card);
    readCard(site, client.cardNumber);
    QTRY_COMPARE(rows().size(), 2);
    const QVariantHash row = rows().constLast();
    QCOMPARE(row.value(QStringLiteral("is_confirmed")).toBool(), true);
    if (cacheIsNewer) {
        // Both the zone and its time must stay. Storing the older time alone would let later
        // events be compared with the wrong moment.
        QCOMPARE(permissions->lastZoneId(), earlierZone);
        QCOMPARE(permissions->zoneChangedTime(), later);
        return;
    }
    QCOMPARE(permissions->lastZoneId(),
             direction == Tarn::EnterDirection ? options.zone : options.enterZone);
    QCOMPARE(permissions->lastCheckPointId(), site.door.checkPoint);
    // The cache keeps the reader's id, the same one the journal row has as device_id, and not the
    // check point device.
    QCOMPARE(permissions->lastDeviceId(), site.door.reader);
}

TARN_TEST_GUILESS_MAIN(tst_PassageDecision)

#include "tst_passagedecision.moc"
