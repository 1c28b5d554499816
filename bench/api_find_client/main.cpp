// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// "find_client" by card: 16 WebSocket clients in a closed loop against the service frame's
// WebSocket server with the real controller, and, as the ceiling, 16 threads that take the
// controller's own path for a known card without the socket and the JSON: the finder's owner
// at once, then the client from the permissions cache. Both on a generated site of 100 000
// clients and 200 000 cards in the entity caches, in turns of a second or two. Then the time
// of one "evacuation" of a zone with 10 000 clients inside.
#include "benchmeasures.h"
#include "decisioncaches.h"
#include "evacuationsite.h"
#include "localfixture.h"
#include "sitegenerator.h"

#include <krcore/configinfo.h>
#include <krcore/dataconnection.h>
#include <krcore/settingshandler.h>
#include <offline_decision_server/localdbcontroller/clientsearchwaiter.h>
#include <offline_decision_server/localdbcontroller/localdbapicontrollers.h>
#include <tarnapihandler/tarnclientfinder.h>
#include <tarnbaseservice/tarnbasewebsocketserver.h>
#include <tarncore/tarncard.h>
#include <tarncore/tarnclientpermissionscache.h>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>
#include <QWebSocket>
#include <QtConcurrent>

#include <atomic>

using BenchMeasures::print;
using BenchMeasures::quantiles;

namespace {

constexpr int parallel = 16;

struct Run
{
    QList<double> latenciesMs;
    int errors = 0;
    double seconds = 0;
    double callsPerSecond() const { return double(latenciesMs.size()) / seconds; }
    void add(const Run &turn)
    {
        latenciesMs += turn.latenciesMs;
        errors += turn.errors;
        seconds += turn.seconds;
    }
};

// One closed-loop WebSocket client: sends a call, waits for its answer, sends the next.
class LoopClient : public QObject
{
public:
    LoopClient(quint16 port, const QList<qint64> &cards, quint32 seed, Run *run,
               const std::atomic<bool> *running)
        : m_cards(cards), m_random(seed), m_run(run), m_running(running)
    {
        connect(&m_socket, &QWebSocket::connected, this, &LoopClient::send);
        connect(&m_socket, &QWebSocket::textMessageReceived, this, [this](const QString &text) {
            const double ms = double(BenchMeasures::steadyNanos() - m_sentNs) / 1e6;
            const QJsonObject result = QJsonDocument::fromJson(text.toUtf8())
                                           .object()
                                           .value(QStringLiteral("result"))
                                           .toObject();
            if (result.value(QStringLiteral("is_client_finded")).toBool())
                m_run->latenciesMs.append(ms);
            else
                ++m_run->errors;
            if (m_running->load())
                send();
            else
                m_done = true;
        });
        m_socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)));
    }
    bool isDone() const { return m_done; }

private:
    void send()
    {
        const qint64 card = m_cards.at(int(m_random.bounded(quint32(m_cards.size()))));
        const QJsonObject call{
            {QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
            {QStringLiteral("id"), ++m_id},
            {QStringLiteral("method"), QStringLiteral("find_client")},
            {QStringLiteral("params"), QJsonObject{{QStringLiteral("identity_type_id"), 1},
                                                   {QStringLiteral("card_uid"), card}}}};
        m_sentNs = BenchMeasures::steadyNanos();
        m_socket.sendTextMessage(
            QString::fromUtf8(QJsonDocument(call).toJson(QJsonDocument::Compact)));
    }

    QWebSocket m_socket;
    QList<qint64> m_cards;
    QRandomGenerator m_random;
    Run *m_run;
    const std::atomic<bool> *m_running;
    qint64 m_sentNs = 0;
    int m_id = 0;
    bool m_done = false;
};

// The clients in a thread of their own, the server in this one.
Run overWebSocket(quint16 port, const QList<qint64> &cards, int ms)
{
    Run run;
    std::atomic<bool> running{true};
    std::atomic<bool> finished{false};
    QThread clients;
    auto *context = new QObject;
    context->moveToThread(&clients);
    QObject::connect(&clients, &QThread::finished, context, &QObject::deleteLater);
    clients.start();
    QMetaObject::invokeMethod(context, [&] {
        auto *loop = new std::vector<std::unique_ptr<LoopClient>>;
        for (int i = 0; i < parallel; ++i)
            loop->push_back(std::make_unique<LoopClient>(port, cards, 11 + i, &run, &running));
        const qint64 start = BenchMeasures::steadyNanos();
        QTimer::singleShot(ms, context, [&, loop, start] {
            running = false;
            run.seconds = double(BenchMeasures::steadyNanos() - start) / 1e9;
            auto *poll = new QTimer(context);
            QObject::connect(poll, &QTimer::timeout, context, [&, loop, poll] {
                for (const auto &client : *loop) {
                    if (!client->isDone())
                        return;
                }
                poll->stop();
                delete loop;
                finished = true;
            });
            poll->start(10);
        });
    });
    BenchMeasures::waitFor([&] { return finished.load(); }, ms + 60000);
    clients.quit();
    clients.wait();
    return run;
}

