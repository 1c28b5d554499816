// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "centraltestdatabase.h"
#include <support/testpaths.h>

#include <krcore/dataconnection.h>
#include <krcore/dbstructcollection.h>
#include <krcore/settingshandler.h>

#include <modelschemawriter.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QUuid>

#include <algorithm>

namespace LocalDbTest {

namespace {

// Deletions go to logs.<table> (flag_mod 1, the old row as hstore). Trigger argument: the key
// column. Changes are announced by the central side's own triggers (the schema tool's).
const char LOG_FUNCTION_SQL[] = R"(CREATE EXTENSION IF NOT EXISTS hstore;
CREATE SCHEMA IF NOT EXISTS logs;
CREATE OR REPLACE FUNCTION logs.tarn_test_log_change() RETURNS trigger
    LANGUAGE plpgsql AS $fn$
BEGIN
    EXECUTE format('INSERT INTO logs.%I(old_id, hstore_value, date_time_mod, flag_mod, '
                   'object_schema, object_name) VALUES ($1, $2, now(), 1, $3, $4)',
                   TG_TABLE_NAME)
        USING hstore(OLD) -> TG_ARGV[0], hstore(OLD), TG_TABLE_SCHEMA, TG_TABLE_NAME;
    RETURN OLD;
END
$fn$;
)";

// Gives the name of the opened connection; the callers take an empty name as failure.
QString openConnection(const TestSupport::PostgresAddress &address, QString *error)
{
    return TestSupport::openPostgres(address, error);
}

bool run(const QString &connection, const QString &sql, QString *error)
{
    // The false keeps Qt from reopening a closed connection, so a lost session shows up as an
    // error here. The text may hold several statements, as the schema scripts do.
    QSqlQuery query(QSqlDatabase::database(connection, false));
    if (query.exec(sql))
        return true;
    if (error)
        *error = query.lastError().text();
    return false;
}

void closeConnection(QString *connection)
{
    if (connection->isEmpty())
        return;
    // The temporary handle ends with its statement, so none is alive when the connection is
    // removed. Clearing the name makes a second call do nothing.
    QSqlDatabase::database(*connection, false).close();
    QSqlDatabase::removeDatabase(*connection);
    connection->clear();
}

QString newDatabaseName(const QString &prefix)
{
    // Id128 gives 32 hex digits. With the longest prefix used here (22 characters) the name has
    // 54, under PostgreSQL's limit of 63, beyond which names are cut.
    return prefix % QUuid::createUuid().toString(QUuid::Id128);
}

// Databases built once (from the model's script, or by the transport driver) and copied for
// every fixture: CREATE DATABASE ... TEMPLATE gives the same start as building again, and the
// driver's build takes seconds. Named after what they are built from (builder, scripts, the
// process's time zone), so the test programs that share a server share them too, and a test
// that installs another model gets its own. They stay on the server, which the test script
// throws away; a build that did not finish never has the name.
QString templateName(const TestSupport::PostgresAddress &server, const QString &builtBy,
                     const QStringList &scripts)
{
    // The name depends only on its inputs, so another process that builds from the same ones
    // arrives at the same name and finds the finished template. 24 hex digits of the hash are
    // kept.
    QCryptographicHash key(QCryptographicHash::Sha256);
    key.addData(QStringLiteral("%1:%2:%3\n")
                    .arg(server.user, builtBy, QString::fromLocal8Bit(qgetenv("TZ")))
                    .toUtf8());
    for (const QString &script : scripts)
        key.addData(script.toUtf8());
    return QStringLiteral("tarn_central_template_") %
           QString::fromLatin1(key.result().toHex().left(24));
}

QSet<QString> &knownTemplates()
{
    // Shared by all fixtures of the process, so later ones skip the lock and the catalogue query.
    // It has no lock of its own.
    static QSet<QString> known;
    return known;
}

// The builder's session may still be ending when its client has closed, and a template with a
// session cannot be copied.
bool waitUntilUnused(const QString &admin, const QString &database, QString *error)
{
    const QString sql = QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE datname = %1")
                            .arg(ModelSchemaWriter::quoteLiteral(database));
    // Polls every 20 ms for at most 30 seconds. The rename that follows also needs the database to
    // be without sessions.
    const QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        QSqlQuery query(QSqlDatabase::database(admin, false));
        if (!query.exec(sql) || !query.next()) {
            if (error)
                *error = query.lastError().text();
            return false;
        }
        if (query.value(0).toInt() == 0)
            return true;
        QThread::msleep(20);
    }
    if (error)
        *error = QStringLiteral("template database %1 still in use").arg(database);
    return false;
}

} // namespace

