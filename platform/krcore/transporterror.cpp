// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "transporterror.h"

#include <QSqlError>
#include <QStringList>

namespace kr {

// Carries the texts, type and native code of one failure; the QSqlError constructor delegates to
// this one, and the readers choose or join the non-empty texts.
TransportError::TransportError(const QString &text, const QString &driverText,
                               const QString &databaseText, int type, const QString &lastText)
    : m_text(text), m_driverText(driverText), m_databaseText(databaseText), m_type(type),
      m_lastText(lastText)
{
}

TransportError::TransportError(const QSqlError &error)
    : TransportError(error.text(), error.driverText(), error.databaseText(), int(error.type()),
                     error.nativeErrorCode())
{
}

QString TransportError::text() const
{
    return m_text.isEmpty() ? m_driverText : m_text;
}

QString TransportError::toString() const
{
    QStringList parts;
    // Whole texts are compared, so "a", "a", "b" gives "a; b".
    for (const QString &part : {m_text, m_driverText, m_databaseText}) {
        if (!part.isEmpty() && !parts.contains(part))
            parts.append(part);
    }
    return parts.join(QLatin1String("; "));
}

// m_lastText does not count: a native code alone leaves the error invalid.
bool TransportError::isValid() const
{
    return m_type != 0 || !m_text.isEmpty() || !m_driverText.isEmpty() || !m_databaseText.isEmpty();
}

} // namespace kr
