// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// "check_point_journal" (limit 50, one check point) on 1 000 000 journal rows of 500 check
// points, called by 16 WebSocket and 16 HTTP keep-alive clients of the decision server started
// in this process, against the ceiling: the same SELECT run by 16 threads through QSqlQuery on
// connections of their own to the same file. Then the frame's "echo" at 16 clients, the p99 of
// a one-row "codifier" call alone and beside 12 connections sending 1 000-id journal calls,
// and, with "rss", the peak memory of one answer at max_rows.
//   build-bench/bin/bench_api_journal [seconds per run] [rss]
#include "decisionsite.h"
#include "echocontroller.h"
#include "loadrunner.h"

#include <apitestbed/apitestbed.h>

#include <krcore/configinfo.h>
#include <krcore/kodbconnect.h>
#include <krcore/variantops.h>
#include <offline_decision_server/localdbcontroller/checkpointjournalcontroller.h>
#include <tarnapihandler/jsonrpcmessage.h>
#include <tarnapihandler/jsonrpcrequest.h>
#include <tarnbaseservice/basecontrollers/tarnapicontrollerscollection.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTest>
#include <QThread>

#include <atomic>
#include <cstdio>

#include <sys/resource.h>

namespace {

// The rows are dealt out evenly over the 500 check points, which gives each one 2 000 rows, so a
// limit of 50 is always filled.
constexpr int journalRows = 1000000;
// One number sets both the API callers and the ceiling's threads, so their calls per second
// compare at equal concurrency.
constexpr int clients = 16;

long peakRssKb()
{
    // On Linux ru_maxrss is in kilobytes and is the highest value since the process started. It
    // never falls, so a later reading shows growth only where it passes every earlier peak.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

LoadResult measure(LoadRunner *runner, LoadRunner::Kind kind, quint16 port, int ms)
{
    return runLoad(runner, kind, port, clients, ms);
}

void print(const char *what, const LoadResult &result)
{
    std::printf("%-28s %9.0f calls/s p50 %7.3f ms p99 %7.3f ms%s\n", what, result.callsPerSecond,
                result.p50Ms, result.p99Ms, result.errors ? " (errors)" : "");
    std::fflush(stdout);
}

// Puts an id into one text form, lower case without braces, whichever form the database or the bed
// gives. Journal rows and requests both use it, so ids compare equal as text. Text that is no UUID
// comes out as the all-zero UUID.
QString plain(const QVariant &id)
{
    return QUuid::fromString(id.toString()).toString(QUuid::WithoutBraces);
}

} // namespace

// QTest runs the private slot run() as the single test function. main() sets the two public fields
// before that, and run() reads them on the main thread.
class ApiJournalBench : public QObject
{
    Q_OBJECT
public:
    // Length of each measured run, not of the whole bench.
    int ms = 5000;
    bool rss = false;

private Q_SLOTS:
    void run();

private:
    // Journal rows spread over 30 days, written in one transaction.
    static bool writeJournal(const QString &connection, const QStringList &checkPoints);
    // calls/s and rows/s of the controller's SELECT, 16 threads on their own connections.
    static void ceiling(const QString &connection, const QString &checkPoint, int durationMs,
                        bool connectionPerCall);
    // p99 of a one-row codifier call alone and beside 12 senders of the largest journal lists.
    void smallBesideLargest(LoadRunner *runner, quint16 port, const QStringList &checkPoints,
                            const QString &serviceUuid, const QString &apiKey);
};

// Returns false at the first statement that fails. The list must not be empty, because the row
// number is taken modulo its size; run() checks the size first.
bool ApiJournalBench::writeJournal(const QString &connection, const QStringList &checkPoints)
{
    QSqlDatabase db = QSqlDatabase::database(connection);
    // Without the surrounding transaction SQLite would commit after each insert, which for a
    // million rows would dominate the set-up time.
    if (!db.transaction())
        return false;
    QSqlQuery insert(db);
    // Prepared once and executed for every row. The values bind by position, so the order of the
    // addBindValue calls must follow the question marks, skipping the columns given as literals.
    insert.prepare(QStringLiteral(
        "INSERT INTO skud_check_point_journal_real (id, date_vnes_inf, date_time_mod, obj_name, "
        "event_date, check_point_id, direction_id, check_point_event_type_id, icon_name, "
        "is_need_send_to_main) VALUES (?, ?, ?, 'check_point_journal', ?, ?, ?, 4, 'door', 0)"));
    const QDateTime now = QDateTime::currentDateTime();
    for (int i = 0; i < journalRows; ++i) {
        // Row 0 is the newest and later rows go back in time by 2 592 000 s / 1 000 000 = 2.592 s
        // each, cut to whole seconds: row 1 lies 2 s back, row 1 000 about 43 minutes. The qint64
        // cast matters, since the product reaches about 2.6e12 and would overflow an int.
        const QVariant when = kr::variantops::variantToSqliteValue(
            now.addSecs(-qint64(i) * 30 * 86400 / journalRows));
        insert.addBindValue(QUuid::createUuid().toString(QUuid::WithoutBraces));
        insert.addBindValue(when);
        insert.addBindValue(when);
        insert.addBindValue(when);
        // Neighbouring rows go to different check points. One check point gets every 500th row,
        // about 21.6 minutes apart, so its newest 50 lie scattered through the table instead of
        // side by side.
        insert.addBindValue(checkPoints.at(i % checkPoints.size()));
        // Alternates 1 and 2 by row. With 500 check points, an even number, each check point sees
        // the same direction in all its rows.
        insert.addBindValue(1 + i % 2);
        if (!insert.exec())
            return false;
    }
    return db.commit();
}

// Each thread repeats the query until its time is up and adds to two shared counters. The threads
// use this function's locals by reference, so it must not return before all of them have ended.
void ApiJournalBench::ceiling(const QString &connection, const QString &checkPoint, int durationMs,
                              bool connectionPerCall)
{
    // The column list and joins come from the controller itself, so a change there reaches the
    // ceiling too. The filter, order and limit are written here and have to stay in step with the
    // measured call.
    const QString sql = CheckPointJournalController::selectText(true) +
                        QStringLiteral("\nWHERE j.check_point_id IN (?)\nORDER BY j.event_date "
                                       "DESC\nLIMIT 50");
    std::atomic<qint64> calls{0};
    std::atomic<qint64> rows{0};
    // Only the driver name and file name are taken from the caller's connection, since a
    // QSqlDatabase connection may be used only in the thread that created it.
    const QSqlDatabase source = QSqlDatabase::database(connection);
    const QString driver = source.driverName();
    const QString file = source.databaseName();
    std::vector<std::unique_ptr<QThread>> threads;
    for (int i = 0; i < clients; ++i) {
        const QString name = QStringLiteral("ceiling%1").arg(i);
        // The name is copied because it ends with this loop pass, while the thread starts later.
        // The rest outlives the threads.
        threads.emplace_back(QThread::create([&, name] {
            {
                QSqlDatabase db = QSqlDatabase::addDatabase(driver, name);
                db.setDatabaseName(file);
                if (!db.open())
                    return;
                // Started after the connection is open, so opening the thread's own connection
                // does not count as query time.
                QElapsedTimer timer;
                timer.start();
                while (timer.elapsed() < durationMs) {
                    // As an API call opens its own: the framework's local connection.
                    const QString perCall = connectionPerCall
                                                ? KoDbConnect::newLocalConnection().connectionName()
                                                : QString();
                    {
                        // The query lives in a block of its own so that it is destroyed before its
                        // connection is removed; Qt requires that no query on a connection is left
                        // by then. Preparing inside the loop makes every call pay for it.
                        QSqlQuery query(connectionPerCall ? QSqlDatabase::database(perCall) : db);
                        query.setForwardOnly(true);
                        query.prepare(sql);
                        query.addBindValue(checkPoint);
                        if (!query.exec())
                            break;
                        // Counted locally and added once per call, so the threads do not contend
                        // for the shared counter on every row.
                        qint64 read = 0;
                        while (query.next())
                            read += query.value(0).isNull() ? 0 : 1;
                        rows += read;
                        ++calls;
                    }
                    if (connectionPerCall)
                        QSqlDatabase::removeDatabase(perCall);
                }
            }
            // The block above has ended, so neither the query nor the db handle still refers to
            // this connection.
            QSqlDatabase::removeDatabase(name);
        }));
    }
    // A connection belongs to the thread that opens it.
    for (const auto &thread : threads)
        thread->start();
    // Needed before the counters are read and before the captured locals go out of scope.
    for (const auto &thread : threads)
        thread->wait();
    std::printf("%-28s %9.0f calls/s (%.0f rows/s)\n",
                connectionPerCall ? "same, a connection per call" : "ceiling, 16 QSqlQuery threads",
                calls * 1000.0 / durationMs, rows * 1000.0 / durationMs);
    std::fflush(stdout);
}

// Measures the same small call twice through the same runner, first alone and then under load, so
// the ratio of the two p99 values shows what the large calls cost a small one. The runner must be
// idle, as its calls are replaced here.
void ApiJournalBench::smallBesideLargest(LoadRunner *runner, quint16 port,
                                         const QStringList &checkPoints, const QString &serviceUuid,
                                         const QString &apiKey)
{
    // One connection asks for one codifier row, alone and while 12 connections send journal
    // calls with the largest list allowed (1 000 check points, max_list_elements).
    QJsonArray largest = QJsonArray::fromStringList(checkPoints);
    // The site supplies 500 real ids; the other 500 are random ones that match no journal row but
    // still lengthen the list the server has to handle.
    while (largest.size() < 1000)
        largest.append(plain(QUuid::createUuid()));
    const QJsonObject journal{
        {QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
        {QStringLiteral("method"), QStringLiteral("check_point_journal")},
        {QStringLiteral("id"), 1},
        {QStringLiteral("params"), QJsonObject{{QStringLiteral("limit"), 50},
                                               {QStringLiteral("check_point_id"), largest},
                                               {QStringLiteral("service_uuid"), serviceUuid},
                                               {QStringLiteral("api_key"), apiKey}}}};
    // The heavy senders get a thread apart from the runner's, so building and reading their large
    // messages does not delay the measured caller's timing.
    QThread heavyThread;
    // Has no parent, as moveToThread requires; the finished signal's deleteLater frees it.
    auto *heavy = new LoadRunner;
    heavy->moveToThread(&heavyThread);
    QObject::connect(&heavyThread, &QThread::finished, heavy, &QObject::deleteLater);
    heavyThread.start();
    heavy->setCalls(QJsonDocument(journal).toJson(QJsonDocument::Compact), QByteArray());
    runner->setCalls(QStringLiteral(R"({"jsonrpc":"2.0","method":"codifier","id":1,"params":)"
                                    R"({"entity_name":"check_point","id":"%1"}})")
                         .arg(checkPoints.first())
                         .toUtf8(),
                     QByteArray());
    const LoadResult alone = runLoad(runner, LoadRunner::Kind::WebSocket, port, 1, ms);
    print("codifier one row, alone", alone);
    LoadResult largestLoad;
    // With this object as context the lambda runs in the main thread, once its event loop gets the
    // queued signal. No lock is needed for largestLoad.
    QObject::connect(heavy, &LoadRunner::finished, this,
                     [&largestLoad](const LoadResult &result) { largestLoad = result; });
    // The 12 senders run a little longer than the measured caller, so it never runs alone.
    QMetaObject::invokeMethod(heavy, "run", Qt::QueuedConnection,
                              Q_ARG(LoadRunner::Kind, LoadRunner::Kind::WebSocket),
                              Q_ARG(quint16, port), Q_ARG(int, 12), Q_ARG(int, ms + 2000));
    // Lets the senders get going first. With ms at 5 000 they run for 7 000 ms and the caller from
    // about 1 000 to 6 000, leaving a second on either side.
    QTest::qWait(1000);
    const LoadResult loaded = runLoad(runner, LoadRunner::Kind::WebSocket, port, 1, ms);
    print("codifier one row, beside 12", loaded);
    // Keeps the event loop turning until the senders' result is delivered. It also fails the test
    // if they completed no call, as the rate then stays 0.
    QTRY_VERIFY_WITH_TIMEOUT(largestLoad.callsPerSecond > 0, ms + 60000);
    print("journal, 1 000 ids, 12 clients", largestLoad);
    std::printf("p99 beside the largest lists / p99 alone: %.2f\n",
                alone.p99Ms > 0 ? loaded.p99Ms / alone.p99Ms : 0.0);
    std::fflush(stdout);
    // A QThread must have finished before it is destroyed, so quit() is followed by wait().
    heavyThread.quit();
    heavyThread.wait();
}

void ApiJournalBench::run()
{
    DecisionSite site{DecisionSiteSize{2000, 2000, 500, 5}};
    QString error;
    QVERIFY2(site.open(&error) && site.write(&error), qPrintable(error));
    const QString local = KoDbConnect::newLocalConnection().connectionName();
    QStringList checkPoints;
    {
        QSqlQuery query(QSqlDatabase::database(local));
        QVERIFY(query.exec(QStringLiteral("SELECT id FROM skud_check_point_real")));
        while (query.next())
            checkPoints << plain(query.value(0));
    }
    // Later steps rely on this: the printed texts name 500, the journal spread divides by the
    // size, and first() needs an element.
    QCOMPARE(checkPoints.size(), 500);
    QElapsedTimer timer;
    timer.start();
    QVERIFY(writeJournal(local, checkPoints));
    std::printf("%d journal rows written in %lld ms\n", journalRows, timer.elapsed());

    QJsonArray devices;
    for (const QUuid &id : site.checkPointDevices())
        devices.append(id.toString(QUuid::WithoutBraces));
    ApiTest::Bed bed({{QStringLiteral("check_point_device"), devices}});
    QVERIFY(bed.start(kr::config::Info::path(), local));
    // Has to be registered before the echo runs; GET is the verb their HTTP request uses.
    TarnApiControllersCollection::globalInstance()->appendApiController<EchoController>(
        QStringLiteral("echo"), {QStringLiteral("GET")});

    QThread clientThread;
    auto *runner = new LoadRunner;
    runner->moveToThread(&clientThread);
    QObject::connect(&clientThread, &QThread::finished, runner, &QObject::deleteLater);
    clientThread.start();

    const QString checkPoint = checkPoints.first();
    // The journal answers registered callers only: the bed's peer service, by its key.
    const QString serviceUuid = plain(bed.peerIdentity().serviceUuid);
    const QString apiKey = plain(bed.peerIdentity().apiKey);
    // The same question in two forms: a JSON-RPC message for WebSocket and a raw GET for HTTP,
    // with the credentials in params and in headers. The empty line at the end closes the HTTP
    // header.
    runner->setCalls(QStringLiteral(R"({"jsonrpc":"2.0","method":"check_point_journal","id":1,)"
                                    R"("params":{"limit":50,"check_point_id":"%1",)"
                                    R"("service_uuid":"%2","api_key":"%3"}})")
                         .arg(checkPoint, serviceUuid, apiKey)
                         .toUtf8(),
                     QStringLiteral("GET /api/1.0/check_point_journal?limit=50&check_point_id=%1 "
                                    "HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Tarn-Service-Uuid: %2\r\n"
                                    "X-Tarn-Api-Key: %3\r\n\r\n")
                         .arg(checkPoint, serviceUuid, apiKey)
                         .toUtf8());
    std::printf("check_point_journal, limit 50, one of 500 check points, %d clients, %d ms a "
                "run, %d cores\n",
                clients, ms, QThread::idealThreadCount());
    const LoadResult ws = measure(runner, LoadRunner::Kind::WebSocket, bed.wsPort(), ms);
    print("WebSocket", ws);
    const LoadResult http = measure(runner, LoadRunner::Kind::Http, bed.httpPort(), ms);
    print("HTTP", http);
    // The second run differs only in opening a connection for each call, so the gap between the
    // two is the price of doing that.
    ceiling(local, checkPoint, ms, false);
    ceiling(local, checkPoint, ms, true);

    runner->setCalls(R"({"jsonrpc":"2.0","method":"echo","id":1,"params":{"x":1}})",
                     "GET /api/1.0/echo?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    print("echo, WebSocket", measure(runner, LoadRunner::Kind::WebSocket, bed.wsPort(), ms));
    print("echo, HTTP", measure(runner, LoadRunner::Kind::Http, bed.httpPort(), ms));
    smallBesideLargest(runner, bed.wsPort(), checkPoints, serviceUuid, apiKey);
    // The load client is stopped first, so it does no work during the memory measurement.
    clientThread.quit();
    clientThread.wait();

    if (rss) {
        // One answer of every row the settings allow (max_rows, 1 000 000 by default).
        const long before = peakRssKb();
        timer.restart();
        const ApiTest::Answer answer = [&] {
            bed.setCallTimeout(600000);
            // Over WebSocket: 500 ids make too long a query line for GET, the method's one verb.
            return bed.callWebSocket(
                QStringLiteral("check_point_journal"),
                {{QStringLiteral("limit"), 1000000},
                 {QStringLiteral("check_point_id"), QJsonArray::fromStringList(checkPoints)}});
        }();
        // A failure is only printed and does not fail the test; the line after it then reports the
        // rows that did arrive.
        if (!answer.arrived || answer.hasError)
            std::printf("the max_rows answer failed: %s\n", qPrintable(answer.errorText()));
        // The server runs in this process, so the peak includes both its side and the received
        // answer. The value before already holds the peak of the earlier runs.
        std::printf("one answer of %lld rows: %lld ms, peak RSS %ld MB before, %ld MB after\n",
                    qint64(answer.result.toArray().size()), timer.elapsed(), before / 1024,
                    peakRssKb() / 1024);
    }
    bed.stop();
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &text) {
        if (type == QtCriticalMsg || type == QtFatalMsg)
            std::fprintf(stderr, "%s\n", qPrintable(text));
    });
    // Both types cross threads in queued calls, which need them registered before the first run.
    qRegisterMetaType<LoadResult>();
    qRegisterMetaType<LoadRunner::Kind>();
    ApiJournalBench bench;
    // An argument of 10 makes runs of 10 000 ms; text that is no number counts as 0.
    if (argc > 1)
        bench.ms = QByteArray(argv[1]).toInt() * 1000;
    bench.rss = argc > 2 && QByteArray(argv[2]) == "rss";
    // Run as a test function: the test bed reports its failures through QTest.
    const char *testArgs[] = {argv[0], "-silent"};
    // QTest gets an argument list of its own, because it would try to read the bench's seconds and
    // "rss" as test names. Its result, the number of failures, becomes the exit code.
    return QTest::qExec(&bench, 2, const_cast<char **>(testArgs));
}

#include "main.moc"
