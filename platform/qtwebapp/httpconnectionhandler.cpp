// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "httpconnectionhandler.h"
#include "httprequest.h"
#include "httprequesthandler.h"
#include "httprequestparser.h"
#include "httpresponse.h"
#include "qtwebapplogging.h"

#include <QTcpSocket>

#include <exception>

#include <unistd.h>

namespace {

// A peer may pipeline requests; reading is paused while this much waits unparsed.
constexpr qint64 readBufferBytes = 64 * 1024;

} // namespace

// As a child of the handler, the timer moves along if the handler is moved to another thread.
HttpConnectionHandler::HttpConnectionHandler(const HttpServerConfig &config,
                                             HttpRequestHandler *requestHandler)
    : m_config(config), m_requestHandler(requestHandler), m_readTimer(this)
{
    m_readTimer.setSingleShot(true);
    connect(&m_readTimer, &QTimer::timeout, this, &HttpConnectionHandler::onTimeout);
}

// A descriptor that was assigned but not yet taken has no socket to own it, so it is closed here.
HttpConnectionHandler::~HttpConnectionHandler()
{
    const qintptr descriptor = m_pendingDescriptor.exchange(-1);
    if (descriptor >= 0)
        ::close(int(descriptor));
}

// Flips m_busy from false to true in one atomic step, so of several callers only one wins. The
// handler stays reserved until the connection ends or cannot be taken.
bool HttpConnectionHandler::tryReserve()
{
    bool expected = false;
    return m_busy.compare_exchange_strong(expected, true);
}

// Hands the descriptor over to this object. The queued call makes takeConnection() run in the
// handler's own thread, where the socket has to be created.
void HttpConnectionHandler::assignConnection(qintptr socketDescriptor)
{
    m_pendingDescriptor = socketDescriptor;
    QMetaObject::invokeMethod(this, &HttpConnectionHandler::takeConnection, Qt::QueuedConnection);
}

// Only raises a flag, which serve() passes to the HttpResponse by pointer; the socket is not
// touched here.
void HttpConnectionHandler::abortConnection()
{
    m_abortRequested = true;
}

void HttpConnectionHandler::takeConnection()
{
    // Leaving -1 behind means that the destructor cannot close the same descriptor again.
    const qintptr descriptor = m_pendingDescriptor.exchange(-1);
    if (descriptor < 0)
        return;
    m_socket = new QTcpSocket(this);
    if (!m_socket->setSocketDescriptor(descriptor)) {
        qCWarning(lcQtWebApp) << "HttpConnectionHandler: cannot take connection:"
                              << m_socket->errorString();
        ::close(int(descriptor));
        // No signal is connected yet, so the socket can be deleted at once. Without clearing
        // m_busy the handler could never be reserved again.
        delete m_socket;
        m_socket = nullptr;
        m_busy = false;
        return;
    }
    m_socket->setReadBufferSize(readBufferBytes);
    // Each response part is flushed whole, so waiting to coalesce small segments only adds delay.
    m_socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_parser = std::make_unique<HttpRequestParser>(m_config);
    m_closing = false;
    connect(m_socket, &QTcpSocket::readyRead, this, &HttpConnectionHandler::onReadyRead);
    connect(m_socket, &QTcpSocket::disconnected, this, &HttpConnectionHandler::onDisconnected);
    // Incoming data does not restart this timer, so it limits the wait for a whole request, not
    // the gap between two reads.
    m_readTimer.start(m_config.readTimeout);
    qCDebug(lcQtWebApp) << "HttpConnectionHandler: new connection from"
                        << m_socket->peerAddress().toString();
    // Input may already be waiting, so it is handled now instead of relying on a later readyRead.
    if (m_socket->bytesAvailable() > 0)
        processInput();
}

void HttpConnectionHandler::onReadyRead()
{
    // Writing a response may wait for the socket, which can report input re-entrantly.
    if (m_serving || !m_socket)
        return;
    if (m_closing) {
        // Input that arrives while closing is read and dropped.
        m_socket->readAll();
        return;
    }
    processInput();
}

void HttpConnectionHandler::processInput()
{
    HttpRequestParser::State state = m_parser->feed(m_socket->readAll());
    for (;;) {
        if (state == HttpRequestParser::State::Complete) {
            serve();
            // serve() may have ended the connection, in which case the parser is gone too.
            if (m_closing || !m_socket)
                return;
            // Goes on with bytes the parser already holds, which is how pipelined requests are
            // served one after another.
            state = m_parser->parse();
        } else if (state == HttpRequestParser::State::NeedMore && m_socket->bytesAvailable() > 0) {
            // onReadyRead() ignores input while a request is served, so those bytes have to be
            // fetched here.
            state = m_parser->feed(m_socket->readAll());
        } else {
            break;
        }
    }
    if (state == HttpRequestParser::State::BadRequest)
        refuse(400, "Bad Request");
    else if (state == HttpRequestParser::State::TooLarge)
        refuse(413, "Request Entity Too Large");
    else if (m_parser->takeContinueRequest())
        m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");
}

