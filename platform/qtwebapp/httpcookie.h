// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "qtwebapp_export.h"

#include <QByteArray>

// A cookie to send with a response (Set-Cookie). Plain value type.
class QTWEBAPP_EXPORT HttpCookie
{
public:
    HttpCookie() = default;
    // maxAge in seconds; a negative value makes a cookie that lives for the browser session.
    HttpCookie(const QByteArray &name, const QByteArray &value, int maxAge,
               const QByteArray &path = QByteArrayLiteral("/"), const QByteArray &domain = {},
               bool secure = false, bool httpOnly = false);

    QByteArray getName() const { return m_name; }
    QByteArray getValue() const { return m_value; }
    int getMaxAge() const { return m_maxAge; }
    // The value of a Set-Cookie header.
    QByteArray toByteArray() const;

private:
    QByteArray m_name;
    QByteArray m_value;
    int m_maxAge = -1;
    QByteArray m_path;
    QByteArray m_domain;
    bool m_secure = false;
    bool m_httpOnly = false;
};
