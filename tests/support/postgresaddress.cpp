// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "postgresaddress.h"

#include <QAtomicInt>
#include <QSqlDatabase>
#include <QSqlError>

namespace TestSupport {

// Finds the PostgreSQL test server through environment variables and opens connections to it.
// postgresAddress() only reads the settings; whether a server answers shows first in
// openPostgres(). That leaves the connection registered with QSqlDatabase under the returned name,
// and the caller has to remove it. isCi() lets a missing server count as a failure instead of a
// skip.
bool isCi()
{
    const QByteArray ci = qgetenv("CI").toLower();
    return ci == "true" || ci == "1";
}

std::optional<PostgresAddress> postgresAddress()
{
    const QString host = qEnvironmentVariable("TARN_TEST_PG_HOST");
    const int port = qEnvironmentVariableIntValue("TARN_TEST_PG_PORT");
    // An unset or non-numeric port reads as 0 and so counts as no server.
    if (host.isEmpty() || port <= 0)
        return std::nullopt;
    PostgresAddress address;
    address.host = host;
    address.port = port;
    address.user = qEnvironmentVariable("TARN_TEST_PG_USER", QStringLiteral("postgres"));
    address.password = qEnvironmentVariable("TARN_TEST_PG_PASSWORD");
    address.database = qEnvironmentVariable("TARN_TEST_PG_DB", QStringLiteral("postgres"));
    return address;
}

QString openPostgres(const PostgresAddress &address, QString *error)
{
    static QAtomicInt counter;
    // The atomic counter keeps names unique across threads: tst_pg_0, tst_pg_1 and so on.
    const QString name = QStringLiteral("tst_pg_%1").arg(counter.fetchAndAddOrdered(1));
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
    db.setHostName(address.host);
    db.setPort(address.port);
    db.setUserName(address.user);
    db.setPassword(address.password);
    db.setDatabaseName(address.database);
    if (!db.open()) {
        if (error)
            *error = db.lastError().text();
        // removeDatabase() needs open handles gone, so db lets go of the connection first.
        db = QSqlDatabase();
        QSqlDatabase::removeDatabase(name);
        return {};
    }
    return name;
}

} // namespace TestSupport
