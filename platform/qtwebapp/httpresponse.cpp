// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "httpresponse.h"
#include "qtwebapplogging.h"

#include <QElapsedTimer>
#include <QTcpSocket>

#include <chrono>

namespace {

// A writer waits for a slow reader once this much is queued, so memory stays bounded.
constexpr qint64 maxQueuedBytes = 1024 * 1024;
// Longest silence accepted from a reader. writeToSocket() restarts the count whenever bytes move,
// so a slow but steady download may take far longer in total.
constexpr std::chrono::milliseconds writeTimeout{30000};
// How often a waiting writer looks whether the listener is closing.
constexpr std::chrono::milliseconds abortPollInterval{50};

// Compares names without regard to case, which the map's own lookup does not do, so a caller's
// "content-length" is found too. The result is null when nothing matches, else a pointer into the
// map, to be used before the map changes.
const QByteArray *findHeader(const QMap<QByteArray, QByteArray> &headers, const char *name)
{
    for (auto it = headers.cbegin(); it != headers.cend(); ++it) {
        if (it.key().compare(name, Qt::CaseInsensitive) == 0)
            return &it.value();
    }
    return nullptr;
}

// Header lines with line breaks would let a value inject headers or a second response.
bool isSafeHeaderText(const QByteArray &text)
{
    return !text.contains('\r') && !text.contains('\n');
}

} // namespace

HttpResponse::HttpResponse(QTcpSocket *socket) : m_socket(socket) {}

void HttpResponse::setHeader(const QByteArray &name, const QByteArray &value)
{
    m_headers.insert(name, value);
}

void HttpResponse::setHeader(const QByteArray &name, int value)
{
    m_headers.insert(name, QByteArray::number(value));
}

// Hands out the live map; changes made after the first write() no longer reach the client.
QMap<QByteArray, QByteArray> &HttpResponse::getHeaders()
{
    return m_headers;
}

void HttpResponse::setCookie(const HttpCookie &cookie)
{
    if (!cookie.getName().isEmpty())
        m_cookies.insert(cookie.getName(), cookie);
}

QMap<QByteArray, HttpCookie> &HttpResponse::getCookies()
{
    return m_cookies;
}

// Has to come before the first write(). A plain setStatus(404) also clears the default "OK", so
// the old phrase is not sent with the new code.
void HttpResponse::setStatus(int statusCode, const QByteArray &description)
{
    m_statusCode = statusCode;
    m_statusText = description;
}

int HttpResponse::getStatusCode() const
{
    return m_statusCode;
}

void HttpResponse::write(const QByteArray &data, bool lastPart)
{
    if (m_sentLastPart)
        return;
    QByteArray out;
    // The framing is settled once, with the first part, because the client must learn from the
    // headers where the body ends.
    if (!m_sentHeaders) {
        const QByteArray *length = findHeader(m_headers, "Content-Length");
        const QByteArray *encoding = findHeader(m_headers, "Transfer-Encoding");
        if (length) {
            bool ok = false;
            m_contentLength = length->trimmed().toLongLong(&ok);
            if (!ok)
                m_contentLength = -1;
        } else if (encoding) {
            m_chunked = encoding->toLower().contains("chunked");
        } else if (lastPart) {
            m_headers.insert("Content-Length", QByteArray::number(data.size()));
            m_contentLength = data.size();
        } else if (m_http10 || m_headOnly) {
            m_closeAfter = true;
        } else {
            m_headers.insert("Transfer-Encoding", "chunked");
            m_chunked = true;
        }
        // Without a usable length or chunks, only the end of the connection can end the body. This
        // also covers a Content-Length that is no number and a Transfer-Encoding other than
        // chunked. It must precede headerBlock(), which turns m_closeAfter into "Connection:
        // close".
        if (m_contentLength < 0 && !m_chunked)
            m_closeAfter = true;
        out = headerBlock();
        m_sentHeaders = true;
    }
    if (!m_headOnly) {
        if (m_chunked) {
            // A chunk is its size in hex, a line break, the bytes and another line break: 26 bytes
            // are announced as "1a". An empty part is skipped, since a chunk of size zero would
            // end the body early.
            if (!data.isEmpty()) {
                out.append(QByteArray::number(data.size(), 16));
                out.append("\r\n").append(data).append("\r\n");
            }
            if (lastPart)
                out.append("0\r\n\r\n");
        } else {
            out.append(data);
        }
        m_bodyBytes += data.size();
    }
    // One write and flush per part: headers and body leave in one segment.
    writeToSocket(out);
    flush();
    if (lastPart) {
        m_sentLastPart = true;
        // A body that does not match its declared length leaves the connection out of step.
        if (!m_headOnly && m_contentLength >= 0 && m_bodyBytes != m_contentLength) {
            qCWarning(lcQtWebApp) << "HttpResponse: body of" << m_bodyBytes
                                  << "bytes does not match Content-Length" << m_contentLength;
            // The headers are already out by now, so the handler learns of this through
            // closesConnection().
            m_closeAfter = true;
        }
    }
}

