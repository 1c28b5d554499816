// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// bench_guest_memo: a decision server in this process (the API test bed) over a local copy of
// 100 000 clients and 10 000 guest memos, 500 temporary cards in use.
//  1. 8 HTTP clients call "guest_memo_detail" by memo id: calls/s.
//  2. The ceiling: the detail's five statements through QSqlQuery in 8 threads, each on its
//     own local connection: passes/s, prepared on every pass and prepared once per connection
//     (as the service keeps them), also on the service's thread read connections; the ratios
//     of 1 to the first two. 1 and 2 run in turn, a second each, for the given seconds each.
//  3. "temporary_card" of the building over HTTP against its statement alone.
#include <apitestbed/apitestbed.h>
#include <offline_decision_server/localdbcontroller/guestmemocontroller.h>
#include <offline_decision_server/localdbcontroller/temporarycardcontroller.h>

#include <krcore/kodbconnect.h>
#include <krcore/settingshandler.h>
#include <krcore/variantops.h>
#include <service_global/tarnthreadreadconnection.h>
#include <tarnbaseservice/basehandlers/registeredcallergate.h>
#include <tarncore/tarnentitydatacachecollection.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHostAddress>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cstdio>
#include <functional>
#include <vector>

static const int clientCount = 100000;
static const int memoCount = 10000;
static const int cardsInUse = 500;
static const int threads = 8;

static QVariantHash centralRow(const QUuid &id, const QVariantHash &fields)
{
    QVariantHash row = fields;
    const QDateTime now = QDateTime::currentDateTime();
    row.insert(QStringLiteral("id"), id);
    row.insert(QStringLiteral("date_vnes_inf"), now);
    row.insert(QStringLiteral("date_time_mod"), now);
    return row;
}

static void saveInBatches(ApiTest::Bed *bed, const QString &entity, const QList<QVariantHash> &rows)
{
    for (qsizetype i = 0; i < rows.size(); i += 5000)
        bed->saveCentralRows(entity, rows.mid(i, 5000));
}

static void print(const QString &line)
{
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// One GET on a connection of its own, waited for in this thread without an event loop (a
// test helper's wait polls every 10 ms, which would time the client instead of the server).
// The status, 0 when no answer came.
static int blockingGet(quint16 port, const QByteArray &path, const QList<QByteArray> &headers,
                       QByteArray *body)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(10000))
        return 0;
    QByteArray request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    for (const QByteArray &header : headers)
        request += header + "\r\n";
    socket.write(request + "\r\n");
    QByteArray received;
    while (socket.waitForReadyRead(10000))
        received += socket.readAll();
    received += socket.readAll();
    const qsizetype end = received.indexOf("\r\n\r\n");
    if (end < 0)
        return 0;
    *body = received.mid(end + 4);
    const QList<QByteArray> status = received.left(received.indexOf("\r\n")).split(' ');
    return status.size() > 1 ? status.at(1).toInt() : 0;
}

