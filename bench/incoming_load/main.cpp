// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Card given to the peripheral simulator -> OUT on its wire, through the real TarnDecisionServer
// process on the demo site (its OSDP bus on a pseudo-terminal pair, osdp-pd-sim on the other
// end), a card every 3 s at the second door's entrance: first alone, then while 24 anonymous
// WebSocket clients each send 31 MiB messages naming an unknown method, one after another (the
// server's incoming budget holds four at a time and closes the others with 1013; they connect
// again). Meanwhile another client calls "state" in a loop, and the site's own service, its
// session registered, sends a 1 MiB "find_client" call a second. Printed: card -> OUT of both
// runs, "state" round trips under load, the registered calls answered and closed, the server's
// refusal and unknown-method log lines a second and its peak resident memory. Four further
// clients announce a message of that size, send half of it and stall. Last, alone, one client
// opens and closes connections at 2 000 a second: the server's log lines a second.
// TARN_BENCH_SERVER_CPUS (a list such as "0-3" or "0,2") keeps the server on those cores and the
// bench's clients on the others.
#include "benchmeasures.h"
#include "connectionflood.h"
#include "loadclients.h"
#include "roaddemosite.h"
#include "roadserver.h"
#include "stalledclients.h"

#include <osdp-pd-sim/ptypair.h>
#include <osdp-pd-sim/simulatorprocess.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebSocket>

#include <cmath>
#include <memory>
#include <vector>

#include <sched.h>
#include <unistd.h>

using namespace BenchMeasures;

namespace {

constexpr int baudRate = 115200;
constexpr int address = 3;
constexpr int cardBits = 26;
constexpr quint64 allowedCard = 1000001; // allowed at the second door
constexpr int cardPauseMs = 3000;
int loadClientCount = 24; // TARN_BENCH_CLIENTS for another number
constexpr qsizetype loadMessageBytes = 31 * 1024 * 1024;
constexpr int loadThreadCount = 4;
int stalledClientCount = 4; // TARN_BENCH_STALLED for another number
constexpr int connectionsPerSecond = 2000;
constexpr int connectionFloodMs = 10000;

// The cores of a list such as "0-3,6"; empty when none is named.
QList<int> coreList(const QString &text)
{
    QList<int> cores;
    const QStringList parts = text.split(QLatin1Char(','), Qt::SkipEmptyParts);
    for (const QString &part : parts) {
        const QStringList ends = part.split(QLatin1Char('-'));
        const int first = ends.first().toInt();
        const int last = ends.last().toInt();
        for (int core = first; core <= last && core < CPU_SETSIZE; ++core)
            cores.append(core);
    }
    return cores;
}

// Every thread of process pid (0: this one) on cores (or, with others, on every core but them).
bool pinProcess(qint64 pid, const QList<int> &cores, bool others)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    const int count = int(std::min<long>(sysconf(_SC_NPROCESSORS_ONLN), CPU_SETSIZE));
    for (int core = 0; core < count; ++core) {
        if (cores.contains(core) != others)
            CPU_SET(core, &set);
    }
    const QString folder =
        pid == 0 ? QStringLiteral("/proc/self/task") : QStringLiteral("/proc/%1/task").arg(pid);
    const QStringList threads = QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    bool pinned = !threads.isEmpty();
    for (const QString &thread : threads)
        pinned = sched_setaffinity(thread.toInt(), sizeof(set), &set) == 0 && pinned;
    return pinned;
}

// VmHWM of the process, in MiB; -1 when unknown.
double peakResidentMiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    const QString text = QString::fromLatin1(status.readAll());
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral(R"(VmHWM:\s+(\d+) kB)")).match(text);
    return match.hasMatch() ? match.captured(1).toDouble() / 1024.0 : -1;
}

