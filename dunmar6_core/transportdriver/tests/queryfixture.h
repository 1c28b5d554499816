// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <support/postgresaddress.h>

#include <QJsonArray>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace kr {
class SqliteTransportDriver;
}

// The query model's fixture: makers, gadgets (computed fields of the three function kinds),
// a multi-group entity of gadget parts, a tree of places and a "fias" region, with the same
// rows on a local SQLite folder and on a fresh PostgreSQL database.
namespace QueryFixture {

// The fixture entities (plus the users entity the local folder needs).
QJsonArray entities();
// The fixture entities' names (without users).
QStringList entityNames();
// Registers the computed fields' functions for both driver types.
void registerFunctions();
// Statements that fill the fixture rows; 0 SQLite (stored tables), 1 PostgreSQL.
QStringList rowStatements(int scriptType);
// Runs statements on a named connection; false with the failing statement and error.
bool run(const QString &connection, const QStringList &statements, QString *error);

// A fresh PostgreSQL database with the model's schema (dropped by the destructor).
class PostgresDatabase
{
public:
    PostgresDatabase() = default;
    ~PostgresDatabase();
    PostgresDatabase(const PostgresDatabase &) = delete;
    PostgresDatabase &operator=(const PostgresDatabase &) = delete;

    bool create(const TestSupport::PostgresAddress &server, QString *error);
    QString connectionName() const { return m_connection; }

private:
    TestSupport::PostgresAddress m_server;
    QString m_admin;
    QString m_connection;
    QString m_database;
};

// Rows of an executed statement as texts, values made comparable across the databases
// (dates in ISO form, arrays as their elements joined by "|").
QList<QStringList> rows(const QString &connection, const QString &sql, QString *error);
QString comparable(const QVariant &value);

} // namespace QueryFixture
