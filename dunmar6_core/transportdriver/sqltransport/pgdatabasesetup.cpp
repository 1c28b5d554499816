// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The PostgreSQL driver's set-up of a new central database: the seed schema, the system
// entities' tables and the built-in accounts.
#include "pgdatabasesetup.h"
#include "pgschema.h"
#include "pgstatementrunner.h"
#include "sqltransportsql.h"
#include "transportdriverplugin/sqlbase.h"

#include <krcore/dbstructcollection.h>
#include <krcore/kodbstruct.h>
#include <krcore/permissionshandler.h>
#include <krcore/settingshandler.h>

#include <QDebug>
#include <QFile>
#include <QSqlError>
#include <QSqlQuery>

namespace kr {

static const char scriptFolder[] = ":/sql/dataForRestoreSchema/";
static const char pendingMarker[] = "setup_pending";

// The built-in accounts, their settings (group "central_database") and default passwords. An
// empty password leaves the account closed: its stored value is no digest of any password.
struct SeededAccount
{
    const char *id;
    const char *key;
    const char *defaultPassword;
};
static const SeededAccount seededAccounts[] = {
    {"67a0bf19-9f85-87d1-3728-e49f8885e162", "admin_password", "PLUMB"},
    {"e3dd51e1-1686-75c1-b7c5-39feed96c393", "aib_password", "zox"},
    {"22b3aa07-2a39-46e6-9454-a58a1331f649", "guest_password", ""},
};

// The server's own words with their SQLSTATE on the same line: Qt's driver puts the code after
// them on a line of its own, where it read as a bare "(42501)".
static QString serverWords(const QSqlError &error)
{
    QString text = error.databaseText();
    const QString code = error.nativeErrorCode();
    const QString bare = QStringLiteral("\n(%1)").arg(code);
    if (!code.isEmpty() && text.endsWith(bare)) {
        text.chop(bare.size());
        text += QStringLiteral(" (SQLSTATE %1)").arg(code);
    }
    return text;
}

static QString scriptPath(const char *name)
{
    return QLatin1String(scriptFolder) + QLatin1String(name);
}

PgDatabaseSetup::PgDatabaseSetup(PgStatementRunner &runner, PgSchema &schema, kr::Session &session,
                                 Hooks hooks)
    : m_runner(runner), m_schema(schema), m_session(session), m_hooks(std::move(hooks))
{
}

bool PgDatabaseSetup::isNewDb()
{
    QSqlQuery query(m_runner.connection());
    if (!m_runner.execQuery(
            &query,
            QStringLiteral("SELECT schema_name FROM information_schema.schemata WHERE "
                           "schema_name = 'logs'"),
            true)) {
        return false;
    }
    if (!query.next())
        return true;
    // A set-up that stopped half-way left its marker: the database is set up again.
    return m_runner.execQuery(
               &query,
               QStringLiteral("SELECT 1 FROM information_schema.tables WHERE table_schema = "
                              "'logs' AND table_name = '%1'")
                   .arg(QLatin1String(pendingMarker)),
               true) &&
           query.next();
}

bool PgDatabaseSetup::initDb()
{
    if (m_session.sessionId().isNull()) {
        m_session = kr::Session(QUuid(1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1), QStringLiteral("fakeuser"),
                                QStringLiteral("fakeuser"), QUuid::createUuid(), QUuid(), {}, false,
                                QString());
    }
    m_hooks.prepare();
    // The cause (the server's error) stays with the error, so a refused set-up says why.
    auto fail = [this](const char *text) {
        qCritical() << text;
        m_runner.setLastError(
            kr::TransportError(QLatin1String(text), m_hooks.lastError().toString()));
        return false;
    };
    // The seed goes in as one transaction: a schema logs means all of it is there already.
    if (!m_schema.schemaExists(QStringLiteral("logs")) && !createDefaultDatabase())
        return fail("failed create system triggers");
    if (!m_hooks.restoreEntities(SqlBase::getSystemEntity()))
        return fail("error restore system entity");
    if (!registerSuperRootUser())
        return fail("when register user user");
    if (!createDefaultUser())
        return fail("error create default user");
    return true;
}

bool PgDatabaseSetup::createDefaultDatabase()
{
    QFile file(scriptPath("pgsql_database.sql"));
    if (!file.open(QIODevice::ReadOnly)) {
        qCritical().noquote()
            << QStringLiteral("error open query resource file for create default database %1: %2")
                   .arg(file.fileName(), file.errorString());
        m_runner.setLastError(
            kr::TransportError(QStringLiteral("cannot read the seed schema"), file.errorString()));
        return false;
    }
    const QString text =
        m_hooks.tableNames(QString::fromUtf8(file.readAll()), SqlBase::getSystemEntity());
    QSqlQuery query(m_runner.connection());
    // The script empties the search path for the rest of the connection: it is given back.
    QString searchPath;
    if (query.exec(QStringLiteral("SHOW search_path")) && query.next())
        searchPath = query.value(0).toString();
    bool done = m_runner.execQuery(&query, text, true);
    // The Qt driver reports the first statement of a text only; the server runs the text as one
    // transaction, so the marker its last statement makes shows that all of it went in.
    while (done && query.nextResult())
        done = query.lastError().type() == QSqlError::NoError;
    // The statement that failed further down the text: the server's own words.
    const QString failure =
        query.lastError().type() == QSqlError::NoError ? QString() : serverWords(query.lastError());
    query.finish();
    if (done && !(query.exec(QStringLiteral("SELECT to_regclass('logs.%1') IS NOT NULL")
                                 .arg(QLatin1String(pendingMarker))) &&
                  query.next() && query.value(0).toBool())) {
        const kr::TransportError error(QStringLiteral("the seed schema did not run through"),
                                       failure);
        m_runner.setLastError(error);
        qCritical().noquote() << error.toString();
        done = false;
    }
    if (!searchPath.isEmpty()) {
        QSqlQuery restore(m_runner.connection());
        restore.prepare(QStringLiteral("SELECT pg_catalog.set_config('search_path', ?, false)"));
        restore.addBindValue(searchPath);
        if (!restore.exec())
            qWarning().noquote() << "cannot restore the search path:" << restore.lastError().text();
    }
    return done;
}

bool PgDatabaseSetup::registerSuperRootUser()
{
    if (m_superRootRegistered)
        return true;
    m_superRootRegistered =
        m_hooks.runScript(scriptPath("superuserregister.sql"), SqlBase::getSystemEntity());
    return m_superRootRegistered;
}

bool PgDatabaseSetup::createDefaultUser()
{
    QSqlQuery query(m_runner.connection());
    const QStringList entities = SqlBase::getSystemEntity();
    query.exec(QStringLiteral("BEGIN;"));
    // The table's own triggers only: the keys' system triggers are the superuser's to switch.
    // Every statement is checked: a COMMIT after a failed one would roll back in silence.
    bool done =
        query.exec(m_hooks.tableNames(QStringLiteral("alter table  :users: disable trigger user;"),
                                      entities)) &&
        m_hooks.runScript(scriptPath("createsuperuser.sql"), entities) && setSeededPasswords() &&
        query.exec(m_hooks.tableNames(QStringLiteral("alter table  :users: enable trigger user;"),
                                      entities)) &&
        query.exec(
            QStringLiteral("DROP TABLE IF EXISTS logs.%1").arg(QLatin1String(pendingMarker)));
    if (done) {
        done =
            query.exec(QStringLiteral("COMMIT")) && query.lastError().type() == QSqlError::NoError;
        if (done)
            return true;
    }
    if (query.lastError().type() != QSqlError::NoError)
        m_runner.setLastError(kr::TransportError(query.lastError()));
    QSqlQuery rollback(m_runner.connection());
    rollback.exec(QStringLiteral("ROLLBACK"));
    return false;
}

bool PgDatabaseSetup::setSeededPasswords()
{
    const kr::KoDbStruct *users = kr::DbStructCollection::init(QStringLiteral("users"));
    if (!users)
        return false;
    SettingsHandler *settings = SettingsHandler::getInstance();
    QSqlQuery query(m_runner.connection());
    // Bound values: the digests never stand in a statement's text.
    query.prepare(
        QStringLiteral("UPDATE %1 SET password = ? WHERE id = ?")
            .arg(SqlTransportSql::qualifiedName(users->schemaName(), users->tableName())));
    for (const SeededAccount &account : seededAccounts) {
        const QString password =
            settings
                ->value(QStringLiteral("central_database"), QLatin1String(account.key),
                        QLatin1String(account.defaultPassword))
                .toString();
        if (password.isEmpty())
            continue;
        query.addBindValue(kr::PermissionsHandler::createPasswordHash(password));
        query.addBindValue(QLatin1String(account.id));
        if (!query.exec()) {
            m_runner.setLastError(kr::TransportError(query.lastError()));
            qCritical().noquote() << "cannot set the password of a seeded account:"
                                  << query.lastError().text();
            return false;
        }
    }
    return true;
}

} // namespace kr
