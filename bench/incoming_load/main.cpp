// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Card given to the peripheral simulator -> OUT on its wire, through the real TarnDecisionServer
// process on the demo site (its OSDP bus on a pseudo-terminal pair, osdp-pd-sim on the other
// end), a card every 3 s at the second door's entrance: first alone, then while 24 anonymous
// WebSocket clients each send 31 MiB messages naming an unknown method, one after another (the
// server's incoming budget holds four at a time and closes the others with 1013; they connect
// again). Meanwhile another client calls "state" in a loop. Printed: card -> OUT of both runs,
// "state" round trips under load and the server's peak resident memory.
#include "benchmeasures.h"
#include "loadclients.h"
#include "roaddemosite.h"
#include "roadserver.h"

#include <osdp-pd-sim/ptypair.h>
#include <osdp-pd-sim/simulatorprocess.h>

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QWebSocket>

#include <cmath>

using namespace BenchMeasures;

namespace {

constexpr int baudRate = 115200;
constexpr int address = 3;
constexpr int cardBits = 26;
constexpr quint64 allowedCard = 1000001; // allowed at the second door
constexpr int cardPauseMs = 3000;
int loadClientCount = 24; // TARN_BENCH_CLIENTS for another number
constexpr qsizetype loadMessageBytes = 31 * 1024 * 1024;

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

    LoadClients load(wsPort, loadClientCount, loadMessageBytes);
    load.start();
    // The clients are all sending before the first card.
    waitFor([] { return false; }, 5000);
    StateCaller loadedState(wsPort);
    loadedState.start();
    const QList<double> loaded = measure(cards);
    const QList<double> stateLoaded = loadedState.stop();
    load.stop();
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
              .arg(load.answered())
              .arg(load.closed()));
    print(QStringLiteral("server peak resident memory %1 MiB (target < 600); load average %2")
              .arg(peak, 0, 'f', 0)
              .arg(loadAverage()));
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
    if (cards < 1 || cards != std::floor(cards)) {
        print(QStringLiteral("usage: bench_incoming_load [cards per run, default 20]"));
        return 2;
    }
    return run(int(cards));
}
