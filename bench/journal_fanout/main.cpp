// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Journal fan-out of the decision service: the passage controller's journal signal at rising
// rates into a started decision manager with 16 WebSocket subscribers of
// "check_point_journal_event" and the local save queue. Per rate: rows per second delivered to
// every subscriber, rows per second saved, p50/p99 emission -> delivery. The ceiling is the
// same rows handed to the frame's notification path alone (no manager, no save). Last, the
// main thread's longest stall while every cache reloads (reload_all), measured first.
#include "benchmeasures.h"
#include "decisionsite.h"
#include "subscriberpool.h"

#include <offline_decision_server/tarndecisionmanager.h>
#include <tarncheckpointcontroller/tarncheckpointcontroller.h>
#include <tarnlocaldatabase/tarnlocaldatabasemanager.h>

#include <krcore/kodbconnect.h>
#include <tarnbaseservice/tarnbasedaemonsettings.h>
#include <tarnbaseservice/tarnbasewebsocketserver.h>
#include <tarncore/tarncheckpointjournal.h>
#include <tarncore/tarnentitydatacachecollection.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <functional>

using namespace BenchMeasures;

namespace {

// Builds a synthetic site and a config file, starts the decision manager inside this process, then
// times a cache reload and a series of emission rates. Each rate runs runPhase() twice, once
// through the controller's signal and once through the server alone: emitAtRate() sends from a
// thread of its own, the main thread's event loop serves the sockets, and the pool stamps the
// arrivals in a third thread. The order of the setup matters: the service's record and the config
// are written before the manager starts, and the subscribers connect only once the caches are
// filled.
constexpr int subscribers = 16;
constexpr int phaseMs = 2000;

// Runs the event loop, sleeping between events, until done() or the time-out: the main
// thread serves the WebSocket server and must not spin while the bench waits.
void waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    // The loop is the context, so a time-out still pending when done() came true is dropped with
    // it.
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    check.start(10);
    // Tried once before the loop, so a condition that already holds does not wait for the first 10
    // ms check.
    if (!done())
        loop.exec();
}