bool HttpResponse::hasSentLastPart() const
{
    return m_sentLastPart;
}

void HttpResponse::flush()
{
    if (isConnected())
        m_socket->flush();
}

// The null check lets a response without a socket run through write() with nothing sent.
bool HttpResponse::isConnected() const
{
    return m_socket && m_socket->isOpen() && m_socket->state() == QAbstractSocket::ConnectedState;
}

void HttpResponse::setRequestInfo(bool http10, bool keepAlive, bool headOnly)
{
    m_http10 = http10;
    m_keepAlive = keepAlive;
    m_headOnly = headOnly;
}

// Ask after the last write(): m_closeAfter may still change with the first part and with the last.
bool HttpResponse::closesConnection() const
{
    if (!m_keepAlive || m_closeAfter)
        return true;
    const QByteArray *connection = findHeader(m_headers, "Connection");
    return connection && connection->trimmed().compare("close", Qt::CaseInsensitive) == 0;
}

QByteArray HttpResponse::headerBlock()
{
    // A Connection header set by the caller wins. HTTP/1.1 connections stay open by default, so
    // "keep-alive" is spelled out just for HTTP/1.0 clients.
    if (!findHeader(m_headers, "Connection")) {
        if (!m_keepAlive || m_closeAfter)
            m_headers.insert("Connection", "close");
        else if (m_http10)
            m_headers.insert("Connection", "keep-alive");
    }
    QByteArray buffer = "HTTP/1.1 " + QByteArray::number(m_statusCode) + ' ' +
                        (isSafeHeaderText(m_statusText) ? m_statusText : QByteArray()) + "\r\n";
    for (auto it = m_headers.cbegin(); it != m_headers.cend(); ++it) {
        if (it.key().isEmpty() || !isSafeHeaderText(it.key()) || !isSafeHeaderText(it.value())) {
            qCWarning(lcQtWebApp) << "HttpResponse: dropped header with a line break"
                                  << it.key().left(64);
            continue;
        }
        buffer += it.key() + ": " + it.value() + "\r\n";
    }
    // Cookies have a map of their own because each needs its own Set-Cookie line, while m_headers
    // holds one value per name.
    for (const HttpCookie &cookie : std::as_const(m_cookies)) {
        const QByteArray text = cookie.toByteArray();
        if (isSafeHeaderText(text))
            buffer += "Set-Cookie: " + text + "\r\n";
    }
    buffer += "\r\n";
    return buffer;
}

void HttpResponse::writeToSocket(const QByteArray &data)
{
    if (data.isEmpty() || !isConnected())
        return;
    // Queues the whole part, however large; the loop below then waits until no more than
    // maxQueuedBytes is left. After a 3 MiB part it returns once 2 MiB have gone out.
    m_socket->write(data);
    QElapsedTimer stalled;
    stalled.start();
    while (m_socket->bytesToWrite() > maxQueuedBytes) {
        if (m_abortRequested && m_abortRequested->load()) {
            qCDebug(lcQtWebApp) << "HttpResponse: listener closing, aborting the write";
            // Drops what is queued and closes at once. Later writes then find isConnected() false
            // and do nothing.
            m_socket->abort();
            return;
        }
        // Waiting in short slices lets the loop look at the abort flag about every 50 ms instead
        // of once in 30 seconds.
        if (m_socket->waitForBytesWritten(int(abortPollInterval.count()))) {
            stalled.restart();
            continue;
        }
        // A failed wait may be just an expired slice, so the loop gives up only on a lost
        // connection or when the whole timeout has passed without progress.
        if (m_socket->state() != QAbstractSocket::ConnectedState ||
            stalled.hasExpired(writeTimeout.count())) {
            qCDebug(lcQtWebApp) << "HttpResponse: peer does not read, aborting";
            m_socket->abort();
            return;
        }
    }
}
