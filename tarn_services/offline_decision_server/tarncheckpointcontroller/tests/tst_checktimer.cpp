// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The periodic check on a clock the test moves: waits and searches that last too long end,
// silent guest groups are dropped, and queued device commands run at the next check.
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
#include <tarncore/tarncheckpointdevicecache.h>
#include <tarncore/tarncheckpointjournal.h>

#include <QTest>

using namespace PassageTest;

// Puts a check point into a chosen state, moves m_now, calls checkTick() by hand and compares the
// state, device calls, journal rows and log that follow. The order matters: a state or record has
// to be stamped with the old m_now before the clock moves, and old calls and rows are cleared so
// that only the results of the check are counted. init() gives every test a fresh finder,
// controller and row collector, while m_site lasts for the whole run. The fake device behind a
// door records its calls, and operationsOf() turns them into an ordered list of names.
class tst_CheckTimer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void timeouts_data();
    void timeouts();
    void searchTimeoutKeepsTheWaitEstimate();
    void silentGuestGroupIsDropped();
    void commandsRunAtTheNextCheck();
    void failingCommandsDoNotStopTheQueue();

private:
    // Gives the controller's live state of the check point, so a pointer taken before checkTick()
    // shows the changes that the check makes.
    std::shared_ptr<CheckPointInfoPrivate> info(const ServedDoor &door) const
    {
        return m_controller->checkPointInfo(door.door.checkPoint);
    }
    // Commands carry the device object and not its id, so it is looked up in the global cache. A
    // test that needs the object checks the result for null before queuing.
    std::shared_ptr<TarnCheckPointDevice> device(const ServedDoor &door) const
    {
        return TarnCheckPointDeviceCache::globalInstance()->checkPointDeviceById(
            door.door.checkPointDevice);
    }

    PassageSite m_site;
    // Declared before m_controller, which gets a raw pointer to it, so that the finder is
    // destroyed after the controller even without cleanup().
    std::unique_ptr<FakeClientFinder> m_finder;
    std::unique_ptr<TarnCheckPointController> m_controller;
    std::unique_ptr<JournalRows> m_rows;
    QDateTime m_now;
};

// No test here changes the controller's settings, so its defaults have to equal this number. Other
// defaults would shift the boundary that the rows of timeouts() probe at 9999, 10000 and 10001 ms.
static const int limit = 10000; // the default wait and search limits

void tst_CheckTimer::initTestCase()
{
    m_site.initialize();
}

void tst_CheckTimer::init()
{
    PassageSite::setPluginTypes(QStringLiteral("a"), {QStringLiteral("OsdpController")});
    m_finder = std::make_unique<FakeClientFinder>();
    m_controller = std::make_unique<TarnCheckPointController>();
    m_controller->setClientFinder(m_finder.get());
    m_now = QDateTime::currentDateTime();
    // The lambda reads m_now at each call, so adding to m_now is enough to move the controller's
    // time. No test has to wait in real time.
    m_controller->setClock([this] { return m_now; });
    m_rows = std::make_unique<JournalRows>(m_controller.get());
}

void tst_CheckTimer::cleanup()
{
    // The reverse of the order in init(): the row collector was given the controller's pointer and
    // the controller the finder's, so the holder goes before what it points to.
    m_rows.reset();
    m_controller.reset();
    m_finder.reset();
}