// Calls "state" over and over, one at a time, recording each round trip.
class StateCaller
{
public:
    explicit StateCaller(quint16 port)
    {
        QObject::connect(&m_socket, &QWebSocket::textMessageReceived, [this] {
            m_waiting = false;
            m_samples.append(double(steadyNanos() - m_sent) / 1e6);
            QTimer::singleShot(200, &m_socket, [this] { call(); });
        });
        m_socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)));
        waitFor([this] { return m_socket.state() == QAbstractSocket::ConnectedState; }, 10000);
    }
    void call()
    {
        if (!m_running)
            return;
        m_sent = steadyNanos();
        m_waiting = true;
        m_socket.sendTextMessage(QStringLiteral(R"({"jsonrpc":"2.0","method":"state","id":1})"));
    }
    void start()
    {
        m_running = true;
        call();
    }
    // The samples so far, and one for a call still waiting.
    QList<double> stop()
    {
        m_running = false;
        QList<double> samples = m_samples;
        if (m_waiting)
            samples.append(double(steadyNanos() - m_sent) / 1e6);
        return samples;
    }

private:
    QWebSocket m_socket;
    QList<double> m_samples;
    qint64 m_sent = 0;
    bool m_running = false;
    bool m_waiting = false;
};

// The site's own service with its session registered, sending a large "find_client" call, the
// next a second after each answer. Closed by the server, it connects and registers again.
class RegisteredCaller
{
public:
    RegisteredCaller(quint16 port, const QString &serviceUuid, const QString &apiKey)
        : m_url(QStringLiteral("ws://127.0.0.1:%1").arg(port))
    {
        m_registration =
            QJsonDocument(
                QJsonObject{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                            {QStringLiteral("method"), QStringLiteral("register_session")},
                            {QStringLiteral("id"), 0},
                            {QStringLiteral("params"),
                             QJsonObject{{QStringLiteral("service_uuid"), serviceUuid},
                                         {QStringLiteral("api_key"), apiKey}}}})
                .toJson(QJsonDocument::Compact);
        // About 1 MiB: the card number and a long list of fields to leave out.
        m_call = QStringLiteral(R"({"jsonrpc":"2.0","method":"find_client","id":1,)"
                                R"("params":{"card_number":"%1","exclude":"%2"}})")
                     .arg(allowedCard)
                     .arg(QString(1024 * 1024 - 128, QLatin1Char('x')));
        QObject::connect(&m_socket, &QWebSocket::textMessageReceived, [this](const QString &text) {
            const QJsonObject answer = QJsonDocument::fromJson(text.toUtf8()).object();
            if (answer.value(QStringLiteral("id")).toInt() == 0) {
                sendCall();
                return;
            }
            ++m_answered;
            m_waiting = false;
            m_samples.append(double(steadyNanos() - m_sent) / 1e6);
            QTimer::singleShot(1000, &m_socket, [this] { sendCall(); });
        });
        QObject::connect(&m_socket, &QWebSocket::connected,
                         [this] { m_socket.sendTextMessage(m_registration); });
        QObject::connect(&m_socket, &QWebSocket::disconnected, [this] {
            if (m_waiting)
                ++m_closed;
            m_waiting = false;
            if (m_running)
                QTimer::singleShot(100, &m_socket, [this] { m_socket.open(m_url); });
        });
    }
    void start()
    {
        m_running = true;
        m_socket.open(m_url);
    }
    void stop()
    {
        m_running = false;
        m_waiting = false; // a call cut short here is no refusal
        m_socket.close();
    }
    int answered() const { return m_answered; }
    int closed() const { return m_closed; }
    // Call -> answer of the calls answered, in milliseconds.
    QList<double> samples() const { return m_samples; }

private:
    void sendCall()
    {
        if (!m_running || m_socket.state() != QAbstractSocket::ConnectedState)
            return;
        m_waiting = true;
        m_sent = steadyNanos();
        m_socket.sendTextMessage(m_call);
    }

    QUrl m_url;
    QString m_registration;
    QString m_call;
    QWebSocket m_socket;
    QList<double> m_samples;
    qint64 m_sent = 0;
    int m_answered = 0;
    int m_closed = 0;
    bool m_running = false;
    bool m_waiting = false;
};

// Lines of the service's log files that contain text.
int logLines(const QString &folder, const QString &text)
{
    int count = 0;
    const QDir logs(QDir(folder).filePath(QStringLiteral("logs")));
    const QStringList files = logs.entryList(QDir::Files);
    for (const QString &name : files) {
        QFile file(logs.filePath(name));
        if (!file.open(QIODevice::ReadOnly))
            continue;
        while (!file.atEnd())
            count += QString::fromUtf8(file.readLine()).contains(text);
    }
    return count;
}

