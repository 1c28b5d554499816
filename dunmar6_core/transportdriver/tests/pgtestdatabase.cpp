// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "pgtestdatabase.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>
#include <QUuid>

// Makes and drops a throwaway database through two named Qt connections. m_admin stays on the
// database of the given address and issues CREATE and DROP, since a session cannot drop the
// database it is in; m_connection runs statements inside the new one. A new database gets
// uuid-ossp and an event trigger that logs DDL, while a copy inherits what its source has.
static const char ddlLogSql[] =
    "CREATE SCHEMA ddl_count;"
    "CREATE TABLE ddl_count.ddl_log(n serial, tag text, object text);"
    "CREATE FUNCTION ddl_count.log_ddl() RETURNS event_trigger LANGUAGE plpgsql AS $$ "
    "DECLARE r record; BEGIN FOR r IN SELECT * FROM pg_event_trigger_ddl_commands() LOOP "
    "IF r.schema_name IS DISTINCT FROM 'ddl_count' AND r.schema_name IS DISTINCT FROM "
    "'pg_temp' THEN "
    "INSERT INTO ddl_count.ddl_log(tag, object) VALUES (r.command_tag, r.object_identity); "
    "END IF; END LOOP; END $$;"
    "CREATE EVENT TRIGGER count_ddl ON ddl_command_end EXECUTE FUNCTION ddl_count.log_ddl();";

PgTestDatabase::~PgTestDatabase()
{
    if (!m_connection.isEmpty()) {
        QSqlDatabase::database(m_connection, false).close();
        QSqlDatabase::removeDatabase(m_connection);
    }
    if (m_admin.isEmpty())
        return;
    if (!m_address.database.isEmpty()) {
        // The query lives in this block so that it is gone before removeDatabase(), which warns
        // about connections still in use.
        QSqlQuery drop(QSqlDatabase::database(m_admin, false));
        // The database name is set only once CREATE DATABASE has succeeded. FORCE ends sessions
        // still open on it, which would otherwise block the drop.
        drop.exec(
            QStringLiteral("DROP DATABASE IF EXISTS \"%1\" WITH (FORCE)").arg(m_address.database));
    }
    QSqlDatabase::database(m_admin, false).close();
    QSqlDatabase::removeDatabase(m_admin);
}

bool PgTestDatabase::create(const TestSupport::PostgresAddress &server, QString *error,
                            const QString &copyOf)
{
    m_server = server;
    m_admin = TestSupport::openPostgres(server, error);
    if (m_admin.isEmpty())
        return false;
    // The 14-character prefix and 32 hex digits make 46 characters, within PostgreSQL's limit of
    // 63 bytes for a name.
    const QString name =
        QStringLiteral("tarn_pgdriver_") + QUuid::createUuid().toString(QUuid::Id128);
    QSqlQuery query(QSqlDatabase::database(m_admin, false));
    // template0 accepts any encoding, while a copy must have the encoding of its source.
    const QString source = copyOf.isEmpty() ? QStringLiteral("template0") : copyOf;
    if (!query.exec(QStringLiteral("CREATE DATABASE \"%1\" TEMPLATE \"%2\" ENCODING 'UTF8'")
                        .arg(name, source))) {
        *error = query.lastError().text();
        return false;
    }
    m_address = server;
    m_address.database = name;
    m_connection = TestSupport::openPostgres(m_address, error);
    if (m_connection.isEmpty())
        return false;
    // The source's logged rows are copied too, so ddlCount() of a copy starts from the source's
    // count.
    if (!copyOf.isEmpty())
        return true;
    // The extension goes in before the event trigger exists, so it is not logged.
    return exec(QStringLiteral("CREATE EXTENSION IF NOT EXISTS \"uuid-ossp\""), error) &&
           exec(QLatin1String(ddlLogSql), error);
}

// m_address and m_admin are kept, so the destructor can still drop the database.
void PgTestDatabase::disconnect()
{
    if (m_connection.isEmpty())
        return;
    QSqlDatabase::database(m_connection, false).close();
    QSqlDatabase::removeDatabase(m_connection);
    m_connection.clear();
}

bool PgTestDatabase::exec(const QString &sql, QString *error) const
{
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    if (query.exec(sql))
        return true;
    if (error)
        *error = sql + QLatin1String(": ") + query.lastError().text();
    return false;
}

QVariant PgTestDatabase::scalar(const QString &sql) const
{
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    if (!query.exec(sql) || !query.next())
        return QVariant();
    return query.value(0);
}

// Counts logged objects rather than statements: a CREATE TABLE with a primary key logs its index
// as well.
int PgTestDatabase::ddlCount() const
{
    return scalar(QStringLiteral("SELECT count(*) FROM ddl_count.ddl_log")).toInt();
}

QStringList PgTestDatabase::ddlCommands() const
{
    QStringList commands;
    QSqlQuery query(QSqlDatabase::database(m_connection, false));
    query.exec(QStringLiteral(
        "SELECT tag || ' ' || coalesce(object, '') FROM ddl_count.ddl_log ORDER BY n"));
    while (query.next())
        commands.append(query.value(0).toString());
    return commands;
}