void tst_CheckTimer::timeouts_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("overLimit"); // age minus the limit, ms
    // "client", "group", or empty when the check point has no journal record at all.
    QTest::addColumn<QString>("record");
    QTest::addColumn<int>("event"); // of the row sent; 0: none
    QTest::addColumn<QString>("key");
    QTest::addColumn<int>("newState");
    QTest::addColumn<QStringList>("operations");
    // Compares the last record before and after the check. With no record both are null and count
    // as equal, so those rows expect true.
    QTest::addColumn<bool>("recordKept");

    const QStringList none;
    const QStringList closed{QStringLiteral("closePassage"), QStringLiteral("showCloseIndication")};
    const QStringList forbidden{QStringLiteral("forbiddenPassage"),
                                QStringLiteral("showForbiddenIndication")};
    const QString wait = QStringLiteral("timeout_client_passage_data");
    const QString search = QStringLiteral("not_find_client");
    // Both kinds of record go through the same states and ages. Only the rows over the limit
    // differ: a client's record gets a timeout event and leaves the check point, while a group's
    // record keeps event 17 and stays.
    for (const QString &record : {QStringLiteral("client"), QStringLiteral("group")}) {
        const bool group = record == QLatin1String("group");
        QTest::addRow("wait, just under, %s", qPrintable(record))
            << 2 << -1 << record << 0 << QString() << 2 << none << true;
        // An age of exactly 10000 ms is not yet a timeout; the check ends a wait only when the age
        // is greater than the limit.
        QTest::addRow("wait, equal, %s", qPrintable(record))
            << 2 << 0 << record << 0 << QString() << 2 << none << true;
        QTest::addRow("wait, over, %s", qPrintable(record))
            << 2 << 1 << record << (group ? 17 : 3) << wait << 1 << closed << group;
        QTest::addRow("search, just under, %s", qPrintable(record))
            << 5 << -1 << record << 0 << QString() << 5 << none << true;
        QTest::addRow("search, equal, %s", qPrintable(record))
            << 5 << 0 << record << 0 << QString() << 5 << none << true;
        // A search that runs out ends in state 3 with a forbid on the device, whereas a wait for
        // the passage ends in state 1 with a close.
        QTest::addRow("search, over, %s", qPrintable(record))
            << 5 << 1 << record << (group ? 17 : 12) << search << 3 << forbidden << group;
        // State 4 has no limit, so an age of 10001 ms changes nothing and sends no row.
        QTest::addRow("passed, over, %s", qPrintable(record))
            << 4 << 1 << record << 0 << QString() << 4 << none << true;
    }
    // The state and the device must still move on when there is no record to write to. Only the
    // journal row is left out, and the log reports the missing record.
    QTest::addRow("wait, over, no record")
        << 2 << 1 << QString() << 0 << QString() << 1 << closed << true;
    QTest::addRow("search, over, no record")
        << 5 << 1 << QString() << 0 << QString() << 3 << forbidden << true;
    QTest::addRow("forbidden, over, no record")
        << 3 << 1 << QString() << 0 << QString() << 3 << none << true;
}

void tst_CheckTimer::timeouts()
{
    QFETCH(int, state);
    QFETCH(int, overLimit);
    QFETCH(QString, record);
    QFETCH(int, event);
    QFETCH(QString, key);
    QFETCH(int, newState);
    QFETCH(QStringList, operations);
    QFETCH(bool, recordKept);

    const ServedDoor door = serveDoor(&m_site, m_controller.get());
    QVERIFY(door.fake);
    const auto checkPoint = info(door);
    QUuid queryId;
    // A real card read is needed here, as only that gives the finder an open query whose
    // cancelling can be checked below. The other rows set the state directly.
    if (record == QLatin1String("client") && state == Tarn::WaitingClientSearchPassageState) {
        // A search the finder never answers.
        readCard(door, 0x5151);
        QCOMPARE(m_finder->requests().size(), 1);
        queryId = m_finder->requests().constFirst().queryId;
    } else {
        // Stamped with m_now, so the age at the check is exactly limit + overLimit, for example
        // 10000 - 1 = 9999 ms.
        checkPoint->setLastPassageState(Tarn::PassageStateType(state), door.door.checkPointDevice,
                                        m_now);
        if (!record.isEmpty()) {
            // A null group id makes an ordinary client record; a random one makes the record
            // belong to a guest group.
            const QUuid group = record == QLatin1String("group") ? QUuid::createUuid() : QUuid();
            const auto made = m_controller->makeNewCheckPointJournalRecord(
                door.door.checkPointDevice, checkPoint, QUuid(), group);
            QVERIFY(made);
            if (!group.isNull())
                made->setCheckPointEventTypeId(Tarn::GuestGroupEnteringEvent);
        }
    }
    const auto before = checkPoint->lastJournalRecord();
    // The card read has already sent a row of its own, so the collected calls and rows are emptied
    // before the check runs.
    door.fake->clearCalls();
    m_rows->clear();
    m_now = m_now.addMSecs(limit + overLimit);

    TestSupport::LogCapture log;
    m_controller->checkTick();

    QCOMPARE(int(checkPoint->lastPassageState()), newState);
    QCOMPARE(operationsOf(door.fake), operations);
    const QList<QVariantHash> rows = m_rows->rows();
    QCOMPARE(rows.size(), event ? 1 : 0);
    if (event) {
        QCOMPARE(JournalRows::eventOf(rows.constFirst()), event);
        const QJsonObject data = JournalRows::additionOf(rows.constFirst());
        // The two timeouts store their age under different inner names. The value is the measured
        // age and not the limit, so a row over the limit holds 10001.
        const QString inner =
            state == 2 ? QStringLiteral("passage_timeout") : QStringLiteral("client_find_timeout");
        QCOMPARE(data.value(key).toObject().value(inner).toInteger(), limit + overLimit);
        QCOMPARE(data.contains(QStringLiteral("wait_estimate")), state == 5);
    }
    QCOMPARE(checkPoint->lastJournalRecord() == before, recordKept);
    // The finder is told to give up a query only when a search started by a read runs over the
    // limit. In the other rows there is no query or it is still in time, and the list stays empty.
    QCOMPARE(m_finder->brokenQueries(),
             queryId.isNull() || overLimit <= 0 ? QList<QUuid>() : QList<QUuid>{queryId});
    const bool timedOut = overLimit > 0 && (state == 2 || state == 5);
    QCOMPARE(log.contains(QStringLiteral("НО НЕТ ПОСЛЕДНЕЙ ЗАПИСИ ЖУРНАЛА!"), QtCriticalMsg),
             timedOut && record.isEmpty());
    if (timedOut && record.isEmpty())
        QVERIFY(log.contains(QStringLiteral("проходная Проходная"), QtCriticalMsg));
}

