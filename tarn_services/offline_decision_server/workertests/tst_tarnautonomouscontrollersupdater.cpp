// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The updater against fake autonomous devices, on caches filled from a local site written on
// the loader path.
#include "autonomoussite.h"

#include <fakeautonomouscontroller.h>
#include <fakecheckpointcontroller.h>

#include <offline_decision_server/tarnautonomouscontrollersupdater.h>
#include <offline_decision_server/tarnautonomousrecordsbuilder.h>

#include <QFuture>
#include <QTest>
#include <QtConcurrent>

using namespace WorkerTest;

// Checks which users, groups and schedules the updater derives for a device and which calls it
// makes on it. One site serves all cases, while init() makes a new updater for each; addDevice()
// writes a controller record and enters a fake device in that updater's table, and clientAt()
// prepares a client with a rule at its door. A case then calls runUpdate(), or the building steps
// makeAutonomousUser() and makeUsersList(), and compares the results and the calls the fake
// recorded. Rows stay in the site from case to case, so the cases use doors and client numbers of
// their own.
static const QString vipGroupUuid = QStringLiteral("ac60ea42-d11e-4a81-9950-45e4856e19bd");
// Expected for VIP clients and also for a rule that names no schedule.
static const QString vipScheduleUuid = QStringLiteral("1b8db904-9ef5-4a28-8fe6-6e103fdf8071");

class TestTarnAutonomousControllersUpdater : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void nothingToWrite();
    void clientsWhoMayNotPassGetNoUserAndAreRemoved_data();
    void clientsWhoMayNotPassGetNoUserAndAreRemoved();
    void vipScheduleStartsOnTheRunsDay_data();
    void vipScheduleStartsOnTheRunsDay();
    void ruleWithoutScheduleGetsTheVipSchedule();
    void scheduleDaysFollowTheDetails();
    void usersSharingARoleShareOneGroup();
    void refusedListFallsBackToOneUserAtATime_data();
    void refusedListFallsBackToOneUserAtATime();
    void replacingTheTableNeverWaitsForARun();
    void eachRunReportsItsOwnMessages();

private:
    // A fake device behind a new autonomous controller record with a door of its own.
    struct Device
    {
        QUuid controller;
        QUuid checkPoint;
        // Shared with the updater's table, so the fake lives on for the test when the table is
        // replaced.
        std::shared_ptr<FakeCheckPointController> object;
        FakeAutonomousController *autonomous() const { return object->autonomous(); }
    };
    Device addDevice(bool autonomous = true);
    ClientOptions clientAt(const Device &device);

    PassageTest::PassageSite m_site;
    // Keeps a bare pointer to m_site, which is declared first and so destroyed later.
    std::unique_ptr<AutonomousSite> m_writer;
    std::unique_ptr<TarnAutonomousControllersUpdater> m_updater;
    // Grows over all cases and is not reset in init(): clients stay in the site, and their card
    // numbers are derived from it.
    qint64 m_nextNumber = 1000;
};

void TestTarnAutonomousControllersUpdater::initTestCase()
{
    m_site.initialize();
    m_writer = std::make_unique<AutonomousSite>(&m_site);
}

void TestTarnAutonomousControllersUpdater::cleanupTestCase()
{
    // The updater works on what the site filled, so it goes first.
    m_updater.reset();
    m_site.cleanup();
}

// Runs before each case and each data row. The new updater has an empty table and no date source
// set by a test, so devices and days of earlier cases do not reach the next one.
void TestTarnAutonomousControllersUpdater::init()
{
    m_updater = std::make_unique<TarnAutonomousControllersUpdater>();
}

TestTarnAutonomousControllersUpdater::Device
TestTarnAutonomousControllersUpdater::addDevice(bool autonomous)
{
    const auto [controller, checkPoint] = m_writer->addAutonomousDoor(autonomous);
    Device device{controller, checkPoint, std::make_shared<FakeCheckPointController>()};
    // Takes the table, adds to it and sets it back, so that devices added earlier in the same case
    // stay in it.
    auto table = m_updater->controllerObjectsHash();
    table.insert(controller, device.object);
    m_updater->setControllerObjectsHash(table);
    return device;
}

