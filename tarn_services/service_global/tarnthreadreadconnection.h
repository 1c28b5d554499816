// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnserviceglobal_export.h"

#include <QString>

class QSqlQuery;

// Opening a connection to the local copy (pragmas, attached storages) costs far more than a
// typical read: read-only statements share one open connection per thread instead. It belongs
// to the thread that asked for it, is removed when that thread ends, and is reopened when the
// local database file changed (another folder, or the file replaced). Writes and transactions
// keep connections of their own.
class TARNSERVICEGLOBAL_EXPORT TarnThreadReadConnection
{
public:
    // The calling thread's connection name; a failed open is tried again on the next call.
    static QString name();
    // A read statement prepared once on the calling thread's connection and kept with it
    // (dropped when the connection is reopened or the thread ends; at most maxPreparedQueries
    // a thread). The caller binds by position, runs and reads it in this thread and finishes
    // it before its next use. Null when it cannot be prepared.
    static QSqlQuery *preparedQuery(const QString &sql);
    static constexpr int maxPreparedQueries = 64;
};
