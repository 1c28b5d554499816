// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "pgtestdatabase.h"
#include "sqltransport.h"

#include <support/postgresaddress.h>

#include <QJsonArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

#include <memory>

// The object tests' model on the test PostgreSQL: the local object tests' entities (persons with
// first-letter, year and plain search fields, an entity with external person fields, a
// multi-group entity), a gear entity with arrays, JSON and a computed field, and a ledger with a
// bigint key.
namespace PgObjectsFixture {

QJsonArray entities();
QStringList entityNames();

// A fresh database with the fixture's tables, a driver open on it, and every INSERT, UPDATE and
// DELETE statement on the fixture's tables counted by a statement trigger into
// stmt_count.log(op, tab).
class Central
{
public:
    Central() = default;
    ~Central();
    Central(const Central &) = delete;
    Central &operator=(const Central &) = delete;

    bool open(const TestSupport::PostgresAddress &server, QString *error);
    kr::SqlTransport &driver() { return *m_driver; }
    PgTestDatabase &database() { return m_database; }

    // Statements of that kind ("INSERT", "UPDATE", "DELETE") counted on the table since the
    // last reset.
    int statements(const QString &op, const QString &table) const;
    void resetStatements();
    QVariant scalar(const QString &sql) const { return m_database.scalar(sql); }
    bool exec(const QString &sql, QString *error = nullptr) const
    {
        return m_database.exec(sql, error);
    }

private:
    PgTestDatabase m_database;
    std::unique_ptr<kr::SqlTransport> m_driver;
};

// A test suite over the fixture: the model installed once, the test server required, and a
// fresh database for each case or one for the whole run. opened() writes the suite's own rows
// after each database is opened; a failed check in it fails the case (or the run).
class Suite : public QObject
{
    Q_OBJECT

public:
    enum class Scope { EachCase, WholeRun };

protected:
    explicit Suite(Scope scope) : m_scope(scope) {}
    kr::SqlTransport &driver() { return m_central->driver(); }
    virtual void opened() {}

    std::unique_ptr<Central> m_central;

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

private:
    void openCentral();

    const Scope m_scope;
    QTemporaryDir m_dir;
    TestSupport::PostgresAddress m_server;
};

} // namespace PgObjectsFixture
