// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The passage generator on a site whose caches follow the local copy: rows reach the local
// journal through the decision manager's save queue. "generate_visit_events" last, as it
// leaves its generators running until the manager is gone.
#include <passagesupport/passagesite.h>

#include <offline_decision_server/generateeventscontroller.h>
#include <offline_decision_server/tarndecisionmanager.h>
#include <offline_decision_server/visiteventsgenerator.h>
#include <tarnapihandler/jsonrpcmessage.h>
#include <tarncore/tarnapisettings.h>
#include <tarncore/tarndevicetypecache.h>
#include <tarnlocaldatabase/tarnlocaldatabasemanager.h>

#include <support/testclasses.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSqlQuery>
#include <QTest>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

using namespace PassageTest;

// Tests the generator in two ways: runGenerator() runs it on the test's own thread and
// journalRows() counts what reached the journal, while call() goes through the JSON-RPC
// controller, which starts generators on a thread pool. The cases share m_site, m_door and
// m_manager from initTestCase(), and Qt Test runs them in declaration order. That order matters:
// the refusals expect an idle pool, the accepted call fills it, and the last case destroys the
// manager. Journal rows pile up over the cases, so they count a distinctive kind of row or compare
// with an earlier count.
class TestVisitEventsGenerator : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void clientWithoutCardGivesAFailedIdentification();
    void allowedClientPassesWithOneRecord();
    void zoneWithoutDevicesStopsAtOnce();
    void callRefusals_data();
    void callRefusals();
    void oneOfTwoCallsStartsTheGenerators();
    void closingManagerEndsItsGenerators();

private:
    int journalRows(const QString &condition) const;
    void runGenerator(int events, const QUuid &zone = QUuid(), int percentAllowed = 80);
    QJsonObject call(TarnAbstractServiceManager *manager);

    // Declared ahead of m_manager, so that by default destruction order too the site outlives the
    // manager that works on it.
    PassageSite m_site;
    std::unique_ptr<TarnDecisionManager> m_manager;
    // Its reader is the device journalRows() filters by.
    Door m_door;
};

static QString visitPlain(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces);
}

// Installs a new settings object that was loaded with this key alone, instead of changing the
// current one; cleanupTestCase() takes it away again with nullptr.
static void setGeneratorAllowed(bool allowed)
{
    auto settings = std::make_shared<TarnApiSettings>();
    settings->loadJson({{QStringLiteral("visit_event_generator"), allowed}});
    TarnApiSettings::setCurrent(settings);
}

void TestVisitEventsGenerator::initTestCase()
{
    m_site.initialize();
    // A failed check inside a helper leaves just that helper, so the flag has to be asked before
    // the site is used.
    if (QTest::currentTestFailed())
        return;
    m_manager = std::make_unique<TarnDecisionManager>(QDateTime::currentDateTime());
    // makeEvent() looks up the type of the drawn device and ends the run when there is none. The
    // card identity set here is what makes it draw cards as the clients' identities.
    QVariantHash reader{{QStringLiteral("id"), int(Tarn::CardReaderDevice)},
                        {QStringLiteral("date_vnes_inf"), QDateTime::currentDateTime()},
                        {QStringLiteral("date_time_mod"), QDateTime::currentDateTime()},
                        {QStringLiteral("obj_name"), QStringLiteral("device_type")},
                        {QStringLiteral("name"), QStringLiteral("Считыватель карт")},
                        {QStringLiteral("identity_type_id"), int(Tarn::CardIdentity)}};
    QVERIFY(m_site.manager()->saveForeignEntityDataList(QStringLiteral("device_type"), {reader},
                                                        m_site.connectionName()));
    // The generator asks the cache, not the database, so the runs may start once the type has
    // shown up there.
    QTRY_VERIFY_WITH_TIMEOUT(
        TarnDeviceTypeCache::globalInstance()->deviceTypeById(int(Tarn::CardReaderDevice)), 30000);
    m_door = m_site.addDoor();
}

