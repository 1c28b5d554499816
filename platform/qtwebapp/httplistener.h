// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "qtwebapp_export.h"

#include <QPointer>
#include <QSettings>
#include <QTcpServer>

#include <memory>

class HttpConnectionHandlerPool;
class HttpRequestHandler;

// The HTTP server: accepts connections and hands each one to a connection handler thread of a
// bounded pool; when all maxThreads handlers are busy, the client gets 503 and is closed.
// Settings of its group: "host" (empty: any address; a name is resolved, see resolveHost()),
// "port" (0: any free port, read it back with serverPort(); not a number or above 65535:
// refused), "minThreads", "maxThreads", "cleanupInterval" (ms), "readTimeout" (ms),
// "maxRequestSize", "maxMultiPartSize" (bytes). Binding failures are logged as critical;
// isListening() tells the result. Use from the thread that created it (the main thread).
class QTWEBAPP_EXPORT HttpListener : public QTcpServer
{
    Q_OBJECT
public:
    // Listens at once. Does not take ownership of settings or requestHandler; both must
    // outlive the listener.
    HttpListener(const QSettings *settings, HttpRequestHandler *requestHandler,
                 QObject *parent = nullptr);
    ~HttpListener() override;

    // (Re)reads the settings and listens again; nothing happens while listening.
    void listen();
    // Stops listening and ends all connections: sockets still being written to are aborted
    // first, so a client that does not read cannot hold this up.
    void close();

    // The address a "host" setting names: empty is any address, an IP address is taken as
    // it is, a name is resolved (its first IPv4 address, else its first address). False, with
    // the reason, when the text is neither. Blocks for the name look-up.
    static bool resolveHost(const QString &host, QHostAddress *address,
                            QString *errorString = nullptr);

protected:
    void incomingConnection(qintptr socketDescriptor) override;

private:
    void refuseConnection(qintptr socketDescriptor);

    QPointer<const QSettings> m_settings;
    HttpRequestHandler *m_requestHandler = nullptr;
    std::unique_ptr<HttpRequestHandler> m_fallbackHandler; // answers 501 without a handler
    HttpConnectionHandlerPool *m_pool = nullptr;           // child of this, alive while listening
    bool m_refusing = false;
};
