// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "krcore_export.h"

#include <QString>
#include <QStringList>

// Layout of the local storage: how the tables of the model are named and which storage
// (file) holds them.
namespace Kr {

enum StorageType : int {
    StorageDotted = 0,   // "schema.table_real"
    StorageJoined = 1,   // "schema_table_real"
    StorageSeparate = 2, // in the separately stored schema's own file
};

// Storage type of a table: from the model; a table of a separately stored schema is 2;
// a table the model does not know is 1.
KRCORE_EXPORT int tableStorageType(const QString &schema, const QString &table);
// Schemas stored in files of their own ("fias").
KRCORE_EXPORT QStringList separatelyStorages();
// Name of the storage holding a table: its separate storage, else mainStorageName().
KRCORE_EXPORT QString tableStorageName(const QString &schema, const QString &table);
// The main storage ("public").
KRCORE_EXPORT QString mainStorageName();

} // namespace Kr

namespace kr {

// The access-rights entities: access objects, and the group that holds every right.
inline constexpr char ACCESS_ENTITY_NAME[] = "access_objects";
inline constexpr char SUPER_GROUP_NAME[] = "Суперпользователи";

} // namespace kr
