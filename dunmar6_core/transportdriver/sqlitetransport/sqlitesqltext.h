// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <krcore/variantops.h>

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