void TestVisitEventsGenerator::cleanupTestCase()
{
    // The manager goes first, as its destruction ends running generators; then the pool is
    // drained, and the site whose caches they read is closed last. After
    // closingManagerEndsItsGenerators() the pointer is already empty and the reset does nothing.
    m_manager.reset();
    if (QThreadPool *pool = GenerateEventsController::generateEventsThreadPool())
        pool->waitForDone();
    TarnApiSettings::setCurrent(nullptr);
    m_site.cleanup();
}

// The condition is pasted in as raw SQL, so it has to be a complete expression; "1 = 1" counts all
// rows of the reader. A failed query gives -1, to tell it from a count of zero.
int TestVisitEventsGenerator::journalRows(const QString &condition) const
{
    QSqlQuery query(QSqlDatabase::database(m_site.connectionName()));
    const QString sql =
        QStringLiteral(
            "SELECT COUNT(*) FROM skud_check_point_journal_real WHERE device_id = '%1' AND %2")
            .arg(visitPlain(m_door.reader), condition);
    return query.exec(sql) && query.next() ? query.value(0).toInt() : -1;
}

// run() is called directly, without a pool, so it returns once the last event has been handed to
// the save queue. The rows may be written later, which is why callers that expect rows poll for
// them. With timeouts 0 and 2 the pause before an event is 0 or 1 ms, since the upper bound is
// excluded.
void TestVisitEventsGenerator::runGenerator(int events, const QUuid &zone, int percentAllowed)
{
    VisitEventsGenerator generator;
    generator.setManager(m_manager.get());
    generator.setEventsCount(events);
    generator.setMinimumTimeout(0);
    generator.setMaximumTimeout(2);
    generator.setMsleepBeforeConfirmed(1);
    generator.setPercentAllowed(percentAllowed);
    generator.setZonesId(zone);
    generator.run();
}

// While no client holds a card, both ways of drawing a client end alike: either nobody qualifies,
// or the one drawn has no identity. The record then keeps its initial failed identification
// without a client, so three events give three such rows whatever the random numbers.
void TestVisitEventsGenerator::clientWithoutCardGivesAFailedIdentification()
{
    m_site.save(QStringLiteral("client"), {PassageSite::clientRow(QUuid::createUuid(), false)});
    runGenerator(3);
    QTRY_COMPARE_WITH_TIMEOUT(
        journalRows(QStringLiteral("check_point_event_type_id = 1 AND client_id IS NULL")), 3,
        30000);
}

void TestVisitEventsGenerator::allowedClientPassesWithOneRecord()
{
    const Client client = m_site.addClient(m_door.checkPoint, 424242);
    if (QTest::currentTestFailed())
        return;
    // The draw gives 0 to 99, so 100 percent takes the branch for permitted clients at each event.
    // The client of the previous case has no card and cannot be drawn there.
    runGenerator(2, QUuid(), 100);
    const QString mine = QStringLiteral("client_id = '%1'").arg(visitPlain(client.client));
    // Saved first as awaiting the passage, then as passed: one row per event.
    QTRY_COMPARE_WITH_TIMEOUT(
        journalRows(mine +
                    QStringLiteral(" AND check_point_event_type_id = 4 AND is_confirmed = 1")),
        2, 30000);
    // Counts without the event type: had the waiting records stayed as rows of their own, this
    // would give 4 while the count above was still 2.
    QCOMPARE(journalRows(mine), 2);
}

void TestVisitEventsGenerator::zoneWithoutDevicesStopsAtOnce()
{
    const int before = journalRows(QStringLiteral("1 = 1"));
    const QUuid zone = QUuid::createUuid();
    // A fresh id matches no check point's zone, so the device list becomes empty and the run ends
    // at the first of five events. The case also fails if this message does not come.
    QTest::ignoreMessage(
        QtCriticalMsg,
        QRegularExpression(
            QStringLiteral("^Не устройств для генерации событий %1$").arg(visitPlain(zone))));
    runGenerator(5, zone);
    QTest::qWait(200); // time for a wrong row to be written
    QCOMPARE(journalRows(QStringLiteral("1 = 1")), before);
}