// A client who may pass at the device's door. He gets a new number, first 1001, which also numbers
// his role; cases then change the one thing they are about.
ClientOptions TestTarnAutonomousControllersUpdater::clientAt(const Device &device)
{
    ClientOptions options;
    options.numericId = ++m_nextNumber;
    options.ruleCheckPoint = device.checkPoint;
    options.roleNumericId = m_nextNumber;
    return options;
}

void TestTarnAutonomousControllersUpdater::nothingToWrite()
{
    // A null id asks for a run over all clients. No device is in the table yet, so there is
    // nothing to do and nothing to report.
    auto result = m_updater->runUpdate(QUuid());
    QVERIFY(result.ok);
    QVERIFY(result.messages.isEmpty());

    // A device whose record is not marked autonomous is left alone.
    const Device device = addDevice(false);
    // This client could pass at the door, so the silence below comes from the controller's mark
    // and not from a lack of users.
    m_writer->addClient(clientAt(device));
    result = m_updater->runUpdate(QUuid());
    QVERIFY(result.ok);
    QVERIFY(result.messages.isEmpty());
    QVERIFY(device.autonomous()->callTexts().isEmpty());
}

void TestTarnAutonomousControllersUpdater::clientsWhoMayNotPassGetNoUserAndAreRemoved_data()
{
    QTest::addColumn<QString>("kind");
    // The text is both the row's name and the switch in the test. "no group here" is handled by
    // the final else there, so a new kind without a branch of its own would run as that one.
    for (const char *kind : {"blocked", "not actual", "no card in force",
                             "fingerprints of another format only", "no group here"})
        QTest::newRow(kind) << QString::fromLatin1(kind);
}

// Such a client is no user of the device; a run for him removes him from it, since a device
// that still holds him would go on letting him in.
void TestTarnAutonomousControllersUpdater::clientsWhoMayNotPassGetNoUserAndAreRemoved()
{
    QFETCH(QString, kind);
    const Device device = addDevice();
    // Makes the ISO fingerprint of one row useless on this device; the other rows use no
    // fingerprints.
    device.autonomous()->setSupportedTypes({Tarn::SupremaTemplate});
    ClientOptions options = clientAt(device);
    if (kind == QLatin1String("blocked"))
        options.blocked = true;
    else if (kind == QLatin1String("not actual"))
        options.dateEnd = QDate::currentDate().addDays(-1);
    else if (kind == QLatin1String("no card in force"))
        options.cardDateEnd = QDate::currentDate().addDays(-1);
    else if (kind == QLatin1String("fingerprints of another format only")) {
        // Without the card off, the client would still be a user by his card and the fingerprint
        // would not matter.
        options.card = false;
        options.fingerTemplateTypes = {int(Tarn::IsoTemplate)};
    } else
        options.ruleCheckPoint = QUuid::createUuid();
    const SiteClient client = m_writer->addClient(options);
    if (QTest::currentTestFailed())
        return;

    // The building steps already leave him out. The empty list also shows that no client left by
    // earlier cases counts as a user of this new device.
    QVERIFY(!m_updater->makeAutonomousUser(client.client, device.controller));
    QVERIFY(m_updater->makeUsersList(device.controller).isEmpty());
    const auto result = m_updater->runUpdate(client.client);
    // The whole list of calls is compared, so no schedule or group is written for him first. The
    // device is told to remove him by his number, while the message below names him by his uuid.
    QCOMPARE(device.autonomous()->callTexts(),
             QStringList{QStringLiteral("removeUser %1").arg(options.numericId)});
    QVERIFY(result.ok);
    QCOMPARE(result.messages.size(), 1);
    QVERIFY(result.messages.first().contains(client.client.toString(QUuid::WithoutBraces)));
}

void TestTarnAutonomousControllersUpdater::vipScheduleStartsOnTheRunsDay_data()
{
    QTest::addColumn<QDate>("day");
    QTest::newRow("today") << QDate::currentDate();
    // Moves the day through the date source, to show that the schedule follows the day of the run
    // and not the real date.
    QTest::newRow("after a year of uptime") << QDate::currentDate().addYears(1);
}

