// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QString>

namespace kr {

// How the local driver names what it stores. A separately stored schema is an attached file
// that its name addresses, a joined one lives in the main file under "schema_table", public
// under the bare table name. The stored table ends in "_real"; its view, with the computed
// columns, has the bare name.
class SqliteTableNames
{
public:
    static QString view(const QString &table, const QString &schema, bool quoted, bool withSchema);
    static QString storedTable(const QString &table, const QString &schema, bool quoted,
                               bool withSchema);
    // A trigger's or an index's name beside the table, addressed in its file.
    static QString systemObject(const QString &name, const QString &schema, const QString &table,
                                bool quoted);
};

} // namespace kr
