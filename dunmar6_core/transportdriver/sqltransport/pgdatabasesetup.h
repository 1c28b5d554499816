// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <krcore/session.h>
#include <krcore/transporterror.h>

#include <QString>
#include <QStringList>

#include <functional>

namespace kr {

class PgSchema;
class PgStatementRunner;

// The set-up of a new central database: the seed schema, the system entities' tables and the
// built-in accounts (passwords from the settings group "central_database"). A set-up that stops
// half-way leaves the database new, and the next initDb completes it.
class PgDatabaseSetup
{
public:
    struct Hooks
    {
        // The driver's own entities, made before the set-up.
        std::function<bool()> prepare;
        // Restores the tables of the entities.
        std::function<bool(const QStringList &entities)> restoreEntities;
        // The text with the entities' ":name:" placeholders replaced by their tables.
        std::function<QString(const QString &text, const QStringList &entities)> tableNames;
        // Runs a resource script of the driver with the entities' tables put in.
        std::function<bool(const QString &path, const QStringList &entities)> runScript;
        // The driver's last error.
        std::function<kr::TransportError()> lastError;
    };

    // The session is the driver's: a set-up without one runs under a stand-in session.
    PgDatabaseSetup(PgStatementRunner &runner, PgSchema &schema, kr::Session &session, Hooks hooks);

    bool isNewDb();
    bool initDb();
    bool createDefaultDatabase();
    // Runs once per connection while it succeeds.
    bool registerSuperRootUser();
    bool createDefaultUser();
    // A new connection registers the super-root user again.
    void forgetRegistration() { m_superRootRegistered = false; }

private:
    // Stores the digests of the configured passwords of the built-in accounts.
    bool setSeededPasswords();

    PgStatementRunner &m_runner;
    PgSchema &m_schema;
    kr::Session &m_session;
    Hooks m_hooks;
    bool m_superRootRegistered = false;
};

} // namespace kr
