// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "httplistener.h"
#include "httpconnectionhandler.h"
#include "httpconnectionhandlerpool.h"
#include "httprequesthandler.h"
#include "httpserverconfig.h"
#include "qtwebapplogging.h"

#include <QHostInfo>
#include <QTcpSocket>

#include <algorithm>

#include <unistd.h>

// Binds the configured address, then passes each accepted descriptor to a handler reserved from
// the pool, or answers 503 itself when it gets none. listen() creates the pool after binding has
// succeeded and close() destroys it, so the pool's threads exist just for the time of listening. A
// missing request handler is replaced by the base class object, which keeps m_requestHandler
// non-null for the pool.
HttpListener::HttpListener(const QSettings *settings, HttpRequestHandler *requestHandler,
                           QObject *parent)
    : QTcpServer(parent), m_settings(settings), m_requestHandler(requestHandler)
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
    // Ends the handler threads while m_fallbackHandler still exists; left to QObject's deletion of
    // children, the pool would outlive that member.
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
    const QString portText = m_settings->value(QStringLiteral("port")).toString().trimmed();
    // Empty text counts as port 0. "80x" fails in toUInt() and "70000" fails the range check, so
    // neither reaches the cast to 16 bits.
    bool portOk = portText.isEmpty();
    const uint portNumber = portOk ? 0 : portText.toUInt(&portOk);
    if (!portOk || portNumber > 65535) {
        qCCritical(lcQtWebApp, "HttpListener: invalid port %s", qPrintable(portText));
        return;
    }
    const quint16 port = quint16(portNumber);
    QHostAddress address;
    QString hostError;
    if (!resolveHost(host, &address, &hostError)) {
        qCCritical(lcQtWebApp, "HttpListener: invalid host %s: %s", qPrintable(host),
                   qPrintable(hostError));
        return;
    }
    const HttpServerConfig config = HttpServerConfig::fromSettings(m_settings);
    if (!QTcpServer::listen(address, port)) {
        qCCritical(lcQtWebApp, "HttpListener: Cannot bind on port %i: %s", int(port),
                   qPrintable(errorString()));
        return;
    }
    // A pool can be left over if the server was closed through a QTcpServer pointer, as close() is
    // not virtual there.
    delete m_pool;
    m_pool = new HttpConnectionHandlerPool(config, m_requestHandler, this);
    qCDebug(lcQtWebApp) << "HttpListener: Listening on" << serverAddress() << serverPort();
}

bool HttpListener::resolveHost(const QString &host, QHostAddress *address, QString *errorString)
{
    const QString text = host.trimmed();
    QHostAddress result(QHostAddress::Any);
    // setAddress() accepts literal IP addresses, so its failure means the text is looked up as a
    // name.
    if (!text.isEmpty() && !result.setAddress(text)) {
        const QHostInfo info = QHostInfo::fromName(text);
        const QList<QHostAddress> found = info.addresses();
        if (info.error() != QHostInfo::NoError || found.isEmpty()) {
            if (errorString)
                *errorString = info.error() != QHostInfo::NoError
                                   ? info.errorString()
                                   : QStringLiteral("no address for %1").arg(text);
            return false;
        }
        const auto ipv4 = std::find_if(found.cbegin(), found.cend(), [](const QHostAddress &a) {
            return a.protocol() == QAbstractSocket::IPv4Protocol;
        });
        result = ipv4 != found.cend() ? *ipv4 : found.constFirst();
    }
    if (address)
        *address = result;
    return true;
}

void HttpListener::close()
{
    // Accepting stops first; deleting the pool then blocks until its threads have ended.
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
    // A connection was placed, so the next overload logs its warning again.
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
    // On failure the socket does not own the descriptor, so the system call closes it; the ::
    // keeps this class's own close() from being chosen.
    if (!socket->setSocketDescriptor(socketDescriptor)) {
        ::close(int(socketDescriptor));
        socket->deleteLater();
        return;
    }
    // Content-Length counts the body: 20 characters of text plus CR and LF make 22.
    socket->write("HTTP/1.1 503 too many connections\r\nConnection: close\r\n"
                  "Content-Length: 22\r\n\r\nToo many connections\r\n");
    // Pending bytes still go out before the connection closes, without blocking here; the
    // disconnected signal then frees the socket.
    socket->disconnectFromHost();
}

#include "moc_httplistener.cpp"