// The order matters: the fixture's own session is closed first, then the database is dropped
// through the admin session, since PostgreSQL cannot drop the database a session is in. FORCE ends
// sessions that others still hold. An empty database name means that no copy was made, and the
// drop is skipped. Templates are left alone.
CentralTestDatabase::~CentralTestDatabase()
{
    closeConnection(&m_connection);
    if (!m_adminConnection.isEmpty() && !m_address.database.isEmpty()) {
        adminExec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)")
                      .arg(ModelSchemaWriter::quoteIdentifier(m_address.database)),
                  nullptr);
    }
    closeConnection(&m_adminConnection);
}

// Opens the admin connection, reads the model, finds or builds a matching template and copies it
// into a database of its own. After a failure the object may still hold the admin connection,
// which the destructor closes.
bool CentralTestDatabase::create(const TestSupport::PostgresAddress &server, QString *error,
                                 Tables tables)
{
    m_server = server;
    m_adminConnection = openConnection(server, error);
    if (m_adminConnection.isEmpty())
        return false;

    ModelSchemaWriter writer;
    if (!writer.loadFile(kr::DbStructCollection::modelFile(), error))
        return false;

    QString source;
    if (tables == Tables::TransportDriver) {
        // The driver's own triggers stamp and log the rows: only the announcements are added.
        const QStringList scripts{writer.functionsSql(), writer.viewsSql(),
                                  announcementsSql(writer)};
        // The views and the announcement triggers need the tables, so they come after the driver's
        // build. The chain stops at the first failure and leaves its text in why.
        const auto build = [&](const QString &builder, const QString &database, QString *why) {
            return run(builder, scripts.at(0), why) && buildTablesWithDriver(database, why) &&
                   run(builder, scripts.at(1), why) && run(builder, scripts.at(2), why);
        };
        // A build of the plug-in may build other tables; the driver also gives the seeded
        // accounts the passwords of the settings.
        const QFileInfo plugin(TestSupport::buildPath(TRANSPORT_PLUGIN_FILE));
        QString builtBy = QStringLiteral("pgsql driver %1 %2")
                              .arg(plugin.size())
                              .arg(plugin.lastModified().toMSecsSinceEpoch());
        // The passwords enter only the hash, not the readable part of the template name. Changing
        // one of them leads to a new template instead of a copy with the old accounts.
        for (const char *account : {"admin_password", "aib_password", "guest_password"}) {
            builtBy += QLatin1Char('\n') +
                       SettingsHandler::getInstance()
                           ->value(QStringLiteral("central_database"), QLatin1String(account))
                           .toString();
        }
        return templateDatabase(builtBy, scripts, build, &source, error) &&
               createDatabase(source, error);
    }
    // The schema comes first because the extras put triggers on its tables.
    const QStringList scripts{writer.schemaSql(), centralExtrasSql(writer)};
    const auto build = [&](const QString &builder, const QString &, QString *why) {
        return std::all_of(scripts.cbegin(), scripts.cend(),
                           [&](const QString &script) { return run(builder, script, why); });
    };
    return templateDatabase(QStringLiteral("script"), scripts, build, &source, error) &&
           createDatabase(source, error);
}

bool CentralTestDatabase::createDatabase(const QString &source, QString *error)
{
    // Server, user and password stay the same; only the database differs.
    m_address = m_server;
    m_address.database = newDatabaseName(QStringLiteral("tarn_central_"));
    if (!adminExec(QStringLiteral("CREATE DATABASE %1 TEMPLATE %2 ENCODING 'UTF8'")
                       .arg(ModelSchemaWriter::quoteIdentifier(m_address.database),
                            ModelSchemaWriter::quoteIdentifier(source)),
                   error)) {
        // Without a name the destructor has nothing to drop. If only the connection below fails,
        // the name stays and the new database is still removed.
        m_address.database.clear();
        return false;
    }
    m_connection = openConnection(m_address, error);
    return !m_connection.isEmpty();
}

