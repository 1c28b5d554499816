// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "httptestclient.h"

#include <QDeadlineTimer>
#include <QHostAddress>
#include <QTest>

// Talks to a listener on the loopback address over a plain TCP socket and cuts the received bytes
// into HTTP answers. Incoming bytes pile up in m_buffer; readResponse parses one answer from the
// front and removes just that, so a pipelined answer behind it waits for the next call. The
// helpers take absolute offsets into the buffer and consume nothing.
bool HttpTestClient::connectTo(quint16 port)
{
    m_socket.connectToHost(QHostAddress::LocalHost, port);
    return QTest::qWaitFor([this] { return m_socket.state() == QAbstractSocket::ConnectedState; },
                           5000);
}

void HttpTestClient::send(const QByteArray &bytes)
{
    m_socket.write(bytes);
    m_socket.flush();
}

bool HttpTestClient::waitForBytes(qsizetype count, int timeoutMs)
{
    // The wait also ends when the connection drops, so a dead peer does not cost the whole
    // timeout. The comma expression then fetches the last bytes and decides by the count alone.
    return QTest::qWaitFor(
               [this, count] {
                   m_buffer += m_socket.readAll();
                   return m_buffer.size() >= count ||
                          m_socket.state() != QAbstractSocket::ConnectedState;
               },
               timeoutMs) &&
           (m_buffer += m_socket.readAll(), m_buffer.size() >= count);
}

bool HttpTestClient::waitForLine(qsizetype from, QByteArray *line, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        const qsizetype end = m_buffer.indexOf("\r\n", from);
        if (end >= 0) {
            *line = m_buffer.mid(from, end - from);
            return true;
        }
        // One byte more than is buffered means "until anything new arrives"; the shared deadline
        // bounds all rounds together.
        if (!waitForBytes(m_buffer.size() + 1, int(deadline.remainingTime())))
            return false;
    }
}

RawResponse HttpTestClient::readResponse(bool headRequest, int timeoutMs)
{
    RawResponse response;
    QDeadlineTimer deadline(timeoutMs);
    qsizetype headerEnd = -1;
    while ((headerEnd = m_buffer.indexOf("\r\n\r\n")) < 0) {
        if (!waitForBytes(m_buffer.size() + 1, int(deadline.remainingTime())))
            return response;
    }
    const QList<QByteArray> lines = m_buffer.left(headerEnd).split('\n');
    const QByteArray statusLine = lines.first().trimmed();
    response.status = statusLine.split(' ').value(1).toInt();
    // The reason follows 13 characters, as in "HTTP/1.1 200 "; qMin makes it empty for a shorter
    // line.
    response.reason = statusLine.mid(qMin(statusLine.size(), qsizetype(13)));
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines.at(i).indexOf(':');
        response.headers.insert(lines.at(i).left(colon).trimmed().toLower(),
                                lines.at(i).mid(colon + 1).trimmed());
    }
    qsizetype pos = headerEnd + 4;
    // An answer to HEAD may announce a length without a body, which only the caller can know.
    if (headRequest || response.status / 100 == 1 || response.status == 204) {
        // no body
    } else if (response.header("transfer-encoding") == "chunked") {
        for (;;) {
            QByteArray sizeLine;
            if (!waitForLine(pos, &sizeLine, int(deadline.remainingTime())))
                return response;
            const qsizetype size = sizeLine.toLongLong(nullptr, 16);
            // For "5\r\nhello\r\n" pos moves 3 past the size line, then 5 + 2 past the data. The
            // zero chunk takes the same way, which consumes the final empty line.
            pos += sizeLine.size() + 2;
            if (!waitForBytes(pos + size + 2, int(deadline.remainingTime())))
                return response;
            response.body += m_buffer.mid(pos, size);
            pos += size + 2;
            if (size == 0)
                break;
        }
    } else if (response.headers.contains("content-length")) {
        const qsizetype length = response.header("content-length").toLongLong();
        if (!waitForBytes(pos + length, int(deadline.remainingTime())))
            return response;
        response.body = m_buffer.mid(pos, length);
        pos += length;
    } else {
        // Without a length the body ends where the connection does.
        if (!waitForClosed(int(deadline.remainingTime())))
            return response;
        response.body = m_buffer.mid(pos);
        pos = m_buffer.size();
    }
    // Earlier returns skip this, leaving the buffer unconsumed and complete false.
    m_buffer.remove(0, pos);
    response.complete = true;
    return response;
}

bool HttpTestClient::waitForClosed(int timeoutMs)
{
    const bool closed = QTest::qWaitFor(
        [this] {
            m_buffer += m_socket.readAll();
            return m_socket.state() == QAbstractSocket::UnconnectedState;
        },
        timeoutMs);
    m_buffer += m_socket.readAll();
    return closed;
}

RawResponse httpExchange(quint16 port, const QByteArray &request)
{
    HttpTestClient client;
    if (!client.connectTo(port))
        return RawResponse();
    client.send(request);
    return client.readResponse();
}