void tst_CheckTimer::searchTimeoutKeepsTheWaitEstimate()
{
    const ServedDoor door = serveDoor(&m_site, m_controller.get());
    QVERIFY(door.fake);
    readCard(door, 0x5152);
    const auto record = info(door)->lastJournalRecord();
    QVERIFY(record);
    // Appending also sets the event type, so the record's own type is passed back to leave it
    // unchanged.
    m_controller->appendAdditionData(record, QStringLiteral("wait_estimate"), 1234,
                                     record->checkPointEventTypeId());
    m_rows->clear();
    m_now = m_now.addMSecs(limit + 1);
    m_controller->checkTick();
    QCOMPARE(m_rows->rows().size(), 1);
    const QJsonObject data = JournalRows::additionOf(m_rows->rows().constFirst());
    QCOMPARE(data.value(QStringLiteral("wait_estimate")).toInt(), 1234);
    // Appending a key that exists would add a numbered copy. The timeout has to see the estimate
    // already there and leave it alone, so 1234 stays the only one.
    QVERIFY(!data.contains(QStringLiteral("wait_estimate1")));
    QCOMPARE(JournalRows::eventOf(m_rows->rows().constFirst()), 12);
}

// Forbid on every device of the check point in the same check; the state stays.
void tst_CheckTimer::silentGuestGroupIsDropped()
{
    const ServedDoor entrance = serveDoor(&m_site, m_controller.get());
    DoorOptions exitOptions;
    // Both doors share one check point, which shows that dropping the group reaches the exit
    // device although the record was made at the entrance.
    exitOptions.checkPoint = entrance.door.checkPoint;
    exitOptions.direction = Tarn::ExitDirection;
    const ServedDoor exit = serveDoor(&m_site, m_controller.get(), exitOptions);
    QVERIFY(entrance.fake && exit.fake);
    const auto checkPoint = info(entrance);
    checkPoint->setLastPassageState(Tarn::ClosedPassageState, entrance.door.checkPointDevice,
                                    m_now);
    const auto record = m_controller->makeNewCheckPointJournalRecord(
        entrance.door.checkPointDevice, checkPoint, QUuid(), QUuid::createUuid());
    m_controller->sendCheckPointJournalEvent(record);

    // Exactly 300000 ms of silence still keeps the group; one more millisecond, added below, drops
    // it.
    m_now = m_now.addMSecs(300000);
    m_controller->checkTick();
    QCOMPARE(checkPoint->lastJournalRecord(), record);

    m_now = m_now.addMSecs(1);
    entrance.fake->clearCalls();
    exit.fake->clearCalls();
    TestSupport::LogCapture log;
    m_controller->checkTick();
    QVERIFY(!checkPoint->lastJournalRecord());
    QVERIFY(log.contains(QStringLiteral("очищена по таймауту ожидания прохода группы гостей")));
    const QStringList forbidden{QStringLiteral("forbiddenPassage"),
                                QStringLiteral("showForbiddenIndication")};
    QCOMPARE(operationsOf(entrance.fake), forbidden);
    QCOMPARE(operationsOf(exit.fake), forbidden);
    QCOMPARE(checkPoint->lastPassageState(), Tarn::ClosedPassageState);
    // The forbids went straight to the devices within this check. Had they been queued, they would
    // have reached the devices one check later.
    QCOMPARE(m_controller->queuedCommandCount(), 0);
}

