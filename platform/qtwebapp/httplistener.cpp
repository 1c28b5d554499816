// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "httplistener.h"
#include "httpconnectionhandler.h"
#include "httpconnectionhandlerpool.h"
#include "httprequesthandler.h"
#include "httpserverconfig.h"
#include "qtwebapplogging.h"

#include <QTcpSocket>

#include <unistd.h>

HttpListener::HttpListener(const QSettings *settings, HttpRequestHandler *requestHandler,
                           QObject *parent)
    : QTcpServer(parent)
    , m_settings(settings)
    , m_requestHandler(requestHandler)
{
    if (!m_requestHandler) {
        qCCritical(lcQtWebApp) << "HttpListener: no request handler given";
        m_fallbackHandler = std::make_unique<HttpRequestHandler>();
        m_requestHandler = m_fallbackHandler.get();
    }
    listen();
}

HttpListener::~HttpListener()
{
    close();
}

void HttpListener::listen()
{
    if (isListening())
        return;
    if (!m_settings) {
        qCCritical(lcQtWebApp) << "HttpListener: no settings, cannot listen";
        return;
    }
    const QString host = m_settings->value(QStringLiteral("host")).toString();
    const quint16 port = quint16(m_settings->value(QStringLiteral("port")).toUInt());
    const HttpServerConfig config = HttpServerConfig::fromSettings(m_settings);
    const QHostAddress address = host.isEmpty() ? QHostAddress(QHostAddress::Any)
                                                : QHostAddress(host);
    if (!QTcpServer::listen(address, port)) {
        qCCritical(lcQtWebApp, "HttpListener: Cannot bind on port %i: %s", int(port),
                   qPrintable(errorString()));
        return;
    }
    delete m_pool;
    m_pool = new HttpConnectionHandlerPool(config, m_requestHandler, this);
    qCDebug(lcQtWebApp) << "HttpListener: Listening on port" << serverPort();
}

void HttpListener::close()
{
    QTcpServer::close();
    delete m_pool;
    m_pool = nullptr;
}

void HttpListener::incomingConnection(qintptr socketDescriptor)
{
    HttpConnectionHandler *handler = m_pool ? m_pool->reserveHandler() : nullptr;
    if (!handler) {
        refuseConnection(socketDescriptor);
        return;
    }
    m_refusing = false;
    handler->assignConnection(socketDescriptor);
}

void HttpListener::refuseConnection(qintptr socketDescriptor)
{
    // Once per overload, not once per refused client: a flood must not flood the log too.
    if (!m_refusing)
        qCWarning(lcQtWebApp) << "HttpListener: Too many incoming connections";
    m_refusing = true;
    auto *socket = new QTcpSocket(this);
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    if (!socket->setSocketDescriptor(socketDescriptor)) {
        ::close(int(socketDescriptor));
        socket->deleteLater();
        return;
    }
    socket->write("HTTP/1.1 503 too many connections\r\nConnection: close\r\n"
                  "Content-Length: 22\r\n\r\nToo many connections\r\n");
    socket->disconnectFromHost();
}
