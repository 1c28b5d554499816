// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "pgtestdatabase.h"

#include <QString>

namespace kr {
class SqlTransport;
}

// A central database set up the way a site gets one: the "pgsql" driver opened on an empty
// database runs its set-up (initDb), then the server functions of tools/centraldb are loaded.
namespace SeededDatabase {

// The administrator and the "aib" user every set-up creates.
inline constexpr char adminId[] = "67a0bf19-9f85-87d1-3728-e49f8885e162";
inline constexpr char aibId[] = "e3dd51e1-1686-75c1-b7c5-39feed96c393";

// Opens the driver on the database; false with *error when it cannot.
bool open(kr::SqlTransport &driver, const PgTestDatabase &database, QString *error);
// The server functions file every central database gets after its set-up: its path, and its
// load.
QString serverFunctionsFile();
bool loadServerFunctions(const PgTestDatabase &database, QString *error);
// Open, initDb and the server functions.
bool setUp(kr::SqlTransport &driver, const PgTestDatabase &database, QString *error);

} // namespace SeededDatabase