// Runs work(thread index) in each of the threads until the time is up; the calls made.
template <typename Work> static qint64 runThreads(int seconds, Work work)
{
    std::atomic<qint64> calls{0};
    std::atomic<bool> stop{false};
    QList<QThread *> running;
    for (int t = 0; t < threads; ++t) {
        running.append(QThread::create([&, t] {
            for (qint64 n = 0; !stop; ++n) {
                if (work(t, n))
                    ++calls;
            }
        }));
        running.last()->start();
    }
    // The server's listener lives in this thread: it keeps serving while the clients run, in an
    // event loop as in the service (a test helper's wait looks at it only every 10 ms, which
    // would hold each new connection up to 10 ms).
    QEventLoop loop;
    QTimer::singleShot(seconds * 1000, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
    stop = true;
    for (QThread *thread : std::as_const(running)) {
        thread->wait();
        delete thread;
    }
    return calls;
}

// A worker thread's own local connection, with the detail's statements prepared on it once.
struct ThreadState
{
    QString connection;
    QList<QSqlQuery> prepared;
};

// One pass of a measure in a thread; true when it succeeded.
using Measure = std::function<bool(int thread, qint64 n, ThreadState *state)>;

// Runs the measures in turn, a second each, on the same threads until each has had the given
// seconds, so that each runs under the load the others see (the load of a shared machine moves
// within seconds). The passes that succeeded under each measure.
static QList<qint64> runInTurn(int seconds, const QList<Measure> &measures,
                               const QStringList &statements)
{
    std::atomic<int> current{-1};
    std::atomic<bool> stop{false};
    std::vector<std::atomic<qint64>> counts(size_t(measures.size()));
    QList<QString> connections(threads);
    QList<QThread *> running;
    for (int t = 0; t < threads; ++t) {
        running.append(QThread::create([&, t] {
            ThreadState state;
            state.connection = KoDbConnect::newLocalConnection(QString()).connectionName();
            for (const QString &text : statements) {
                state.prepared.append(QSqlQuery(QSqlDatabase::database(state.connection)));
                state.prepared.last().prepare(text);
            }
            for (qint64 n = 0; !stop; ++n) {
                const int measure = current;
                if (measure < 0)
                    QThread::usleep(200);
                else if (measures.at(measure)(t, n, &state))
                    ++counts[size_t(measure)];
            }
            state.prepared.clear(); // statements go before their connection
            connections[t] = state.connection;
        }));
        running.last()->start();
    }
    // The server's listener lives in this thread: it keeps serving while the clients run, in an
    // event loop as in the service (a test helper's wait looks at it only every 10 ms, which
    // would hold each new connection up to 10 ms).
    for (int second = 0; second < seconds; ++second) {
        for (qsizetype measure = 0; measure < measures.size(); ++measure) {
            current = int(measure);
            QEventLoop loop;
            QTimer::singleShot(1000, Qt::PreciseTimer, &loop, &QEventLoop::quit);
            loop.exec();
        }
    }
    current = -1;
    stop = true;
    for (QThread *thread : std::as_const(running)) {
        thread->wait();
        delete thread;
    }
    for (const QString &name : std::as_const(connections))
        QSqlDatabase::removeDatabase(name);
    QList<qint64> result;
    for (const auto &count : counts)
        result.append(count);
    return result;
}

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int seconds = argc > 1 ? QByteArray(argv[1]).toInt() : 10;
    ApiTest::Bed bed;
    if (!bed.start())
        return 1;
    const QUuid building = QUuid::createUuid();
    const QUuid security = QUuid::createUuid();
    const QUuid purpose = QUuid::createUuid();
    bed.saveCentralRows(
        QStringLiteral("zones"),
        {centralRow(building, {{"name", "Корпус"}, {"ladder", QVariantList{building}}})});
    bed.saveCentralRows(QStringLiteral("guest_visit_purpose"),
                        {centralRow(purpose, {{"name", "Совещание"}})});
    QList<QUuid> clients;
    QList<QVariantHash> rows;
    for (int i = 0; i < clientCount; ++i) {
        clients.append(QUuid::createUuid());
        rows.append(centralRow(clients.last(), {{"surname", QStringLiteral("Фамилия%1").arg(i)},
                                                {"name", "Имя"},
                                                {"birthdate", QDate(1980, 1, 1).addDays(i % 9000)},
                                                {"date_end", QDate::currentDate().addDays(-1)}}));
    }
    rows.first().insert(QStringLiteral("users_id"), QUuid::createUuid());
    saveInBatches(&bed, QStringLiteral("client"), rows);
    const QDate today = QDate::currentDate();
    QList<QVariantHash> pool;
    QList<QVariantHash> cards;
    for (int i = 0; i < cardsInUse; ++i) {
        pool.append(
            centralRow(QUuid::createUuid(), {{"card_uid", 500000 + i}, {"card_number", i}}));
        cards.append(centralRow(QUuid::createUuid(), {{"card_uid", 500000 + i},
                                                      {"client_id", clients.at(i + 1)},
                                                      {"card_type_id", 1},
                                                      {"card_date_begin", today},
                                                      {"card_date_end", today.addDays(1)}}));
    }
    bed.saveCentralRows(QStringLiteral("temporary_cards"), pool);
    saveInBatches(&bed, QStringLiteral("cards"), cards);
    QList<QUuid> memos;
    rows.clear();
    for (int i = 0; i < memoCount; ++i) {
        memos.append(QUuid::createUuid());
        rows.append(centralRow(memos.last(), {{"building_id", building},
                                              {"guest_visit_purpose_id", purpose},
                                              {"client_id", clients.at(i + 1)},
                                              {"client_responsible_id", security},
                                              {"date_visit", today},
                                              {"date_visit_end", today.addDays(1)},
                                              {"surname", QStringLiteral("Фамилия%1").arg(i + 1)},
                                              {"name", "Имя"},
                                              {"note_num", i + 1}}));
    }
    saveInBatches(&bed, QStringLiteral("guest_memo"), rows);
    bed.refreshCaches();
    // The caches reload in threads of their own, also on the notifications of the rows just
    // saved (handled in this thread's event loop): a reload still running would take the
    // processor from the calls measured, so the figures wait until none has run for a while.
    for (int quiet = 0; quiet < 3;) {
        QEventLoop loop;
        QTimer::singleShot(300, &loop, &QEventLoop::quit);
        loop.exec();
        bool reloading = false;
        for (const auto &cache : TarnEntityDataCacheCollection::globalInstance()->cacheMap()) {
            if (cache && cache->isReloadRunning()) {
                reloading = true;
                cache->waitForReload(300000);
            }
        }
        quiet = reloading ? 0 : quiet + 1;
    }
    print(QStringLiteral("site: %1 clients, %2 memos, %3 temporary cards in use")
              .arg(clientCount)
              .arg(memoCount)
              .arg(cardsInUse));

    // 1. Over HTTP.
    const QString buildingText = building.toString(QUuid::WithoutBraces);
    // The method is kept to registered services: the calls carry the bed's peer identity.
    const QList<QByteArray> identity{
        RegisteredCallerGate::serviceUuidHeader + ": " +
            bed.peerIdentity().serviceUuid.toString(QUuid::WithoutBraces).toLatin1(),
        RegisteredCallerGate::apiKeyHeader + ": " +
            bed.peerIdentity().apiKey.toString(QUuid::WithoutBraces).toLatin1()};
    const auto detail = [&](const QUuid &memo, QByteArray *body) {
        return blockingGet(bed.httpPort(),
                           "/api/1.0/guest_memo_detail?building_id=" + buildingText.toLatin1() +
                               "&memo_id=" + memo.toString(QUuid::WithoutBraces).toLatin1(),
                           identity, body);
    };
    {
        // This thread runs the server: the first call waits in its event loop.
        const ApiTest::Answer answer = bed.callHttp(
            QStringLiteral("guest_memo_detail"),
            {{QStringLiteral("building_id"), buildingText},
             {QStringLiteral("memo_id"), memos.first().toString(QUuid::WithoutBraces)}});
        if (!answer.arrived || answer.httpStatus != 200) {
            print(QStringLiteral("guest_memo_detail fails: %1")
                      .arg(answer.arrived ? answer.errorText() : QStringLiteral("no answer")));
            return 1;
        }
    }
    // 2. The five statements alone, prepared on every pass as the controller once did, and
    // prepared once per thread's connection as the service keeps them.
    const QStringList texts{GuestMemoController::memoQueryText(true, true, false, false),
                            GuestMemoController::clientQueryText(true, true, false, false),
                            GuestMemoController::templatesQueryText(true),
                            GuestMemoController::cardsQueryText(true),
                            GuestMemoController::consentsQueryText(true)};
    const auto valuesOf = [&](int t, qint64 n) {
        const QUuid memo = memos.at((t * 7919 + n) % memoCount);
        const QUuid client = clients.at((t * 7919 + n) % memoCount + 1);
        return QList<QVariantList>{
            {today, building, memo}, {client}, {client}, {client, today}, {client}};
    };
    const Measure overHttp = [&](int t, qint64 n, ThreadState *) {
        QByteArray body;
        return detail(memos.at((t * 7919 + n) % memoCount), &body) == 200;
    };
    const Measure preparedEachPass = [&](int t, qint64 n, ThreadState *state) {
        const QList<QVariantList> values = valuesOf(t, n);
        QSqlQuery query(QSqlDatabase::database(state->connection));
        bool ok = true;
        for (qsizetype i = 0; ok && i < texts.size(); ++i) {
            ok = TarnDbApiController::executeQuery(&query, texts.at(i), values.at(i));
            while (ok && query.next()) {
            }
        }
        return ok;
    };
    const Measure preparedOnce = [&](int t, qint64 n, ThreadState *state) {
        const QList<QVariantList> values = valuesOf(t, n);
        bool ok = state->prepared.size() == texts.size();
        for (qsizetype i = 0; ok && i < texts.size(); ++i) {
            QSqlQuery &query = state->prepared[i];
            for (qsizetype v = 0; v < values.at(i).size(); ++v)
                query.bindValue(int(v), kr::variantops::variantToSqliteValue(values.at(i).at(v)));
            ok = query.exec();
            while (ok && query.next()) {
            }
            query.finish();
        }
        return ok;
    };
    // The same on the thread's read connection of the service, through its kept statements:
    // what the small page cache of those connections and finding a kept statement cost.
    const Measure onReadConnection = [&](int t, qint64 n, ThreadState *) {
        const QList<QVariantList> values = valuesOf(t, n);
        bool ok = true;
        for (qsizetype i = 0; ok && i < texts.size(); ++i) {
            QSqlQuery *query = TarnThreadReadConnection::preparedQuery(texts.at(i));
            ok = query != nullptr;
            for (qsizetype v = 0; ok && v < values.at(i).size(); ++v)
                query->bindValue(int(v), kr::variantops::variantToSqliteValue(values.at(i).at(v)));
            ok = ok && query->exec();
            while (ok && query->next()) {
            }
            if (query)
                query->finish();
        }
        return ok;
    };
    const QList<qint64> counts =
        runInTurn(seconds, {overHttp, preparedEachPass, preparedOnce, onReadConnection}, texts);
    const double httpRate = double(counts.at(0)) / seconds;
    const double ceiling = double(counts.at(1)) / seconds;
    const double preparedCeiling = double(counts.at(2)) / seconds;
    print(QStringLiteral("in turn, a second each, %1 s of each, %2 threads:")
              .arg(seconds)
              .arg(threads));
    print(QStringLiteral("guest_memo_detail over HTTP: %1 calls/s").arg(httpRate, 0, 'f', 0));
    print(QStringLiteral("ceiling, the five statements prepared on every pass: %1 passes/s")
              .arg(ceiling, 0, 'f', 0));
    print(QStringLiteral("ceiling, the five statements prepared once per connection: %1 passes/s")
              .arg(preparedCeiling, 0, 'f', 0));
    print(QStringLiteral("the same on the service's thread read connections: %1 passes/s")
              .arg(double(counts.at(3)) / seconds, 0, 'f', 0));
    // The service keeps its statements prepared: the ceiling prepares them once too.
    print(QStringLiteral("ratio: %1 to the statements prepared once (target at least 0.5), %2 to "
                         "those prepared on every pass")
              .arg(httpRate / preparedCeiling, 0, 'f', 2)
              .arg(httpRate / ceiling, 0, 'f', 2));

    // 2b. The same with a connection opened and closed for every pass, as a controller does.
    const qint64 freshPasses = runThreads(seconds, [&](int t, qint64 n) {
        const QString name = KoDbConnect::newLocalConnection(QString()).connectionName();
        bool ok = false;
        {
            QSqlQuery query(QSqlDatabase::database(name));
            ok = TarnDbApiController::executeQuery(
                     &query, GuestMemoController::memoQueryText(true, true, false, false),
                     {today, building, memos.at((t * 7919 + n) % memoCount)}) &&
                 query.next();
        }
        QSqlDatabase::removeDatabase(name);
        return ok;
    });
    print(QStringLiteral("the memo statement on a connection of its own each time: %1 passes/s")
              .arg(double(freshPasses) / seconds, 0, 'f', 0));

    // 3. The temporary-card list.
    QElapsedTimer timer;
    timer.start();
    const ApiTest::Answer list = bed.callHttp(QStringLiteral("temporary_card"),
                                              {{QStringLiteral("building_id"), buildingText}});
    const qint64 listMs = timer.elapsed();
    const QString name = KoDbConnect::newLocalConnection(QString()).connectionName();
    {
        QSqlQuery query(QSqlDatabase::database(name));
        timer.restart();
        int rowsRead = 0;
        if (TarnDbApiController::executeQuery(&query,
                                              TemporaryCardController::listQueryText(true, 1),
                                              {today, today, today.addDays(-1), today, building})) {
            while (query.next())
                ++rowsRead;
        }
        print(QStringLiteral("temporary_card over HTTP: %1 ms (status %2); its statement alone: %3 "
                             "ms, %4 rows")
                  .arg(listMs)
                  .arg(list.arrived ? list.httpStatus : 0)
                  .arg(timer.elapsed())
                  .arg(rowsRead));
    }
    QSqlDatabase::removeDatabase(name);
    bed.stop();
    return 0;
}