// Uses no member of the fixture and builds a controller of its own, so that
// oneOfTwoCallsStartsTheGenerators() can run it on two threads at once.
QJsonObject TestVisitEventsGenerator::call(TarnAbstractServiceManager *manager)
{
    const QJsonObject request{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                              {QStringLiteral("id"), 3},
                              {QStringLiteral("method"), QStringLiteral("generate_visit_events")}};
    GenerateEventsController controller(QUuid::createUuid(), request, manager);
    return controller.makeResponceObject();
}

void TestVisitEventsGenerator::callRefusals_data()
{
    QTest::addColumn<bool>("allowed");
    QTest::addColumn<bool>("withManager");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    // Each row breaks one condition and keeps the other: here the manager is present and the
    // setting is off, below it is the reverse.
    QTest::newRow("switched off") << false << true << -32602
                                  << QStringLiteral(
                                         "Генератор событий выключен в настройках службы");
    QTest::newRow("not the decision service")
        << true << false << -32600 << QStringLiteral("Внутренняя ошибка");
}

void TestVisitEventsGenerator::callRefusals()
{
    QFETCH(bool, allowed);
    QFETCH(bool, withManager);
    QFETCH(int, code);
    QFETCH(QString, text);
    setGeneratorAllowed(allowed);
    const QJsonObject reply = call(withManager ? m_manager.get() : nullptr);
    QCOMPARE(JsonRpcMessage::errorCode(reply), code);
    QCOMPARE(JsonRpcMessage::errorText(reply), text);
    // A refusal must not have started anything. The check relies on no earlier case having used
    // the pool.
    QCOMPARE(GenerateEventsController::generateEventsThreadPool()->activeThreadCount(), 0);
}

void TestVisitEventsGenerator::oneOfTwoCallsStartsTheGenerators()
{
    setGeneratorAllowed(true);
    TarnDecisionManager *manager = m_manager.get();
    // Either call may win the race, so the replies are counted and not tied to first or second.
    // result() blocks until both are done, which keeps the captured pointers valid.
    QFuture<QJsonObject> first = QtConcurrent::run([this, manager] { return call(manager); });
    QFuture<QJsonObject> second = QtConcurrent::run([this, manager] { return call(manager); });
    const QList<QJsonObject> replies{first.result(), second.result()};
    int started = 0;
    for (const QJsonObject &reply : replies) {
        if (reply.value(QStringLiteral("is_ok")).toBool()) {
            QCOMPARE(reply.value(QStringLiteral("started")).toInt(), 10);
            ++started;
            continue;
        }
        QCOMPARE(JsonRpcMessage::errorCode(reply), -32500);
        // The text ends with the number of active threads, which depends on timing, so its
        // beginning alone is compared.
        QVERIFY2(JsonRpcMessage::errorText(reply).startsWith(QStringLiteral(
                     "Внутренняя ошибка, генератор еще запущен, активных потоков: ")),
                 QJsonDocument(reply).toJson());
    }
    QCOMPARE(started, 1);
    // The winner's generators still occupy the pool, so a later call is refused just like the one
    // that lost the race.
    QCOMPARE(JsonRpcMessage::errorCode(call(manager)), -32500);
}

// Generators pause up to ten seconds between events and write through the manager: the
// manager's destruction ends them first, so none writes through a deleted manager.
void TestVisitEventsGenerator::closingManagerEndsItsGenerators()
{
    setGeneratorAllowed(true);
    QThreadPool *pool = GenerateEventsController::generateEventsThreadPool();
    QVERIFY(pool);
    // The previous case normally leaves the pool busy; when this case is run alone, it starts the
    // generators itself.
    if (pool->activeThreadCount() == 0)
        QVERIFY(call(m_manager.get()).value(QStringLiteral("is_ok")).toBool());
    QVERIFY(pool->activeThreadCount() > 0);
    m_manager.reset();
    // Read without waiting: the destructor itself must not return before the generators have
    // ended.
    QCOMPARE(pool->activeThreadCount(), 0);
    // The flag is shared by all generators of the process; left set, it would stop those of a
    // later manager at their first pause.
    QVERIFY(!VisitEventsGenerator::isClosing());
}

TARN_TEST_GUILESS_MAIN(TestVisitEventsGenerator)
#include "tst_visiteventsgenerator.moc"
