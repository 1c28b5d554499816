// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "pgtestdatabase.h"
#include "sqltransport/sqltransport.h"

#include <support/postgresaddress.h>

#include <QJsonArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

#include <memory>

// The object tests' model on the test PostgreSQL: the real model, whose persons get first-letter,
// year and plain search fields, beside the local object tests' entities (an entity with
// external person fields, a multi-group entity), a gear entity with arrays, JSON and a computed
// field, and a ledger with a bigint key.
namespace PgObjectsFixture {

QJsonArray entities();
QStringList entityNames();

// A central database made the way a site's is (the driver's initDb and the server functions),
// then the fixture's tables restored, and every INSERT, UPDATE and DELETE statement on them
// counted by a statement trigger into stmt_count.log(op, tab). Made once a run; each Central
// opens a copy of it.
class Template
{
public:
    bool create(const TestSupport::PostgresAddress &server, QString *error);
    QString name() const { return m_database.address().database; }

private:
    PgTestDatabase m_database;
};

// A fresh copy of the template with a driver open on it.
class Central
{
public:
    Central() = default;
    ~Central();
    Central(const Central &) = delete;
    Central &operator=(const Central &) = delete;

    bool open(const TestSupport::PostgresAddress &server, const Template &source, QString *error);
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
    std::unique_ptr<Template> m_template;
};

} // namespace PgObjectsFixture
