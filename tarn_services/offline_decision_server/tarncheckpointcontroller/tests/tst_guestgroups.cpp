// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Guest groups and operator openings as the API threads ask for them: records, states and the
// device commands that wait for the next check.
#include <fakecontroller/fakecheckpointcontroller.h>
#include <passagesupport/passagesite.h>
#include <passagesupport/serveddoor.h>
#include <support/logcapture.h>
#include <support/testclasses.h>
#include <tarncheckpointcontroller/checkpointinfoprivate.h>
#include <tarncheckpointcontroller/tarncheckpointcontroller.h>

#include <tarncore/tarncheckpointcontrollersettings.h>
#include <tarncore/tarncheckpointjournal.h>
#include <tarncore/tarnclientpermissionscache.h>

#include <QAtomicInt>
#include <QFuture>
#include <QTest>
#include <QtConcurrent>

using namespace PassageTest;

// Starts and stops guest groups and opens check points through the controller's API, then checks
// what happens at once and what waits. The call itself writes the journal record, sends the row
// and, for an opening, changes the passage state; the device commands stay in the queue until
// checkTick() or the controller's own timer runs them. A test therefore looks at the records and
// the untouched device first, runs the check, and then compares the device calls. The last test
// does the same from many threads, with the timer in place of manual checks. The site and the
// global permissions cache outlive the single tests, so persons get new card numbers each time.
class tst_GuestGroups : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void start_data();
    void start();
    void stop_data();
    void stop();
    void checkPointOutsideTheModel();
    void open_data();
    void open();
    void openingReplacesAGuestGroup();
    void unknownPersonIsRefused_data();
    void unknownPersonIsRefused();
    void openingsFromWorkerThreads();

private:
    // The default options give an entrance door without a pass sensor; tests that need an exit or
    // a sensor pass their own.
    ServedDoor serve(const DoorOptions &options = DoorOptions())
    {
        return serveDoor(&m_site, m_controller.get(), options);
    }
    std::shared_ptr<CheckPointInfoPrivate> info(const ServedDoor &door) const
    {
        return m_controller->checkPointInfo(door.door.checkPoint);
    }
    QUuid person(const ServedDoor &door);

    PassageSite m_site;
    std::unique_ptr<TarnCheckPointController> m_controller;
    std::unique_ptr<JournalRows> m_rows;
    QDateTime m_now;
    // Raised before use, so the first card is 0x6001. init() does not reset it, because the site
    // keeps its clients from one test to the next and card numbers must not repeat.
    quint64 m_cards = 0x6000;
};

// Compared as an ordered list: the lock is commanded before the reader shows the result.
static const QStringList forbidden{QStringLiteral("forbiddenPassage"),
                                   QStringLiteral("showForbiddenIndication")};
static const QStringList opened{QStringLiteral("openPassage"),
                                QStringLiteral("showAllowedIndication")};

void tst_GuestGroups::initTestCase()
{
    m_site.initialize();
}

void tst_GuestGroups::init()
{
    PassageSite::setPluginTypes(QStringLiteral("a"), {QStringLiteral("OsdpController")});
    // No client finder is set, as no test here reads a card.
    m_controller = std::make_unique<TarnCheckPointController>();
    m_now = QDateTime::currentDateTime();
    m_controller->setClock([this] { return m_now; });
    m_rows = std::make_unique<JournalRows>(m_controller.get());
}

void tst_GuestGroups::cleanup()
{
    // The collector holds the controller's pointer, so it has to go first.
    m_rows.reset();
    m_controller.reset();
}

// A client of the site, as the loader brings him.
QUuid tst_GuestGroups::person(const ServedDoor &door)
{
    const Client client = m_site.addClient(door.door.checkPoint, ++m_cards);
    auto *cache = TarnClientPermissionsCache::globalInstance();
    // The client reaches the cache some time after he is added, and the controller refuses persons
    // the cache does not know, so the test waits here. The macro returns without a value on
    // failure, which a method returning QUuid can't do, hence the lambda. After a timeout the test
    // is marked as failed, but the id is still returned.
    [&] { QTRY_VERIFY_WITH_TIMEOUT(cache->clientPermissionsById(client.client), 30000); }();
    return client.client;
}

