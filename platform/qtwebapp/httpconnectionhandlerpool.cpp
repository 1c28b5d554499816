// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "httpconnectionhandlerpool.h"
#include "httpconnectionhandler.h"
#include "qtwebapplogging.h"

#include <QThread>

// Keeps a list of threads with one connection handler each and lends the handlers out.
// reserveHandler() reuses an idle handler before it starts another thread, and a timer later
// shrinks the list again. The handler's own reservation flag is what other threads may change; the
// list itself has no lock and so belongs to one thread.
HttpConnectionHandlerPool::HttpConnectionHandlerPool(const HttpServerConfig &config,
                                                     HttpRequestHandler *requestHandler,
                                                     QObject *parent)
    : QObject(parent), m_config(config), m_requestHandler(requestHandler), m_cleanupTimer(this)
{
    connect(&m_cleanupTimer, &QTimer::timeout, this, &HttpConnectionHandlerPool::removeIdleHandler);
    m_cleanupTimer.start(m_config.cleanupInterval);
}

HttpConnectionHandlerPool::~HttpConnectionHandlerPool()
{
    // Writes to slow readers are given up first, or a handler would hold its thread.
    for (const Worker &worker : std::as_const(m_workers)) {
        worker.handler->abortConnection();
        worker.thread->quit();
    }
    // Waiting begins after every thread was told to quit, so they wind down side by side rather
    // than one after another.
    for (const Worker &worker : std::as_const(m_workers))
        stopWorker(worker);
}

HttpConnectionHandler *HttpConnectionHandlerPool::reserveHandler()
{
    for (const Worker &worker : std::as_const(m_workers)) {
        if (worker.handler->tryReserve())
            return worker.handler;
    }
    if (m_workers.size() >= m_config.maxThreads)
        return nullptr;
    Worker worker;
    worker.thread = new QThread;
    worker.handler = new HttpConnectionHandler(m_config, m_requestHandler);
    worker.handler->tryReserve();
    worker.handler->moveToThread(worker.thread);
    // Deletes the handler in its own thread as that ends; once wait() has returned, worker.handler
    // must not be used.
    connect(worker.thread, &QThread::finished, worker.handler, &QObject::deleteLater);
    worker.thread->start();
    m_workers.append(worker);
    qCDebug(lcQtWebApp) << "HttpConnectionHandlerPool: handlers now" << m_workers.size();
    return worker.handler;
}

void HttpConnectionHandlerPool::removeIdleHandler()
{
    if (m_workers.size() <= m_config.minThreads)
        return;
    for (qsizetype i = 0; i < m_workers.size(); ++i) {
        // Reserving keeps the listener from handing it a connection meanwhile.
        if (m_workers.at(i).handler->tryReserve()) {
            // One handler goes per tick: with minThreads 2 and five idle workers, three ticks
            // bring the list down to two.
            const Worker worker = m_workers.takeAt(i);
            worker.thread->quit();
            stopWorker(worker);
            return;
        }
    }
}

// quit() must have been called before, or wait() would block for good.
void HttpConnectionHandlerPool::stopWorker(const Worker &worker)
{
    worker.thread->wait();
    delete worker.thread;
}

#include "moc_httpconnectionhandlerpool.cpp"
