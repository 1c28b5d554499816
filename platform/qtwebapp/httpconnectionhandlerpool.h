// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "httpserverconfig.h"

#include <QList>
#include <QObject>
#include <QTimer>

class HttpConnectionHandler;
class HttpRequestHandler;
class QThread;

// Up to maxThreads connection handlers, each in its own thread, created on demand. Every
// cleanupInterval one idle handler above minThreads is ended. Lives in the main thread.
class HttpConnectionHandlerPool : public QObject
{
    Q_OBJECT
public:
    HttpConnectionHandlerPool(const HttpServerConfig &config, HttpRequestHandler *requestHandler,
                              QObject *parent = nullptr);
    // Ends all handler threads: writes to slow readers are aborted, then the requests being
    // served are waited for.
    ~HttpConnectionHandlerPool() override;

    // A reserved idle handler, or null when all maxThreads are busy.
    HttpConnectionHandler *reserveHandler();
    int handlerCount() const { return int(m_workers.size()); }

private:
    struct Worker
    {
        QThread *thread = nullptr;
        HttpConnectionHandler *handler = nullptr; // lives in thread, deleted when it ends
    };

    void removeIdleHandler();
    static void stopWorker(const Worker &worker);

    HttpServerConfig m_config;
    HttpRequestHandler *m_requestHandler = nullptr;
    QList<Worker> m_workers;
    QTimer m_cleanupTimer;
};
