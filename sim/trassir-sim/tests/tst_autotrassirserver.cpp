// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "gatesite.h"

#include <trassir-sim/trassirsimprocess.h>

#include <autotrassirserver.h>

#include <support/logcapture.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>

#include <QTimer>

#include <algorithm>
#include <ctime>
#include <memory>

namespace {

// Ticks of a 10 ms timer of the main thread: the longest wall-clock gap between two, and the
// most CPU time the main thread spent between two. Unlike the wall clock, a busy machine does
// not stretch the CPU time, so work done in the main thread shows whatever the load.
class MainThreadPace
{
public:
    MainThreadPace()
    {
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
        m_clock.start();
        m_lastCpu = threadCpuMs();
        m_timer.start();
    }
    void stop() { m_timer.stop(); }
    qint64 elapsed() const { return m_clock.elapsed(); }
    qint64 longestGap() const { return m_longestGap; }
    qint64 longestCpuGap() const { return m_longestCpuGap; }
    int ticks() const { return m_ticks; }

private:
    static qint64 threadCpuMs()
    {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    }
    void tick()
    {
        const qint64 now = m_clock.elapsed();
        const qint64 cpu = threadCpuMs();
        m_longestGap = std::max(m_longestGap, now - m_last);
        m_longestCpuGap = std::max(m_longestCpuGap, cpu - m_lastCpu);
        m_last = now;
        m_lastCpu = cpu;
        ++m_ticks;
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_lastCpu = 0;
    qint64 m_longestGap = 0;
    qint64 m_longestCpuGap = 0;
    int m_ticks = 0;
};

// The readers' connections made since `before`.
QStringList readersSince(const QStringList &before)
{
    QStringList names;
    const QStringList all = QSqlDatabase::connectionNames();
    for (const QString &name : all) {
        if (name.startsWith(QStringLiteral("Trassir database ")) && !before.contains(name))
            names.append(name);
    }
    return names;
}

} // namespace

class tst_AutoTrassirServer : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void sinceMovesToTheLastEvent();
    void noPollWithoutChannels();
    void hungDatabaseDoesNotBlockTheMainThread();
    void lockedTableEndsThePollInTime();
    void destroyedDuringAHungStatementLeavesItBehind();
    void backlogNeverStallsTheMainThread();
    void destructionDuringAConversionReturns_data();
    void destructionDuringAConversionReturns();

private:
    // A second session on the simulator's database that holds an exclusive lock on the plate
    // table until it is destroyed.
    struct TableLock
    {
        explicit TableLock(const QJsonObject &database);
        ~TableLock();
        bool locked = false;
        QString name = QStringLiteral("trassir lock holder");
    };
    std::shared_ptr<PlateGateControllerSettings> settingsFor(const QJsonObject &config);

    TestSupport::PostgresAddress m_address;
    TrassirSimProcess m_sim;
    QUuid m_entry;
    QUuid m_exit;
};

void tst_AutoTrassirServer::initTestCase()
{
    TARN_REQUIRE_POSTGRES(m_address);
    GateSite::registerCaches();
    m_entry = GateSite::addCamera(QStringLiteral("ch1"));
    m_exit = GateSite::addCamera(QStringLiteral("ch2"));
    TrassirSimProcess::Options options;
    options.database =
        QStringLiteral("trassir_poll_") + QString::number(QCoreApplication::applicationPid());
    QVERIFY2(m_sim.start(m_address, options), qPrintable(m_sim.errorString()));
}

std::shared_ptr<PlateGateControllerSettings>
tst_AutoTrassirServer::settingsFor(const QJsonObject &config)
{
    const QUuid service = GateSite::addService(QStringLiteral("TRASSIR"), config);
    auto settings = std::make_shared<PlateGateControllerSettings>();
    settings->setControllerSettings(
        GateSite::controllerSettings(service, QStringLiteral("gate"), {{m_entry, 1}, {m_exit, 2}}));
    return settings;
}

