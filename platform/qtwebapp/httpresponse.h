// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "httpcookie.h"
#include "qtwebapp_export.h"

#include <QByteArray>
#include <QMap>

#include <atomic>

class QTcpSocket;

// The answer to one request, written straight to the connection's socket. Status and headers
// are sent with the first write(). A first write that is the last part gets a Content-Length;
// otherwise, without a Content-Length header, the body is sent chunked (HTTP/1.1 clients) or
// delimited by closing the connection (HTTP/1.0 clients). Used only from the thread that
// serves the request; writes block while more than a bounded amount is queued.
class QTWEBAPP_EXPORT HttpResponse
{
public:
    explicit HttpResponse(QTcpSocket *socket);
    HttpResponse(const HttpResponse &) = delete;
    HttpResponse &operator=(const HttpResponse &) = delete;

    void setHeader(const QByteArray &name, const QByteArray &value);
    void setHeader(const QByteArray &name, int value);
    QMap<QByteArray, QByteArray> &getHeaders();

    void setCookie(const HttpCookie &cookie);
    QMap<QByteArray, HttpCookie> &getCookies();

    // An empty description is sent as an empty reason phrase. The default is 200 "OK".
    void setStatus(int statusCode, const QByteArray &description = QByteArray());
    int getStatusCode() const;

    // Writes a part of the body; once lastPart was written, further writes are ignored.
    void write(const QByteArray &data, bool lastPart = false);
    bool hasSentLastPart() const;
    void flush();
    bool isConnected() const;

private:
    friend class HttpConnectionHandler;

    // Set by the connection handler from the request before service() runs.
    void setRequestInfo(bool http10, bool keepAlive, bool headOnly);
    // True when the connection must be closed after this response.
    bool closesConnection() const;

    // Status line and headers; decides Connection as a side effect.
    QByteArray headerBlock();
    void writeToSocket(const QByteArray &data);

    QTcpSocket *m_socket = nullptr;
    int m_statusCode = 200;
    QByteArray m_statusText = QByteArrayLiteral("OK");
    QMap<QByteArray, QByteArray> m_headers;
    QMap<QByteArray, HttpCookie> m_cookies;
    bool m_sentHeaders = false;
    bool m_sentLastPart = false;
    bool m_chunked = false;
    bool m_http10 = false;
    bool m_keepAlive = true;
    bool m_headOnly = false;
    bool m_closeAfter = false;
    qint64 m_contentLength = -1;
    qint64 m_bodyBytes = 0;
    // The connection handler's flag, set from another thread when the listener closes: a
    // write waiting for a slow reader then gives up at once.
    const std::atomic<bool> *m_abortRequested = nullptr;
};
