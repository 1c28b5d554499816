// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// A poll of the plate gate on 200 000 records of 50 000 vehicles: the reader's page (at most
// 10 000 rows per table) read and converted, against a bare QSqlQuery reading the same rows
// with the same SQL in the same run; then the longest stall of the main thread's event loop
// during 30 polls of the poller, whose reader works in its own thread.
#include "gatesite.h"

#include <trassir-sim/trassirsimprocess.h>

#include <autotrassireventsconverter.h>
#include <autotrassirserver.h>
#include <db/dbserver.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTimer>

#include <algorithm>
#include <cstdio>

// Has a simulator fill a database, then measures reading from it in two ways. First the reader and
// a bare query take turns on the same rows, and their median times are compared. Then the poller
// runs one poll at a time under an event loop, while a 1 ms ticker on the main thread records the
// longest gap between its ticks. At the end a burst of records is added and polled until a poll
// brings nothing new, with the counters started afresh.
static const qint64 Start = 1000000000;
// Plates and detections of the backlog row, each.
static const int BacklogRows = 20000;

// The values are bound by position, in list order. Each column is fetched through value(), so the
// bare read pays for the conversion to QVariant as well. Forward-only mode has to be set before
// the query is executed; it spares the result set from being kept for moving back. A query that
// fails yields 0 rows.
static qint64 bareRead(const QString &connection, const QString &sql, const QVariantList &values,
                       int columns)
{
    QSqlQuery query(QSqlDatabase::database(connection));
    query.setForwardOnly(true);
    query.prepare(sql);
    for (const QVariant &value : values)
        query.addBindValue(value);
    query.exec();
    qint64 rows = 0;
    while (query.next()) {
        for (int column = 0; column < columns; ++column)
            query.value(column);
        ++rows;
    }
    return rows;
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const auto address = TestSupport::postgresAddress();
    if (!address) {
        std::fprintf(stderr, "set TARN_TEST_PG_HOST, _PORT, _USER, _PASSWORD and _DB\n");
        return 1;
    }
    TrassirSimProcess sim;
    TrassirSimProcess::Options options;
    // The process id in the name keeps two runs on one server at the same time apart.
    options.database = QStringLiteral("trassir_bench_") + QString::number(app.applicationPid());
    // The fleet command needs a running simulator, so it is sent only after a successful start. A
    // reply that does not begin with "ok" counts as a failure.
    if (!sim.start(*address, options) ||
        !sim.command(QStringLiteral("fleet 50000 ch1")).startsWith(QStringLiteral("ok"))) {
        std::fprintf(stderr, "simulator: %s\n", qPrintable(sim.errorString()));
        return 1;
    }
    const ConnectionParameters parameters{address->host, quint16(address->port), address->user,
                                          address->password, options.database};
    const AutoTrassirGateInfo gate{QStringLiteral("gate"), {QStringLiteral("ch1")}};
    const QMap<QString, AutoTrassirCameraRole> roles{
        {QStringLiteral("ch1"), AutoTrassirCameraRole(1)}};

    db::DbServer reader;
    reader.setConnectionParameters(parameters, true);
    QSqlDatabase bare = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), QStringLiteral("bare"));
    bare.setHostName(parameters.host);
    bare.setPort(parameters.port);
    bare.setUserName(parameters.user);
    bare.setPassword(parameters.password);
    bare.setDatabaseName(parameters.databaseName);
    // Opened ahead of the rounds, so that connecting is not part of the bare time.
    bare.open();
    // Uses the reader's own constant, so the bare queries stay at the same page size if it
    // changes. It applies to each table, so a page holds up to twice that many rows.
    const QString limit =
        QStringLiteral(" LIMIT ") + QString::number(db::DbServer::MaxRowsPerQuery);
    // Ordering by time before the limit gives the oldest rows after the bound. SPLIT_PART keeps
    // the text before the first underscore, so channel "ch1_2" matches "ch1".
    const QString platesSql =
        QStringLiteral("SELECT plate, channel, time_enter FROM public.auto_log WHERE ? < "
                       "time_enter and SPLIT_PART(channel, '_', 1) = ANY(ARRAY[?]) ORDER BY "
                       "time_enter ASC") +
        limit;
    // A row with an empty p2 is matched by its origin, which is bound to the gate's name; any
    // other row is matched by the part of p2 before the first underscore.
    const QString eventsSql =
        QStringLiteral("SELECT event_type, ts, origin, p2 FROM public.event_log WHERE ? < ts AND "
                       "((p2 = '' AND origin = ?) OR (p2 <> '' AND SPLIT_PART(p2, '_', 1) = "
                       "ANY(ARRAY[?]))) ORDER BY ts ASC") +
        limit;

    int converted = 0;
    // With the reader and app in the main thread, a signal emitted there runs this handler
    // directly, inside receiveEvents, and the conversion then counts in the time measured around
    // that call.
    QObject::connect(&reader, &ITrassirServer::eventsReceived, &app,
                     [&](QList<std::shared_ptr<BaseEvent>> events) {
                         converted = int(toAutonomousEvents(QUuid(), roles, events).size());
                     });
    QList<double> ours;
    QList<double> bareTimes;
    for (int round = 0; round < 7; ++round) {
        QElapsedTimer timer;
        timer.start();
        // The queries ask for times strictly greater than the bound, so Start - 1 also lets in
        // records at exactly Start.
        reader.receiveEvents(Start - 1, gate);
        ours.append(double(timer.nsecsElapsed()) / 1e6);
        timer.restart();
        const qint64 rows =
            bareRead(QStringLiteral("bare"), platesSql, {Start - 1, QStringLiteral("ch1")}, 3) +
            bareRead(QStringLiteral("bare"), eventsSql,
                     {Start - 1, QStringLiteral("gate"), QStringLiteral("ch1")}, 4);
        bareTimes.append(double(timer.nsecsElapsed()) / 1e6);
        if (round == 0)
            std::printf("page: %lld rows read, %d events converted\n", rows, converted);
    }
    std::sort(ours.begin(), ours.end());
    std::sort(bareTimes.begin(), bareTimes.end());
    // After sorting, index 7 / 2 = 3 holds the fourth of seven times, the median, so a single slow
    // round does not shift the result.
    const double oursMedian = ours.at(ours.size() / 2);
    const double bareMedian = bareTimes.at(bareTimes.size() / 2);
    // The ratio compares speeds, so the times are divided the other way round: 100 ms for the
    // reader and 50 ms for the bare read print 0.50.
    std::printf("one poll (read + convert), median of 7: ours %.1f ms, bare read %.1f ms, "
                "ratio ours/bare (speed) %.2f\n",
                oursMedian, bareMedian, bareMedian / oursMedian);

    // The poller on the same database, its reader in its own thread.
    GateSite::registerCaches();
    // The camera and the service are added first, because the settings refer to both by id.
    const QUuid camera = GateSite::addCamera(QStringLiteral("ch1"));
    const QUuid service = GateSite::addService(QStringLiteral("TRASSIR"), sim.serviceConfig());
    auto settings = std::make_shared<PlateGateControllerSettings>();
    settings->setControllerSettings(
        GateSite::controllerSettings(service, QStringLiteral("gate"), {{camera, 1}}));
    AutoTrassirServer poller(false);
    poller.setSettings(settings);
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    qint64 longest = 0;
    QTimer ticker;
    ticker.setInterval(1);
    // The timer can fire only when the main thread returns to its event loop, so a gap between
    // ticks shows how long the thread was held up: ticks at 100 ms and 137 ms give a gap of 37 ms.
    QObject::connect(&ticker, &QTimer::timeout, &app, [&] {
        longest = std::max(longest, clock.elapsed() - last);
        last = clock.elapsed();
    });
    ticker.start();
    int events = 0;
    QObject::connect(&poller, &AutoTrassirServer::eventsReceived, &app,
                     [&events](const QList<TarnAutonomousControllerEvent> &list) {
                         events += int(list.size());
                     });
    for (int poll = 0; poll < 30; ++poll) {
        // One loop per poll, left on pollFinished, so polls never overlap. Waiting in a loop also
        // keeps the ticker and the event handler running meanwhile.
        QEventLoop loop;
        QObject::connect(&poller, &AutoTrassirServer::pollFinished, &loop, &QEventLoop::quit);
        poller.poll();
        loop.exec();
    }
    std::printf("30 polls: %d events in %lld ms, longest main-thread stall %lld ms\n", events,
                clock.elapsed(), longest);

    // The backlog: plates and detections within one session window (the converter takes them
    // as one group), read after the rows above are all read.
    const auto pollUntilDry = [&](int *polls) {
        // Counts the polls that brought events; the empty one that ends the search is left out. If
        // two polls deliver events and the third does not, *polls is 2.
        for (*polls = 0;; ++*polls) {
            const int before = events;
            QEventLoop loop;
            QObject::connect(&poller, &AutoTrassirServer::pollFinished, &loop, &QEventLoop::quit);
            poller.poll();
            loop.exec();
            if (events == before)
                return;
        }
    };
    int polls = 0;
    // Reads the remaining older rows first, so that the backlog figures cover the burst alone.
    pollUntilDry(&polls);
    const QString burst = QStringLiteral("burst %1 ch1").arg(BacklogRows);
    if (!sim.command(burst).startsWith(QStringLiteral("ok"))) {
        std::printf("the backlog was not written\n");
        return 1;
    }
    // Reset after the burst is written. Setting last to the current time keeps the wait for the
    // simulator from being recorded as a stall.
    events = 0;
    longest = 0;
    last = clock.elapsed();
    const qint64 backlogStart = clock.elapsed();
    // The elapsed time includes the final empty poll, although the number of polls does not.
    pollUntilDry(&polls);
    std::printf("backlog of %d plates and %d detections in one window: %d polls, %d events in "
                "%lld ms, longest main-thread stall %lld ms (target <= 50)\n",
                BacklogRows, BacklogRows, polls, events, clock.elapsed() - backlogStart, longest);
    return 0;
}