// The ceiling: the same searches straight on the finder, each thread waiting for the answer.
Run direct(const QList<qint64> &cards, int ms)
{
    Run run;
    QMutex mutex;
    std::atomic<bool> running{true};
    QThreadPool pool;
    pool.setMaxThreadCount(parallel);
    QList<QFuture<void>> threads;
    const qint64 start = BenchMeasures::steadyNanos();
    for (int t = 0; t < parallel; ++t) {
        threads.append(QtConcurrent::run(&pool, [&, t] {
            QRandomGenerator random(101 + t);
            const TarnClientFinder *finder = TarnClientFinder::instance();
            const TarnClientPermissionsCache *clients =
                TarnClientPermissionsCache::globalInstance();
            QList<double> mine;
            int errors = 0;
            while (running.load()) {
                const qint64 card = cards.at(int(random.bounded(quint32(cards.size()))));
                const QByteArray hex = TarnCard::personalIdHEX(card).toLatin1();
                const qint64 sent = BenchMeasures::steadyNanos();
                // The path the controller takes for a card the finder knows, without the
                // socket and the JSON: its owner, then the client from the cache.
                ClientSearchWaiter::Answer answer;
                finder->findCardOwnerNow(hex, Tarn::DefaultCardType, &answer.clientId,
                                         &answer.identityId);
                const auto client = answer.clientId.isNull()
                                        ? nullptr
                                        : clients->clientPermissionsById(answer.clientId);
                if (!client)
                    ++errors;
                else
                    mine.append(double(BenchMeasures::steadyNanos() - sent) / 1e6);
            }
            QMutexLocker locker(&mutex);
            run.latenciesMs += mine;
            run.errors += errors;
        }));
    }
    QThread::msleep(ulong(ms));
    running = false;
    for (QFuture<void> &thread : threads)
        thread.waitForFinished();
    run.seconds = double(BenchMeasures::steadyNanos() - start) / 1e9;
    return run;
}

void report(const char *name, const Run &run)
{
    print(QStringLiteral("%1: %2 calls/s, %3, not found %4")
              .arg(QLatin1String(name))
              .arg(run.callsPerSecond(), 0, 'f', 0)
              .arg(quantiles(run.latenciesMs))
              .arg(run.errors));
}

int writeSite(const QString &folder, int visitsPerClient)
{
    QString error;
    EvacuationSize evacuation;
    evacuation.visitsPerClient = std::max(1, visitsPerClient);
    if (!LocalFixture::create(folder, QStringLiteral(TRANSPORT_PLUGIN_DIR), &error) ||
        !SiteGenerator(SiteSize()).write(&error) || !EvacuationSite::write(evacuation, &error)) {
        print(QStringLiteral("cannot write the site: ") + error);
        return 1;
    }
    // Closed here, not by the registry's destructor at exit, after Qt's own connection list.
    kr::DataConnection::removeDatabase(kr::DataConnection::defaultConnection().connectionName());
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments();
    if (arguments.size() > 3 && arguments.at(1) == QStringLiteral("--write"))
        return writeSite(arguments.at(2), arguments.at(3).toInt());
    // --visits N: each evacuated client's visits (1 without it).
    QString visits = QStringLiteral("1");
    const qsizetype visitsAt = arguments.indexOf(QStringLiteral("--visits"));
    if (visitsAt > 0 && visitsAt + 1 < arguments.size()) {
        visits = arguments.at(visitsAt + 1);
        arguments.remove(visitsAt, 2);
    }
    BenchMeasures::keepOnlyCriticalLogs();
    const int ms = arguments.size() > 1 ? std::max(1, arguments.at(1).toInt()) * 1000 : 10000;
    QTemporaryDir root;
    if (!root.isValid() ||
        QProcess::execute(app.applicationFilePath(),
                          {QStringLiteral("--write"), root.path(), visits}) != 0) {
        print(QStringLiteral("cannot write the site"));
        return 1;
    }
    kr::config::Info::pathInitialize(root.path());
    SettingsHandler::initialize(root.path());
    auto *collection = TarnEntityDataCacheCollection::globalInstance();
    appendDecisionCaches(collection);
    collection->refreshAllData(true);
    if (!collection->isAllFilled()) {
        print(QStringLiteral("not every cache filled"));
        return 1;
    }
    QList<qint64> cards;
    QUuid officer;
    for (const auto &card : TarnCardCache::globalInstance()->cardsList()) {
        if (!card->clientId().isNull() && card->cardUid() != 0) {
            cards.append(card->cardUid());
            officer = card->clientId();
        }
    }
    TarnClientFinder::instance()->fill();
    LocalDbApiControllers::registerControllers();
    TarnBaseWebSocketServer server(QStringLiteral("bench"), QWebSocketServer::NonSecureMode,
                                   nullptr);
    if (!server.listen(QHostAddress::LocalHost)) {
        print(QStringLiteral("cannot listen on 127.0.0.1"));
        return 1;
    }
    print(QStringLiteral("find_client by card, %1 cards, %2 callers, %3 s per run, %4 cores, "
                         "load %5")
              .arg(cards.size())
              .arg(parallel)
              .arg(ms / 1000)
              .arg(QThread::idealThreadCount())
              .arg(BenchMeasures::loadAverage()));
    // In turns, so that both see the same load of a shared machine.
    const int turnMs = std::min(ms, 2000);
    Run ceiling;
    Run api;
    for (int done = 0; done < ms; done += turnMs) {
        ceiling.add(direct(cards, turnMs));
        api.add(overWebSocket(server.serverPort(), cards, turnMs));
    }
    report("controller's path without the socket and the JSON", ceiling);
    report("WebSocket find_client", api);
    print(QStringLiteral("ratio %1 (target 0.5 or more), load %2")
              .arg(api.callsPerSecond() / ceiling.callsPerSecond(), 0, 'f', 2)
              .arg(BenchMeasures::loadAverage()));
    // "evacuation" is for registered callers only and the bench's server has none: the
    // controller itself, on the same site.
    return EvacuationSite::timeOne(officer) ? 0 : 1;
}
