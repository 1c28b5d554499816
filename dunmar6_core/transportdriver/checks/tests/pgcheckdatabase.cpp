// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "pgcheckdatabase.h"

// Creates the database, then connects the driver with the address that database reports and makes
// the tables; the first failure stops the sequence and leaves its reason in *error.
bool PgCheckDatabase::open(const TestSupport::PostgresAddress &server, const QStringList &entities,
                           QString *error)
{
    if (!m_pg.create(server, error))
        return false;
    const TestSupport::PostgresAddress address = m_pg.address();
    if (!m_driver.open(address.database, address.user, address.password, address.host, address.port,
                       QString()) ||
        !m_driver.restoreClassScheme(entities)) {
        *error = m_driver.lastError().text();
        return false;
    }
    return true;
}