void tst_CheckTimer::commandsRunAtTheNextCheck()
{
    const ServedDoor door = serveDoor(&m_site, m_controller.get());
    QVERIFY(door.fake);
    const auto target = device(door);
    QVERIFY(target);
    // An empty command is thrown away when it is added and never reaches the queue.
    m_controller->addCommand({target, TarnCheckPointCommand::NoCommand});
    QCOMPARE(m_controller->queuedCommandCount(), 0);
    m_controller->addCommand({target, TarnCheckPointCommand::CloseCommand});
    // An unknown command type is queued like the others, which makes the count 4, but it leads to
    // no device call and does not stop the commands behind it.
    m_controller->addCommand({target, TarnCheckPointCommand::CommandType(7)});
    m_controller->addCommand({target, TarnCheckPointCommand::OpenCommand});
    m_controller->addCommand({target, TarnCheckPointCommand::ForbidCommand});
    QCOMPARE(m_controller->queuedCommandCount(), 4);
    QVERIFY(door.fake->calls().isEmpty());

    m_controller->checkTick();
    // One check empties the whole queue in the order of adding. The three known commands give two
    // calls each, so six calls are expected.
    QCOMPARE(operationsOf(door.fake),
             QStringList({QStringLiteral("closePassage"), QStringLiteral("showCloseIndication"),
                          QStringLiteral("openPassage"), QStringLiteral("showAllowedIndication"),
                          QStringLiteral("forbiddenPassage"),
                          QStringLiteral("showForbiddenIndication")}));
    QCOMPARE(m_controller->queuedCommandCount(), 0);
    const auto before = info(door)->lastPassageState();
    door.fake->clearCalls();
    // A second check must not repeat commands that have already run.
    m_controller->checkTick();
    QVERIFY(door.fake->calls().isEmpty());
    QCOMPARE(info(door)->lastPassageState(), before);
}

void tst_CheckTimer::failingCommandsDoNotStopTheQueue()
{
    const ServedDoor door = serveDoor(&m_site, m_controller.get());
    QVERIFY(door.fake);
    const auto target = device(door);
    // Makes the fake's openPassage fail, so its indication is missing from the expected calls: the
    // lamp must not show an opening that did not happen.
    door.fake->failOperation(QStringLiteral("openPassage"), QStringLiteral("реле не отвечает"));
    // A command without a device is logged as critical and skipped; the two commands after it
    // still run.
    m_controller->addCommand({nullptr, TarnCheckPointCommand::OpenCommand});
    m_controller->addCommand({target, TarnCheckPointCommand::OpenCommand});
    m_controller->addCommand({target, TarnCheckPointCommand::ForbidCommand});
    TestSupport::LogCapture log;
    m_controller->checkTick();
    QVERIFY(
        log.contains(QStringLiteral("Для выполнения команды не передано устройство на проходной"),
                     QtCriticalMsg));
    QCOMPARE(operationsOf(door.fake),
             QStringList({QStringLiteral("openPassage"), QStringLiteral("forbiddenPassage"),
                          QStringLiteral("showForbiddenIndication")}));
    // Failed commands leave the queue as well and are not tried again at the next check.
    QCOMPARE(m_controller->queuedCommandCount(), 0);
}

TARN_TEST_GUILESS_MAIN(tst_CheckTimer)

#include "tst_checktimer.moc"
