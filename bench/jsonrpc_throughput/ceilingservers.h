// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QTcpServer>
#include <QWebSocketServer>

// The ceiling of the stack on this machine: bare Qt servers in the main thread that answer the
// same JSON-RPC echo call without any frame in between.
class BareWebSocketEchoServer : public QWebSocketServer
{
    Q_OBJECT
public:
    BareWebSocketEchoServer();
};

class BareHttpEchoServer : public QTcpServer
{
    Q_OBJECT
public:
    BareHttpEchoServer() = default;

protected:
    void incomingConnection(qintptr descriptor) override;
};
