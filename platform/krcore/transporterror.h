// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "krcore_export.h"

#include <QString>

class QSqlError;

namespace kr {

// The last error of a driver or result set: a basic text, the driver's text, a third
// (database) text, an error type and a last text (a native code).
class KRCORE_EXPORT TransportError
{
public:
    explicit TransportError(const QString &text = QString(), const QString &driverText = QString(),
                            const QString &databaseText = QString(), int type = 0,
                            const QString &lastText = QString());
    explicit TransportError(const QSqlError &error);

    // The basic text, else the driver text.
    QString text() const;
    QString basicText() const { return m_text; }
    QString driverText() const { return m_driverText; }
    QString databaseText() const { return m_databaseText; }
    int type() const { return m_type; }
    QString lastText() const { return m_lastText; }
    // Every non-empty text, joined.
    QString toString() const;
    bool isValid() const;

private:
    QString m_text;
    QString m_driverText;
    QString m_databaseText;
    int m_type = 0;
    QString m_lastText;
};

} // namespace kr