void tst_GuestGroups::start_data()
{
    QTest::addColumn<bool>("entering");
    QTest::addColumn<int>("doorDirection");
    // The passage state before the call. Starting a group must leave it as it is, so the same
    // number is expected afterwards.
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("result");
    QTest::addColumn<int>("event");
    QTest::addColumn<bool>("withDevice");
    QTest::addRow("entry, idle") << true << 1 << 1 << true << 17 << true;
    QTest::addRow("exit, idle") << false << 2 << 4 << true << 18 << true;
    // A group may start although no device serves its direction. Its row then has a null device
    // id, and the exit device still gets the forbid.
    QTest::addRow("entry, only an exit device") << true << 2 << 1 << true << 17 << false;
    // States 5 and 2 mean that a search or a passage is under way, and a group must not take over
    // the check point then. State 6, an operator's opening, does not stand in the way.
    QTest::addRow("entry, search running") << true << 1 << 5 << false << 0 << true;
    QTest::addRow("entry, passage awaited") << true << 1 << 2 << false << 0 << true;
    QTest::addRow("entry, operator opened") << true << 1 << 6 << true << 17 << true;
}

void tst_GuestGroups::start()
{
    QFETCH(bool, entering);
    QFETCH(int, doorDirection);
    QFETCH(int, state);
    QFETCH(bool, result);
    QFETCH(int, event);
    QFETCH(bool, withDevice);
    DoorOptions options;
    options.direction = Tarn::DirectionType(doorDirection);
    const ServedDoor door = serve(options);
    QVERIFY(door.fake);
    const QUuid responsible = person(door);
    // Sets the state directly, without a read or an opening, so there is no earlier record, row or
    // command to tell apart from those of the call.
    info(door)->setLastPassageState(Tarn::PassageStateType(state), door.door.checkPointDevice,
                                    m_now);
    const auto before = info(door)->lastJournalRecord();
    const QUuid group = QUuid::createUuid();
    door.fake->clearCalls();
    TestSupport::LogCapture log;
    const bool done =
        entering ? m_controller->startEnterGuestGroup(door.door.checkPoint, responsible, group, 3)
                 : m_controller->startExitGuestGroup(door.door.checkPoint, responsible, group, 3);
    QCOMPARE(done, result);
    QCOMPARE(int(info(door)->lastPassageState()), state);
    QVERIFY(door.fake->calls().isEmpty()); // nothing during the call
    // A refusal leaves no trace but the log line: the old record stays, no row is sent and no
    // command is queued.
    if (!result) {
        QVERIFY(log.contains(QStringLiteral("bad passage state")));
        QCOMPARE(info(door)->lastJournalRecord(), before);
        QVERIFY(m_rows->rows().isEmpty());
        QCOMPARE(m_controller->queuedCommandCount(), 0);
        return;
    }
    QCOMPARE(m_rows->rows().size(), 1);
    const QVariantHash row = m_rows->rows().constFirst();
    QCOMPARE(JournalRows::eventOf(row), event);
    QCOMPARE(JournalRows::additionOf(row).value(QStringLiteral("guest_count")).toInt(), 3);
    // The row names the reader and not the check point device that owns it.
    QCOMPARE(row.value(QStringLiteral("device_id")).toUuid(),
             withDevice ? door.door.reader : QUuid());
    const auto record = info(door)->lastJournalRecord();
    QVERIFY(record);
    QCOMPARE(record->guestGroupId(), group);
    QCOMPARE(record->responsibleId(), responsible);
    // The forbid goes to the device while the passage state keeps its value, so the state alone
    // does not show that the device was told to forbid.
    m_controller->checkTick();
    QCOMPARE(operationsOf(door.fake), forbidden);
    QCOMPARE(int(info(door)->lastPassageState()), state);
}