void HttpConnectionHandler::serve()
{
    std::unique_ptr<HttpRequest> request = m_parser->takeRequest();
    request->m_peerAddress = m_socket->peerAddress();
    HttpResponse response(m_socket);
    response.m_abortRequested = &m_abortRequested;
    response.setRequestInfo(m_parser->isHttp10(), m_parser->keepAlive(),
                            request->getMethod() == "HEAD");
    // The handler may take longer than readTimeout; only waiting for the peer is limited.
    m_readTimer.stop();
    m_serving = true;
    try {
        m_requestHandler->service(*request, response);
    } catch (const std::exception &e) {
        qCWarning(lcQtWebApp) << "HttpConnectionHandler: request handler failed:" << e.what();
        // After an exception the answer may be incomplete, so the connection is not reused. The
        // status can change to 500 only while no headers have gone out.
        response.m_closeAfter = true;
        if (!response.m_sentHeaders)
            response.setStatus(500, "Internal Server Error");
    } catch (...) {
        qCWarning(lcQtWebApp) << "HttpConnectionHandler: request handler failed";
        response.m_closeAfter = true;
        if (!response.m_sentHeaders)
            response.setStatus(500, "Internal Server Error");
    }
    m_serving = false;
    // If the peer left during service(), onDisconnected() did nothing, so the cleanup is made up
    // for here.
    if (m_socket->state() == QAbstractSocket::UnconnectedState) {
        finishConnection();
        return;
    }
    // Ends the answer with an empty last part if the request handler did not do so itself.
    if (!response.hasSentLastPart())
        response.write(QByteArray(), true);
    if (response.closesConnection() || !response.isConnected())
        closeConnection();
    else
        m_readTimer.start(m_config.readTimeout);
}

// Answers without an HttpResponse and then closes. For 408 the body is "408 Request Timeout" plus
// a line break, so Content-Length is 21.
void HttpConnectionHandler::refuse(int statusCode, const QByteArray &text)
{
    qCDebug(lcQtWebApp) << "HttpConnectionHandler: refusing request with" << statusCode;
    const QByteArray body = QByteArray::number(statusCode) + ' ' + text + "\r\n";
    m_socket->write("HTTP/1.1 " + QByteArray::number(statusCode) + ' ' + text +
                    "\r\nConnection: close\r\nContent-Type: text/plain\r\nContent-Length: " +
                    QByteArray::number(body.size()) + "\r\n\r\n" + body);
    closeConnection();
}

void HttpConnectionHandler::onTimeout()
{
    if (!m_socket)
        return;
    if (m_closing) {
        // abort() normally emits disconnected, which runs finishConnection() and clears m_socket;
        // the check below covers the case where it did not.
        m_socket->abort();
        if (m_socket)
            finishConnection();
        return;
    }
    // A half-sent request is answered with 408, while an idle connection is closed without a word.
    if (m_parser->hasPartialRequest()) {
        refuse(408, "Request Timeout");
        return;
    }
    closeConnection();
}

// An unconnected socket would emit no further disconnected signal, so that case is finished
// directly.
void HttpConnectionHandler::closeConnection()
{
    if (m_socket->state() == QAbstractSocket::UnconnectedState) {
        finishConnection();
        return;
    }
    // Has to be set before disconnectFromHost(), which may emit disconnected at once;
    // finishConnection() then resets it.
    m_closing = true;
    // A peer that does not take the rest of the answer is cut off after readTimeout.
    m_readTimer.start(m_config.readTimeout);
    m_socket->disconnectFromHost();
}

void HttpConnectionHandler::onDisconnected()
{
    // While a request is served the socket object must stay; serve() finishes up.
    if (!m_serving)
        finishConnection();
}

void HttpConnectionHandler::finishConnection()
{
    m_readTimer.stop();
    if (m_socket) {
        m_socket->disconnect(this);
        // This can run inside one of the socket's own signals, so deletion waits for the event
        // loop.
        m_socket->deleteLater();
        m_socket = nullptr;
    }
    m_parser.reset();
    m_closing = false;
    // Cleared last: from here on tryReserve() can succeed and a new connection may be assigned.
    m_busy = false;
}

#include "moc_httpconnectionhandler.cpp"
