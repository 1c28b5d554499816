// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "httpserverconfig.h"

#include <QObject>
#include <QTimer>

#include <atomic>
#include <memory>

class HttpRequestHandler;
class HttpRequestParser;
class QTcpSocket;

// Serves one connection at a time in its own thread: reads requests, calls the shared request
// handler synchronously for each, and keeps the connection open between requests as HTTP/1.1
// allows. Bad requests get 400, oversized ones 413; a request that does not arrive within
// readTimeout gets 408 (or, between requests, the connection is just closed).
// Created in the main thread and then moved to its thread by the pool; the pool marks it busy
// when it hands over a connection, the handler frees itself when the connection ends.
class HttpConnectionHandler : public QObject
{
    Q_OBJECT
public:
    HttpConnectionHandler(const HttpServerConfig &config, HttpRequestHandler *requestHandler);
    ~HttpConnectionHandler() override;

    // Claims an idle handler (any thread); false when it is busy.
    bool tryReserve();
    bool isBusy() const { return m_busy; }
    // Main thread: hands over an accepted socket of a reserved handler; the handler's thread
    // takes it from there. A descriptor never taken is closed by the destructor.
    void assignConnection(qintptr socketDescriptor);
    // Any thread: a response being written to a slow reader gives up at once, so that the
    // handler's thread can end. Used when the listener closes.
    void abortConnection();

private:
    void takeConnection();
    void onReadyRead();
    void processInput();
    void serve();
    void refuse(int statusCode, const QByteArray &text);
    void onTimeout();
    void closeConnection();
    void onDisconnected();
    void finishConnection();

    HttpServerConfig m_config;
    HttpRequestHandler *m_requestHandler = nullptr;
    std::atomic<bool> m_busy{false};
    std::atomic<qintptr> m_pendingDescriptor{-1};
    std::atomic<bool> m_abortRequested{false};
    QTimer m_readTimer;
    QTcpSocket *m_socket = nullptr; // child of this while a connection is open
    std::unique_ptr<HttpRequestParser> m_parser;
    bool m_serving = false;
    bool m_closing = false;
};
