// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "kr.h"
#include "dbstructcollection.h"

namespace Kr {

namespace {
// Decides which storage holds a table. The model is asked first; a table it does not know is
// judged by its schema name against separatelyStorages(), which walks the model's entities on each
// call.
constexpr char fiasStorage[] = "fias";
constexpr char mainStorage[] = "public";
} // namespace

QStringList separatelyStorages()
{
    // Listed up front, so it is present even when no entity names it.
    QStringList storages{QString::fromLatin1(fiasStorage)};
    const QList<kr::KoDbStruct *> entities =
        kr::DbStructCollection::completeEntitiesInstances(true);
    for (const kr::KoDbStruct *entity : entities) {
        if (!entity->storage().isEmpty() && !storages.contains(entity->storage()))
            storages.append(entity->storage());
    }
    return storages;
}

int tableStorageType(const QString &schema, const QString &table)
{
    // A named storage overrides the entity's own storage type.
    if (const kr::KoDbStruct *entity = kr::DbStructCollection::findByTable(schema, table))
        return entity->storage().isEmpty() ? entity->storageType() : StorageSeparate;
    return separatelyStorages().contains(schema) ? StorageSeparate : StorageJoined;
}

QString tableStorageName(const QString &schema, const QString &table)
{
    if (const kr::KoDbStruct *entity = kr::DbStructCollection::findByTable(schema, table)) {
        // A known table without a storage goes to the main one, even if its schema is in the
        // separate list.
        if (!entity->storage().isEmpty())
            return entity->storage();
    } else if (separatelyStorages().contains(schema)) {
        return schema;
    }
    return mainStorageName();
}

QString mainStorageName()
{
    return QString::fromLatin1(mainStorage);
}

} // namespace Kr
