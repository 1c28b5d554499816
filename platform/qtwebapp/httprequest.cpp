// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "httprequest.h"

// Stores what the parser collects for one request and answers look-ups on it. Headers come first,
// then the target and the cookies are decoded from them, and form fields join the query parameters
// once the body is whole. Single look-ups give an empty value for a missing name, so absent and
// empty look alike there; the maps tell them apart.
HttpRequest::HttpRequest() = default;

QByteArray HttpRequest::getMethod() const
{
    return m_method;
}

QByteArray HttpRequest::getPath() const
{
    return m_path;
}

const QByteArray &HttpRequest::getRawPath() const
{
    return m_rawPath;
}

QByteArray HttpRequest::getVersion() const
{
    return m_version;
}

// Lower-casing matches the stored keys; of repeated headers, value() gives the one inserted last.
QByteArray HttpRequest::getHeader(const QByteArray &name) const
{
    return m_headers.value(name.toLower());
}

QList<QByteArray> HttpRequest::getHeaders(const QByteArray &name) const
{
    return m_headers.values(name.toLower());
}

QMultiMap<QByteArray, QByteArray> HttpRequest::getHeaderMap() const
{
    return m_headers;
}

// The value inserted last wins, so a form field hides a query parameter: "?a=1" with the body
// "a=2" gives "2".
QByteArray HttpRequest::getParameter(const QByteArray &name) const
{
    return m_parameters.value(name);
}

QList<QByteArray> HttpRequest::getParameters(const QByteArray &name) const
{
    return m_parameters.values(name);
}

QMultiMap<QByteArray, QByteArray> HttpRequest::getParameterMap() const
{
    return m_parameters;
}

QByteArray HttpRequest::getBody() const
{
    return m_body;
}

QByteArray HttpRequest::getCookie(const QByteArray &name) const
{
    return m_cookies.value(name);
}

QMap<QByteArray, QByteArray> HttpRequest::getCookieMap() const
{
    return m_cookies;
}

QHostAddress HttpRequest::getPeerAddress() const
{
    return m_peerAddress;
}

QByteArray HttpRequest::urlDecode(const QByteArray &source)
{
    QByteArray text = source;
    // Done before percent-decoding, so that an encoded plus survives: "a+b%2Bc" becomes "a b+c".
    text.replace('+', ' ');
    return QByteArray::fromPercentEncoding(text);
}

void HttpRequest::decodeTarget(const QByteArray &path, const QByteArray &query)
{
    m_rawPath = path;
    // '+' stands for itself in a path; only query strings and forms use it for a space.
    m_path = QByteArray::fromPercentEncoding(path);
    addParameters(query);
}

// Splits before decoding, so an encoded '&' stays inside its value: "a=x%26y&b&&c=1=2" gives a as
// "x&y", b as empty and c as "1=2".
void HttpRequest::addParameters(const QByteArray &encoded)
{
    const QList<QByteArray> pairs = encoded.split('&');
    for (const QByteArray &pair : pairs) {
        if (pair.isEmpty())
            continue;
        const qsizetype equals = pair.indexOf('=');
        if (equals < 0)
            m_parameters.insert(urlDecode(pair), QByteArray());
        else
            m_parameters.insert(urlDecode(pair.left(equals)), urlDecode(pair.mid(equals + 1)));
    }
}

void HttpRequest::parseCookies()
{
    // values() lists the newest header first and insert() overwrites, so the earliest header wins
    // for a name repeated across headers; within one header the last pair does.
    const QList<QByteArray> headers = m_headers.values("cookie");
    for (const QByteArray &header : headers) {
        const QList<QByteArray> parts = header.split(';');
        for (const QByteArray &part : parts) {
            const qsizetype equals = part.indexOf('=');
            if (equals <= 0)
                continue;
            const QByteArray name = part.left(equals).trimmed();
            if (!name.isEmpty())
                m_cookies.insert(name, part.mid(equals + 1).trimmed());
        }
    }
}