int run(int cards)
{
    print(QStringLiteral("== demo site, real server process, %1 baud, a card every %2 ms, load "
                         "average %3 ==")
              .arg(baudRate)
              .arg(cardPauseMs)
              .arg(loadAverage()));
    QTemporaryDir dir;
    // The site and the server's logs stay for a look when asked.
    if (qEnvironmentVariableIsSet("TARN_BENCH_KEEP")) {
        dir.setAutoRemove(false);
        print(QStringLiteral("site folder kept: ") + dir.path());
    }
    PtyPair pty;
    SimulatorProcess sim;
    QProcess server;
    if (!RoadDemoSite::start(&server, dir, &pty, &sim, address, baudRate))
        return 1;
    QSettings ini(dir.path() + QStringLiteral("/config.ini"), QSettings::IniFormat);
    const auto wsPort = quint16(ini.value(QStringLiteral("WssTarnDecisionServer/port")).toUInt());
    const QString serviceUuid = ini.value(QStringLiteral("service/service_uuid")).toString();
    const QString apiKey = ini.value(QStringLiteral("service/api_key")).toString();
    const QList<int> serverCores = coreList(qEnvironmentVariable("TARN_BENCH_SERVER_CPUS"));
    if (!serverCores.isEmpty()) {
        const bool pinned =
            pinProcess(server.processId(), serverCores, false) && pinProcess(0, serverCores, true);
        print(QStringLiteral("server on cores %1, the bench on the others%2")
                  .arg(qEnvironmentVariable("TARN_BENCH_SERVER_CPUS"),
                       pinned ? QString() : QStringLiteral(" (pinning FAILED)")));
    }

    const QRegularExpression opened(
        QStringLiteral("^OUT .* addr=%1 output=0 code=5 ").arg(address));
    // Card -> OUT of count cards; a card without an opening within 30 s counts as 30 s.
    int missing = 0;
    const auto measure = [&](int count) {
        QList<double> latencies;
        for (int i = 0; i < count; ++i) {
            waitFor([] { return false; }, cardPauseMs);
            const int from = int(sim.lines().size());
            const auto open = [&] { return sim.find(opened, from).hasMatch(); };
            const qint64 start = steadyNanos();
            sim.send(QStringLiteral("card %1 %2 %3").arg(address).arg(allowedCard).arg(cardBits));
            waitFor(open, 30000);
            if (!open())
                ++missing;
            latencies.append(double(steadyNanos() - start) / 1e6);
        }
        return latencies;
    };

    StateCaller state(wsPort);
    state.start();
    const QList<double> alone = measure(cards);
    const QList<double> stateAlone = state.stop();
    print(QStringLiteral("alone: card -> OUT ") + quantiles(alone));
    print(QStringLiteral("alone: \"state\" ") + quantiles(stateAlone));

    const QString refusal = QStringLiteral("incoming budget");
    const QString unknown = QStringLiteral("Неизвестный метод");
    const int refusalsBefore = logLines(dir.path(), refusal);
    const int unknownBefore = logLines(dir.path(), unknown);
    const qint64 loadStart = steadyNanos();
    // Framing and masking 31 MiB costs a sender's thread about a core's tenth of a second: the
    // senders are spread over threads, so that they, not the bench, are what the server sees.
    std::vector<std::unique_ptr<LoadClients>> load;
    for (int thread = 0; thread < loadThreadCount; ++thread) {
        const int clients = loadClientCount / loadThreadCount +
                            (thread < loadClientCount % loadThreadCount ? 1 : 0);
        load.push_back(std::make_unique<LoadClients>(wsPort, clients, loadMessageBytes));
        load.back()->start();
    }
    StalledClients stalled(wsPort, stalledClientCount, loadMessageBytes);
    stalled.start();
    // The clients are all sending before the first card.
    waitFor([] { return false; }, 5000);
    StateCaller loadedState(wsPort);
    loadedState.start();
    RegisteredCaller registered(wsPort, serviceUuid, apiKey);
    registered.start();
    const QList<double> loaded = measure(cards);
    const QList<double> stateLoaded = loadedState.stop();
    registered.stop();
    stalled.stop();
    int answered = 0;
    int closed = 0;
    for (const auto &clients : load) {
        clients->stop();
        answered += clients->answered();
        closed += clients->closed();
    }
    const double loadSeconds = double(steadyNanos() - loadStart) / 1e9;
    // The counts of the last second are written a second later.
    waitFor([] { return false; }, 1500);
    const int refusalLines = logLines(dir.path(), refusal) - refusalsBefore;
    const int unknownLines = logLines(dir.path(), unknown) - unknownBefore;
    const double peak = peakResidentMiB(server.processId());
    print(QStringLiteral("%1 clients x %2 MiB: card -> OUT ")
              .arg(loadClientCount)
              .arg(loadMessageBytes / (1024 * 1024)) +
          quantiles(loaded) + QStringLiteral("  (%1 without an opening in 30 s)").arg(missing));
    print(QStringLiteral("p99 / p99 alone %1 (target <= 2)")
              .arg(percentile(loaded, 0.99) / percentile(alone, 0.99), 0, 'f', 2));
    print(QStringLiteral("under load: \"state\" ") + quantiles(stateLoaded) +
          QStringLiteral(" (target p99 <= 1000 ms)"));
    print(QStringLiteral("large messages answered %1, clients closed %2 (budget full, 1013)")
              .arg(answered)
              .arg(closed));
    print(QStringLiteral("registered 1 MiB \"find_client\": answered %1, closed %2 (target 0); "
                         "call -> answer ")
              .arg(registered.answered())
              .arg(registered.closed()) +
          quantiles(registered.samples()) + QStringLiteral(" (target max <= 2000 ms)"));
    print(QStringLiteral("%1 stalled clients closed %2 times")
              .arg(stalledClientCount)
              .arg(stalled.closed()));
    print(QStringLiteral("log lines of refused messages %1 in %2 s (%3 a second), \"%4\" lines "
                         "%5")
              .arg(refusalLines)
              .arg(loadSeconds, 0, 'f', 0)
              .arg(double(refusalLines) / loadSeconds, 0, 'f', 1)
              .arg(unknown)
              .arg(unknownLines));
    print(QStringLiteral("server peak resident memory %1 MiB (target < 600); load average %2")
              .arg(peak, 0, 'f', 0)
              .arg(loadAverage()));

    // Connections alone: the log lines they cost.
    waitFor([] { return false; }, 2000);
    const int linesBefore = logLines(dir.path(), QString());
    const int connectedBefore = logLines(dir.path(), QStringLiteral("connected"));
    ConnectionFlood flood(wsPort, connectionsPerSecond);
    const qint64 floodStart = steadyNanos();
    flood.start();
    waitFor([] { return false; }, connectionFloodMs);
    flood.stop();
    const double floodSeconds = double(steadyNanos() - floodStart) / 1e9;
    waitFor([] { return false; }, 1500); // the last counts
    const int lines = logLines(dir.path(), QString()) - linesBefore;
    const int connectedLines = logLines(dir.path(), QStringLiteral("connected")) - connectedBefore;
    print(QStringLiteral("%1 connections a second asked for %2 s: %3 a second made; log lines "
                         "%4 a second (%5 a second naming connections)")
              .arg(connectionsPerSecond)
              .arg(floodSeconds, 0, 'f', 1)
              .arg(double(flood.done()) / floodSeconds, 0, 'f', 0)
              .arg(double(lines) / floodSeconds, 0, 'f', 1)
              .arg(double(connectedLines) / floodSeconds, 0, 'f', 1));
    RoadServer::stop(&server);
    return missing == 0 ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    keepOnlyCriticalLogs();
    const double cards = RoadServer::positiveArgument(20);
    const int clients = qEnvironmentVariableIntValue("TARN_BENCH_CLIENTS");
    if (clients > 0)
        loadClientCount = clients;
    if (qEnvironmentVariableIsSet("TARN_BENCH_STALLED"))
        stalledClientCount = qEnvironmentVariableIntValue("TARN_BENCH_STALLED");
    if (cards < 1 || cards != std::floor(cards)) {
        print(QStringLiteral("usage: bench_incoming_load [cards per run, default 20]"));
        return 2;
    }
    return run(int(cards));
}