// Looks for the template in the process's set, then in the server's catalogue, and builds it only
// when both miss. The name is filled in before the first check, so it is set even when the call
// fails.
bool CentralTestDatabase::templateDatabase(const QString &builtBy, const QStringList &scripts,
                                           const TemplateBuild &build, QString *name,
                                           QString *error) const
{
    *name = templateName(m_server, builtBy, scripts);
    // Host and port are added because the template name does not contain them: equal names on two
    // servers are two databases.
    const QString known =
        QStringLiteral("%1:%2/%3").arg(m_server.host).arg(m_server.port).arg(*name);
    if (knownTemplates().contains(known))
        return true;

    // One builder at a time on the server; the others wait and copy its result.
    const QString lock = QStringLiteral("hashtext(%1)").arg(ModelSchemaWriter::quoteLiteral(*name));
    // The lock belongs to the admin session and lasts until it is released or the session ends. It
    // counts only among sessions in the same database. hashtext() gives 32 bits, so two names
    // could meet on one key, which would merely make one build wait for the other.
    if (!adminExec(QStringLiteral("SELECT pg_advisory_lock(%1)").arg(lock), error))
        return false;
    // Releases the lock on every return below. It passes no error pointer, so the message of an
    // earlier failure is kept.
    const auto unlock = qScopeGuard(
        [&] { adminExec(QStringLiteral("SELECT pg_advisory_unlock(%1)").arg(lock), nullptr); });
    // Asked only once the lock is held: a process that had to wait finds here what the other one
    // has just finished.
    QSqlQuery query(QSqlDatabase::database(m_adminConnection, false));
    if (!query.exec(QStringLiteral("SELECT 1 FROM pg_database WHERE datname = %1")
                        .arg(ModelSchemaWriter::quoteLiteral(*name)))) {
        if (error)
            *error = query.lastError().text();
        return false;
    }
    if (query.next()) {
        knownTemplates().insert(known);
        return true;
    }

    // Built under another name and renamed once complete.
    const QString building = newDatabaseName(QStringLiteral("tarn_central_building_"));
    // template0 holds no local additions and lets the encoding be chosen, which a copy of
    // template1 may refuse.
    if (!adminExec(QStringLiteral("CREATE DATABASE %1 TEMPLATE template0 ENCODING 'UTF8'")
                       .arg(ModelSchemaWriter::quoteIdentifier(building)),
                   error)) {
        return false;
    }
    TestSupport::PostgresAddress address = m_server;
    address.database = building;
    QString builder = openConnection(address, error);
    const bool built = !builder.isEmpty() && build(builder, building, error);
    // Must come before the wait: the builder's own session would be counted there, and the wait
    // would run its full 30 seconds and fail. The call does nothing when the connection was not
    // opened.
    closeConnection(&builder);
    // The rename is what publishes the template, so it runs last. When any step fails, the
    // half-built database is dropped and the first error text stays.
    if (!built || !waitUntilUnused(m_adminConnection, building, error) ||
        !adminExec(QStringLiteral("ALTER DATABASE %1 RENAME TO %2")
                       .arg(ModelSchemaWriter::quoteIdentifier(building),
                            ModelSchemaWriter::quoteIdentifier(*name)),
                   error)) {
        adminExec(QStringLiteral("DROP DATABASE IF EXISTS %1 WITH (FORCE)")
                      .arg(ModelSchemaWriter::quoteIdentifier(building)),
                  nullptr);
        return false;
    }
    knownTemplates().insert(known);
    return true;
}

kr::DataConnection::Parameters
CentralTestDatabase::driverParameters(const TestSupport::PostgresAddress &address)
{
    kr::DataConnection::Parameters parameters;
    parameters.database = address.database;
    parameters.host = address.host;
    parameters.port = address.port;
    parameters.user = address.user;
    parameters.password = address.password;
    return parameters;
}

// Opens a second connection of its own to the database being built. Its name contains the unique
// database name, so it does not clash with another build.
bool CentralTestDatabase::buildTablesWithDriver(const QString &database, QString *error) const
{
    TestSupport::PostgresAddress address = m_server;
    address.database = database;
    const kr::DataConnection::Parameters parameters = driverParameters(address);
    const QString name = QStringLiteral("central_builder_") % database;
    bool built = false;
    {
        kr::DataConnection connection =
            kr::DataConnection::addDatabase(QStringLiteral("pgsql"), name, parameters);
        built = connection.open() && connection.fullRestoreClassScheme(true);
        // Read before close(), while the connection still has the error of the failed step.
        if (!built && error)
            *error = connection.lastError().text();
        connection.close();
    }
    // Only after the block above, when the connection object is gone.
    kr::DataConnection::removeDatabase(name);
    return built;
}

QSqlDatabase CentralTestDatabase::database() const
{
    return QSqlDatabase::database(m_connection, false);
}

bool CentralTestDatabase::exec(const QString &sql, QString *error) const
{
    return run(m_connection, sql, error);
}

bool CentralTestDatabase::useUtcClock(QString *error) const
{
    // The database setting reaches only sessions opened later, so the second statement switches
    // the session that is already open. Sessions of other connections opened earlier keep their
    // zone.
    return exec(QStringLiteral("ALTER DATABASE %1 SET timezone TO 'UTC'; SET timezone TO 'UTC'")
                    .arg(ModelSchemaWriter::quoteIdentifier(m_address.database)),
                error);
}

// Gives an invalid variant both when the query fails and when it returns no row; the two cannot be
// told apart here.
QVariant CentralTestDatabase::scalar(const QString &sql) const
{
    QSqlQuery query(database());
    if (!query.exec(sql) || !query.next())
        return {};
    return query.value(0);
}

