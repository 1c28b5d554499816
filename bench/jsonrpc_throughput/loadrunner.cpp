// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "loadrunner.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>
#include <memory>

namespace {

// Drives a closed loop of echo clients and measures it. A run opens all connections first; the
// last one to become ready starts the clock and sends the first call of every client. From then on
// each answer records its latency and triggers that client's next call, until a timer ends the
// run, sorts the latencies and emits the result. All this happens in the runner's thread on one
// shared monotonic clock, while runLoad() lets another thread wait for the outcome.
qint64 nowNs()
{
    static QElapsedTimer clock;
    if (!clock.isValid())
        clock.start();
    return clock.nsecsElapsed();
}

// Length of the first complete HTTP response in buffer, 0 while incomplete.
qsizetype completeResponse(const QByteArray &buffer)
{
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return 0;
    const QByteArray head = buffer.left(end).toLower();
    const qsizetype at = head.indexOf("content-length:");
    // No Content-Length counts as an empty body. The name with its colon is 15 characters long.
    // When it is the last header, no '\r' follows it in head, the computed length is negative and
    // mid() takes everything to the end.
    const qsizetype length =
        at < 0 ? 0 : head.mid(at + 15, head.indexOf('\r', at) - at - 15).trimmed().toLongLong();
    // With the head ending at 70 and a body of 26, the response is complete from 70 + 4 + 26 = 100
    // bytes on. Bytes beyond that stay for the next response.
    return buffer.size() >= end + 4 + length ? end + 4 + length : 0;
}

} // namespace

void LoadRunner::setCalls(const QByteArray &webSocketCall, const QByteArray &httpCall)
{
    m_wsCall = webSocketCall;
    m_httpCall = httpCall;
}

// Returns once the connections are under way; the calls start in clientReady(). It needs at least
// one client, because only a connection that comes up leads on to finished().
void LoadRunner::run(LoadRunner::Kind kind, quint16 port, int clients, int durationMs)
{
    m_latencies.clear();
    // Room for about a million latencies up front, so that growing the vector doesn't disturb the
    // timing of a run below that count.
    m_latencies.reserve(1 << 20);
    m_clientCount = clients;
    m_ready = 0;
    m_errors = 0;
    m_durationMs = durationMs;
    m_running = false;
    for (int i = 0; i < clients; ++i) {
        if (kind == Kind::WebSocket)
            startWebSocketClient(port);
        else
            startHttpClient(port);
    }
}

// Stamps the time before writing, so the latency includes handing over the call. There is one
// stamp per client, which is enough because a client has only one call under way.
void LoadRunner::Client::send()
{
    sentNs = nowNs();
    if (auto *ws = qobject_cast<QWebSocket *>(socket))
        ws->sendTextMessage(QString::fromUtf8(runner->m_wsCall));
    else if (auto *tcp = qobject_cast<QTcpSocket *>(socket))
        tcp->write(runner->m_httpCall);
}

void LoadRunner::startWebSocketClient(quint16 port)
{
    auto *socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    m_clients.push_back(std::make_unique<Client>());
    m_clients.back()->runner = this;
    // The handlers below keep this plain pointer. It stays valid while m_clients grows, since the
    // vector moves the unique_ptrs and not the clients.
    Client *client = m_clients.back().get();
    client->socket = socket;
    connect(socket, &QWebSocket::connected, this, [this] { clientReady(); });
    connect(socket, &QWebSocket::textMessageReceived, this, [this, client](const QString &text) {
        if (!text.contains(QLatin1String("\"result\"")))
            ++m_errors;
        // Recorded before the next send(), which overwrites sentNs. An answer counted as an error
        // still adds its latency.
        record(nowNs() - client->sentNs);
        if (m_running)
            client->send();
    });
    socket->open(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)));
}

void LoadRunner::startHttpClient(quint16 port)
{
    auto *socket = new QTcpSocket(this);
    m_clients.push_back(std::make_unique<Client>());
    m_clients.back()->runner = this;
    Client *client = m_clients.back().get();
    client->socket = socket;
    connect(socket, &QTcpSocket::connected, this, [this] { clientReady(); });
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, client] {
        client->buffer += socket->readAll();
        while (const qsizetype length = completeResponse(client->buffer)) {
            if (!client->buffer.startsWith("HTTP/1.1 200"))
                ++m_errors;
            client->buffer.remove(0, length);
            record(nowNs() - client->sentNs);
            if (m_running)
                client->send();
        }
    });
    socket->connectToHost(QHostAddress::LocalHost, port);
}

void LoadRunner::clientReady()
{
    // Waits for the slowest connection, so that connecting is left out of the measured time and
    // all clients load the server from the start.
    if (++m_ready < m_clientCount)
        return;
    m_running = true;
    m_startNs = nowNs();
    for (const auto &client : m_clients)
        client->send();
    QTimer::singleShot(m_durationMs, this, [this] { finish(); });
}

void LoadRunner::record(qint64 nanoseconds)
{
    if (m_running)
        m_latencies.append(nanoseconds);
}

void LoadRunner::finish()
{
    m_running = false;
    m_endNs = nowNs();
    LoadResult result;
    result.errors = m_errors;
    if (!m_latencies.isEmpty()) {
        std::sort(m_latencies.begin(), m_latencies.end());
        // 30000 answers in 3 s give 10000 calls per second. The time is the measured one, as the
        // timer may fire later than asked.
        result.callsPerSecond = double(m_latencies.size()) * 1e9 / double(m_endNs - m_startNs);
        // Percentiles are picked by index from the sorted list: of 200 latencies, p50 is at index
        // 100 and p99 at 198.
        result.p50Ms = double(m_latencies.at(m_latencies.size() / 2)) / 1e6;
        result.p99Ms =
            double(m_latencies.at(qMin(m_latencies.size() - 1, m_latencies.size() * 99 / 100))) /
            1e6;
    }
    // Answers still under way arrive at sockets that are being deleted: nothing records them.
    for (const auto &client : m_clients) {
        // Must come before m_clients.clear(): the sockets live on until the event loop deletes
        // them, and their handlers hold pointers to the clients freed below.
        client->socket->disconnect(this);
        client->socket->deleteLater();
    }
    m_clients.clear();
    Q_EMIT finished(result);
}

// Blocks its caller but keeps the caller's event loop turning, so servers living in that thread go
// on answering during the run.
LoadResult runLoad(LoadRunner *runner, LoadRunner::Kind kind, quint16 port, int clients,
                   int durationMs)
{
    LoadResult result;
    QEventLoop loop;
    // With loop as the context, the lambda runs in the waiting thread, so result is written and
    // read there. The connection is made before run() is queued, so the signal can't be missed.
    QObject::connect(runner, &LoadRunner::finished, &loop, [&](const LoadResult &r) {
        result = r;
        loop.quit();
    });
    QMetaObject::invokeMethod(runner, "run", Qt::QueuedConnection, Q_ARG(LoadRunner::Kind, kind),
                              Q_ARG(quint16, port), Q_ARG(int, clients), Q_ARG(int, durationMs));
    loop.exec();
    QObject::disconnect(runner, &LoadRunner::finished, &loop, nullptr);
    return result;
}
