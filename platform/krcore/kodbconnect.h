// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "krcore_export.h"

#include <QSqlDatabase>
#include <QString>
#include <QStringList>
#include <QUuid>

// Plain Qt SQL connections to the framework's databases. Each call with an empty name
// makes a new, uniquely named connection that the caller removes
// (QSqlDatabase::removeDatabase) when done.
class KRCORE_EXPORT KoDbConnect
{
public:
    // A connection (driver "SQLITEXT") to public.db of the local database folder, with the
    // separately stored schemas' files attached under their schema names. Opened; on failure
    // its lastError() tells why.
    static QSqlDatabase newLocalConnection(const QString &name = QString());
    // The same with only the listed separately stored schemas attached: SQLite reads each
    // attached file's schema again on every new connection, which a short read of one entity
    // does not need.
    static QSqlDatabase newLocalConnection(const QString &name, const QStringList &attached);
    // Which file a new local connection would open now: its path with its device and inode, so
    // that a file replaced under the same path or a moved folder reads differently. The path
    // alone when the file is missing.
    static QString localDatabaseIdentity();
    // A connection to the central database of the settings group "database_pgsql": driver
    // "PSQLWEB" for a host of the form "ws:...", else "QPSQL". Opened as above.
    static QSqlDatabase newPGSQLConnection(const QString &name = QString());
    // The service session registered on the central database, null when none.
    static QUuid psqlSession();
    // Registers a service session on the central database with the service's uuid and api
    // key; true when the server accepted them.
    static bool registerSession(const QString &connectionName, const QString &serviceUuid,
                                const QString &apiKey);
};
