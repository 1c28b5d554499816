// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "httpcookie.h"

// Holds the parts of one cookie and joins them into the text of a Set-Cookie header, leaving out
// attributes that are not set. Nothing is encoded on the way, so callers pass text already fit for
// the header.
HttpCookie::HttpCookie(const QByteArray &name, const QByteArray &value, int maxAge,
                       const QByteArray &path, const QByteArray &domain, bool secure, bool httpOnly)
    : m_name(name), m_value(value), m_maxAge(maxAge), m_path(path), m_domain(domain),
      m_secure(secure), m_httpOnly(httpOnly)
{
}

QByteArray HttpCookie::toByteArray() const
{
    QByteArray text = m_name;
    text.append('=').append(m_value);
    // Zero is written too and makes the browser drop the cookie at once; -1 leaves the attribute
    // out.
    if (m_maxAge >= 0)
        text.append("; Max-Age=").append(QByteArray::number(m_maxAge));
    if (!m_path.isEmpty())
        text.append("; Path=").append(m_path);
    if (!m_domain.isEmpty())
        text.append("; Domain=").append(m_domain);
    if (m_secure)
        text.append("; Secure");
    if (m_httpOnly)
        text.append("; HttpOnly");
    return text;
}
