// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The passage controller's jobs without the controller around them: the check-point model
// built from the site's caches with only its two hooks, device commands run on that model, and
// the open searches ageing on the model's clock.
#include <fakecontroller/fakecheckpointcontroller.h>
#include <passagesupport/passagesite.h>
#include <passagesupport/serveddoor.h>
#include <support/testclasses.h>
#include <tarncheckpointcontroller/checkpointinfoprivate.h>
#include <tarncheckpointcontroller/checkpointmodel.h>
#include <tarncheckpointcontroller/clientqueries.h>
#include <tarncheckpointcontroller/devicecommands.h>

#include <tarncore/tarnabstractcheckpointcontroller.h>
#include <tarncore/tarncheckpointjournal.h>

#include <QTest>

using namespace PassageTest;

// Checks the model, the command queue and the query store directly, each test building its own
// CheckPointModel on the stack. What the tests share is m_site, initialised once, from which they
// take doors. A model gets its content through setDeviceIdList, which makes controller objects for
// the listed devices and drops them when the list empties. DeviceCommands and ClientQueries are
// built on a model and declared after it, so they are destroyed first.
class tst_PassageJobs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test finds these two by name: initTestCase runs once before the first test, init before
    // each test function and again for each data row.
    void initTestCase();
    void init();

    void modelAttachesAndDetachesItsObjects();
    void commandsRunOnTheModelAlone();
    void queriesAgeOnTheModelClock_data();
    void queriesAgeOnTheModelClock();

private:
    PassageSite m_site;
};

void tst_PassageJobs::initTestCase()
{
    m_site.initialize();
}

void tst_PassageJobs::init()
{
    PassageSite::setPluginTypes(QStringLiteral("a"), {QStringLiteral("OsdpController")});
}

void tst_PassageJobs::modelAttachesAndDetachesItsObjects()
{
    QList<TarnAbstractCheckPointController *> attached;
    QList<TarnAbstractCheckPointController *> detached;
    // The hooks capture the lists by reference, so the lists are declared first and outlive the
    // model.
    CheckPointModel model([&](TarnAbstractCheckPointController *o) { attached.append(o); },
                          [&](TarnAbstractCheckPointController *o) { detached.append(o); });
    // A lock controller of its own gives the door two controller objects, hence the counts of 2
    // below.
    DoorOptions options;
    options.lockController =
        m_site.addController(QStringLiteral("замок"), QStringLiteral("OsdpController"));
    const Door door = m_site.addDoor(options);
    // A failed check inside a helper returns only from that helper, so the test has to stop itself
    // here.
    QVERIFY(!QTest::currentTestFailed());

    model.setDeviceIdList({door.checkPointDevice});
    QVERIFY(model.checkPoint(door.checkPoint));
    QVERIFY(model.device(door.checkPointDevice));
    QCOMPARE(model.deviceByDeviceId(door.reader), model.device(door.checkPointDevice));
    QCOMPARE(model.deviceByLockingDeviceId(door.lock), model.device(door.checkPointDevice));
    // Kept in locals because the model no longer offers them once its device list is emptied.
    const auto reader = model.controllerObject(door.controller);
    const auto lock = model.controllerObject(door.lockController);
    QVERIFY(qobject_cast<FakeCheckPointController *>(reader.get()));
    QVERIFY(qobject_cast<FakeCheckPointController *>(lock.get()));
    QCOMPARE(attached.size(), 2);
    QVERIFY(attached.contains(reader.get()) && attached.contains(lock.get()));
    QCOMPARE(model.controllerIdOfObject(lock.get()), door.lockController);

    // A refresh with nothing changed makes no new objects.
    model.refresh();
    QCOMPARE(attached.size(), 2);
    QVERIFY(detached.isEmpty());

    model.setDeviceIdList({});
    QCOMPARE(detached.size(), 2);
    QVERIFY(detached.contains(reader.get()) && detached.contains(lock.get()));
    QVERIFY(model.controllerObjects().isEmpty());
    QVERIFY(model.checkPoints().isEmpty());
}

void tst_PassageJobs::commandsRunOnTheModelAlone()
{
    CheckPointModel model({}, {});
    const Door door = m_site.addDoor();
    QVERIFY(!QTest::currentTestFailed());
    model.setDeviceIdList({door.checkPointDevice});
    // A raw pointer into an object the model holds, so the device list must stay as it is until
    // the last use.
    auto *fake =
        qobject_cast<FakeCheckPointController *>(model.controllerObject(door.controller).get());
    QVERIFY(fake);

    DeviceCommands commands(model);
    // Three requests leave two queued, and only the forbid command for the known check point leads
    // to calls on the fake.
    commands.add({nullptr, TarnCheckPointCommand::OpenCommand});
    commands.addForCheckPoint(door.checkPoint, TarnCheckPointCommand::ForbidCommand);
    commands.addForCheckPoint(QUuid::createUuid(), TarnCheckPointCommand::CloseCommand);
    QCOMPARE(commands.queuedCount(), 2);
    QVERIFY(fake->calls().isEmpty());

    commands.run();
    // One forbid command makes two calls, and the list comparison also fixes their order.
    QCOMPARE(operationsOf(fake), QStringList({QStringLiteral("forbiddenPassage"),
                                              QStringLiteral("showForbiddenIndication")}));
    QCOMPARE(commands.queuedCount(), 0);
}

void tst_PassageJobs::queriesAgeOnTheModelClock_data()
{
    QTest::addColumn<bool>("sentAgain"); // the record sent again at the limit

    QTest::newRow("never sent again") << false;
    QTest::newRow("sent again") << true;
}

// The cheap tail of a decision walks only the queries filed as old, and files again those
// whose record was sent since; the full walk agrees with it.
void tst_PassageJobs::queriesAgeOnTheModelClock()
{
    QFETCH(bool, sentAgain);

    const qint64 limit = ClientQueries::maxAge;
    const QDateTime start = QDateTime::currentDateTime();
    // The clock lambda reads this variable by reference, so each assignment below moves the
    // model's time.
    QDateTime now = start;
    CheckPointModel model({}, {});
    model.setClock([&now] { return now; });
    ClientQueries queries(model);
    auto record = std::make_shared<TarnCheckPointJournal>(QUuid::createUuid());
    record->setDateTimeMod(start);
    const QUuid queryId = QUuid::createUuid();
    queries.add(queryId, record);
    QCOMPARE(queries.queryIdByJournalId(record->id()), queryId);

    // An age of exactly maxAge still counts as fresh; removal starts one millisecond later.
    now = start.addMSecs(limit);
    queries.removeExpired();
    QVERIFY(queries.contains(queryId));
    if (sentAgain)
        record->setDateTimeMod(now);

    // The record is now limit + 1 ms old if never sent again, but 1 ms old if it was re-stamped at
    // the limit. The store sees the new stamp through the shared record, without a second add.
    now = start.addMSecs(limit + 1);
    queries.removeExpired();
    QCOMPARE(queries.contains(queryId), sentAgain);
    queries.removeOld();
    QCOMPARE(queries.contains(queryId), sentAgain);

    // Counted from the re-stamp, the age is (2 * limit + 1) - limit = limit + 1, so this query
    // expires too. In the other row it is already gone.
    now = start.addMSecs(2 * limit + 1);
    queries.removeExpired();
    QVERIFY(!queries.contains(queryId));
}

TARN_TEST_GUILESS_MAIN(tst_PassageJobs)
#include "tst_passagejobs.moc"