quint16 freePort()
{
    // Listening without a port number makes the system choose a free one; the port is released
    // when this server goes out of scope, for the manager to take.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

QVariantHash journalRow()
{
    TarnCheckPointJournal record(QUuid::createUuid());
    record.setEventDate(QDateTime::currentDateTime());
    record.setCheckPointId(QUuid::createUuid());
    record.setCheckPointEventTypeId(Tarn::CheckPointEventType(4));
    record.setAdditionData({{QStringLiteral("estimate"), 1}});
    // The send time travels as text in this field, and SubscriberPool::onMessage() reads it back
    // to get the latency.
    record.setErrorText(QString::number(steadyNanos()));
    return record.toVariantHash();
}

// Emits rate rows per second for phaseMs from a thread of its own; the number emitted.
int emitAtRate(int rate, const std::function<void(const QVariantHash &)> &send)
{
    const int rows = rate * phaseMs / 1000;
    QThread *thread = QThread::create([rows, rate, send] {
        const qint64 start = steadyNanos();
        for (int i = 0; i < rows; ++i) {
            // Each due time counts from the start and not from the previous row, so one late row
            // does not delay the rest: at 2000 rows/s row 3 is due 1.5 ms after the start. Rows
            // already overdue go out back to back.
            const qint64 due = start + qint64(i) * 1000000000LL / rate;
            while (steadyNanos() < due)
                QThread::usleep(50);
            send(journalRow());
        }
    });
    thread->start();
    // Waiting in the event loop keeps the main thread serving the sockets while the rows go out;
    // wait() alone would block it.
    waitUntil([thread] { return thread->isFinished(); }, phaseMs * 20);
    thread->wait();
    delete thread;
    return rows;
}

// Returns -1 when the query fails, which differs from the 0 of an empty table.
int localJournalRows(const QString &connection)
{
    QSqlQuery query(QSqlDatabase::database(connection));
    return query.exec(QStringLiteral("SELECT count(*) FROM skud_check_point_journal_real")) &&
                   query.next()
               ? query.value(0).toInt()
               : -1;
}

struct PhaseResult
{
    // Rows of the slowest subscriber, divided by the time from the start of the phase to the last
    // arrival at any subscriber.
    double deliveredPerSecond = 0;
    double p50 = 0;
    double p99 = 0;
    // False when the slowest subscriber still lacked rows as the wait ended.
    bool complete = false;
};

PhaseResult runPhase(SubscriberPool *pool, int rate,
                     const std::function<void(const QVariantHash &)> &send)
{
    // The counts are compared with the rows of this phase alone, so they must be zeroed before the
    // first row is sent.
    pool->reset();
    const qint64 start = steadyNanos();
    const int rows = emitAtRate(rate, send);
    waitUntil([pool, rows] { return pool->leastReceived() >= rows; }, 60000);
    PhaseResult result;
    result.complete = pool->leastReceived() >= rows;
    // With no arrival at all the last arrival is 0 and the difference negative, so the rate is
    // given as 0. With 1000 rows and the last arrival 2.1 s after the start it is 476 rows/s.
    const double seconds = double(pool->lastArrivalNanos() - start) / 1e9;
    result.deliveredPerSecond = seconds > 0 ? pool->leastReceived() / seconds : 0;
    const QList<double> latencies = pool->latenciesMs();
    result.p50 = percentile(latencies, 0.5);
    result.p99 = percentile(latencies, 0.99);
    return result;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("TarnDecisionServer"));
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    // The filter rules still let warnings through; this handler drops them and passes only
    // critical and fatal text to stderr.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
        if (type == QtCriticalMsg || type == QtFatalMsg)
            std::fprintf(stderr, "%s\n", qPrintable(text));
    });

    DecisionSite site{DecisionSiteSize{20000, 200000, 50, 10}};
    QString error;
    if (!site.open(&error) || !site.write(&error)) {
        print(QStringLiteral("site: %1").arg(error));
        return 1;
    }
    const QUuid serviceUuid = QUuid::createUuid();
    const QUuid apiKey = QUuid::createUuid();
    const QString local = KoDbConnect::newLocalConnection().connectionName();
    {
        // The service's identity is written twice, in this record and in config.ini below;
        // service_uuid and api_key must be the same in both.
        const QDateTime now = QDateTime::currentDateTime();
        TarnLocalDatabaseManager writer;
        writer.saveForeignEntityDataList(
            QStringLiteral("skud_services"),
            {{{QStringLiteral("id"), QUuid::createUuid()},
              {QStringLiteral("obj_name"), QStringLiteral("skud_services")},
              {QStringLiteral("date_vnes_inf"), now},
              {QStringLiteral("date_time_mod"), now},
              {QStringLiteral("service_uuid"), serviceUuid},
              {QStringLiteral("api_key"), apiKey},
              {QStringLiteral("service_type_id"), 5},
              {QStringLiteral("config"), QStringLiteral(R"({"use_schedule":true})")}}},
            local);
    }

    QTemporaryDir folder;
    const quint16 wsPort = freePort();
    {
        // The inner scope destroys the QSettings object, which writes the file out before
        // fillFromConfigIni() reads it.
        QSettings ini(QDir(folder.path()).filePath(QStringLiteral("config.ini")),
                      QSettings::IniFormat);
        ini.setValue(QStringLiteral("service/service_uuid"), serviceUuid.toString());
        ini.setValue(QStringLiteral("service/api_key"), apiKey.toString());
        ini.setValue(QStringLiteral("WssTarnDecisionServer/host"), QStringLiteral("127.0.0.1"));
        ini.setValue(QStringLiteral("WssTarnDecisionServer/port"), wsPort);
    }
    auto daemonSettings = std::make_shared<TarnBaseDaemonSettings>();
    if (!daemonSettings->fillFromConfigIni(folder.path()))
        return 1;
    TarnDecisionManager manager(QDateTime::currentDateTime());
    manager.setBaseDaemonSettings(daemonSettings);
    manager.start();
    auto *caches = TarnEntityDataCacheCollection::globalInstance();
    // A manager that still reports isStarting() here counts as not started: the wait for the
    // caches is skipped and the next check ends the run.
    if (!manager.isStarting())
        waitUntil([caches] { return caches->isAllFilled(); }, 600000);
    if (manager.isStarting() || !caches->isAllFilled()) {
        print(QStringLiteral("the decision manager did not start"));
        return 1;
    }

    // reload_all on the quiet service: every cache reads the local database again while a 1 ms
    // timer watches the main thread, as "state/cache" with "reload_all" starts them.
    qint64 last = steadyNanos();
    qint64 longest = 0;
    QTimer watch;
    watch.setTimerType(Qt::PreciseTimer);
    QObject::connect(&watch, &QTimer::timeout, [&] {
        const qint64 now = steadyNanos();
        // The gap between two ticks spans the time in which the timer could not be served, so a
        // handler that holds the thread for 40 ms gives at least 40 ms. An idle thread gives about
        // 1 ms, the timer's own interval.
        longest = std::max(longest, now - last);
        last = now;
    });
    watch.start(1);
    QElapsedTimer reload;
    reload.start();
    const auto cacheMap = caches->cacheMap();
    for (const auto &cache : cacheMap) {
        if (cache)
            cache->startReload();
    }
    // The watch timer ticks only while an event loop runs, which this wait provides. Time that
    // startReload() itself took on this thread is part of the first gap.
    waitUntil(
        [&cacheMap] {
            for (const auto &cache : cacheMap) {
                if (cache && cache->isReloadRunning())
                    return false;
            }
            return true;
        },
        600000);
    watch.stop();
    print(QStringLiteral("reload_all (200 000 cards): %1 ms, longest main-thread stall %2 ms")
              .arg(reload.elapsed())
              .arg(double(longest) / 1e6, 0, 'f', 1));
    // The two pools have the same number of sockets on the same port and differ in the event name,
    // so both paths are timed under like conditions.
    SubscriberPool ours;
    SubscriberPool ceiling;
    if (!ours.open(wsPort, subscribers, QStringLiteral("check_point_journal_event")) ||
        !ceiling.open(wsPort, subscribers, QStringLiteral("bench_ceiling"))) {
        print(QStringLiteral("subscribers did not connect"));
        return 1;
    }
    TarnCheckPointController *controller = manager.checkPointController();
    const std::shared_ptr<TarnBaseWebSocketServer> server = manager.webSocketServer();
    // Called in the thread of emitAtRate(), so the signal is emitted outside the main thread; over
    // an automatic connection Qt queues it for a receiver that lives in another thread.
    const auto journal = [controller](const QVariantHash &row) {
        Q_EMIT controller->newCheckPointJournalEvent(QStringLiteral("check_point_journal"), row);
    };
    const auto frameOnly = [server](const QVariantHash &row) {
        QVariantHash copy = row;
        copy.remove(QStringLiteral("addition_data"));
        server->processDatabaseNotification(QStringLiteral("bench_ceiling"), copy);
    };

    print(QStringLiteral("%1 subscribers, %2 ms a rate, %3 cores")
              .arg(subscribers)
              .arg(phaseMs)
              .arg(QThread::idealThreadCount()));
    print(QStringLiteral("rate/s | ours rows/s | p50/p99 ms | saved rows/s | ceiling rows/s | "
                         "p50/p99 ms | ratio"));
    for (const int rate : {500, 1000, 2000, 5000, 10000}) {
        // Taken before the phase, so that rows saved at earlier rates are not counted again.
        const int savedBefore = localJournalRows(local);
        QElapsedTimer saving;
        saving.start();
        const PhaseResult mine = runPhase(&ours, rate, journal);
        // Must stay the same formula as in emitAtRate(), or the wait below looks for the wrong
        // number of rows.
        const int rows = rate * phaseMs / 1000;
        waitUntil([&] { return localJournalRows(local) - savedBefore >= rows; }, 120000);
        // The clock has run since before the first row was sent, so the figure includes the
        // sending time: 2000 rows all stored after 2.5 s give 800 rows/s.
        const double saved = (localJournalRows(local) - savedBefore) * 1000.0 / saving.elapsed();
        const PhaseResult top = runPhase(&ceiling, rate, frameOnly);
        print(QStringLiteral("%1 | %2%3 | %4 / %5 | %6 | %7%8 | %9 / %10 | %11")
                  .arg(rate)
                  .arg(mine.deliveredPerSecond, 0, 'f', 0)
                  .arg(mine.complete ? QString() : QStringLiteral(" (incomplete)"))
                  .arg(mine.p50, 0, 'f', 2)
                  .arg(mine.p99, 0, 'f', 2)
                  .arg(saved, 0, 'f', 0)
                  .arg(top.deliveredPerSecond, 0, 'f', 0)
                  .arg(top.complete ? QString() : QStringLiteral(" (incomplete)"))
                  .arg(top.p50, 0, 'f', 2)
                  .arg(top.p99, 0, 'f', 2)
                  .arg(top.deliveredPerSecond > 0 ? mine.deliveredPerSecond / top.deliveredPerSecond
                                                  : 0,
                       0, 'f', 2));
    }

    manager.stop();
    QSqlDatabase::removeDatabase(local);
    return 0;
}
