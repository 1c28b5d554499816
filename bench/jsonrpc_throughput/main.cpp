// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Calls per second and latency of "echo" through the service frame (WebSocket server and HTTP
// listener with the request mapper) against bare Qt servers, with 1, 16 and 64 clients, and the
// processor time the servers' thread spends per call.
#include "ceilingservers.h"
#include "echocontroller.h"
#include "loadrunner.h"

#include <tarnbaseservice/basecontrollers/tarnapicontrollerscollection.h>
#include <tarnbaseservice/basehandlers/tarnbaserequestmapper.h>
#include <tarnbaseservice/tarnbasewebsocketserver.h>

#include <qtwebapp/httplistener.h>
#include <tarnapihandler/jsonrpcmessage.h>
#include <tarnapihandler/jsonrpcrequest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QLoggingCategory>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

#include <sys/resource.h>

namespace {

// Processor time of the calling thread in microseconds.
double threadCpuUs()
{
    // Both parts count, user and system: 1 s and 200000 us of user time plus 1 s and 300000 us of
    // system time give 2500000.
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 + usage.ru_utime.tv_usec +
           usage.ru_stime.tv_usec;
}

// Call it from the servers' thread: runLoad() turns that thread's event loop, and the processor
// time read before and after is the calling thread's own. The clients' work stays out of it
// because they run elsewhere.
LoadResult measure(LoadRunner *runner, LoadRunner::Kind kind, quint16 port, int clients, int ms)
{
    const double cpuBefore = threadCpuUs();
    LoadResult result = runLoad(runner, kind, port, clients, ms);
    // On a shared machine this moves less than the call rate does.
    const double calls = result.callsPerSecond * ms / 1000.0;
    // At 10000 calls/s over 3000 ms there are 30000 calls, so 600000 us of processor time make 20
    // us per call. A run without answers keeps the 0 and avoids the division.
    if (calls > 0)
        result.serverUsPerCall = (threadCpuUs() - cpuBefore) / calls;
    return result;
}

void print(const char *what, int clients, const LoadResult &ours, const LoadResult &ceiling)
{
    std::printf("%-9s N=%-3d ours %9.0f calls/s p50 %7.3f ms p99 %7.3f ms cpu %5.1f us | ceiling "
                "%9.0f calls/s p50 %7.3f ms p99 %7.3f ms cpu %5.1f us | ratio %.2f%s\n",
                what, clients, ours.callsPerSecond, ours.p50Ms, ours.p99Ms, ours.serverUsPerCall,
                ceiling.callsPerSecond, ceiling.p50Ms, ceiling.p99Ms, ceiling.serverUsPerCall,
                ceiling.callsPerSecond > 0 ? ours.callsPerSecond / ceiling.callsPerSecond : 0.0,
                ours.errors + ceiling.errors ? " (errors)" : "");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    // Both types cross threads by queued calls, the kind on its way to run() and the result on its
    // way back in finished(). Qt can only queue arguments of registered types.
    qRegisterMetaType<LoadResult>();
    qRegisterMetaType<LoadRunner::Kind>();
    // Arguments: seconds per run (3), then "ws" or "http" to run only that front.
    const int ms = argc > 1 ? QByteArray(argv[1]).toInt() * 1000 : 3000;
    // Without a second argument both comparisons in the loop hold, so both fronts run; "ws" skips
    // HTTP and "http" skips WebSocket.
    const QByteArray only = argc > 2 ? QByteArray(argv[2]) : QByteArray();

    // The name has to match what LoadRunner sends by default: the method "echo" in the frame and
    // the last part of the path in the GET request.
    TarnApiControllersCollection::globalInstance()->appendApiController<EchoController>(
        QStringLiteral("echo"), {QStringLiteral("GET"), QStringLiteral("POST")});
    // Declared before the settings, so it is destroyed after them and the ini file still has its
    // directory when QSettings writes it out.
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("config.ini"));
    QSettings httpSettings(ini, QSettings::IniFormat);
    // The group stays open on purpose of the listener: it gets this same object and so finds its
    // keys under HttpBench.
    httpSettings.beginGroup(QStringLiteral("HttpBench"));
    httpSettings.setValue(QStringLiteral("host"), QStringLiteral("127.0.0.1"));
    // Port 0 lets the system pick a free one. The loop below asks each server for its serverPort()
    // instead of relying on fixed numbers.
    httpSettings.setValue(QStringLiteral("port"), 0);
    httpSettings.setValue(QStringLiteral("minThreads"), 4);
    httpSettings.setValue(QStringLiteral("maxThreads"), 100);
    httpSettings.setValue(QStringLiteral("cleanupInterval"), 5000);
    TarnBaseRequestMapper mapper(ini);
    HttpListener listener(&httpSettings, &mapper);
    TarnBaseWebSocketServer ours(QStringLiteral("bench"), QWebSocketServer::NonSecureMode, nullptr);
    BareWebSocketEchoServer bareWs;
    BareHttpEchoServer bareHttp;
    if (!listener.isListening() || !ours.listen(QHostAddress::LocalHost) ||
        !bareWs.listen(QHostAddress::LocalHost) || !bareHttp.listen(QHostAddress::LocalHost)) {
        std::fprintf(stderr, "cannot listen on 127.0.0.1\n");
        return 1;
    }

    // The clients run in a thread of their own; every server runs in this main thread.
    QThread clientThread;
    // Created without a parent, because Qt doesn't move an object that has one to another thread.
    // It is deleted through the thread's finished signal instead.
    auto *runner = new LoadRunner;
    runner->moveToThread(&clientThread);
    QObject::connect(&clientThread, &QThread::finished, runner, &QObject::deleteLater);
    clientThread.start();

    std::printf("echo over 127.0.0.1, %d ms per run, %d cores\n", ms, QThread::idealThreadCount());
    // Ours and the ceiling run one after the other with the same client count, so the two halves
    // of a printed line are taken under similar conditions. One runner serves all runs, since
    // runLoad() returns only when a run is over.
    for (const int clients : {1, 16, 64}) {
        if (only != "http") {
            const LoadResult oursWs =
                measure(runner, LoadRunner::Kind::WebSocket, ours.serverPort(), clients, ms);
            const LoadResult bareWsResult =
                measure(runner, LoadRunner::Kind::WebSocket, bareWs.serverPort(), clients, ms);
            print("WebSocket", clients, oursWs, bareWsResult);
        }
        if (only != "ws") {
            const LoadResult oursHttp =
                measure(runner, LoadRunner::Kind::Http, listener.serverPort(), clients, ms);
            const LoadResult bareHttpResult =
                measure(runner, LoadRunner::Kind::Http, bareHttp.serverPort(), clients, ms);
            print("HTTP", clients, oursHttp, bareHttpResult);
        }
    }
    // The thread has to be over before clientThread goes out of scope, as destroying a running
    // QThread aborts the program. Its end also deletes the runner.
    clientThread.quit();
    clientThread.wait();
    return 0;
}
