// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "sqliteobjectsaves.h"
#include "sqliterestore.h"
#include "sqlitesessions.h"
#include "transportdriverplugin/sqlbase.h"
#include "transportdriverplugin/sqlitemessenger.h"

#include <krcore/datanode.h>
#include <krcore/objectfield.h>

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QSqlRecord>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace kr {

class KoDbStruct;
class DataConnection;
class SqliteRefresh;
class SqliteTempTables;

// Transport driver over a folder of SQLite files: public.db as the main file, one attached
// file per separately stored schema, logs.db for the deletion log.
//
// Jobs that never see this class do the work: the folder's files and connection set-up
// (SqliteFolder), the names of what is stored (SqliteTableNames), column clauses and field lists
// (SqliteColumns), objects as rows (SqliteRecords), the deletion log (SqliteDeletionLog), the
// accounts a session checks (SqliteAccounts), the stored tables' statements of a schema restore
// with the change-log tables and the data probe (SqliteSchema), single objects loaded, found and
// prepared (SqliteObjects), object saves (SqliteObjectSaves), object deletes with their log rows
// (SqliteObjectDeletes), sessions and branches (SqliteSessions), the schema restore of an entity
// (SqliteRestore), report tables (SqliteTempTables), the refresh of a table from a remote
// connection (SqliteRefresh), the signatures of stored files (SqliteFileSignatures) and the
// removal of stored files (SqliteFileRemoval). Jobs that run statements get this class as a
// kr::SqlStatementRunner; what must reach this class again (its virtual save, load, delete and
// restore, its query's SQL, its transaction, its branch answers) comes as functions. This class
// keeps the connection, the transaction, the session and the last error, hands its calls to
// those jobs, and runs the new database's set-up over them.
class SqliteTransportDriver : public kr::SqlBase
{
    Q_OBJECT

public:
    SqliteTransportDriver();
    ~SqliteTransportDriver() override;

    static QString name();
    QString type() const override;

    // Connection over a folder.
    bool open(const QString &folder, const QString &user, const QString &password,
              const QString &host, int port, const QString &options) override;
    bool openDbFolder(const QString &folder);
    bool reopenConnection() override;
    void close() override;
    bool startTransaction();
    bool commit();
    bool rollback();
    bool truncateTable(QString entity) override;
    QString folder() const { return m_folder; }
    // Single-row writes on the driver's connection, bound once the folder is open.
    kr::SqliteMessenger &messenger() { return m_messenger; }

    // Folder set-up.
    bool testDbPath(const QString &folder, const QString &schema, QString *path) const;
    bool makeDbPragmas(const QString &schema);

    // Names.
    QString convTableName(const QString &table, const QString &schema, bool quoted,
                          bool withSchema) const override;
    QString convTableRealName(const QString &table, const QString &schema, bool quoted,
                              bool withSchema) const override;
    QString convSystemTableName(const QString &name, const QString &schema, const QString &table,
                                bool quoted) const;

    // Table and column definitions.
    QString typeToSql(const QString &dataType, bool asText) const;
    static QString createDefaultValue(const kr::ObjectField &field, bool asClause);
    static QString createField(const kr::ObjectField &field, const QList<QString> &keyFields);
    // False for a field computed in the view only (computed, without a computed script).
    static bool hasColumn(const kr::ObjectField &field);
    bool createTable(const QString &table, const QString &schema, const kr::DataNodeList &fields,
                     const QList<QString> &keyFields, bool temporary);
    bool copyData(const QString &fromTable, const QString &toTable, const kr::DataNodeList &fields);
    bool restoreLastArrayData(const QString &table, const QString &schema, kr::DataNodeList &fields,
                              QList<QString> keyFields);
    void dropOldTriggers(const QString &table, const QString &schema);
    bool restoreOldTrigger(const kr::KoDbStruct *entity);
    static bool isColumnIndexed(const QSqlDatabase &db, const QString &table,
                                const QString &column);
    QString convCompField(const kr::ObjectField &field, const QString &alias) const;

    // Schema restore and new database.
    bool isNewDb() override;
    bool initDb() override;
    bool createDefaultUser();
    bool restoreClassScheme(const QString &className) override;
    bool refreshTableStruct(const QString &table, const QString &schema, kr::DataNodeList &fields,
                            QList<QString> keyFields, const QString &className);
    bool isTableExists(const QString &table, const QString &schema);
    bool checkFieldWithNotNull(const kr::ObjectField &field, const QString &table,
                               const QString &schema);
    bool createTableCopyStruct(const QString &className, const QString &newTable);

    // Views, indexes and triggers.
    bool createDbView(const QString &table, const QString &schema, const kr::DataNodeList &fields,
                      const QString &unused = QString());
    bool createIndex(const QString &table, const QString &schema, const QList<QString> &indexFields,
                     const QList<QString> &keyFields);
    bool createTrigger(const kr::KoDbStruct *entity);
    // A view entity is a view over its base entity's stored table, with no table of its own.
    bool restoreViewEntity(const kr::KoDbStruct &view);
    bool restoreViewOver(const kr::KoDbStruct &view, const kr::KoDbStruct &base);
    bool dropTrigger(const QString &trigger, const QString &table) override;

    // Report tables.
    QString createTempTable(const kr::DataQuery &query, const QString &entityName,
                            bool recalcFirstRow, bool recalcLastRow, QString tableName, QString,
                            QString) override;
    QString createIndexedTempTable(const QString &entityName, const QStringList &fields) override;
    // An index on the table; its name comes from the table and the field's position.
    bool createTempTableIndex(const QString &table, const QString &expression, int position);
    // Numbers the rows of each group of a multi-group table 1..n by the primary date and
    // marks the first and the last; rows already right are not written.
    void numberGroups(const kr::KoDbStruct &entity, const QString &table, bool recalcFirstRow,
                      bool recalcLastRow);
    // Objects: load, find, save, delete.
    bool loadObject(kr::DataObject *object, const QVariant &id) override;
    QVariant findObject(QVariant id, QString className, QMap<QString, QVariant> *values) override;
    // Fills the system columns left empty and, for a tree entity, the tree columns from the
    // stored parent chain; *formerParent gets the stored row's parent. False on a parent cycle.
    bool prepareObject(kr::DataObject *object, QVariant *formerParent);
    bool saveObject(kr::DataObject *object, bool isNew, bool reload, QMap<QString, QString> *idMap,
                    bool skipExchange, bool keepExisting,
                    QMap<QString, QString> *tableMap) override;
    bool saveObjectList(QList<kr::DataObject> &objects, bool asNew, bool reload,
                        QMap<QString, QString> *idMap, bool rawSave, bool keepMatched,
                        QMap<QString, QString> *tableMap) override;
    // A base-entity record saved without duplicates: a stored row with the same search values
    // is matched (and updated unless keepMatched), else the record is inserted. The map holds
    // given id -> stored id for a match. *ok (when given) is false when a statement failed.
    QMap<QString, QString> saveBaseEntityObject(kr::DataObject *object, bool keepMatched,
                                                const QString &table, bool *ok = nullptr);
    QMap<QString, QString> saveBaseEntityObjectList(QList<kr::DataObject> &objects,
                                                    bool keepMatched,
                                                    const QString &table) override;
    QSqlRecord generatePkeyFieldRecord(const kr::DataObject *object) const;
    bool delObject(const kr::DataObject *object, bool skipExchangeMatch) override;
    QMap<QString, QMap<QString, QString>> getDeletedObjects(const QString &entityName,
                                                            const QDateTime &from,
                                                            const QDateTime &to) override;
    bool updateObjectFieldData(const QString &entityName, QString fieldName,
                               QMap<QString, QVariant> values) override;

    // Record conversion.
    QSqlRecord generateRecord(const kr::DataObject *object, QHash<QString, QStringList> &arrays,
                              bool allFields) const;
    void parseRecord(const QSqlRecord &record, kr::DataObject *object) const;

    // Auxiliary operations.
    virtual bool insertEDS(const kr::KoDbStruct *signatures, const QVariant &fileId,
                           const QString &sha1, const QVariant &signature);
    bool createLogTable(const kr::KoDbStruct *entity);
    bool checkDataInTableExist(const QString &table, const QString &schema,
                               const QList<QString> &fields);
    static kr::DataNodeList calcNewFieldList(const kr::DataNodeList &fields,
                                             QMap<QString, kr::ObjectField> furtherFields);
    // Refreshes the entity's local table from the remote connection: every row the first
    // time, then the rows changed since the time the table cache keeps for it.
    bool updateObject(kr::KoDbStruct *entity, kr::DataConnection &remote);
    // Writes the rows (field name -> value, absent fields NULL) into the entity's stored table,
    // replacing present rows, all or none.
    bool arrayObjectInsert(const QList<QMap<QString, QVariant>> &rows, kr::KoDbStruct *entity);
    // Removes a stored file: its fileinfo row, the rows linking objects to it and the file
    // under the store root. False, deleting nothing, when its path leads outside the root.
    bool removeFile(const QVariant &fileId);

    // The deletion log's connection name (one per driver, on its own folder's logs.db).
    QString logConnectionName() const;

    // Sessions and branches.
    kr::Session registerSession(const QString &login, const QString &password) override;
    kr::Session registerSession(const QString &userId) override;
    void unregisterSession() override;
    bool isSessionActive() override;
    bool setCurrentBranchId(const QUuid &branchId) override;
    QList<QUuid> allAvailableUserBrancheIds() override;
    QList<QUuid> availableUserBrancheIds(const QList<QUuid> &branchIds) override;

    // Dialect.
    using kr::SqlBase::createResult;
    kr::DataResult *createResult(std::shared_ptr<QSqlQuery> query) override;
    QString QueryToSQL(const kr::DataQuery &query) const override;
    int scriptType() const override { return 0; }
    // The views carry the computed columns.
    bool inlinesComputedFields() const override { return false; }
    QString castFieldNameForExp(const QString &name, kr::FieldType type) const override;
    QString buildExpression(const QList<QString> &fieldOperands,
                            const QList<QString> &otherOperands, const QString &joinOperator,
                            const QString &alias, QString &sideClause,
                            const kr::DataExpression &expression, EnumState state) const override;
    QString variantToSqlForExp(const QVariant &value, const QString &nullText) const override;
    bool testCurrentSession() override;
    bool getEntityLog(const QString &entity, const QDateTime &from, kr::LOG_TYPE_OPERATION kind,
                      QList<QVariant> *out) override;
    bool restoreFunction(const kr::DataSourceFunction *function) override;
    // The common checks, then the local database's own; the caller owns them.
    QList<IConflictFunction *> getConflictFunctions() override;

    // Schema operations of the contract that the SQLite driver does through restoreClassScheme.
    bool createSchema(QString schema) override;
    bool createTable(const kr::KoDbStruct *entity) override;
    bool createColumn(const kr::KoDbStruct *entity, const kr::ObjectField *field) override;
    bool setColumn(const kr::KoDbStruct *entity, const kr::ObjectField *field) override;
    bool schemaExists(QString schema) override;
    bool tableExists(const kr::KoDbStruct *entity) override;
    bool columnExists(const kr::KoDbStruct *entity, QString column) override;
    QList<kr::ObjectField> columnsFromBase(const kr::KoDbStruct *entity) override;
    bool functionExists(kr::DataSourceFunction *function) override;

private:
    // The save job over this driver: its saves and loads go back through the virtual ones.
    kr::SqliteObjectSaves objectSaves();

    // "trash_" name of a stored table, between double quotes.
    QString trashName(const QString &table, const QString &schema) const;
    // Sets the seeded accounts' password digest from the local administrator password setting.
    bool setDefaultUserPasswords();
    // The session job over this driver's session and its branch answers.
    kr::SqliteSessions sessions();
    // What a schema restore calls back on this driver (its virtual restore, its transaction,
    // moved fields, computed columns); the refresh job gets the same.
    kr::SqliteRestore::Driver restoreCalls();
    // The schema restore job over restoreCalls().
    kr::SqliteRestore restore();
    // The report tables' job over this driver's query SQL and its copy of a table's structure.
    kr::SqliteTempTables tempTables();
    // The refresh job over restoreCalls() and this driver's transaction state.
    kr::SqliteRefresh refresher();

    bool m_inTransaction = false;
    QString m_folder;
    kr::SqliteObjectSaves::TreeUpkeep m_treeUpkeep;
    kr::SqliteMessenger m_messenger;
};

} // namespace kr
