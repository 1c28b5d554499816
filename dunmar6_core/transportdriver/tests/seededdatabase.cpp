// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "seededdatabase.h"
#include "sqltransport/sqltransport.h"
#include <support/testpaths.h>

#include <QFile>

namespace SeededDatabase {

// Brings an empty PostgreSQL database to its working state in a fixed order: the driver connects,
// initDb runs on that connection, and the server functions' SQL is then executed through the test
// database rather than the driver. Each step that fails returns false with its reason in *error
// and ends the sequence, so error must point to a string.
bool open(kr::SqlTransport &driver, const PgTestDatabase &database, QString *error)
{
    const TestSupport::PostgresAddress address = database.address();
    if (driver.open(address.database, address.user, address.password, address.host, address.port,
                    QString())) {
        return true;
    }
    *error = driver.lastError().text();
    return false;
}

QString serverFunctionsFile()
{
    return TestSupport::sourcePath(TARN_SERVER_FUNCTIONS_SQL);
}

bool loadServerFunctions(const PgTestDatabase &database, QString *error)
{
    QFile file(serverFunctionsFile());
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return false;
    }
    return database.exec(QString::fromUtf8(file.readAll()), error);
}

bool setUp(kr::SqlTransport &driver, const PgTestDatabase &database, QString *error)
{
    if (!open(driver, database, error))
        return false;
    // The prefix tells a failed set-up from a failed connection, whose driver text is passed on
    // bare.
    if (!driver.initDb()) {
        *error = QStringLiteral("initDb: ") + driver.lastError().text();
        return false;
    }
    return loadServerFunctions(database, error);
}

} // namespace SeededDatabase
