// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "krcore_export.h"

#include <QSqlDatabase>
#include <QString>

// Plain Qt SQL connections (driver "QODBC", unixODBC) to the MSSQL database of the settings
// group "database_mssql". Each call with an empty name makes a new, uniquely named connection
// that the caller removes (QSqlDatabase::removeDatabase) when done.
class KRCORE_EXPORT MSSQLConnection
{
public:
    // "odbc_string", when set, is the whole DSN-less connection string; otherwise one is made
    // for the FreeTDS driver from "hosts", "port", "databases", "user" and "password". Each
    // "local_<key>" wins over "<key>". Opened; when it cannot be opened the reason is logged
    // without the password, the connection is removed and an invalid one (empty name) returned.
    static QSqlDatabase newMSSQLConnection(const QString &name = QString());
};
