// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnlocaldatabase_export.h"

#include <QString>

namespace kr {
class KoDbStruct;
}

// How the tables of an entity are named: locally "schema_table_real" for tables the storage
// joins with "_" (Kr::tableStorageType 1) and "schema.table_real" otherwise; centrally
// "schema.table".
class TARNLOCALDATABASE_EXPORT LocalTableNaming
{
public:
    static QString localTableName(const QString &schema, const QString &table);
    static QString localTableName(const kr::KoDbStruct &entity);
    static QString centralTableName(const kr::KoDbStruct &entity);
};