void TestTarnAutonomousControllersUpdater::vipScheduleStartsOnTheRunsDay()
{
    QFETCH(QDate, day);
    const Device device = addDevice();
    ClientOptions options = clientAt(device);
    options.vip = true;
    options.ruleCheckPoint = QUuid::createUuid(); // a VIP passes everywhere the device serves
    const SiteClient client = m_writer->addClient(options);
    if (QTest::currentTestFailed())
        return;
    // Has to be set before the run, which takes its first day from it.
    m_updater->setDateSource([day] { return day; });

    const auto result = m_updater->runUpdate(client.client);
    QVERIFY2(result.ok, qPrintable(result.messages.join(QLatin1Char('\n'))));
    // The order is part of the check: the group refers to the schedule and the user to the group,
    // so each is written before what needs it.
    const QStringList expected{QStringLiteral("changeSchedule ") + vipScheduleUuid,
                               QStringLiteral("changeUserGroup ") + vipGroupUuid,
                               QStringLiteral("changeUser ") +
                                   client.client.toString(QUuid::WithoutBraces)};
    QCOMPARE(device.autonomous()->callTexts(), expected);
    const auto user = device.autonomous()->changedUsers().constFirst();
    QCOMPARE(user->id, quint32(options.numericId));
    QCOMPARE(user->cards.size(), 1);
    QCOMPARE(user->groups.size(), 1);
    // The VIP group has a fixed number, unlike the groups made from roles, which carry the role's
    // numeric id.
    QCOMPARE(user->groups.first()->id, quint32(999999));
    const auto schedule = device.autonomous()->schedules().value(vipScheduleUuid);
    QVERIFY(schedule);
    // One entry per day, the run's day included: entry 0 is that day and entry 364 the last.
    QCOMPARE(schedule->days.size(), 365);
    for (int i = 0; i < schedule->days.size(); ++i) {
        const TarnAutonomousDaysSchedule &days = schedule->days.at(i);
        QCOMPARE(days.date, day.addDays(i));
        QCOMPARE(days.ranges.size(), 1);
        QCOMPARE(days.ranges.first().first, QTime(0, 0));
        QCOMPARE(days.ranges.first().second, QTime(23, 59, 59));
    }
    // He would be a user of every device the later cases make.
    m_site.save(QStringLiteral("client"),
                {PassageTest::PassageSite::clientRow(client.client, true)});
}

void TestTarnAutonomousControllersUpdater::ruleWithoutScheduleGetsTheVipSchedule()
{
    const Device device = addDevice();
    const ClientOptions options = clientAt(device);
    const SiteClient client = m_writer->addClient(options);
    if (QTest::currentTestFailed())
        return;
    const auto user = m_updater->makeAutonomousUser(client.client, device.controller);
    QVERIFY(user);
    QCOMPARE(user->groups.size(), 1);
    const auto group = user->groups.first();
    // What the device calls a group is made from the role: it has the role's uuid and numeric id,
    // not those of the client's access group.
    QCOMPARE(group->uuid, client.role.toString(QUuid::WithoutBraces));
    QCOMPARE(group->id, quint32(options.roleNumericId));
    QVERIFY(group->schedule);
    QCOMPARE(group->schedule->uuid, vipScheduleUuid);
}

// Every dated range of the coming 365 days, two ranges of one day as two entries of that date;
// days before the run's first day are not written.
void TestTarnAutonomousControllersUpdater::scheduleDaysFollowTheDetails()
{
    // Taken once and also given to the updater as its day, so that a midnight during the test does
    // not shift the expected dates.
    const QDate today = QDate::currentDate();
    const QDate tomorrow = today.addDays(1);
    // Three dates with two ranges make six details. Yesterday lies before the window, and today +
    // 365 is the first day after it, since it ends with today + 364; the two entries of tomorrow
    // remain.
    const QUuid schedule =
        m_writer->addSchedule(77, {today.addDays(-1), tomorrow, today.addDays(365)},
                              {{QTime(8, 0), QTime(12, 0)}, {QTime(13, 0), QTime(17, 30)}});
    const Device device = addDevice();
    ClientOptions options = clientAt(device);
    options.schedule = schedule;
    const SiteClient client = m_writer->addClient(options);
    if (QTest::currentTestFailed())
        return;
    m_updater->setDateSource([today] { return today; });
    const auto user = m_updater->makeAutonomousUser(client.client, device.controller);
    QVERIFY(user);
    const auto dated = user->groups.constFirst()->schedule;
    QCOMPARE(dated->uuid, schedule.toString(QUuid::WithoutBraces));
    QCOMPARE(dated->id, quint32(77));
    QCOMPARE(dated->days.size(), 2);
    for (const TarnAutonomousDaysSchedule &day : dated->days)
        QCOMPARE(day.date, tomorrow);
    // The entries of one date keep the order of the ranges, each holding a single range.
    QCOMPARE(dated->days.at(0).ranges.constFirst(), std::make_pair(QTime(8, 0), QTime(12, 0)));
    QCOMPARE(dated->days.at(1).ranges.constFirst(), std::make_pair(QTime(13, 0), QTime(17, 30)));
}

