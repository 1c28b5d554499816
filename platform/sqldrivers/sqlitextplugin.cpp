// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "sqlitextplugin.h"

#include "qtsqldriverloader.h"
#include "sqlitextdriver.h"

#include <sqlite3.h>

#include <mutex>

QSqlDriver *SqlitextPlugin::create(const QString &key)
{
    if (key != QLatin1String("SQLITEXT"))
        return nullptr;
    // SQLite counts its memory under one process-wide mutex at every allocation, which the
    // workers' connections then contend for; nothing here reads the counts. Only possible
    // before SQLite's first use in the process, otherwise refused and left as it is.
    static std::once_flag memoryCounting;
    std::call_once(memoryCounting, [] { sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0); });
    return QtSqlDriverLoader::createAround<SqlitextDriver>(QStringLiteral("QSQLITE"));
}

#include "moc_sqlitextplugin.cpp"