void tst_AutoTrassirServer::sinceMovesToTheLastEvent()
{
    QVERIFY(m_sim.command(QStringLiteral("clock 2000000000")).startsWith(QStringLiteral("ok")));
    QVERIFY(m_sim.command(QStringLiteral("vehicle X001XX ch1 allowed"))
                .startsWith(QStringLiteral("ok")));
    AutoTrassirServer poller(false);
    poller.setSettings(settingsFor(m_sim.serviceConfig()));
    QSignalSpy events(&poller, &AutoTrassirServer::eventsReceived);
    QSignalSpy finished(&poller, &AutoTrassirServer::pollFinished);

    poller.poll();
    QVERIFY(poller.isRequestRunning());
    poller.poll(); // skipped: one request at a time
    QVERIFY(finished.wait(30000));
    QCOMPARE(events.size(), 1);
    const auto converted = events.first().first().value<QList<TarnAutonomousControllerEvent>>();
    QList<int> types;
    for (const TarnAutonomousControllerEvent &event : converted)
        types.append(event.eventType);
    QCOMPARE(types, (QList<int>{9, 10, 3}));
    QCOMPARE(poller.since(), converted.constLast().dateTime.toMSecsSinceEpoch());
    // The plate comes a third of the attach limit after the detection at the clock.
    QCOMPARE(poller.since(), qint64(2000000000 + 1000000));

    // The gate records after since are read again, and convert to nothing new.
    poller.poll();
    QVERIFY(finished.wait(30000));
    QCOMPARE(finished.size(), 2);
    QCOMPARE(events.size(), 1);
    QCOMPARE(poller.since(), qint64(2000000000 + 1000000));
}

void tst_AutoTrassirServer::noPollWithoutChannels()
{
    TestSupport::LogCapture log;
    AutoTrassirServer poller(false);
    poller.poll();
    QVERIFY(!poller.isRequestRunning());
    QTest::qWait(100); // time for a wrong request to log
    QVERIFY(log.allText().isEmpty());
}

// The database port answers nothing: the request waits in the reader's thread while the main
// thread goes on, and ends with the connection time-out. A main thread held by the request
// would see its end (or be held in poll() itself) before its timer ticks again.
void tst_AutoTrassirServer::hungDatabaseDoesNotBlockTheMainThread()
{
    QJsonObject config = m_sim.serviceConfig();
    QJsonObject database = config.value(QStringLiteral("database")).toObject();
    database.insert(QStringLiteral("port"), m_sim.tarpitPort());
    config.insert(QStringLiteral("database"), database);
    TestSupport::LogCapture log;
    AutoTrassirServer poller(false);
    poller.setSettings(settingsFor(config));
    QSignalSpy finished(&poller, &AutoTrassirServer::pollFinished);

    MainThreadPace pace;
    poller.poll();
    QVERIFY(finished.isEmpty());
    // 20 ticks of the 10 ms timer: a busy machine still fits them in the seconds of the
    // connection time-out.
    QTRY_VERIFY_WITH_TIMEOUT(pace.ticks() >= 20 || !finished.isEmpty(), 60000);
    QVERIFY2(finished.isEmpty(),
             qPrintable(QStringLiteral("the request ended after %1 ticks").arg(pace.ticks())));
    QVERIFY(poller.isRequestRunning());
    QVERIFY(finished.wait(60000));
    pace.stop();
    QVERIFY(log.contains(QStringLiteral("Cannot load events"), QtCriticalMsg));
}

tst_AutoTrassirServer::TableLock::TableLock(const QJsonObject &database)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
    db.setHostName(database.value(QStringLiteral("host")).toString());
    db.setPort(database.value(QStringLiteral("port")).toInt());
    db.setDatabaseName(database.value(QStringLiteral("name")).toString());
    db.setUserName(database.value(QStringLiteral("user")).toString());
    db.setPassword(database.value(QStringLiteral("password")).toString());
    QSqlQuery query(db);
    locked = db.open() && db.transaction() &&
             query.exec(QStringLiteral("LOCK TABLE public.auto_log IN ACCESS EXCLUSIVE MODE"));
}