void TestTarnAutonomousControllersUpdater::usersSharingARoleShareOneGroup()
{
    const Device device = addDevice();
    const SiteClient first = m_writer->addClient(clientAt(device));
    ClientOptions second = clientAt(device);
    // With a group given, addClient() writes no rule for the second client; he passes by the rule
    // of the first, and so with the same role.
    second.group = first.group;
    m_writer->addClient(second);
    if (QTest::currentTestFailed())
        return;
    const auto users = m_updater->makeUsersList(device.controller);
    QCOMPARE(users.size(), 2);
    // Both users carry the group, but the list names it once, and the same goes for its schedule.
    // Otherwise the device would be sent the same group twice.
    const auto groups = TarnAutonomousControllersUpdater::groupsList(users);
    QCOMPARE(groups.size(), 1);
    QCOMPARE(groups.first()->uuid, first.role.toString(QUuid::WithoutBraces));
    QCOMPARE(TarnAutonomousControllersUpdater::schedulesList(users).size(), 1);

    // A run over all clients writes the users as one list, in contrast to the changeUser calls of
    // a run for one client.
    const auto result = m_updater->runUpdate(QUuid());
    QVERIFY(result.ok);
    QCOMPARE(device.autonomous()->writtenUsers().size(), 2);
    QCOMPARE(device.autonomous()->callTexts().filter(QStringLiteral("changeUserGroup")).size(), 1);
    QCOMPARE(result.messages.size(), 1);
    // The number of users written.
    QVERIFY(result.messages.first().contains(QStringLiteral("(2)")));
}

void TestTarnAutonomousControllersUpdater::refusedListFallsBackToOneUserAtATime_data()
{
    QTest::addColumn<bool>("changeFails");
    QTest::newRow("changes accepted") << false;
    QTest::newRow("changes refused") << true;
}

void TestTarnAutonomousControllersUpdater::refusedListFallsBackToOneUserAtATime()
{
    QFETCH(bool, changeFails);
    const Device device = addDevice();
    // Two clients with groups and roles of their own, so that the fallback has more than one user
    // to go through.
    const SiteClient first = m_writer->addClient(clientAt(device));
    const SiteClient second = m_writer->addClient(clientAt(device));
    if (QTest::currentTestFailed())
        return;
    // Makes the fake refuse the list as a whole, which is what starts the fallback.
    device.autonomous()->failOperation(QStringLiteral("writeUsers"),
                                       QStringLiteral("память полна"));
    if (changeFails)
        device.autonomous()->failOperation(QStringLiteral("changeUser"),
                                           QStringLiteral("нет связи"));

    const auto result = m_updater->runUpdate(QUuid());
    // The refused list alone does not fail the run; it fails when the single changes are refused
    // as well.
    QCOMPARE(result.ok, !changeFails);
    const QStringList calls = device.autonomous()->callTexts();
    // The trailing space keeps changeUserGroup calls out of the count. Two calls are expected in
    // both rows: a refusal for the first user must not keep the second from being tried.
    QCOMPARE(calls.filter(QStringLiteral("changeUser ")).size(), 2);
    QVERIFY(calls.contains(QStringLiteral("changeUser ") +
                           first.client.toString(QUuid::WithoutBraces)));
    QVERIFY(calls.contains(QStringLiteral("changeUser ") +
                           second.client.toString(QUuid::WithoutBraces)));
    // The first message announces the fallback and carries the device's own error text.
    QVERIFY(result.messages.first().contains(QStringLiteral("Пробуем обновить по списку")));
    QVERIFY(result.messages.first().contains(QStringLiteral("память полна")));
    // One message for the list and one per refused user make three; when the changes are accepted,
    // a single summary for both users follows, which makes two.
    if (changeFails) {
        QCOMPARE(result.messages.size(), 3);
        QVERIFY(result.messages.at(1).startsWith(QStringLiteral("Ошибка при обновлении")));
        QVERIFY(result.messages.at(2).startsWith(QStringLiteral("Ошибка при обновлении")));
    } else {
        QCOMPARE(result.messages.size(), 2);
        QVERIFY(
            result.messages.at(1).startsWith(QStringLiteral("Обновлена информация о 2 клиентов")));
    }
    // The stored list is that of the latest run, and this updater has made just one.
    QCOMPARE(m_updater->updateMessagesList(), result.messages);
}

