// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "localtablenaming.h"

#include <krcore/kodbstruct.h>
#include <krcore/kr.h>

#include <QStringBuilder>

// Joins schema and table with "_" or "." by the storage type and adds "_real", so "skud" and
// "visits" give "skud_visits_real" when joined and "skud.visits_real" otherwise; the central name
// takes neither the choice nor the suffix.
QString LocalTableNaming::localTableName(const QString &schema, const QString &table)
{
    const QLatin1Char separator(Kr::tableStorageType(schema, table) == Kr::StorageJoined ? '_'
                                                                                         : '.');
    return schema % separator % table % QLatin1String("_real");
}

QString LocalTableNaming::localTableName(const kr::KoDbStruct &entity)
{
    return localTableName(entity.schemaName(), entity.tableName());
}

QString LocalTableNaming::centralTableName(const kr::KoDbStruct &entity)
{
    return entity.schemaName() % QLatin1Char('.') % entity.tableName();
}
