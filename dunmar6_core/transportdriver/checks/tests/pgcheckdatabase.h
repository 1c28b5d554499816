// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "../../tests/pgtestdatabase.h"

#include <sqltransport/sqltransport.h>

#include <QStringList>

// A fresh database on the test PostgreSQL with the "pgsql" driver opened on it and the tables
// of the named entities made by that driver: where a check meets the central database.
class PgCheckDatabase
{
public:
    // False with the reason when the database, the opening or a table failed.
    bool open(const TestSupport::PostgresAddress &server, const QStringList &entities,
              QString *error);

    const PgTestDatabase &pg() const { return m_pg; }
    kr::SqlTransport *driver() { return &m_driver; }

private:
    PgTestDatabase m_pg;
    kr::SqlTransport m_driver;
};