void tst_GuestGroups::stop_data()
{
    QTest::addColumn<bool>("current");
    QTest::addColumn<bool>("entering");
    QTest::addRow("current entry") << true << true;
    QTest::addRow("current exit") << true << false;
    QTest::addRow("not current") << false << true;
}

void tst_GuestGroups::stop()
{
    QFETCH(bool, current);
    QFETCH(bool, entering);
    // An entrance door serves for the exit group too, since starting a group does not need a
    // device of its direction.
    const ServedDoor door = serve();
    QVERIFY(door.fake);
    const QUuid responsible = person(door);
    const QUuid group = QUuid::createUuid();
    QVERIFY(entering
                ? m_controller->startEnterGuestGroup(door.door.checkPoint, responsible, group, 3)
                : m_controller->startExitGuestGroup(door.door.checkPoint, responsible, group, 3));
    const auto started = info(door)->lastJournalRecord();
    // Runs the forbid queued by the start, so that the calls compared at the end come from the
    // stop alone.
    m_controller->checkTick();
    door.fake->clearCalls();
    m_rows->clear();
    // In the "not current" row a random id stands for a group that this check point is not
    // handling. Stopping it still succeeds and is written to the journal.
    const QUuid stopped = current ? group : QUuid::createUuid();
    TestSupport::LogCapture log;
    QVERIFY(entering ? m_controller->stopEnterGuestGroup(door.door.checkPoint, stopped)
                     : m_controller->stopExitGuestGroup(door.door.checkPoint, stopped));
    QCOMPARE(m_rows->rows().size(), 1);
    const QVariantHash row = m_rows->rows().constFirst();
    QCOMPARE(JournalRows::eventOf(row), entering ? 19 : 20);
    QVERIFY(JournalRows::additionOf(row).contains(entering ? QStringLiteral("group_entered")
                                                           : QStringLiteral("group_exited")));
    QCOMPARE(row.value(QStringLiteral("guest_group_id")).toUuid(), stopped);
    // Stopping the current group sends its own record again, so the id matches. Any other group
    // gets a new record.
    QCOMPARE(row.value(QStringLiteral("id")).toUuid() == started->id(), current);
    // The current group's record is taken off the check point; a stop for another group must leave
    // the running one in place.
    QCOMPARE(info(door)->lastJournalRecord() == started, !current);
    QCOMPARE(log.contains(QStringLiteral("очищена по команде")), current);
    m_controller->checkTick();
    // Only the end of the current group queues a forbid. For another group the device must hear
    // nothing, as the running group may still be passing.
    QCOMPARE(operationsOf(door.fake), current ? forbidden : QStringList());
}

void tst_GuestGroups::checkPointOutsideTheModel()
{
    const ServedDoor door = serve();
    QVERIFY(door.fake);
    const QUuid responsible = person(door);
    // A random id that the controller's model does not know. Every call below has to fail before
    // it writes a record or queues a command.
    const QUuid elsewhere = QUuid::createUuid();
    TestSupport::LogCapture log;
    QVERIFY(!m_controller->startEnterGuestGroup(elsewhere, responsible, QUuid::createUuid(), 2));
    QVERIFY(!m_controller->stopExitGuestGroup(elsewhere, QUuid::createUuid()));
    QVERIFY(!m_controller->openCheckPoint(elsewhere, QUuid(), Tarn::EnterDirection, QUuid()));
    // Here the check point and the person are known, so the null group id alone causes the
    // refusal.
    QVERIFY(!m_controller->startEnterGuestGroup(door.door.checkPoint, responsible, QUuid(), 2));
    QVERIFY(!m_controller->openCheckPoint(QUuid(), QUuid(), Tarn::EnterDirection, QUuid()));
    QVERIFY(log.contains(QStringLiteral("not find")));
    QVERIFY(m_rows->rows().isEmpty());
    QCOMPARE(m_controller->queuedCommandCount(), 0);
}