tst_AutoTrassirServer::TableLock::~TableLock()
{
    {
        QSqlDatabase db = QSqlDatabase::database(name, false);
        if (db.isOpen())
            db.rollback();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

// A statement that never answers (another session holds the table's lock) once stopped the
// polling for good and held the controller's destruction until the lock went.
void tst_AutoTrassirServer::lockedTableEndsThePollInTime()
{
    const QStringList before = QSqlDatabase::connectionNames();
    QJsonObject config = m_sim.serviceConfig();
    QJsonObject database = config.value(QStringLiteral("database")).toObject();
    database.insert(QStringLiteral("statement_timeout_ms"), 500);
    config.insert(QStringLiteral("database"), database);
    const auto settings = settingsFor(config);
    auto poller = std::make_unique<AutoTrassirServer>(false);
    poller->setSettings(settings);
    QSignalSpy finished(poller.get(), &AutoTrassirServer::pollFinished);
    {
        TestSupport::LogCapture log;
        const TableLock lock(database);
        QVERIFY(lock.locked);
        poller->poll();
        QVERIFY(finished.wait(30000));
        QVERIFY2(!poller->pollError().isEmpty(), "a failed poll reads as a working one");
        const auto records = log.records();
        const auto errors = std::count_if(records.cbegin(), records.cend(), [](const auto &r) {
            return r.type == QtCriticalMsg &&
                   r.category == QStringLiteral("controllers.autotrassir.dbtrassirserver");
        });
        QCOMPARE(errors, 1);
        QVERIFY(log.contains(QStringLiteral("error on receive auto logs"), QtCriticalMsg));
        QVERIFY(log.contains(QStringLiteral("statement timeout"), QtCriticalMsg));
    }
    // The lock is gone: the next poll runs and reads as working again.
    poller->poll();
    QVERIFY(finished.wait(30000));
    QCOMPARE(poller->pollError(), QString());

    // Destroyed while its statement waits on the lock, which outlives the destruction: a
    // destruction that waited for the lock to go would never return. The request, left
    // behind, ends with its statement's time-out while the lock is still held, and the reader
    // closes its connection.
    TestSupport::LogCapture log;
    const TableLock lock(database);
    QVERIFY(lock.locked);
    poller->poll();
    QVERIFY(poller->isRequestRunning());
    poller.reset();
    QTRY_VERIFY_WITH_TIMEOUT(readersSince(before).isEmpty(), 30000);
}

// Destruction once waited for the running statement, up to its time-out, and the statement's
// failure then removed the connection under its own query ("still in use"). With a time-out
// of an hour, destruction returns only by not waiting: the statement ends on the reader's
// thread once the lock goes, and the reader then closes its connection.
void tst_AutoTrassirServer::destroyedDuringAHungStatementLeavesItBehind()
{
    QJsonObject config = m_sim.serviceConfig();
    QJsonObject database = config.value(QStringLiteral("database")).toObject();
    database.insert(QStringLiteral("statement_timeout_ms"), 3600000);
    config.insert(QStringLiteral("database"), database);
    const auto settings = settingsFor(config);
    const QStringList before = QSqlDatabase::connectionNames();
    TestSupport::LogCapture log;
    QStringList mine; // the reader's connection
    {
        const TableLock lock(database);
        QVERIFY(lock.locked);
        const auto waitingOnTheLock = [&lock] {
            QSqlQuery query(QSqlDatabase::database(lock.name, false));
            // The lock's transaction would otherwise see its first snapshot of the statistics.
            return query.exec(QStringLiteral("SELECT pg_stat_clear_snapshot()")) &&
                   query.exec(QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE "
                                             "wait_event_type = 'Lock' AND datname = "
                                             "current_database()")) &&
                   query.next() && query.value(0).toInt() > 0;
        };
        auto poller = std::make_unique<AutoTrassirServer>(false);
        poller->setSettings(settings);
        poller->poll();
        QTRY_VERIFY_WITH_TIMEOUT(waitingOnTheLock(), 30000);
        poller.reset();
        mine = readersSince(before);
        QCOMPARE(mine.size(), 1); // its statement still waits, on its own thread
        QVERIFY(waitingOnTheLock());
    }
    QTRY_VERIFY_WITH_TIMEOUT(!QSqlDatabase::connectionNames().contains(mine.constFirst()), 30000);
    QVERIFY(!log.contains(QStringLiteral("still in use")));
}

// A backlog of plates and detections within one session window: the poll converts them in the
// reader's thread, so a timer of the main thread keeps its pace meanwhile.
void tst_AutoTrassirServer::backlogNeverStallsTheMainThread()
{
    QVERIFY(m_sim.command(QStringLiteral("clock 3000000000")).startsWith(QStringLiteral("ok")));
    QVERIFY(m_sim.command(QStringLiteral("burst 3000 ch1")).startsWith(QStringLiteral("ok")));
    AutoTrassirServer poller(false);
    poller.setSettings(settingsFor(m_sim.serviceConfig()));
    QSignalSpy finished(&poller, &AutoTrassirServer::pollFinished);
    QSignalSpy events(&poller, &AutoTrassirServer::eventsReceived);

    MainThreadPace pace;
    poller.poll();
    QVERIFY(finished.wait(120000));
    pace.stop();
    QCOMPARE(events.size(), 1);
    QVERIFY(events.first().first().value<QList<TarnAutonomousControllerEvent>>().size() >= 3000);
    qInfo("longest gap %lld ms, %lld ms of CPU, poll %lld ms", pace.longestGap(),
          pace.longestCpuGap(), pace.elapsed());
    QVERIFY2(pace.longestCpuGap() < 200, qPrintable(QString::number(pace.longestCpuGap())));
}

// Destroyed while the reader converts a large backlog, at several moments of the poll (a page
// being read or converted): destruction returns whatever the reader's thread is doing, and the
// reader left behind ends and closes its connection.
void tst_AutoTrassirServer::destructionDuringAConversionReturns_data()
{
    QTest::addColumn<int>("delayMs");
    QTest::newRow("at once") << 0;
    QTest::newRow("after 100 ms") << 100;
    QTest::newRow("after 500 ms") << 500;
    QTest::newRow("after 1500 ms") << 1500;
}

void tst_AutoTrassirServer::destructionDuringAConversionReturns()
{
    QFETCH(int, delayMs);
    // A database of its own: the backlog stays out of the other tests' polls.
    TrassirSimProcess sim;
    TrassirSimProcess::Options options;
    options.database = QStringLiteral("trassir_backlog_") +
                       QString::number(QCoreApplication::applicationPid()) + QLatin1Char('_') +
                       QString::number(delayMs);
    QVERIFY2(sim.start(m_address, options), qPrintable(sim.errorString()));
    QVERIFY(sim.command(QStringLiteral("clock 4000000000")).startsWith(QStringLiteral("ok")));
    QVERIFY(sim.command(QStringLiteral("burst 9000 ch2")).startsWith(QStringLiteral("ok")));
    const QStringList before = QSqlDatabase::connectionNames();
    auto poller = std::make_unique<AutoTrassirServer>(false);
    poller->setSettings(settingsFor(sim.serviceConfig()));
    poller->poll();
    QTest::qWait(delayMs); // the moment of the poll to destroy it at
    poller.reset();
    QTRY_VERIFY_WITH_TIMEOUT(readersSince(before).isEmpty(), 60000);
}

QTEST_GUILESS_MAIN(tst_AutoTrassirServer)
#include "tst_autotrassirserver.moc"