// Needs a successful create(), which fills the address. The settings object is shared by the whole
// process, and the values stay in it after this fixture is destroyed.
void CentralTestDatabase::useAsFrameworkCentralDatabase() const
{
    SettingsHandler *settings = SettingsHandler::getInstance();
    const QString group = QStringLiteral("database_pgsql");
    settings->setValue(group, QStringLiteral("hosts"), m_address.host);
    settings->setValue(group, QStringLiteral("port"), m_address.port);
    settings->setValue(group, QStringLiteral("databases"), m_address.database);
    settings->setValue(group, QStringLiteral("user"), m_address.user);
    settings->setValue(group, QStringLiteral("password"), m_address.password);
}

// Blocks or admits new connections only; sessions already open go on working. To cut the database
// off, disallow first and then call terminateOtherSessions(), or a client could reconnect in
// between. It goes through the admin session because PostgreSQL does not let a session close its
// own database this way.
bool CentralTestDatabase::setConnectionsAllowed(bool allowed, QString *error) const
{
    return adminExec(QStringLiteral("ALTER DATABASE %1 ALLOW_CONNECTIONS %2")
                         .arg(ModelSchemaWriter::quoteIdentifier(m_address.database),
                              allowed ? QStringLiteral("true") : QStringLiteral("false")),
                     error);
}

// Spares the fixture's own session, so database() and scalar() stay usable. The result counts the
// sessions that were signalled: with three open, one of them the fixture's, it is 2. They may take
// a moment to end. 0 means there were none, -1 that the query failed.
int CentralTestDatabase::terminateOtherSessions(QString *error) const
{
    const QVariant ownPid = scalar(QStringLiteral("SELECT pg_backend_pid()"));
    QSqlQuery query(QSqlDatabase::database(m_adminConnection, false));
    const QString sql = QStringLiteral("SELECT count(*) FILTER (WHERE pg_terminate_backend(pid)) "
                                       "FROM pg_stat_activity "
                                       "WHERE datname = %1 AND pid <> %2")
                            .arg(ModelSchemaWriter::quoteLiteral(m_address.database),
                                 QString::number(ownPid.toInt()));
    if (!query.exec(sql) || !query.next()) {
        if (error)
            *error = query.lastError().text();
        return -1;
    }
    return query.value(0).toInt();
}

bool CentralTestDatabase::adminExec(const QString &sql, QString *error) const
{
    return run(m_adminConnection, sql, error);
}

QString CentralTestDatabase::announcementsSql(const ModelSchemaWriter &writer)
{
    QStringList announced;
    for (const ModelSchemaWriter::Entity &entity : writer.entities()) {
        // Views hold no rows of their own, and the log tables are not announced.
        if (entity.viewOf.isEmpty() && entity.schema != QLatin1String("logs"))
            announced.append(entity.entity);
    }
    QString announcements;
    // Every table of the model makes channel names the listener takes.
    writer.changeNotificationsSql(announced, &announcements);
    return announcements;
}

// Builds the script in the order it must run: the log function, then for each table its log table
// and the trigger that calls the function, and the announcements at the end.
QString CentralTestDatabase::centralExtrasSql(const ModelSchemaWriter &writer)
{
    QString sql = QString::fromUtf8(LOG_FUNCTION_SQL);
    const QString logsSchema = QStringLiteral("logs");
    for (const ModelSchemaWriter::Entity &entity : writer.entities()) {
        if (!entity.viewOf.isEmpty() || entity.schema == logsSchema)
            continue;
        const QString logTable = ModelSchemaWriter::quoteIdentifier(logsSchema) % QLatin1Char('.') %
                                 ModelSchemaWriter::quoteIdentifier(entity.table);
        // Tables of the same name in two schemas share one log table, hence IF NOT EXISTS;
        // object_schema tells their rows apart.
        sql += QStringLiteral("CREATE TABLE IF NOT EXISTS ") % logTable %
               QStringLiteral(" (old_id varchar, hstore_value hstore, "
                              "date_time_mod timestamp without time zone NOT NULL DEFAULT now(), "
                              "flag_mod smallint NOT NULL, object_schema varchar, "
                              "object_name varchar);\n");
        // The primary key's name becomes the trigger argument. With the key "id", the function
        // stores the deleted row's id in old_id.
        sql += QStringLiteral("CREATE TRIGGER ") %
               ModelSchemaWriter::quoteIdentifier(entity.table + QStringLiteral("_tarn_test_log")) %
               QStringLiteral(" AFTER DELETE ON ") % ModelSchemaWriter::qualifiedName(entity) %
               QStringLiteral(" FOR EACH ROW EXECUTE FUNCTION logs.tarn_test_log_change(") %
               ModelSchemaWriter::quoteLiteral(entity.primaryKey) % QStringLiteral(");\n");
    }
    return sql + announcementsSql(writer);
}

} // namespace LocalDbTest