void tst_GuestGroups::open_data()
{
    QTest::addColumn<bool>("passSensor");
    QTest::addColumn<int>("direction");
    QTest::addColumn<bool>("result");
    QTest::addColumn<int>("event");
    // With a pass sensor the opening is first sent as event 16 and becomes 27 when the sensor
    // reports the passage. Without one no signal will come, so 27 is sent at once.
    QTest::addRow("pass sensor") << true << 1 << true << 16;
    QTest::addRow("no pass sensor") << false << 1 << true << 27;
    // The served door only lets people in, so an opening towards the exit finds no device and
    // changes nothing.
    QTest::addRow("exit at an entrance") << false << 2 << false << 0;
}

void tst_GuestGroups::open()
{
    QFETCH(bool, passSensor);
    QFETCH(int, direction);
    QFETCH(bool, result);
    QFETCH(int, event);
    DoorOptions options;
    options.passSensor = passSensor;
    const ServedDoor door = serve(options);
    QVERIFY(door.fake);
    const QUuid security = person(door);
    // A client id that was never added to the site is accepted and copied to the row. The security
    // person, in contrast, has to be known to the cache.
    const QUuid client = QUuid::createUuid();
    info(door)->setLastPassageState(Tarn::ClosedPassageState, door.door.checkPointDevice, m_now);
    door.fake->clearCalls();
    TestSupport::LogCapture log;
    QCOMPARE(m_controller->openCheckPoint(door.door.checkPoint, security,
                                          Tarn::DirectionType(direction), client),
             result);
    QVERIFY(door.fake->calls().isEmpty());
    if (!result) {
        QVERIFY(log.contains(QStringLiteral("Не найдено устройство для открытия прохода"),
                             QtWarningMsg));
        QCOMPARE(info(door)->lastPassageState(), Tarn::ClosedPassageState);
        QVERIFY(m_rows->rows().isEmpty());
        QCOMPARE(m_controller->queuedCommandCount(), 0);
        return;
    }
    // The state changes during the call, before the lock has been told to open at the next check.
    QCOMPARE(info(door)->lastPassageState(), Tarn::OperatorOpenedPassageState);
    const QVariantHash row = m_rows->rows().constFirst();
    QCOMPARE(JournalRows::eventOf(row), event);
    QVERIFY(JournalRows::additionOf(row).contains(QStringLiteral("security open checkpoint")));
    QCOMPARE(row.value(QStringLiteral("responsible_id")).toUuid(), security);
    QCOMPARE(row.value(QStringLiteral("client_id")).toUuid(), client);
    // The record stays on the check point after the opening, which lets the sensor's signal below
    // complete it.
    QCOMPARE(info(door)->lastJournalRecord()->id(), row.value(QStringLiteral("id")).toUuid());
    m_controller->checkTick();
    QCOMPARE(operationsOf(door.fake), opened);
    if (!passSensor)
        return;
    // The sensor's signal turns the opening into a passage.
    door.fake->clearCalls();
    // The time between the opening and the signal goes into the journal: the clock moves by 2000
    // ms, so the estimate is exactly 2000.
    m_now = m_now.addMSecs(2000);
    // Handled inside the emit: the row, the state and the device calls are read right after it,
    // with no check and no event loop in between.
    Q_EMIT door.fake->passageConfirmed(door.door.sensor);
    QCOMPARE(JournalRows::eventOf(m_rows->rows().constLast()), 27);
    QCOMPARE(JournalRows::additionOf(m_rows->rows().constLast())
                 .value(QStringLiteral("security_confirmed_estimate"))
                 .toInt(),
             2000);
    QCOMPARE(info(door)->lastPassageState(), Tarn::ClosedPassageState);
    QCOMPARE(operationsOf(door.fake), QStringList({QStringLiteral("closePassage"),
                                                   QStringLiteral("showConfirmedIndication")}));
}

