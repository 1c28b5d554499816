// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QString>
#include <QStringList>

namespace kr {

// Tables the SQLite drivers make for themselves in the main file of a folder, beside the tables
// of the entities. The checks know them from here, so that no repair drops one.

// The synchronising driver's change journal.
constexpr char TABLE_OBJ_FOR_DELETE[] = "removed_object";
constexpr char TABLE_OBJ_NEW[] = "new_object";
constexpr char TABLE_OBJ_CACHE[] = "cache";
constexpr char TABLE_OBJ_FAILED[] = "failed_sync_object";
// Per row, the remote change time this side last saw: read by a pull or given back by a push.
constexpr char TABLE_OBJ_SEEN[] = "exchanged_object";
// The driver's mark of a folder it has set up: without it the next opening seeds it again.
constexpr char TABLE_SET_UP[] = "fullrestoreschema";

inline QStringList sqliteServiceTables()
{
    return {QLatin1String(TABLE_OBJ_FOR_DELETE), QLatin1String(TABLE_OBJ_NEW),
            QLatin1String(TABLE_OBJ_CACHE),      QLatin1String(TABLE_OBJ_FAILED),
            QLatin1String(TABLE_OBJ_SEEN),       QLatin1String(TABLE_SET_UP)};
}

} // namespace kr
