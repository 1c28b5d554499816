// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <krcore/dataconnection.h>

#include <support/postgresaddress.h>

#include <QSqlDatabase>
#include <QString>
#include <QVariant>

#include <functional>

class ModelSchemaWriter;

namespace LocalDbTest {

// A fresh central database on the test PostgreSQL server, made from the access-data model:
// every table and view of the model, the deletion-log tables logs.<table> (hstore values,
// flag_mod 1 for a deletion), triggers that log deletions (the driver's own set-up stamps and
// logs with the seed's triggers instead), and the central side's change
// announcements (ModelSchemaWriter::changeNotificationsSql) on the channels "<entity>_changed"
// / "<entity>_removed" with {"id": ...} as payload.
// The database is dropped when the object is destroyed. Its tables are built once per server and
// builder: later databases, of this test program or another, are copies of the first one built
// (CREATE DATABASE ... TEMPLATE).
class CentralTestDatabase
{
public:
    CentralTestDatabase() = default;
    ~CentralTestDatabase();
    CentralTestDatabase(const CentralTestDatabase &) = delete;
    CentralTestDatabase &operator=(const CentralTestDatabase &) = delete;

    // Who builds the tables: the model's schema script, or the "pgsql" transport driver of the
    // transport plug-in (which the plug-in collection must be able to load).
    enum class Tables { Script, TransportDriver };

    // Creates the database on the server and its schema; on failure *error says why.
    bool create(const TestSupport::PostgresAddress &server, QString *error = nullptr,
                Tables tables = Tables::Script);

    // The address as the transport driver's connection parameters.
    static kr::DataConnection::Parameters
    driverParameters(const TestSupport::PostgresAddress &address);

    QString databaseName() const { return m_address.database; }
    // The server address with the new database's name.
    TestSupport::PostgresAddress address() const { return m_address; }
    // An open connection of the fixture to the database (test-side reads and writes).
    QSqlDatabase database() const;
    QString connectionName() const { return m_connection; }

    // The central server's clock on UTC for every session, whatever the test server was started
    // with; false with *error on failure.
    bool useUtcClock(QString *error = nullptr) const;
    // Runs statements on the fixture's connection; false with *error on failure.
    bool exec(const QString &sql, QString *error = nullptr) const;
    // The first column of the first row, null on failure or without rows.
    QVariant scalar(const QString &sql) const;

    // Points the framework's central-database settings (group "database_pgsql") at this
    // database, so that KoDbConnect::newPGSQLConnection() reaches it. SettingsHandler must
    // already be initialised on a test folder.
    void useAsFrameworkCentralDatabase() const;

    // A central outage: refuse new sessions and end the running ones (except the fixture's
    // own); allowing them again ends the outage.
    bool setConnectionsAllowed(bool allowed, QString *error = nullptr) const;
    // The sessions ended; one already on its way out when listed (a closed connection whose
    // backend has not exited yet) is not counted.
    int terminateOtherSessions(QString *error = nullptr) const;

    // The script that follows the model's schema: hstore, the deletion-log tables and the
    // logging / notifying triggers.
    static QString centralExtrasSql(const ModelSchemaWriter &writer);
    // The change announcements of every table of the model.
    static QString announcementsSql(const ModelSchemaWriter &writer);

private:
    bool adminExec(const QString &sql, QString *error) const;
    // A new, empty database copied from `source`, and the fixture's connection to it.
    bool createDatabase(const QString &source, QString *error);
    // Builds a template on the builder's connection to it: false with *error on failure.
    using TemplateBuild =
        std::function<bool(const QString &builder, const QString &database, QString *error)>;
    // The name of the server's copy source for what `build` makes of `scripts`, built by the
    // first test program that asks for it.
    bool templateDatabase(const QString &builtBy, const QStringList &scripts,
                          const TemplateBuild &build, QString *name, QString *error) const;
    bool buildTablesWithDriver(const QString &database, QString *error) const;

    TestSupport::PostgresAddress m_server;
    TestSupport::PostgresAddress m_address;
    QString m_adminConnection;
    QString m_connection;
};

} // namespace LocalDbTest
