// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The PostgreSQL driver's connection, table names and results, and the calls it hands to its
// jobs.
#include "sqltransport.h"
#include "checks/functioncheckfieldspresence.h"
#include "checks/structurechecks.h"
#include "codifierrecoding.h"
#include "pgchangelog.h"
#include "pgdatabasesetup.h"
#include "pgobjectlists.h"
#include "pgobjectstore.h"
#include "pgschema.h"
#include "pgschemarestore.h"
#include "pgserverfunctions.h"
#include "pgsessions.h"
#include "pgstatementrunner.h"
#include "pgtemptables.h"
#include "transportdriverplugin/dataresultsql.h"

#include <krcore/dataconnection.h>
#include <krcore/dbstructcollection.h>
#include <krcore/kodbstruct.h>
#include <krcore/variantops.h>

#include <QDebug>
#include <QMutex>
#include <QSqlError>
#include <QSqlQuery>

namespace kr {

// Opens and reopens one named Qt connection to PostgreSQL and passes nearly all other work to
// helper objects owned by the driver. All helpers but the restore are given one shared statement
// runner that calls back into the driver, so connection, statement runs and last error stay in one
// place. A helper that needs another part gets a lambda that goes through the driver, as when the
// restore asks the setup to register the super root user. Opening comes first, because it
// registers the connection name that reopening looks up. Statements are forgotten before a close,
// an open or a reopen.
static const char postgresDriver[] = "QPSQL";
static const char webDriver[] = "PSQLWEB";
static const char defaultOptions[] = "application_name=dunmar5-nix connect_timeout=15";

// The driver's own connection, statement runs and last error, as its jobs see them.
class SqlTransport::DriverStatementRunner : public PgStatementRunner
{
public:
    // Only the reference is stored here. The driver is still under construction when it creates
    // its runner, so nothing may be called on it at this point.
    explicit DriverStatementRunner(SqlTransport &driver) : m_driver(driver) {}

