// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <krcore/variantops.h>

#include <QCoreApplication>
#include <QString>
#include <QVariant>

// How the SQLite driver writes a value (NULL for a null one) and a name into a statement.
inline QString sqliteLiteral(const QVariant &value)
{
    return kr::variantops::variantToSqliteSql(value);
}

inline QString sqliteQuoted(const QString &name)
{
    return kr::variantops::quotedIdentStr(name);
}

// A text of the driver's messages, in the driver's translation context whichever job writes it.
inline QString sqliteTr(const char *text)
{
    return QCoreApplication::translate("kr::SqliteTransportDriver", text);
}