void tst_GuestGroups::openingReplacesAGuestGroup()
{
    const ServedDoor door = serve();
    QVERIFY(door.fake);
    const QUuid responsible = person(door);
    QVERIFY(m_controller->startEnterGuestGroup(door.door.checkPoint, responsible,
                                               QUuid::createUuid(), 5));
    const auto group = info(door)->lastJournalRecord();
    // A null security id is accepted as an opening without a named person. Only an id that is set
    // and unknown is refused.
    QVERIFY(
        m_controller->openCheckPoint(door.door.checkPoint, QUuid(), Tarn::EnterDirection, QUuid()));
    const auto opening = info(door)->lastJournalRecord();
    // The opening gets a record of its own with no group id, so later events are not written to
    // the replaced group's record.
    QVERIFY(opening && opening != group);
    QVERIFY(opening->guestGroupId().isNull());
    door.fake->clearCalls();
    m_controller->checkTick();
    // The group's forbid is still in the queue and runs first. The order matters: if the forbid
    // ran last, the door would end up shut after the operator opened it.
    QCOMPARE(operationsOf(door.fake), forbidden + opened);
}

void tst_GuestGroups::unknownPersonIsRefused_data()
{
    QTest::addColumn<QString>("operation");
    QTest::addRow("opening") << "open";
    QTest::addRow("entry group") << "enter";
    QTest::addRow("exit group") << "exit";
}

void tst_GuestGroups::unknownPersonIsRefused()
{
    QFETCH(QString, operation);
    DoorOptions options;
    // The door matches the direction of the operation, so the unknown person is the only ground
    // for refusal.
    options.direction =
        operation == QLatin1String("exit") ? Tarn::ExitDirection : Tarn::EnterDirection;
    const ServedDoor door = serve(options);
    QVERIFY(door.fake);
    const QUuid stranger = QUuid::createUuid();
    TestSupport::LogCapture log;
    // Starts as true, so the check below passes only if the chosen call really returned false.
    bool done = true;
    if (operation == QLatin1String("open"))
        done = m_controller->openCheckPoint(door.door.checkPoint, stranger, Tarn::EnterDirection,
                                            QUuid());
    else if (operation == QLatin1String("enter"))
        done = m_controller->startEnterGuestGroup(door.door.checkPoint, stranger,
                                                  QUuid::createUuid(), 2);
    else
        done = m_controller->startExitGuestGroup(door.door.checkPoint, stranger,
                                                 QUuid::createUuid(), 2);
    QVERIFY(!done);
    int warnings = 0;
    const auto records = log.records();
    for (const auto &record : records) {
        // The warning has to name both the person and the check point. The count must be exactly
        // one, so a warning that is missing or repeated fails the test.
        if (record.type == QtWarningMsg &&
            record.text.contains(stranger.toString(QUuid::WithoutBraces)) &&
            record.text.contains(door.door.checkPoint.toString(QUuid::WithoutBraces)))
            ++warnings;
    }
    QCOMPARE(warnings, 1);
    QVERIFY(m_rows->rows().isEmpty());
    QVERIFY(!info(door)->lastJournalRecord());
    QCOMPARE(m_controller->queuedCommandCount(), 0);
    QVERIFY(info(door)->lastPassageState() != Tarn::OperatorOpenedPassageState);
}