    QString connectionName() const override { return m_driver.connectionName(); }
    QSqlDatabase connection() override { return m_driver.connection(); }
    bool execQuery(QSqlQuery *query, const QString &sql, bool retry) override
    {
        return m_driver.execQuery(query, sql, retry);
    }
    bool execPrepared(QSqlQuery *query, bool retry) override
    {
        return m_driver.execPrepared(query, retry);
    }
    // A job's failure is written into the driver itself, so a caller that asks the driver for the
    // last error sees what went wrong inside the job.
    void setLastError(const kr::TransportError &error) override { m_driver.setLastError(error); }
    bool reopenAfterFailure(const QSqlError &failure) override
    {
        return m_driver.reopenAfterFailure(failure);
    }

private:
    SqlTransport &m_driver;
};

// The restore's guarded statements (DROP ... IF EXISTS) would print a notice each to the
// standard error of every tool that sets a database up.
static void quietNotices(const QSqlDatabase &db)
{
    // This is a setting of the server session, lost when the session ends, so both open and
    // reopenConnection send it again. At this level PostgreSQL holds back notices but still sends
    // warnings and errors. The result is not checked: if the statement fails, the connection still
    // works and merely prints more.
    QSqlQuery(db).exec(QStringLiteral("SET client_min_messages = warning"));
}

// Members are initialised in the order the class declares them, not the order written here. The
// runner must therefore be declared before the jobs that dereference it, the schema before the
// setup and the restore, and the object store before the lists. The lambdas capture this, so a job
// must not outlive the driver; holding the jobs in unique_ptr members ties their lifetimes
// together.
SqlTransport::SqlTransport()
    : m_runner(std::make_unique<DriverStatementRunner>(*this)),
      m_schema(std::make_unique<PgSchema>(*m_runner)),
      m_sessions(std::make_unique<PgSessions>(
          *m_runner, *this, m_currentSession,
          PgSessions::Hooks{[this] { return mainUserBranchIdList(); },
                            [this] { return mainUserBranchId(); },
                            [this] { return isAllBranchesAvailable(); }, [this] { close(); }})),
      m_changeLog(std::make_unique<PgChangeLog>(*m_runner, *this)),
      m_functions(std::make_unique<PgServerFunctions>(*m_runner, *this)),
      m_tempTables(
          std::make_unique<PgTempTables>(*m_runner, *this,
                                         [this](const QString &table, const QString &column) {
                                             // The schema is left empty because PostgreSQL puts
                                             // temporary tables in a schema of the session's own.
                                             // Naming an ordinary schema here would look for the
                                             // table in the wrong place.
                                             return createIndex(QString(), table, column);
                                         })),
      m_codifiers(std::make_unique<CodifierRecoding>(
          *m_runner,
          CodifierRecoding::Hooks{[this](const QString &schema, const QString &table) {
                                      return tableExists(schema, table);
                                  },
                                  [this] { return allAvailableBranchesList(); },
                                  [this](const QString &text) { Q_EMIT message(text); }})),
      m_setup(std::make_unique<PgDatabaseSetup>(
          *m_runner, *m_schema, m_currentSession,
          PgDatabaseSetup::Hooks{
              [this] { return createInternalEntity(); },
              [this](const QStringList &entities) { return restoreClassScheme(entities); },
              [this](const QString &text, const QStringList &entities) {
                  return replaceEntityName(text, entities);
              },
              [this](const QString &path, const QStringList &entities) {
                  return execQueryFromResources(path, entities);
              },
              [this] { return lastError(); }})),
      m_objects(std::make_unique<PgObjectStore>(*m_runner, m_messenger)),
      m_lists(std::make_unique<PgObjectLists>(
          *m_runner, *m_objects, m_messenger,
          [this] { return kr::DataConnection::database(this, true); })),
      m_restore(std::make_unique<PgSchemaRestore>(
          *m_schema, m_currentSession,
          PgSchemaRestore::Hooks{
              [this] { return registerSuperRootUser(); },
              [this](const QString &entity) {
                  // The qualified name selects the base class version with six arguments. The
                  // one-argument override of this class hands the entity to the restore, so
                  // calling that from here would lead straight back into the restore and never
                  // end.
                  return kr::TransportDriver::restoreClassScheme(entity, true, false, false, {},
                                                                 false);
              },
              [this](const QString &entity) { return restoreTriggers(entity); }}))
{
    // One of the two plugins is enough. With neither, construction still completes and only a
    // warning is logged; open then checks for the plugin it needs and fails with an error.
    if (!QSqlDatabase::isDriverAvailable(QLatin1String(postgresDriver)) &&
        !QSqlDatabase::isDriverAvailable(QLatin1String(webDriver))) {
        qWarning() << "No PostgreSQL database driver (QPSQL or PSQLWEB) available: the "
                      "PostgreSQL transport driver cannot open a connection.";
        qDebug() << "List avaliable sql drivers: " << QSqlDatabase::drivers();
    }
}

SqlTransport::~SqlTransport()
{
    // Prepared statements belong to the connection, so they are let go while it still exists. The
    // base close is then called only if the last open succeeded.
    m_sessions->forgetStatements();
    if (m_isOpen)
        SqlBase::close();
}

void SqlTransport::close()
{
    // Statements go first here too: once the server session has ended, their handles refer to
    // nothing.
    m_sessions->forgetStatements();
    SqlBase::close();
}

QString SqlTransport::name()
{
    return QStringLiteral("Postgres");
}

QString SqlTransport::type() const
{
    return QStringLiteral("pgsql");
}

// Gives this driver a connection name and, when a plugin is named, adds the connection to Qt's
// registry under it. A name already registered for this driver is reused after its old connection
// is removed. An empty driver name stops after the name is set, leaving no connection registered
// under it.
void SqlTransport::registerConnection(const QString &driverName)
{
    // Connection names are process-wide while drivers live on several threads.
    static QMutex registryMutex;
    // The lock is held until the function returns. Released between finding a free name and adding
    // the connection, it would let two threads choose the same number.
    QMutexLocker locker(&registryMutex);
    QString name = connectionName();
    // A name that was set but never added to the registry, as after a missing plugin, also lands
    // here and is searched for again.
    if (name.isEmpty() || !QSqlDatabase::contains(name)) {
        for (int number = 0;; ++number) {
            // The lowest free number wins: with pgsql_0 and pgsql_2 registered, the new connection
            // becomes pgsql_1.
            name = QStringLiteral("pgsql_%1").arg(number);
            if (!QSqlDatabase::contains(name))
                break;
        }
    } else {
        // A second open of this driver: its own connection is ended, not left to leak a name
        // and a server session.
        QSqlDatabase::database(name, false).close();
        // Qt expects no live queries on a connection that is being removed, which is why open
        // forgets the statements before it gets here. The temporary handle used for closing is
        // already gone by this line.
        QSqlDatabase::removeDatabase(name);
    }
    setConnectionName(name);
    if (!driverName.isEmpty())
        QSqlDatabase::addDatabase(driverName, name);
}

// Returns whether the connection opened. On failure the reason is in the last error, and m_isOpen
// stays false even if an earlier open had succeeded.
bool SqlTransport::open(const QString &dbName, const QString &user, const QString &password,
                        const QString &host, int port, const QString &options)
{
    // What was remembered about the previous connection is dropped before the new one is set up,
    // since this call may lead to a different database.
    m_setup->forgetRegistration();
    m_isOpen = false;
    m_sessions->forgetStatements();
    // The host text alone picks the plugin. The match is case-sensitive and covers only the start,
    // so a host beginning with "ws:" uses PSQLWEB, while one beginning with "WS:" uses QPSQL.
    const QString driverName = host.startsWith(QLatin1String("ws:"), Qt::CaseSensitive)
                                   ? QLatin1String(webDriver)
                                   : QLatin1String(postgresDriver);
    if (!QSqlDatabase::isDriverAvailable(driverName)) {
        // Even without a plugin, this driver's former connection is closed and removed, so a
        // failed open does not leave the old session running behind it.
        registerConnection(QString());
        const QString shortName = driverName == QLatin1String(webDriver) ? QStringLiteral("PSQLWEB")
                                                                         : QStringLiteral("QPGSQL");
        qCritical().noquote() << QStringLiteral(" error %1 not load").arg(shortName);
        m_lastError = kr::TransportError(
            QStringLiteral("open database failed"),
            QStringLiteral("SqlTransport::open:error %1 not load").arg(shortName), QString(), 1);
        return false;
    }
    registerConnection(driverName);
    // The false argument fetches the handle without opening it; the database, user and host are
    // only filled in below.
    QSqlDatabase db = QSqlDatabase::database(connectionName(), false);
    db.setDatabaseName(dbName);
    db.setUserName(user);
    db.setPassword(password);
    db.setHostName(host);
    db.setPort(port);
    QString connectOptions = options;
    // Empty options become the defaults alone, and "sslmode=require" becomes "sslmode=require
    // application_name=dunmar5-nix connect_timeout=15". Options that already mention
    // application_name are used as they stand, so such a caller must add its own connect_timeout
    // if it wants one.
    if (!connectOptions.contains(QLatin1String("application_name"))) {
        if (!connectOptions.isEmpty())
            connectOptions += QLatin1Char(' ');
        connectOptions += QLatin1String(defaultOptions);
    }
    db.setConnectOptions(connectOptions);
    m_isOpen = db.open();
    if (m_isOpen) {
        // Both steps need a live connection: the first runs a statement on it, the second receives
        // its name.
        quietNotices(db);
        m_messenger.init(connectionName());
    } else {
        m_lastError = kr::TransportError(db.lastError());
    }
    return m_isOpen;
}

// Closes and opens the registered connection with the parameters stored in it by open, so no
// credentials are needed again. Temporary tables, session settings and prepared statements of the
// old server session are lost.
bool SqlTransport::reopenConnection()
{
    // Taken without opening: one attempt per call, not an open then a second one.
    QSqlDatabase db = QSqlDatabase::database(connectionName(), false);
    m_sessions->forgetStatements();
    db.close();
    if (!db.open())
        return false;
    // The new session starts with the server's default message level.
    quietNotices(db);
    return true;
}

bool SqlTransport::truncateTable(QString entityName)
{
    // The model is asked first because the table and schema names come from it. An entity it does
    // not know ends the call before any SQL is sent.
    const kr::KoDbStruct *entity = kr::DbStructCollection::init(entityName);
    if (!entity) {
        m_lastError = kr::TransportError(QStringLiteral("entity %1 no found").arg(entityName));
        qCritical().noquote() << m_lastError.text();
        return false;
    }
    // TRUNCATE is sent without CASCADE, so PostgreSQL refuses it while another table has a foreign
    // key to this one. The call then returns false and the table keeps its rows.
    QSqlQuery query(connection());
    const bool done = execQuery(
        &query,
        QStringLiteral("TRUNCATE TABLE %1")
            .arg(convTableRealName(entity->tableName(), entity->schemaName(), true, true)),
        true);
    if (!done) {
        qCritical().noquote() << QStringLiteral("Can`t truncate table %1\nErr: %2")
                                     .arg(entityName, query.lastError().text());
    }
    return done;
}

// Builds a table name for SQL text. Table "orders" in schema "sales" gives "sales"."orders" when
// quoted and with schema, and sales.orders when unquoted. PostgreSQL folds unquoted names to lower
// case, so a name with capitals needs the quoted form.
QString SqlTransport::convTableName(const QString &table, const QString &schema, bool quoted,
                                    bool withSchema) const
{
    // The model's names hold no double quotes; one that does is doubled, so a name never
    // ends the identifier early.
    auto quote = [quoted](const QString &name) {
        return quoted ? kr::variantops::quotedIdentStr(name, true) : name;
    };
    // Each part is quoted by itself; quotes around the whole would make the dot part of one long
    // identifier. An empty schema leaves out the dot as well, and the server then finds the table
    // through its search path.
    if (withSchema && !schema.isEmpty())
        return quote(schema) + QLatin1Char('.') + quote(table);
    return quote(table);
}

QString SqlTransport::convTableRealName(const QString &table, const QString &schema, bool quoted,
                                        bool withSchema) const
{
    // The real name is the same as the plain one in this driver, so the two calls are
    // interchangeable here.
    return convTableName(table, schema, quoted, withSchema);
}

kr::DataResult *SqlTransport::createResult(std::shared_ptr<QSqlQuery> query)
{
    // The shared pointer moves into the result, which keeps the query alive while rows are read.
    // The result is created with new and the driver keeps no pointer to it.
    return new kr::DataResultSql(std::move(query), QString());
}

QMap<QString, QMap<QString, QString>> SqlTransport::getDeletedObjects(const QString &objectName,
                                                                      const QDateTime &from,
                                                                      const QDateTime &to)
{
    return m_changeLog->deletedObjects(objectName, from, to);
}

bool SqlTransport::getEntityLog(const QString &entity, const QDateTime &from,
                                kr::LOG_TYPE_OPERATION kind, QList<QVariant> *out)
{
    return m_changeLog->entityLog(entity, from, kind, out);
}

bool SqlTransport::createSchema(QString schema)
{
    return m_schema->createSchema(schema);
}

bool SqlTransport::createTable(const kr::KoDbStruct *entity)
{
    return m_schema->createTable(entity);
}

bool SqlTransport::schemaExists(QString schema)
{
    return m_schema->schemaExists(schema);
}

bool SqlTransport::tableExists(const kr::KoDbStruct *entity)
{
    return m_schema->tableExists(entity);
}

bool SqlTransport::tableExists(const QString &schema, const QString &table)
{
    // The codifier recoding reaches this check too, through the hook given to it in the
    // constructor.
    return m_schema->tableExists(schema, table);
}

bool SqlTransport::createOrUpdateTable(const kr::KoDbStruct *entity)
{
    return m_schema->createOrUpdateTable(entity);
}

bool SqlTransport::createColumn(const kr::KoDbStruct *entity, const kr::ObjectField *field)
{
    return m_schema->createColumn(entity, field);
}

bool SqlTransport::setColumn(const kr::KoDbStruct *entity, const kr::ObjectField *field)
{
    return m_schema->setColumn(entity, field);
}

bool SqlTransport::columnExists(const kr::KoDbStruct *entity, QString column)
{
    return m_schema->columnExists(entity, column);
}

QList<kr::ObjectField> SqlTransport::columnsFromBase(const kr::KoDbStruct *entity)
{
    return m_schema->columnsFromBase(entity);
}

const kr::KoDbStruct *SqlTransport::foreignKeyTarget(const kr::ObjectField &field)
{
    // A static call that uses no state of this driver, as are the two type helpers below; the
    // default value comparisons after them go through the schema object.
    return PgSchema::foreignKeyTarget(field);
}

void SqlTransport::toBaseType(QString &type)
{
    PgSchema::toBaseType(type);
}

bool SqlTransport::compareType(QString a, QString b)
{
    return PgSchema::compareType(a, b);
}

bool SqlTransport::compareDefaultValue(const QString &a, QString b) const
{
    return m_schema->compareDefaultValue(a, b);
}

QString SqlTransport::convertDefaultValueToCompare(const QString &value) const
{
    return m_schema->convertDefaultValueToCompare(value);
}

QString SqlTransport::defaultValuePkField(const kr::ObjectField &field) const
{
    return m_schema->defaultValuePkField(field);
}

QString SqlTransport::sequenceName(const kr::ObjectField &field, bool withSchema) const
{
    return m_schema->sequenceName(field, withSchema);
}

bool SqlTransport::createSequence(const kr::ObjectField &field)
{
    return m_schema->createSequence(field);
}

bool SqlTransport::checkForeignKey(const kr::KoDbStruct *entity, const kr::ObjectField &field,
                                   bool dropOnly)
{
    return m_schema->checkForeignKey(entity, field, dropOnly);
}

bool SqlTransport::createOrReplaceIndex(const kr::KoDbStruct *entity, const kr::ObjectField &field)
{
    return m_schema->createOrReplaceIndex(entity, field);
}

bool SqlTransport::hasIndex(const QString &schema, const QString &table, const QString &column)
{
    return m_schema->hasIndex(schema, table, column);
}

bool SqlTransport::createIndex(const QString &schema, const QString &table, const QString &column)
{
    // Also serves the temporary tables, which arrive here with an empty schema.
    return m_schema->createIndex(schema, table, column);
}

bool SqlTransport::dropTrigger(const QString &trigger, const QString &entityName)
{
    return m_schema->dropTrigger(trigger, entityName);
}

bool SqlTransport::triggerExists(const QString &entityName, const QString &trigger)
{
    return m_schema->triggerExists(entityName, trigger);
}

kr::Session SqlTransport::registerSession(const QString &login, const QString &password)
{
    return m_sessions->login(login, password);
}

kr::Session SqlTransport::registerSession(const QString &userId)
{
    // Starts a session from a user id alone. No password is passed on, so establishing who the
    // user is falls to the caller.
    return m_sessions->trustedSession(userId);
}

void SqlTransport::unregisterSession()
{
    m_sessions->logout();
}

bool SqlTransport::isSessionActive()
{
    return m_sessions->isActive();
}

bool SqlTransport::setCurrentSession(const kr::Session &session)
{
    return m_sessions->setCurrent(session);
}

bool SqlTransport::testCurrentSession()
{
    return m_sessions->testCurrent();
}

bool SqlTransport::setCurrentBranchId(const QUuid &branchId)
{
    return m_sessions->setBranch(branchId);
}

QList<QUuid> SqlTransport::allAvailableUserBrancheIds()
{
    // An empty list means the caller named no branches; the overload below passes its own list to
    // the same method.
    return m_sessions->availableBranchIds({});
}

QList<QUuid> SqlTransport::availableUserBrancheIds(const QList<QUuid> &branchIds)
{
    return m_sessions->availableBranchIds(branchIds);
}

bool SqlTransport::changePassword(const QUuid &userId, const QString &lastPassword,
                                  const QString &newPassword, const QString &newPasswordRepeat,
                                  QString &error)
{
    return m_sessions->changePassword(userId, lastPassword, newPassword, newPasswordRepeat, error);
}

QString SqlTransport::getUserFullName(const QUuid &userId)
{
    return m_sessions->userFullName(userId);
}

QUuid SqlTransport::getSessionCurrentBranchId()
{
    return m_sessions->serverBranchId();
}

QList<QUuid> SqlTransport::getSessionAvailableBranchIds()
{
    return m_sessions->serverBranchIds();
}

QUuid SqlTransport::getSessionUserId()
{
    return m_sessions->serverUserId();
}

QString SqlTransport::getSessionUserFullName()
{
    // Two steps: the session's user id is fetched first, then the full name is looked up for that
    // id.
    return m_sessions->userFullName(m_sessions->serverUserId());
}

QString SqlTransport::createTempTable(const kr::DataQuery &query, const QString &entityName,
                                      bool recalcFirstRow, bool recalcLastRow, QString tableName,
                                      QString partitionColumn, QString groupField)
{
    // An empty result means the table was not made and the last error tells why, so callers must
    // test the name before putting it into SQL.
    return m_tempTables->create(query, entityName, recalcFirstRow, recalcLastRow, tableName,
                                partitionColumn, groupField);
}

QString SqlTransport::createIndexedTempTable(const QString &entityName, const QStringList &fields)
{
    return m_tempTables->createIndexed(entityName, fields);
}

bool SqlTransport::createTempTableIndex(const QString &table, const QString &expression)
{
    // Takes an index expression rather than a plain column, and goes straight to the temporary
    // tables instead of through createIndex.
    return m_tempTables->createIndex(table, expression);
}

QString SqlTransport::generateFunction(const kr::DataSourceFunction *function)
{
    return m_functions->createStatement(function);
}

QString SqlTransport::getFunctionBody(kr::DataSourceFunction *function)
{
    return m_functions->body(function);
}

bool SqlTransport::functionExists(kr::DataSourceFunction *function)
{
    return m_functions->exists(function);
}

bool SqlTransport::restoreFunction(const kr::DataSourceFunction *function)
{
    return m_functions->restore(function);
}

bool SqlTransport::restoreAllFunction()
{
    return m_functions->restoreAll();
}

bool SqlTransport::restoreClassScheme(const QString &entityName)
{
    // The restore comes back to this driver through its hooks for each part it does not do itself:
    // the super root user, the base class restore of an entity and its triggers.
    return m_restore->restore(entityName);
}

bool SqlTransport::restoreClassScheme(const QStringList &entityNames)
{
    return m_restore->restore(entityNames);
}

bool SqlTransport::isNewDb()
{
    return m_setup->isNewDb();
}

bool SqlTransport::initDb()
{
    return m_setup->initDb();
}

bool SqlTransport::createDefaultDatabase()
{
    return m_setup->createDefaultDatabase();
}

bool SqlTransport::registerSuperRootUser()
{
    // Reached by outside callers and also by the schema restore, through its hook, so both paths
    // use the same setup object.
    return m_setup->registerSuperRootUser();
}

bool SqlTransport::createDefaultUser()
{
    return m_setup->createDefaultUser();
}

bool SqlTransport::recalcEnumDataToBranchDependsCodifier()
{
    return m_codifiers->run();
}

bool SqlTransport::loadObject(kr::DataObject *object, const QVariant &id)
{
    return m_objects->loadObject(object, id);
}

QVariant SqlTransport::findObject(QVariant value, QString entity, QMap<QString, QVariant> *search)
{
    return m_objects->findObject(value, entity, search);
}

bool SqlTransport::updateObjectFieldData(const QString &entity, QString field,
                                         QMap<QString, QVariant> values)
{
    return m_objects->updateObjectFieldData(entity, field, values);
}

QMap<QString, QVariant> SqlTransport::recordToVariantMap(const kr::DataNodeList &fields,
                                                         const QSqlRecord &record) const
{
    // Works on the given record alone, as do parseRecord and generateRecord: these static calls
    // take neither the runner nor the object store.
    return PgObjectStore::recordToVariantMap(fields, record);
}

void SqlTransport::parseRecord(const QSqlRecord &record, kr::DataObject *object) const
{
    PgObjectStore::parseRecord(record, object);
}

// The four unnamed arguments are accepted to match the signature and then ignored, so maps passed
// here come back unchanged. saveObjectList does pass its counterparts on.
bool SqlTransport::saveObject(kr::DataObject *object, bool asNew, bool reload,
                              QMap<QString, QString> *, bool, bool, QMap<QString, QString> *)
{
    return m_objects->saveObject(object, asNew, reload);
}

bool SqlTransport::delObject(const kr::DataObject *object, bool idOnly)
{
    return m_objects->delObject(object, idOnly);
}

QSqlRecord SqlTransport::generateRecord(const kr::DataObject *object, bool namesOnly) const
{
    return PgObjectStore::generateRecord(object, namesOnly);
}

QMap<QString, QString> SqlTransport::saveBaseEntityObject(kr::DataObject *object, bool keepMatched,
                                                          QString table, bool *ok)
{
    return m_lists->saveBaseEntityObject(object, keepMatched, table, ok);
}

QMap<QString, QString> SqlTransport::saveBaseEntityObjectList(QList<kr::DataObject> &objects,
                                                              bool keepMatched,
                                                              const QString &table)
{
    return m_lists->saveBaseEntityObjectList(objects, keepMatched, table);
}

bool SqlTransport::saveObjectList(QList<kr::DataObject> &objects, bool asNew, bool reload,
                                  QMap<QString, QString> *idMap, bool rawSave, bool keepMatched,
                                  QMap<QString, QString> *tableMap)
{
    return m_lists->saveObjectList(objects, asNew, reload, idMap, rawSave, keepMatched, tableMap);
}

bool SqlTransport::saveObjectListNotLoad(QList<kr::DataObject> &objects, bool asNew,
                                         QMap<QString, QString> *idMap, bool rawSave,
                                         bool keepMatched, QMap<QString, QString> *tableMap,
                                         QMap<int, QString> *matched)
{
    // Unlike saveObjectList, this has no reload flag and takes an extra map, matched, which is
    // handed on for the list code to use.
    return m_lists->saveObjectListNotLoad(objects, asNew, idMap, rawSave, keepMatched, tableMap,
                                          matched);
}

QList<IConflictFunction *> SqlTransport::getConflictFunctions()
{
    // The base class checks stay at the front of the list, and the five checks of this driver
    // follow them.
    QList<IConflictFunction *> checks = kr::SqlBase::getConflictFunctions();
    // New check objects are made on every call and the driver keeps no pointer to them. Each is
    // given this driver, so none should be used after the driver is destroyed.
    checks << new FunctionCheckTablePresence(this) << new FunctionCheckFieldsPresence(this)
           << new FunctionCheckTriggers(this) << new FunctionCheckEnums(this)
           << new FunctionCheckFunctions(this);
    return checks;
}

} // namespace kr