// The main thread replaces the table while a run talks to a slow device: it only swaps.
void TestTarnAutonomousControllersUpdater::replacingTheTableNeverWaitsForARun()
{
    const Device device = addDevice();
    m_writer->addClient(clientAt(device));
    if (QTest::currentTestFailed())
        return;
    // A second per call leaves ample time to swap the table and look around while a call is still
    // going on.
    device.autonomous()->setCallDelay(1000);
    QFuture<TarnAutonomousControllersUpdater::RunResult> run =
        QtConcurrent::run([this] { return m_updater->runUpdate(QUuid()); });
    // Waits until the run is inside a device call; before that, the swap would prove nothing about
    // waiting.
    QTRY_VERIFY_WITH_TIMEOUT(device.autonomous()->runningCalls() > 0, 30000);

    const qsizetype callsBefore = device.autonomous()->callTexts().size();
    m_updater->setControllerObjectsHash({});
    // The swap came back while the run is still inside the same device call (a second each):
    // it waited for neither the run nor the call.
    QCOMPARE(device.autonomous()->callTexts().size(), callsBefore);
    QVERIFY(device.autonomous()->runningCalls() > 0);
    QVERIFY(!run.isFinished());
    QVERIFY(m_updater->controllerObjectsHash().isEmpty());

    // Also needed for the test itself: the run uses m_updater, which init() replaces before the
    // next case.
    run.waitForFinished();
    // The run went on with the copy it took.
    QVERIFY(run.result().ok);
    // The user list comes last, so the run went through all its steps on a device that was no
    // longer in the table.
    QVERIFY(device.autonomous()->callTexts().constLast().startsWith(QStringLiteral("writeUsers")));
}

// Two callers of the API each get the messages of their own run.
void TestTarnAutonomousControllersUpdater::eachRunReportsItsOwnMessages()
{
    const Device device = addDevice();
    const SiteClient client = m_writer->addClient(clientAt(device));
    if (QTest::currentTestFailed())
        return;
    // Slows the calls down so that the two runs have time to overlap.
    device.autonomous()->setCallDelay(50);
    auto full = QtConcurrent::run([this] { return m_updater->runUpdate(QUuid()); });
    auto single = QtConcurrent::run([this, client] { return m_updater->runUpdate(client.client); });
    // Both results are fetched before the first check, since a failed check returns at once and
    // would leave a run using the updater.
    const auto fullResult = full.result();
    const auto singleResult = single.result();
    // With a common list, one of the two results could hold both messages. The different
    // beginnings show that each caller got the text of his own kind of run.
    QCOMPARE(fullResult.messages.size(), 1);
    QVERIFY(fullResult.messages.first().startsWith(QStringLiteral("Загружены клиенты")));
    QCOMPARE(singleResult.messages.size(), 1);
    QVERIFY(singleResult.messages.first().startsWith(QStringLiteral("Обновлена информация (")));
}

QTEST_GUILESS_MAIN(TestTarnAutonomousControllersUpdater)
#include "tst_tarnautonomouscontrollersupdater.moc"
