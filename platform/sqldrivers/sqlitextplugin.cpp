// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "sqlitextplugin.h"

#include "qtsqldriverloader.h"
#include "sqlitextdriver.h"

QSqlDriver *SqlitextPlugin::create(const QString &key)
{
    if (key != QLatin1String("SQLITEXT"))
        return nullptr;
    return QtSqlDriverLoader::createAround<SqlitextDriver>(QStringLiteral("QSQLITE"));
}

#include "moc_sqlitextplugin.cpp"
