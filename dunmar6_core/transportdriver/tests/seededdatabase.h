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

// Opens the driver on the database; false with *error when it cannot.
bool open(kr::SqlTransport &driver, const PgTestDatabase &database, QString *error);
// The server functions file every central database gets after its set-up.
bool loadServerFunctions(const PgTestDatabase &database, QString *error);
// Open, initDb and the server functions.
bool setUp(kr::SqlTransport &driver, const PgTestDatabase &database, QString *error);

} // namespace SeededDatabase