// API workers open check points and start groups while the timer runs and the sensors report
// passages from another thread: every queued command is carried out once.
void tst_GuestGroups::openingsFromWorkerThreads()
{
    // Takes the test clock away. m_now would stand still for the whole run, so no interval
    // measured by it would ever pass.
    m_controller->setClock({});
    auto settings = std::make_shared<TarnCheckPointControllerSettings>();
    // The short timer interval lets the controller empty the queue by itself; this test does not
    // call checkTick().
    settings->loadJson({{QStringLiteral("check_timer_interval"), 5},
                        {QStringLiteral("min_confirmed_interval"), 1}});
    m_controller->setCheckPointControllerSettings(settings);
    DoorOptions options;
    options.passSensor = true;
    QList<ServedDoor> doors;
    for (int i = 0; i < 4; ++i)
        doors.append(serve(options));
    for (const ServedDoor &door : std::as_const(doors))
        QVERIFY(door.fake);
    // Added at the first door's check point but used for groups at all four. A responsible person
    // has to be known to the cache, not tied to the check point.
    const QUuid responsible = person(doors.constFirst());

    const int workers = 8;
    // 8 workers with 125 requests make 1000. Odd turns open, 62 per worker or 496 in all; even
    // turns start groups, 63 per worker or 504 in all.
    const int perWorker = 125;
    QAtomicInt openings;
    QAtomicInt starts;
    std::atomic_bool running{true};
    QThreadPool pool;
    // The sensor loop holds one thread until the end, so one more than the workers is needed for
    // all eight to run at the same time.
    pool.setMaxThreadCount(workers + 1);
    QFuture<void> sensors = QtConcurrent::run(&pool, [&] {
        for (int i = 0; running; ++i) {
            const ServedDoor &door = doors.at(i % doors.size());
            Q_EMIT door.fake->passageConfirmed(door.door.sensor);
            QThread::usleep(200);
        }
    });
    QList<QFuture<void>> futures;
    for (int worker = 0; worker < workers; ++worker) {
        // The worker number is copied because the loop goes on changing it; the other locals are
        // shared by reference and outlive the tasks.
        futures.append(QtConcurrent::run(&pool, [&, worker] {
            for (int i = 0; i < perWorker; ++i) {
                // Spreads the requests so that several workers meet at the same door: worker 3 at
                // turn 2 uses door (3 + 2) % 4 = 1.
                const ServedDoor &door = doors.at((worker + i) % doors.size());
                if (i % 2) {
                    if (m_controller->openCheckPoint(door.door.checkPoint, QUuid(),
                                                     Tarn::EnterDirection, QUuid()))
                        openings.ref();
                } else if (m_controller->startEnterGuestGroup(door.door.checkPoint, responsible,
                                                              QUuid::createUuid(), 2)) {
                    starts.ref();
                }
            }
        }));
    }
    const auto allDone = [&futures] {
        for (const auto &future : std::as_const(futures)) {
            if (!future.isFinished())
                return false;
        }
        return true;
    };
    // Polls while the main thread's event loop keeps running. A blocking wait for the futures
    // would hold up timers and queued calls of that thread.
    QTRY_VERIFY_WITH_TIMEOUT(allDone(), 120000);
    // Checked only after the workers are done. Before that an empty queue could be filled again a
    // moment later.
    QTRY_COMPARE_WITH_TIMEOUT(m_controller->queuedCommandCount(), 0, 30000);
    running = false;
    sensors.waitForFinished();
    // Delivers events that the sensor thread may have left for the main thread before the calls
    // are counted.
    QCoreApplication::processEvents();

    // Every request succeeds: no state of the run refuses one.
    QCOMPARE(openings.loadRelaxed(), workers * (perWorker / 2));
    QCOMPARE(starts.loadRelaxed(), workers * perWorker - openings.loadRelaxed());
    int opens = 0;
    int forbids = 0;
    for (const ServedDoor &door : std::as_const(doors)) {
        const QStringList operations = operationsOf(door.fake);
        // Only openings lead to openPassage and only group starts to forbiddenPassage. The sensor
        // signals cause closePassage and so do not disturb either sum.
        opens += int(operations.count(QStringLiteral("openPassage")));
        forbids += int(operations.count(QStringLiteral("forbiddenPassage")));
    }
    // Equal sums over all doors show that no command was lost between threads or run twice.
    QCOMPARE(opens, openings.loadRelaxed());
    QCOMPARE(forbids, starts.loadRelaxed());
}

TARN_TEST_GUILESS_MAIN(tst_GuestGroups)

#include "tst_guestgroups.moc"
