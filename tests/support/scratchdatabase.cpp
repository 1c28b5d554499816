// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "scratchdatabase.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

namespace TestSupport {

// Provides a PostgreSQL database that lasts as long as the object. An admin connection creates it
// and stays open to drop it in the destructor, while a second connection opens the new database
// itself. A failed step leaves its reason in m_error, and the destructor undoes only what the
// non-empty names show was done.
ScratchDatabase::ScratchDatabase(const PostgresAddress &address)
{
    m_adminName = openPostgres(address, &m_error);
    if (m_adminName.isEmpty())
        return;
    // Id128 gives 32 hex digits without braces or hyphens, so the name needs no quoting in SQL.
    const QString name = QStringLiteral("tarn_model_") + QUuid::createUuid().toString(QUuid::Id128);
    QSqlQuery create(QSqlDatabase::database(m_adminName));
    if (!create.exec(QStringLiteral("CREATE DATABASE ") + name)) {
        m_error = create.lastError().text();
        return;
    }
    m_database = name;
    m_address = address;
    m_address.database = name;
    m_connectionName = openPostgres(m_address, &m_error);
}

ScratchDatabase::~ScratchDatabase()
{
    if (!m_connectionName.isEmpty()) {
        QSqlDatabase::database(m_connectionName, false).close();
        QSqlDatabase::removeDatabase(m_connectionName);
    }
    if (!m_database.isEmpty()) {
        // Runs on the admin connection, as PostgreSQL does not let a session drop its own
        // database; FORCE ends sessions still connected to it.
        QSqlQuery drop(QSqlDatabase::database(m_adminName));
        drop.exec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)").arg(m_database));
    }
    if (!m_adminName.isEmpty()) {
        QSqlDatabase::database(m_adminName, false).close();
        QSqlDatabase::removeDatabase(m_adminName);
    }
}

} // namespace TestSupport
