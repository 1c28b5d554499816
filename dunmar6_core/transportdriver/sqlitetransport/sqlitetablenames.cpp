// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "sqlitetablenames.h"

#include <krcore/kr.h>
#include <krcore/variantops.h>

namespace kr {

static QString storedName(const QString &table, const QString &schema, bool quoted, bool withSchema,
                          const QString &suffix)
{
    const QString schemaName = schema.isEmpty() ? QStringLiteral("public") : schema;
    const int storage = Kr::tableStorageType(schemaName, table);
    const QString bare = storage == Kr::StorageJoined
                             ? QString(schemaName + QLatin1Char('_') + table + suffix)
                             : QString(table + suffix);
    const QString name = quoted ? kr::variantops::quotedIdentStr(bare) : bare;
    if (storage == Kr::StorageSeparate && withSchema)
        return (quoted ? kr::variantops::quotedIdentStr(schemaName) : schemaName) +
               QLatin1Char('.') + name;
    return name;
}

QString SqliteTableNames::view(const QString &table, const QString &schema, bool quoted,
                               bool withSchema)
{
    return storedName(table, schema, quoted, withSchema, QString());
}

QString SqliteTableNames::storedTable(const QString &table, const QString &schema, bool quoted,
                                      bool withSchema)
{
    return storedName(table, schema, quoted, withSchema, QStringLiteral("_real"));
}

QString SqliteTableNames::systemObject(const QString &name, const QString &schema,
                                       const QString &table, bool quoted)
{
    const QString schemaName = schema.isEmpty() ? QStringLiteral("public") : schema;
    // The name is used as passed: unlike a joined table's name it gets no schema prefix.
    const QString object = quoted ? kr::variantops::quotedIdentStr(name) : name;
    // Only a separately stored table lives in an attached file that the schema name addresses.
    if (Kr::tableStorageType(schemaName, table) != Kr::StorageSeparate)
        return object;
    // The schema part is quoted here even when quoted is false; that flag governs only the
    // object's own name.
    return kr::variantops::quotedIdentStr(schemaName) + QLatin1Char('.') + object;
}

} // namespace kr
