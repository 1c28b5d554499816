// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The SQLite driver: its connection over a folder of files, its transaction, session and last
// error, and the calls it hands to its jobs.
#include "sqlitetransportdriver.h"
#include "checks/checkextratables.h"
#include "checks/checknandata.h"
#include "dataresultsqlite.h"
#include "sqlitecolumns.h"
#include "sqlitedeletionlog.h"
#include "sqlitefileremoval.h"
#include "sqlitefilesignatures.h"
#include "sqlitefolder.h"
#include "sqliteobjectdeletes.h"
#include "sqliteobjects.h"
#include "sqliterecords.h"
#include "sqliterefresh.h"
#include "sqliteschema.h"
#include "sqliteservicetables.h"
#include "sqlitetablenames.h"
#include "sqlitetemptables.h"
#include "util/movedfieldrestorer.h"

#include <krcore/configinfo.h>
#include <krcore/datasourcefunctioncollection.h>
#include <krcore/dbstructcollection.h>
#include <krcore/kodbstruct.h>
#include <krcore/kr.h>
#include <krcore/sqlitescriptwriter.h>
#include <krcore/variantops.h>

#include <QCoreApplication>
#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>

#include <stdexcept>

namespace kr {

// Missing driver support is only logged here, and the object is still built. The failure reaches a
// caller later, through open(), which returns false and leaves an error of its own for this case.
SqliteTransportDriver::SqliteTransportDriver()
{
    if (!QSqlDatabase::isDriverAvailable(SqliteFolder::sqlDriverName())) {
        qCritical() << "No SQLITEXT database driver available! Invalid sqlite transport driver "
                       "initialized.";
        qDebug() << "List avaliable sql drivers: " << QSqlDatabase::drivers();
    }
}

// The call is qualified because virtual dispatch no longer reaches a derived class once this
// destructor runs. Only this class's close() can work here, so cleanup added by a subclass has to
// go in that subclass's destructor.
SqliteTransportDriver::~SqliteTransportDriver()
{
    // Release the file handles of a connection the framework did not close.
    SqliteTransportDriver::close();
}

// This is display text that passes through translation, so it can differ from one language to
// another. Code that has to recognise the driver should compare type().
QString SqliteTransportDriver::name()
{
    return QObject::tr("Локальная");
}

// A fixed key and not a label: convCompField() uses it to look up the function written for this
// driver, so changing the text would make every such lookup search under another key.
QString SqliteTransportDriver::type() const
{
    return QStringLiteral("sqlite");
}

// Only the folder is used. The other parameters belong to the common signature and have no meaning
// for a database made of local files. On failure the reason is left in m_lastError.
bool SqliteTransportDriver::open(const QString &folder, const QString &, const QString &,
                                 const QString &, int, const QString &)
{
    // Cleared first, so that a failed attempt on a driver that was open before does not leave it
    // reporting itself as open. openDbFolder() sets it again only at its end.
    m_isOpen = false;
    // An empty folder means the configured local database path, so m_folder later holds the real
    // path and not the empty argument.
    m_isOpen = openDbFolder(folder.isEmpty() ? kr::config::Info::localdbPath() : folder);
    if (m_isOpen)
        return true;
    // The false argument asks Qt for the handle without opening it. Otherwise, looking up the
    // error would start another connection attempt and could replace the error being read.
    QSqlDatabase db = QSqlDatabase::database(connectionName(), false);
    kr::TransportError error(db.lastError());
    // A missing plug-in gets its own message, which replaces whatever the connection reported,
    // since no folder or file would help in that case.
    if (!QSqlDatabase::drivers().contains(SqliteFolder::sqlDriverName())) {
        error = kr::TransportError(QStringLiteral("open database failed"),
                                   QStringLiteral("SqliteTransport::open:error SQLITEXT not load"));
    }
    if (db.isOpen()) {
        QSqlQuery query(db);
        if (!execQuery(&query, QStringLiteral("PRAGMA temp_store = 2"), false))
            qWarning() << "can't make temp store in memory";
    }
    m_lastError = error;
    return false;
}

// Every open goes through here: open() with a folder chosen by the caller and reopenConnection()
// with the one already stored. On success the main file and the separate storages are on one
// connection. On failure m_connectionFailed is set and false is returned.
bool SqliteTransportDriver::openDbFolder(const QString &folder)
{
    // A re-open keeps the registered name: close, point at the folder, open, pragmas, attach.
    if (connectionName().isEmpty() || !QSqlDatabase::contains(connectionName()))
        setConnectionName(SqliteFolder::registerConnection());
    QSqlDatabase db = QSqlDatabase::database(connectionName(), false);
    // The files are left alone only if the folder is the same and the connection is really open.
    // Both halves matter: m_folder is stored before db.open(), so after a failed open the folder
    // already matches and only isOpen() makes the next call try again.
    if (!(folder == m_folder && db.isOpen())) {
        // Qt applies a new database name and connect options only when a connection is opened, so
        // an open one has to be closed before it is pointed at another folder.
        if (db.isOpen())
            db.close();
        QString path;
        // An empty schema asks for the main database file; the loop below asks for one file per
        // storage. By this point the old connection is closed, so a failure here leaves the driver
        // without an open database.
        if (!testDbPath(folder, QString(), &path)) {
            m_connectionFailed = true;
            m_lastError = kr::TransportError(db.lastError());
            qCritical() << "Error connect:" << db.lastError().text();
            return false;
        }
        m_folder = folder;
        db.setDatabaseName(path);
        db.setConnectOptions(SqliteFolder::connectOptions());
        if (!db.open()) {
            m_connectionFailed = true;
            m_lastError = kr::TransportError(db.lastError());
            qCritical() << "Error connect:" << db.lastError().text();
            return false;
        }
        makeDbPragmas(QString());
        const QStringList storages = Kr::separatelyStorages();
        for (const QString &schema : storages) {
            QString schemaPath;
            testDbPath(folder, schema, &schemaPath);
            QSqlQuery query(db);
            // The path is written as an SQL string literal and the schema as a quoted identifier,
            // so quotes or spaces in either one do not break the statement.
            execQuery(&query,
                      QStringLiteral("ATTACH DATABASE %1 as %2")
                          .arg(kr::variantops::variantToSqliteSql(schemaPath),
                               kr::variantops::quotedIdentStr(schema)),
                      true);
            makeDbPragmas(schema);
        }
    }
    m_isOpen = true;
    m_connectionFailed = false;
    // Runs also when the same folder was already open, so the messenger is initialised again at
    // each successful call, with the connection name now in use.
    m_messenger.init(connectionName());
    return true;
}

bool SqliteTransportDriver::reopenConnection()
{
    QSqlDatabase::database(connectionName(), false).close();
    return openDbFolder(m_folder);
}

void SqliteTransportDriver::close()
{
    // At process exit Qt's connection registry may already be gone.
    if (QCoreApplication::instance() && !connectionName().isEmpty() &&
        QSqlDatabase::contains(logConnectionName())) {
        // The handle is a temporary that is gone at the end of this statement. Holding it in a
        // variable would make the removeDatabase() below warn that the connection is still in use.
        QSqlDatabase::database(logConnectionName(), false).close();
        QSqlDatabase::removeDatabase(logConnectionName());
    }
    // With the folder forgotten, the next openDbFolder() cannot take the old connection for the
    // one wanted, even if it is given the same path.
    m_folder.clear();
    // SQLite rolls back an open transaction when its connection closes. If the flag stayed set,
    // the next startTransaction() would return true without having sent a BEGIN.
    m_inTransaction = false;
    kr::SqlBase::close();
}

// There is no nesting count. A call made inside an open transaction joins it and returns true, and
// the first commit() or rollback() ends it for everyone who joined.
bool SqliteTransportDriver::startTransaction()
{
    if (m_inTransaction)
        return true;
    QSqlQuery query(QSqlDatabase::database(connectionName(), false));
    // IMMEDIATE takes the write lock now. With a plain BEGIN, a second writer would be noticed
    // only at the first write, in the middle of the caller's work, rather than here where nothing
    // has been done yet.
    m_inTransaction = query.exec(QStringLiteral("BEGIN IMMEDIATE TRANSACTION;"));
    return m_inTransaction;
}

// Shared end of commit() and rollback(). False means either that no transaction was open or that
// the statement failed; only the second case changes the last error and logs a warning.
static bool endTransaction(SqliteTransportDriver *driver, bool *inTransaction, const QString &sql,
                           const char *warning, kr::TransportError *lastError)
{
    // Example: an outer and an inner routine both call startTransaction(), and one BEGIN is sent.
    // The inner commit() ends it and returns true; the outer commit() then stops here and returns
    // false, although the data is already stored.
    if (!*inTransaction)
        return false;
    *inTransaction = false;
    QSqlQuery query(QSqlDatabase::database(driver->connectionName(), false));
    if (query.exec(sql))
        return true;
    *lastError = kr::TransportError(query.lastError());
    qWarning().noquote() << warning << lastError->toString();
    return false;
}

bool SqliteTransportDriver::commit()
{
    return endTransaction(this, &m_inTransaction, QStringLiteral("COMMIT;"),
                          "Failed commit transaction, error:\n", &m_lastError);
}

bool SqliteTransportDriver::rollback()
{
    return endTransaction(this, &m_inTransaction, QStringLiteral("ROLLBACK;"),
                          "Failed rollback transaction, error:\n", &m_lastError);
}

// SQLite has no TRUNCATE, so this is a DELETE with no condition. It names the stored table and not
// the entity's view, because a plain view does not accept deletes. The table itself and its
// indexes stay.
bool SqliteTransportDriver::truncateTable(QString entityName)
{
    const kr::KoDbStruct *entity = kr::DbStructCollection::init(entityName);
    if (!entity) {
        m_lastError = kr::TransportError(tr("entity %1 no found").arg(entityName));
        return false;
    }
    QSqlQuery query(connection());
    if (execQuery(
            &query,
            QStringLiteral("DELETE FROM %1")
                .arg(convTableRealName(entity->tableName(), entity->schemaName(), true, true)),
            true)) {
        return true;
    }
    qCritical().noquote() << QStringLiteral("Can`t truncate table %1\nErr: %2")
                                 .arg(entityName, query.lastError().text());
    return false;
}

bool SqliteTransportDriver::testDbPath(const QString &folder, const QString &schema,
                                       QString *path) const
{
    return SqliteFolder::prepare(folder, schema, path);
}

bool SqliteTransportDriver::makeDbPragmas(const QString &schema)
{
    QSqlQuery query(QSqlDatabase::database(connectionName(), false));
    for (const QString &pragma : SqliteFolder::pragmas(schema))
        execQuery(&query, pragma, false);
    return true;
}

// Gives the name of the view over an entity's table. Statements that must reach the rows
// themselves, such as the one in truncateTable(), take convTableRealName() instead.
QString SqliteTransportDriver::convTableName(const QString &table, const QString &schema,
                                             bool quoted, bool withSchema) const
{
    return SqliteTableNames::view(table, schema, quoted, withSchema);
}

QString SqliteTransportDriver::convTableRealName(const QString &table, const QString &schema,
                                                 bool quoted, bool withSchema) const
{
    return SqliteTableNames::storedTable(table, schema, quoted, withSchema);
}

QString SqliteTransportDriver::convSystemTableName(const QString &name, const QString &schema,
                                                   const QString &table, bool quoted) const
{
    return SqliteTableNames::systemObject(name, schema, table, quoted);
}

using kr::variantops::quotedIdentStr;

QString SqliteTransportDriver::typeToSql(const QString &dataType, bool asText) const
{
    return SqliteColumns::sqlType(dataType, asText);
}

QString SqliteTransportDriver::createDefaultValue(const kr::ObjectField &field, bool asClause)
{
    return SqliteColumns::defaultValue(field, asClause);
}

QString SqliteTransportDriver::createField(const kr::ObjectField &field,
                                           const QList<QString> &keyFields)
{
    return SqliteColumns::definition(field, keyFields);
}

bool SqliteTransportDriver::hasColumn(const kr::ObjectField &field)
{
    return SqliteColumns::hasColumn(field);
}

bool SqliteTransportDriver::createTable(const QString &table, const QString &schema,
                                        const kr::DataNodeList &fields,
                                        const QList<QString> &keyFields, bool temporary)
{
    return SqliteSchema(*this).createTable(table, schema, fields, keyFields, temporary,
                                           &m_lastError);
}

bool SqliteTransportDriver::copyData(const QString &fromTable, const QString &toTable,
                                     const kr::DataNodeList &fields)
{
    return SqliteSchema(*this).copyRows(fromTable, toTable, fields);
}

bool SqliteTransportDriver::restoreLastArrayData(const QString &table, const QString &schema,
                                                 kr::DataNodeList &fields, QList<QString> keyFields)
{
    return SqliteSchema(*this).restoreArrays(table, schema, fields, keyFields);
}

void SqliteTransportDriver::dropOldTriggers(const QString &table, const QString &schema)
{
    SqliteSchema(*this).dropOldTriggers(table, schema);
}

// In spite of its name this asks for a removal: the call goes on to dropOldTrigger() and creates
// nothing. The entity is dereferenced, so it must not be null.
bool SqliteTransportDriver::restoreOldTrigger(const kr::KoDbStruct *entity)
{
    return SqliteSchema(*this).dropOldTrigger(*entity);
}

bool SqliteTransportDriver::isColumnIndexed(const QSqlDatabase &db, const QString &table,
                                            const QString &column)
{
    return SqliteColumns::isIndexed(db, table, column);
}

// Returns the SQL of a computed column, or an empty string when there is none to write. The
// restore job receives this method as its computedColumn call, so one field that cannot be written
// does not stop the work by an exception.
QString SqliteTransportDriver::convCompField(const kr::ObjectField &field,
                                             const QString &alias) const
{
    // The function is looked up by class, field and driver type, so a field that has a function
    // only for another driver ends here with an empty result.
    if (!kr::DataSourceFunctionCollection::entityFieldFunction(field.className(), field.name(),
                                                               type())) {
        qDebug().noquote()
            << QStringLiteral("error get function for computed field %1").arg(field.name());
        return QString();
    }
    try {
        return computedFieldSQL(field, alias);
    } catch (const std::exception &error) {
        // A function the writer cannot put into SQL gives no column rather than a broken view.
        qWarning().noquote() << "computed field" << field.name() << "not written:" << error.what();
        return QString();
    }
}

// The database counts as new until the marker table written at the end of initDb() exists. A
// closed database is reported as not new, so it is not taken for one that needs filling.
bool SqliteTransportDriver::isNewDb()
{
    if (!m_isOpen)
        return false;
    const QStringList tables = QSqlDatabase::database(connectionName(), false).tables();
    // SQLite treats table names without regard to case, so the comparison does the same.
    return !tables.contains(QLatin1String(TABLE_SET_UP), Qt::CaseInsensitive);
}

// Fills an empty database in a fixed order: internal tables, system entities, default groups and
// user, then the marker. Any earlier failure returns before the marker is written, so isNewDb()
// still answers true and the next start can go through the steps again.
bool SqliteTransportDriver::initDb()
{
    if (!m_isOpen)
        return false;
    if (m_currentSession.sessionId().isNull()) {
        m_currentSession = kr::Session(QUuid(1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1),
                                       QStringLiteral("fakeuser"), QStringLiteral("fakeuser"),
                                       QUuid::createUuid(), QUuid(), {}, false, QString());
    }
    if (!createInternalEntity())
        return false;
    const QStringList entities = getSystemEntity();
    for (const QString &entity : entities) {
        if (!restoreClassScheme(entity)) {
            qCritical() << "error restore system entity" << entity;
            return false;
        }
    }
    // Both steps run before either result is checked, so a failure with the groups does not
    // prevent the attempt to create the user. The marker still needs both to succeed.
    const bool groups = grantDefaultGroups();
    const bool users = createDefaultUser();
    if (!groups || !users) {
        qCritical() << "failed init clear db";
        return false;
    }
    // The marker that isNewDb looks for: a second start does not seed again.
    QSqlQuery query(connection());
    // The insert runs only if the table could be created. Its row takes the column default, which
    // SQLite fills with the current UTC time. isNewDb() looks at the table and not at its rows, so
    // running initDb() again merely adds a row.
    return execQuery(&query,
                     QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (restored_at TEXT NOT NULL "
                                    "DEFAULT CURRENT_TIMESTAMP)")
                         .arg(QLatin1String(TABLE_SET_UP)),
                     true) &&
           execQuery(
               &query,
               QStringLiteral("INSERT INTO %1 DEFAULT VALUES").arg(QLatin1String(TABLE_SET_UP)),
               true);
}

// The order matters: the script runs first and the passwords are set only if it succeeded, because
// they belong to the users it puts in.
bool SqliteTransportDriver::createDefaultUser()
{
    return execQueryFromResources(
               QStringLiteral(":/sql/dataForRestoreSchema/sqlite_createsuperuser.sql"),
               getSystemEntity()) &&
           setDefaultUserPasswords();
}

bool SqliteTransportDriver::restoreClassScheme(const QString &className)
{
    return restore().restoreClassScheme(className);
}

bool SqliteTransportDriver::refreshTableStruct(const QString &table, const QString &schema,
                                               kr::DataNodeList &fields, QList<QString> keyFields,
                                               const QString &className)
{
    return restore().refreshTableStruct(table, schema, fields, keyFields, className);
}

bool SqliteTransportDriver::isTableExists(const QString &table, const QString &schema)
{
    return SqliteSchema(*this).tableExists(table, schema);
}

// True means that empty values were found, as the hasNullIn() it calls says, and not that the
// field satisfies NOT NULL.
bool SqliteTransportDriver::checkFieldWithNotNull(const kr::ObjectField &field,
                                                  const QString &table, const QString &schema)
{
    return SqliteSchema(*this).hasNullIn(field, table, schema);
}

// The entity is looked up by name, and an unknown name ends with false and an error before
// anything is created. The temporary table job also comes through here for its copies.
bool SqliteTransportDriver::createTableCopyStruct(const QString &className, const QString &newTable)
{
    const kr::KoDbStruct *entity = kr::DbStructCollection::init(className);
    if (!entity) {
        m_lastError = kr::TransportError(tr("entity %1 no found").arg(className));
        return false;
    }
    return SqliteSchema(*this).copyStructure(*entity, newTable, &m_lastError);
}

bool SqliteTransportDriver::createDbView(const QString &table, const QString &schema,
                                         const kr::DataNodeList &fields, const QString &)
{
    return restore().createDbView(table, schema, fields);
}

bool SqliteTransportDriver::createIndex(const QString &table, const QString &schema,
                                        const QList<QString> &indexFields,
                                        const QList<QString> &keyFields)
{
    return restore().createIndex(table, schema, indexFields, keyFields);
}

bool SqliteTransportDriver::createTrigger(const kr::KoDbStruct *entity)
{
    return restore().createTrigger(entity);
}

bool SqliteTransportDriver::restoreViewEntity(const kr::KoDbStruct &view)
{
    return restore().restoreViewEntity(view);
}

bool SqliteTransportDriver::restoreViewOver(const kr::KoDbStruct &view, const kr::KoDbStruct &base)
{
    return restore().restoreViewOver(view, base);
}

// IF EXISTS makes a missing trigger a success, so false means a real failure. SQLite finds a
// trigger by its own name without the table, which is why the table appears only in the warning.
bool SqliteTransportDriver::dropTrigger(const QString &trigger, const QString &table)
{
    QSqlQuery query(connection());
    if (execQuery(&query,
                  QStringLiteral("DROP TRIGGER IF EXISTS %1")
                      .arg(kr::variantops::quotedIdentStr(trigger)),
                  true))
        return true;
    qWarning().noquote() << "Failed remove old trigger " << trigger << " on " << table;
    return false;
}

// The last two arguments are not used; they are there for the common signature.
QString SqliteTransportDriver::createTempTable(const kr::DataQuery &query,
                                               const QString &entityName, bool recalcFirstRow,
                                               bool recalcLastRow, QString tableName, QString,
                                               QString)
{
    return tempTables().create(query, entityName, recalcFirstRow, recalcLastRow, tableName);
}

QString SqliteTransportDriver::createIndexedTempTable(const QString &entityName,
                                                      const QStringList &fields)
{
    return tempTables().createIndexed(entityName, fields);
}

bool SqliteTransportDriver::createTempTableIndex(const QString &table, const QString &expression,
                                                 int position)
{
    return tempTables().createIndex(table, expression, position);
}

void SqliteTransportDriver::numberGroups(const kr::KoDbStruct &entity, const QString &table,
                                         bool recalcFirstRow, bool recalcLastRow)
{
    tempTables().numberGroups(entity, table, recalcFirstRow, recalcLastRow);
}

bool SqliteTransportDriver::loadObject(kr::DataObject *object, const QVariant &id)
{
    return SqliteObjects(*this).load(object, id, &m_lastError);
}

QVariant SqliteTransportDriver::findObject(QVariant id, QString className,
                                           QMap<QString, QVariant> *values)
{
    return SqliteObjects(*this).find(id, className, values, &m_lastError);
}

bool SqliteTransportDriver::prepareObject(kr::DataObject *object, QVariant *formerParent)
{
    return SqliteObjects(*this).prepare(object, formerParent, &m_lastError);
}

// A job object is built for this one call and dropped after it, so it sees the connection, folder
// and transaction state of this moment. The job can call back into this method for further
// objects, and each of those calls builds its own.
bool SqliteTransportDriver::saveObject(kr::DataObject *object, bool isNew, bool reload,
                                       QMap<QString, QString> *idMap, bool skipExchange,
                                       bool keepExisting, QMap<QString, QString> *tableMap)
{
    return objectSaves().save(object, isNew, reload, idMap, skipExchange, keepExisting, tableMap);
}

bool SqliteTransportDriver::saveObjectList(QList<kr::DataObject> &objects, bool asNew, bool reload,
                                           QMap<QString, QString> *idMap, bool rawSave,
                                           bool keepMatched, QMap<QString, QString> *tableMap)
{
    return objectSaves().saveList(objects, asNew, reload, idMap, rawSave, keepMatched, tableMap);
}

QMap<QString, QString> SqliteTransportDriver::saveBaseEntityObject(kr::DataObject *object,
                                                                   bool keepMatched,
                                                                   const QString &table, bool *ok)
{
    return objectSaves().saveBaseEntity(object, keepMatched, table, ok);
}

QMap<QString, QString>
SqliteTransportDriver::saveBaseEntityObjectList(QList<kr::DataObject> &objects, bool keepMatched,
                                                const QString &table)
{
    return objectSaves().saveBaseEntityList(objects, keepMatched, table);
}

QSqlRecord SqliteTransportDriver::generatePkeyFieldRecord(const kr::DataObject *object) const
{
    return SqliteRecords::keyOf(*object);
}

bool SqliteTransportDriver::delObject(const kr::DataObject *object, bool skipExchangeMatch)
{
    // The callback leads back to delObject(), so a twin goes through the same complete deletion as
    // the first object, with whatever skip value the job passes for it.
    return SqliteObjectDeletes(
               *this, connectionName(), m_folder, m_currentSession.userId(),
               [this](const kr::DataObject *twin, bool skip) { return delObject(twin, skip); })
        .remove(object, skipExchangeMatch, &m_lastError);
}

QMap<QString, QMap<QString, QString>>
SqliteTransportDriver::getDeletedObjects(const QString &entityName, const QDateTime &from,
                                         const QDateTime &to)
{
    // This instance gets neither a user nor a delete callback because it is used only to list
    // deletions. Do not call remove() on an instance built this way.
    return SqliteObjectDeletes(*this, connectionName(), m_folder, QVariant(), {})
        .deleted(entityName, from, to, &m_lastError);
}

bool SqliteTransportDriver::updateObjectFieldData(const QString &entityName, QString fieldName,
                                                  QMap<QString, QVariant> values)
{
    return SqliteObjects(*this).updateField(entityName, fieldName, values, &m_lastError);
}

QSqlRecord SqliteTransportDriver::generateRecord(const kr::DataObject *object,
                                                 QHash<QString, QStringList> &arrays,
                                                 bool allFields) const
{
    return SqliteRecords::fromObject(*object, arrays, allFields);
}

void SqliteTransportDriver::parseRecord(const QSqlRecord &record, kr::DataObject *object) const
{
    SqliteRecords::toObject(record, object);
}

bool SqliteTransportDriver::insertEDS(const kr::KoDbStruct *signatures, const QVariant &fileId,
                                      const QString &sha1, const QVariant &signature)
{
    return SqliteFileSignatures(*this).add(*signatures, fileId, sha1, signature, &m_lastError);
}

bool SqliteTransportDriver::createLogTable(const kr::KoDbStruct *entity)
{
    return SqliteSchema(*this).createLogTable(*entity);
}

bool SqliteTransportDriver::checkDataInTableExist(const QString &table, const QString &schema,
                                                  const QList<QString> &fields)
{
    return SqliteSchema(*this).hasData(table, schema, fields);
}

kr::DataNodeList
SqliteTransportDriver::calcNewFieldList(const kr::DataNodeList &fields,
                                        QMap<QString, kr::ObjectField> furtherFields)
{
    return SqliteColumns::withFurtherFields(fields, furtherFields);
}

bool SqliteTransportDriver::updateObject(kr::KoDbStruct *entity, kr::DataConnection &remote)
{
    return refresher().refresh(*entity, remote);
}

bool SqliteTransportDriver::arrayObjectInsert(const QList<QMap<QString, QVariant>> &rows,
                                              kr::KoDbStruct *entity)
{
    return refresher().insertRows(rows, *entity);
}

bool SqliteTransportDriver::removeFile(const QVariant &fileId)
{
    return SqliteFileRemoval(*this).remove(fileId, &m_lastError);
}

// The name is derived from the main connection's name, so drivers on different connections do not
// share a log connection. It has to be worked out while the main name is still known, which is why
// close() deals with it before calling the base class.
QString SqliteTransportDriver::logConnectionName() const
{
    return SqliteDeletionLog::connectionNameOf(connectionName());
}

kr::Session SqliteTransportDriver::registerSession(const QString &login, const QString &password)
{
    return sessions().registerLogin(login, password);
}

kr::Session SqliteTransportDriver::registerSession(const QString &userId)
{
    return sessions().registerUser(userId);
}

// Does nothing: m_currentSession stays as it is after this call.
void SqliteTransportDriver::unregisterSession() {}

bool SqliteTransportDriver::isSessionActive()
{
    return true;
}

// The result is true in every case and says nothing about whether the branch is one the user may
// use; availableUserBrancheIds() is there to narrow a list of branches.
bool SqliteTransportDriver::setCurrentBranchId(const QUuid &branchId)
{
    sessions().setBranch(branchId);
    return true;
}

QList<QUuid> SqliteTransportDriver::allAvailableUserBrancheIds()
{
    return sessions().allAvailableBranchIds();
}

QList<QUuid> SqliteTransportDriver::availableUserBrancheIds(const QList<QUuid> &branchIds)
{
    return sessions().availableBranchIds(branchIds);
}

// The result is allocated for the caller and the driver keeps no pointer to it. The shared query
// is moved in, so it lives at least as long as the result that reads from it.
kr::DataResult *SqliteTransportDriver::createResult(std::shared_ptr<QSqlQuery> query)
{
    return new DataResultSqlite(std::move(query));
}

QString SqliteTransportDriver::QueryToSQL(const kr::DataQuery &query) const
{
    return renderQuery(query);
}

QString SqliteTransportDriver::castFieldNameForExp(const QString &name, kr::FieldType type) const
{
    return kr::SqliteScriptWriter::sqliteCastFieldName(*this, name, type);
}

QString SqliteTransportDriver::buildExpression(const QList<QString> &fieldOperands,
                                               const QList<QString> &otherOperands,
                                               const QString &joinOperator, const QString &alias,
                                               QString &sideClause,
                                               const kr::DataExpression &expression,
                                               EnumState state) const
{
    return kr::SqliteScriptWriter::sqliteBuildExpression(
        *this, fieldOperands, otherOperands, joinOperator, alias, sideClause, expression, state);
}

QString SqliteTransportDriver::variantToSqlForExp(const QVariant &value,
                                                  const QString &nullText) const
{
    return kr::SqliteScriptWriter::sqliteLiteral(value, nullText);
}

bool SqliteTransportDriver::testCurrentSession()
{
    return true;
}

// False tells the caller that no log could be read, and the list is left untouched. The pull
// reacts to such an answer by skipping the entity's deletions and not recording them as read.
// Local deletions are listed by getDeletedObjects().
bool SqliteTransportDriver::getEntityLog(const QString &, const QDateTime &, kr::LOG_TYPE_OPERATION,
                                         QList<QVariant> *)
{
    return false;
}

// SQLite keeps no stored functions in the database, so there is nothing to restore and true lets
// the caller go on. Computed fields are written into the SQL by convCompField() instead.
bool SqliteTransportDriver::restoreFunction(const kr::DataSourceFunction *)
{
    return true;
}

// The base class checks come first, followed by the two that are specific to this driver. The
// objects are created anew at each call and the driver keeps no reference to them.
QList<IConflictFunction *> SqliteTransportDriver::getConflictFunctions()
{
    QList<IConflictFunction *> checks = kr::SqlBase::getConflictFunctions();
    checks << new CheckNanData(this) << new CheckExtraTables(this);
    return checks;
}

bool SqliteTransportDriver::createSchema(QString)
{
    return false;
}

bool SqliteTransportDriver::createTable(const kr::KoDbStruct *)
{
    return false;
}

bool SqliteTransportDriver::createColumn(const kr::KoDbStruct *, const kr::ObjectField *)
{
    return false;
}

bool SqliteTransportDriver::setColumn(const kr::KoDbStruct *, const kr::ObjectField *)
{
    return false;
}

bool SqliteTransportDriver::schemaExists(QString)
{
    return false;
}

bool SqliteTransportDriver::tableExists(const kr::KoDbStruct *)
{
    return false;
}

bool SqliteTransportDriver::columnExists(const kr::KoDbStruct *, QString)
{
    return false;
}

QList<kr::ObjectField> SqliteTransportDriver::columnsFromBase(const kr::KoDbStruct *)
{
    return {};
}

bool SqliteTransportDriver::functionExists(kr::DataSourceFunction *)
{
    return false;
}

// Gathers what one save job needs from the driver. The lambdas and pointers refer to this driver,
// so the job must not outlive it; the callers here use it as a temporary within a single
// statement.
SqliteObjectSaves SqliteTransportDriver::objectSaves()
{
    SqliteObjectSaves::Driver driver;
    driver.connectionName = connectionName();
    driver.folder = m_folder;
    // This is a copy of the flag as it is now. A transaction begun or ended later does not show in
    // the job, so build a new job for each call and do not keep one.
    driver.inTransaction = m_inTransaction;
    driver.save = [this](kr::DataObject *object, bool isNew, bool reload,
                         QMap<QString, QString> *idMap, bool skipExchange, bool keepExisting,
                         QMap<QString, QString> *tableMap) {
        return saveObject(object, isNew, reload, idMap, skipExchange, keepExisting, tableMap);
    };
    driver.load = [this](kr::DataObject *object, const QVariant &id) {
        return loadObject(object, id);
    };
    // Handed over by address because the job is temporary: this state stays in the driver and is
    // the same for one save and the next.
    driver.upkeep = &m_treeUpkeep;
    return SqliteObjectSaves(*this, std::move(driver), &m_lastError);
}

QString SqliteTransportDriver::trashName(const QString &table, const QString &schema) const
{
    return SqliteSchema::trashName(table, schema);
}

bool SqliteTransportDriver::setDefaultUserPasswords()
{
    return sessions().setSeededPasswords();
}

// The job works on the driver's own session and last error through pointers, so whatever it
// changes there is at once visible here. The branch questions are lambdas, answered when the job
// asks and not when it is built.
SqliteSessions SqliteTransportDriver::sessions()
{
    SqliteSessions::Branches branches;
    branches.mainIds = [this]() { return mainUserBranchIdList(); };
    branches.mainId = [this]() { return mainUserBranchId(); };
    branches.allAvailable = [this]() { return isAllBranchesAvailable(); };
    return SqliteSessions(*this, &m_currentSession, std::move(branches), &m_lastError);
}

// The calls that the restore and refresh jobs share. They go through the driver's own methods, so
// its transaction flag stays in step with what the jobs do.
SqliteRestore::Driver SqliteTransportDriver::restoreCalls()
{
    SqliteRestore::Driver driver;
    driver.restoreClass = [this](const QString &className) {
        return restoreClassScheme(className);
    };
    // This joins a transaction that is already open, as startTransaction() does. The commit or
    // rollback of a job would then end the caller's transaction too.
    driver.begin = [this]() { return startTransaction(); };
    driver.commit = [this]() { return commit(); };
    driver.rollback = [this]() { return rollback(); };
    driver.restoreMovedFields = [this](const QString &className, const QList<QString> &added) {
        // The restorer lives only for this call. It gets the class and the list of added columns,
        // and works on the connection in use at that moment.
        MovedFieldRestorer restorer(className, added, connectionName(), this);
        restorer.checkAndRestore();
    };
    driver.computedColumn = [this](const kr::ObjectField &field, const QString &alias) {
        return convCompField(field, alias);
    };
    return driver;
}

SqliteRestore SqliteTransportDriver::restore()
{
    return SqliteRestore(*this, restoreCalls(), &m_lastError);
}

// Queries are turned into SQL by this driver's own writer, and copies of a structure go through
// createTableCopyStruct(), so an unknown entity is reported there in the same way as for a direct
// call.
SqliteTempTables SqliteTransportDriver::tempTables()
{
    SqliteTempTables::Driver driver;
    driver.connectionName = connectionName();
    driver.queryToSql = [this](const kr::DataQuery &query) { return QueryToSQL(query); };
    driver.copyStructure = [this](const QString &entityName, const QString &table) {
        return createTableCopyStruct(entityName, table);
    };
    return SqliteTempTables(*this, std::move(driver), &m_lastError);
}

// Unlike a save job, this one gets a lambda for the transaction flag. It also holds the begin,
// commit and rollback calls, so the flag can change while it runs, and a copied value would go out
// of date.
SqliteRefresh SqliteTransportDriver::refresher()
{
    return SqliteRefresh(
        *this, restoreCalls(), [this]() { return m_inTransaction; }, &m_lastError);
}

} // namespace kr

#include "moc_sqlitetransportdriver.cpp"
