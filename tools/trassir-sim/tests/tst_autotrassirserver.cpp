// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "gatesite.h"

#include <trassir-sim/trassirsimprocess.h>

#include <autotrassirserver.h>

#include <support/logcapture.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

// Runs AutoTrassirServer against a simulator process that works on a PostgreSQL database. The
// cameras and the simulator are set up once and shared by the tests, while each test creates its
// own poller, and settingsFor turns a service configuration into gate settings for it. A poll only
// starts a request, so the tests wait for pollFinished before they look at events, the since mark
// or the log.
class tst_AutoTrassirServer : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void sinceMovesToTheLastEvent();
    void noPollWithoutChannels();
    void hungDatabaseDoesNotBlockTheMainThread();

private:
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
    // The camera ids are kept because settingsFor assigns them to the gate, the first as 1 and the
    // second as 2.
    m_entry = GateSite::addCamera(QStringLiteral("ch1"));
    m_exit = GateSite::addCamera(QStringLiteral("ch2"));
    TrassirSimProcess::Options options;
    // The process id in the database name keeps test runs going on at the same time apart.
    options.database =
        QStringLiteral("trassir_poll_") + QString::number(QCoreApplication::applicationPid());
    QVERIFY2(m_sim.start(m_address, options), qPrintable(m_sim.errorString()));
}

std::shared_ptr<PlateGateControllerSettings>
tst_AutoTrassirServer::settingsFor(const QJsonObject &config)
{
    // Each call adds another service, so a test can pass a changed configuration without altering
    // the one used by another test.
    const QUuid service = GateSite::addService(QStringLiteral("TRASSIR"), config);
    auto settings = std::make_shared<PlateGateControllerSettings>();
    settings->setControllerSettings(
        GateSite::controllerSettings(service, QStringLiteral("gate"), {{m_entry, 1}, {m_exit, 2}}));
    return settings;
}

void tst_AutoTrassirServer::sinceMovesToTheLastEvent()
{
    // Sets the simulator's clock to a known value, so the expected times below can be exact
    // numbers.
    QVERIFY(m_sim.command(QStringLiteral("clock 2000000000")).startsWith(QStringLiteral("ok")));
    QVERIFY(m_sim.command(QStringLiteral("vehicle X001XX ch1 allowed"))
                .startsWith(QStringLiteral("ok")));
    AutoTrassirServer poller(false);
    poller.setSettings(settingsFor(m_sim.serviceConfig()));
    // Both spies are attached before the first poll, so no signal can be missed.
    QSignalSpy events(&poller, &AutoTrassirServer::eventsReceived);
    QSignalSpy finished(&poller, &AutoTrassirServer::pollFinished);

    poller.poll();
    QVERIFY(poller.isRequestRunning());
    poller.poll(); // skipped: one request at a time
    QVERIFY(finished.wait(30000));
    // The vehicle's events arrive together in a single signal, as a list of three.
    QCOMPARE(events.size(), 1);
    const auto converted = events.first().first().value<QList<TarnAutonomousControllerEvent>>();
    QList<int> types;
    for (const TarnAutonomousControllerEvent &event : converted)
        types.append(event.eventType);
    QCOMPARE(types, (QList<int>{9, 10, 3}));
    // The mark moves to the time of the last event in the list, here 2000000000 + 1000000 =
    // 2001000000 ms.
    QCOMPARE(poller.since(), converted.constLast().dateTime.toMSecsSinceEpoch());
    // The plate comes a third of the attach limit after the detection at the clock.
    QCOMPARE(poller.since(), qint64(2000000000 + 1000000));

    // The gate records after since are read again, and convert to nothing new.
    poller.poll();
    QVERIFY(finished.wait(30000));
    // Three calls to poll() but two finished requests: the one made while a request was running
    // was dropped, not queued.
    QCOMPARE(finished.size(), 2);
    // Still the one signal from the first request, so a poll that yields no new events does not
    // emit an empty list.
    QCOMPARE(events.size(), 1);
    QCOMPARE(poller.since(), qint64(2000000000 + 1000000));
}

void tst_AutoTrassirServer::noPollWithoutChannels()
{
    TestSupport::LogCapture log;
    AutoTrassirServer poller(false);
    poller.poll();
    QVERIFY(!poller.isRequestRunning());
    // Runs the event loop for a moment, so that a request or message started with a delay would
    // still show up in the log.
    QTest::qWait(100);
    QVERIFY(log.allText().isEmpty());
}

// The database port answers nothing: the request waits in the reader's thread while the main
// thread goes on, and ends with the connection time-out.
void tst_AutoTrassirServer::hungDatabaseDoesNotBlockTheMainThread()
{
    QJsonObject config = m_sim.serviceConfig();
    QJsonObject database = config.value(QStringLiteral("database")).toObject();
    // The nested object is a copy, so the changed port takes effect only once the object is put
    // back into config below.
    database.insert(QStringLiteral("port"), m_sim.tarpitPort());
    config.insert(QStringLiteral("database"), database);
    TestSupport::LogCapture log;
    AutoTrassirServer poller(false);
    poller.setSettings(settingsFor(config));
    QSignalSpy finished(&poller, &AutoTrassirServer::pollFinished);

    QElapsedTimer clock;
    qint64 last = 0;
    qint64 longestGap = 0;
    int ticks = 0;
    // Measures how responsive the main thread is: the timer needs its event loop, so any blocking
    // shows up as a long gap between two ticks.
    QTimer timer;
    timer.setInterval(10);
    connect(&timer, &QTimer::timeout, this, [&] {
        const qint64 now = clock.elapsed();
        longestGap = std::max(longestGap, now - last);
        last = now;
        ++ticks;
    });
    // The clock starts before the timer, because the first gap is counted from 0.
    clock.start();
    timer.start();
    poller.poll();
    // Waiting runs the event loop, which lets the timer tick while the request hangs.
    QVERIFY(finished.wait(60000));
    const qint64 duration = clock.elapsed();
    timer.stop();
    QVERIFY(log.contains(QStringLiteral("Cannot load events"), QtCriticalMsg));
    // Shows that the request really hung for a while; one that failed at once would prove nothing
    // about blocking.
    QVERIFY2(duration >= 1000, qPrintable(QString::number(duration)));
    // With the main thread blocked throughout, there would be no ticks and longestGap would stay
    // 0, so the gap check alone is not enough.
    QVERIFY2(ticks >= 20, qPrintable(QString::number(ticks)));
    // The limit scales with the measured time: a request of 5000 ms allows gaps below 2500 ms,
    // which leaves room for a slow machine but not for a main thread that waits out the time-out.
    QVERIFY2(longestGap < duration / 2,
             qPrintable(QStringLiteral("gap %1 of %2 ms").arg(longestGap).arg(duration)));
}

QTEST_GUILESS_MAIN(tst_AutoTrassirServer)
#include "tst_autotrassirserver.moc"
