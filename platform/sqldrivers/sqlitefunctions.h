// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QString>

struct sqlite3;

// The SQL functions that the local database's statements, views, triggers and column
// defaults call: uuid_generate_v4(), now(), array_contains(array, value),
// array_intersects(a, b), normalize_fio_strings(text), and upper()/lower() that fold every
// Unicode letter (SQLite's own fold ASCII only, so Russian names would not match).
// Arrays are text in PostgreSQL's literal form; a NULL argument gives NULL, a malformed array
// text an SQL error.
class SqliteFunctions
{
public:
    // Adds the functions to one open connection; false with SQLite's reason in *error.
    static bool install(sqlite3 *db, QString *error = nullptr);
};
