// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "httpload.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpSocket>
#include <QThread>

#include <atomic>
#include <memory>
#include <vector>

namespace {

// Limits each single wait on the socket, not the whole request: a slow answer that keeps arriving
// may take longer.
constexpr int waitMs = 30000;

// The body length of a complete 200 answer, or -1.
qint64 fetch(quint16 port, const QString &path)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    if (!socket.waitForConnected(waitMs))
        return -1;
    // Connection: close makes the server's closing the end of the answer, so the loop below needs
    // no Content-Length.
    socket.write("GET " + path.toUtf8() +
                 " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    QByteArray answer;
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(waitMs))
        answer += socket.readAll();
    // Picks up bytes that arrived together with the close, after which the loop no longer runs.
    answer += socket.readAll();
    const qsizetype headerEnd = answer.indexOf("\r\n\r\n");
    if (!answer.startsWith("HTTP/1.1 200") || headerEnd < 0)
        return -1;
    // The 4 is the blank line's \r\n\r\n: 1000 bytes with headerEnd at 196 leave a body of 800. An
    // empty body counts as a failure.
    const qint64 body = answer.size() - headerEnd - 4;
    return body > 0 ? body : -1;
}

} // namespace

namespace HttpLoad {

Result run(quint16 port, const QList<QString> &paths, int clients)
{
    std::atomic<int> ok{0};
    std::atomic<int> failed{0};
    std::atomic<qint64> bytes{0};
    std::vector<std::unique_ptr<QThread>> threads;
    QElapsedTimer timer;
    timer.start();
    for (int client = 0; client < clients; ++client) {
        // client is captured by value because the loop goes on changing it. The rest is captured
        // by reference, which holds because every thread is joined before run() returns.
        threads.emplace_back(QThread::create([&, client] {
            for (qsizetype i = client; i < paths.size(); i += clients) {
                const qint64 body = fetch(port, paths.at(i));
                if (body < 0) {
                    ++failed;
                } else {
                    ++ok;
                    bytes += body;
                }
            }
        }));
        threads.back()->start();
    }
    for (const auto &thread : threads)
        thread->wait();
    Result result;
    // Read after the last join, so it spans thread start-up and the slowest client.
    result.seconds = timer.nsecsElapsed() / 1e9;
    result.ok = ok;
    result.failed = failed;
    result.bytes = bytes;
    return result;
}

} // namespace HttpLoad
