// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "qtwebapp_export.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QMap>
#include <QMultiMap>

// One parsed HTTP request, as handed to HttpRequestHandler::service(). Header names are kept
// in lower case and looked up case-insensitively. Parameters come from the query string and,
// for "application/x-www-form-urlencoded" bodies, from the body. Read-only for handlers; the
// connection handler fills it. Used from the thread that serves the request.
class QTWEBAPP_EXPORT HttpRequest
{
public:
    HttpRequest();
    HttpRequest(const HttpRequest &) = delete;
    HttpRequest &operator=(const HttpRequest &) = delete;

    QByteArray getMethod() const;
    // The path with percent-encoding decoded, without the query.
    QByteArray getPath() const;
    // The path as it stood in the request line, without the query.
    const QByteArray &getRawPath() const;
    // "HTTP/1.0" or "HTTP/1.1".
    QByteArray getVersion() const;

    QByteArray getHeader(const QByteArray &name) const;
    QList<QByteArray> getHeaders(const QByteArray &name) const;
    QMultiMap<QByteArray, QByteArray> getHeaderMap() const;

    QByteArray getParameter(const QByteArray &name) const;
    QList<QByteArray> getParameters(const QByteArray &name) const;
    QMultiMap<QByteArray, QByteArray> getParameterMap() const;

    QByteArray getBody() const;
    QByteArray getCookie(const QByteArray &name) const;
    QMap<QByteArray, QByteArray> getCookieMap() const;
    QHostAddress getPeerAddress() const;

    // Decodes %XX sequences and turns '+' into a space, as in query strings and form bodies.
    static QByteArray urlDecode(const QByteArray &source);

private:
    friend class HttpRequestParser;
    friend class HttpConnectionHandler;

    void decodeTarget(const QByteArray &path, const QByteArray &query);
    void addParameters(const QByteArray &encoded);
    void parseCookies();

    QByteArray m_method;
    QByteArray m_rawPath;
    QByteArray m_path;
    QByteArray m_version;
    QMultiMap<QByteArray, QByteArray> m_headers;
    QMultiMap<QByteArray, QByteArray> m_parameters;
    QMap<QByteArray, QByteArray> m_cookies;
    QByteArray m_body;
    QHostAddress m_peerAddress;
};
