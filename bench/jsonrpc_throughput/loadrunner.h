// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QObject>
#include <QVector>

#include <memory>
#include <vector>

struct LoadResult
{
    double callsPerSecond = 0;
    double p50Ms = 0;
    double p99Ms = 0;
    int errors = 0;
    double serverUsPerCall = 0; // processor time of the servers' thread per call
};

// Closed-loop clients on 127.0.0.1: each sends a call, waits for its answer and sends the
// next until the time is up. Lives in the client thread; run() emits finished() once.
class LoadRunner : public QObject
{
    Q_OBJECT
public:
    enum class Kind { WebSocket, Http };

    // The call each client repeats: a WebSocket text frame and a whole HTTP request ("echo"
    // unless set). Set before run().
    void setCalls(const QByteArray &webSocketCall, const QByteArray &httpCall);

public Q_SLOTS:
    void run(LoadRunner::Kind kind, quint16 port, int clients, int durationMs);

Q_SIGNALS:
    void finished(const LoadResult &result);

private:
    void startWebSocketClient(quint16 port);
    void startHttpClient(quint16 port);
    void clientReady();
    void record(qint64 nanoseconds);
    void finish();

    struct Client
    {
        QObject *socket = nullptr; // child of the runner
        qint64 sentNs = 0;
        QByteArray buffer;
        const LoadRunner *runner = nullptr;
        void send();
    };

    QByteArray m_wsCall = R"({"jsonrpc":"2.0","method":"echo","id":1,"params":{"x":1}})";
    QByteArray m_httpCall = "GET /api/1.0/echo?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    QVector<qint64> m_latencies;
    std::vector<std::unique_ptr<Client>> m_clients;
    int m_clientCount = 0;
    int m_ready = 0;
    int m_errors = 0;
    int m_durationMs = 0;
    bool m_running = false;
    qint64 m_startNs = 0;
    qint64 m_endNs = 0;
};

// Runs the clients of runner (living in another thread) and waits for the result.
LoadResult runLoad(LoadRunner *runner, LoadRunner::Kind kind, quint16 port, int clients,
                   int durationMs);

Q_DECLARE_METATYPE(LoadResult)
Q_DECLARE_METATYPE(LoadRunner::Kind)
