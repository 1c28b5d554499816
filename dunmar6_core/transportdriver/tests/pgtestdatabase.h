// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <support/postgresaddress.h>

#include <QString>
#include <QVariant>

// A fresh, empty database on the test PostgreSQL server (from template0, with uuid-ossp), whose
// DDL statements are counted by an event trigger into ddl_log; or a copy of another such
// database that nobody is connected to. Dropped by the destructor.
class PgTestDatabase
{
public:
    PgTestDatabase() = default;
    ~PgTestDatabase();
    PgTestDatabase(const PgTestDatabase &) = delete;
    PgTestDatabase &operator=(const PgTestDatabase &) = delete;

    bool create(const TestSupport::PostgresAddress &server, QString *error,
                const QString &copyOf = QString());
    // Closes this side's connection, so that the database can be copied.
    void disconnect();
    TestSupport::PostgresAddress address() const { return m_address; }
    QString connectionName() const { return m_connection; }

    bool exec(const QString &sql, QString *error = nullptr) const;
    // The first column of the first row, null on failure or without rows.
    QVariant scalar(const QString &sql) const;
    // DDL commands run in the database since it was made, the fixture's own left out.
    int ddlCount() const;
    // The DDL command tags logged so far, in order ("CREATE TABLE", "ALTER TABLE", ...).
    QStringList ddlCommands() const;

private:
    TestSupport::PostgresAddress m_server;
    TestSupport::PostgresAddress m_address;
    QString m_admin;
    QString m_connection;
};
