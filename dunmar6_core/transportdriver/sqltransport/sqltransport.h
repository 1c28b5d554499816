// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "transportdriverplugin/sqlbase.h"
#include "transportdriverplugin/sqlmessenger.h"

#include <krcore/datanode.h>
#include <krcore/objectfield.h>

#include <QList>
#include <QMap>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlRecord>
#include <QString>
#include <QStringList>

namespace kr {

class CodifierRecoding;
class KoDbStruct;
class PgChangeLog;
class PgDatabaseSetup;
class PgObjectLists;
class PgObjectStore;
class PgSchema;
class PgSchemaRestore;
class PgServerFunctions;
class PgSessions;
class PgTempTables;
class PgStatementRunner;

// Transport driver over a central PostgreSQL database ("QPSQL", or "PSQLWEB" for a "ws:" host).
// It keeps every entity's table, sequence, keys and indexes in line with the model and fills
// temporary tables from the query model. Failures answer false or empty and replace the last
// error. Used from the thread that opened it. The driver keeps the connection and the session;
// job classes (PgSchema, PgSchemaRestore, PgDatabaseSetup, PgSessions, PgObjectStore,
// PgObjectLists, PgTempTables, PgServerFunctions, PgChangeLog, CodifierRecoding) do the rest
// through PgStatementRunner.
class SqlTransport : public kr::SqlBase
{
public:
    SqlTransport();
    ~SqlTransport() override;

    static QString name();
    QString type() const override;

    // Connection.
    bool open(const QString &dbName, const QString &user, const QString &password,
              const QString &host, int port, const QString &options) override;
    bool reopenConnection() override;
    void close() override;
    bool truncateTable(QString entityName) override;
    // Sessions, kept by the server functions of access_permissions_system. A session from
    // registerSession(userId) is for trusted callers in this process: the server knows nothing
    // of it, and a reconnect does not test it.
    kr::Session registerSession(const QString &login, const QString &password) override;
    kr::Session registerSession(const QString &userId) override;
    void unregisterSession() override;
    bool isSessionActive() override;
    bool setCurrentSession(const kr::Session &session) override;
    bool testCurrentSession() override;
    bool setCurrentBranchId(const QUuid &branchId) override;
    QList<QUuid> allAvailableUserBrancheIds() override;
    QList<QUuid> availableUserBrancheIds(const QList<QUuid> &branchIds) override;
    bool changePassword(const QUuid &userId, const QString &lastPassword,
                        const QString &newPassword, const QString &newPasswordRepeat,
                        QString &error) override;
    QString getUserFullName(const QUuid &userId);
    QUuid getSessionCurrentBranchId();
    QList<QUuid> getSessionAvailableBranchIds();
    QUuid getSessionUserId();
    QString getSessionUserFullName();

    // New database: the seed schema, the system entities' tables and the built-in accounts
    // (passwords from the settings group "central_database"). A set-up that stops half-way
    // leaves the database new, and the next initDb completes it.
    bool isNewDb() override;
    bool initDb() override;
    bool createDefaultDatabase();
    // Runs once per connection while it succeeds.
    bool registerSuperRootUser();
    bool createDefaultUser();

    // Names: a table is stored under its own schema and table names.
    QString convTableName(const QString &table, const QString &schema, bool quoted,
                          bool withSchema) const override;
    QString convTableRealName(const QString &table, const QString &schema, bool quoted,
                              bool withSchema) const override;

    // Tables.
    bool createSchema(QString schema) override;
    bool createTable(const kr::KoDbStruct *entity) override;
    bool schemaExists(QString schema) override;
    bool tableExists(const kr::KoDbStruct *entity) override;
    bool tableExists(const QString &schema, const QString &table);
    bool createOrUpdateTable(const kr::KoDbStruct *entity);

    // Columns.
    bool createColumn(const kr::KoDbStruct *entity, const kr::ObjectField *field) override;
    bool setColumn(const kr::KoDbStruct *entity, const kr::ObjectField *field) override;
    bool columnExists(const kr::KoDbStruct *entity, QString column) override;
    QList<kr::ObjectField> columnsFromBase(const kr::KoDbStruct *entity) override;
    // The entity whose table a link field's foreign key points at, null when the link gets no
    // key (an array, operator_id, a view or an inherited-from entity).
    static const kr::KoDbStruct *foreignKeyTarget(const kr::ObjectField &field);
    static void toBaseType(QString &type);
    static bool compareType(QString a, QString b);
    bool compareDefaultValue(const QString &a, QString b) const;
    QString convertDefaultValueToCompare(const QString &value) const;

    // Sequences, foreign keys and indexes.
    QString defaultValuePkField(const kr::ObjectField &field) const;
    QString sequenceName(const kr::ObjectField &field, bool withSchema) const;
    bool createSequence(const kr::ObjectField &field);
    bool checkForeignKey(const kr::KoDbStruct *entity, const kr::ObjectField &field, bool dropOnly);
    bool createOrReplaceIndex(const kr::KoDbStruct *entity, const kr::ObjectField &field);
    bool hasIndex(const QString &schema, const QString &table, const QString &column);
    bool createIndex(const QString &schema, const QString &table, const QString &column);

    // The common checks, then the five structure comparisons; the caller owns them.
    QList<IConflictFunction *> getConflictFunctions() override;

    // Schema restore.
    bool restoreClassScheme(const QString &entityName) override;
    virtual bool restoreClassScheme(const QStringList &entityNames);
    bool dropTrigger(const QString &trigger, const QString &entityName) override;
    bool triggerExists(const QString &entityName, const QString &trigger) override;

    // Temporary tables and results.
    QString createTempTable(const kr::DataQuery &query, const QString &entityName,
                            bool recalcFirstRow, bool recalcLastRow, QString tableName,
                            QString partitionColumn, QString groupField) override;
    QString createIndexedTempTable(const QString &entityName, const QStringList &fields) override;
    bool createTempTableIndex(const QString &table, const QString &expression);
    using kr::SqlBase::createResult;
    kr::DataResult *createResult(std::shared_ptr<QSqlQuery> query) override;

    kr::SqlMessenger &messenger() { return m_messenger; }

    // Objects: load, find, records, field updates.
    bool loadObject(kr::DataObject *object, const QVariant &id) override;
    QVariant findObject(QVariant value, QString entity, QMap<QString, QVariant> *search) override;
    bool updateObjectFieldData(const QString &entity, QString field,
                               QMap<QString, QVariant> values) override;
    QMap<QString, QVariant> recordToVariantMap(const kr::DataNodeList &fields,
                                               const QSqlRecord &record) const;
    void parseRecord(const QSqlRecord &record, kr::DataObject *object) const;

    // Objects: save and delete through the row messenger.
    bool saveObject(kr::DataObject *object, bool asNew, bool reload, QMap<QString, QString> *, bool,
                    bool, QMap<QString, QString> *) override;
    // Without idOnly, a row no longer found by its id is looked for by the exact values of the
    // search-exchange fields; a single match not changed after the object is deleted.
    bool delObject(const kr::DataObject *object, bool idOnly) override;
    // The fields a save writes (all fields' names and types with namesOnly), computed ones
    // left out; values that stand for nothing become NULL, arrays their literal.
    QSqlRecord generateRecord(const kr::DataObject *object, bool namesOnly) const;

    // Base entities: a stored row with the same search-exchange values (the key when the entity
    // has none) is matched and updated unless keepMatched, else the record is inserted with
    // its person number. The map holds own id -> stored id for a match. *ok (when given) is
    // false when a statement failed; a failed search inserts nothing.
    QMap<QString, QString> saveBaseEntityObject(kr::DataObject *object, bool keepMatched,
                                                QString table, bool *ok = nullptr);
    QMap<QString, QString> saveBaseEntityObjectList(QList<kr::DataObject> &objects,
                                                    bool keepMatched,
                                                    const QString &table) override;

    // Lists. Without reload the bulk way is tried first; when it fails the row way (one
    // transaction through the row messenger) saves the objects it did not match.
    bool saveObjectList(QList<kr::DataObject> &objects, bool asNew, bool reload,
                        QMap<QString, QString> *idMap, bool rawSave, bool keepMatched,
                        QMap<QString, QString> *tableMap) override;
    // The bulk way, all or nothing in one transaction: person records and exchange matches
    // (unless rawSave), then one multi-row INSERT per run of objects of one table (with an
    // upsert unless asNew). *matched gets the index of each object matched to a stored row and
    // that row's id, also when the way fails afterwards.
    bool saveObjectListNotLoad(QList<kr::DataObject> &objects, bool asNew,
                               QMap<QString, QString> *idMap, bool rawSave, bool keepMatched,
                               QMap<QString, QString> *tableMap,
                               QMap<int, QString> *matched = nullptr);

    // Server functions: a computed field becomes a function of its owner's row, a data-source
    // function one of its parameter entities' rows; ":field:" references become "$n.field".
    QString generateFunction(const kr::DataSourceFunction *function);
    QString getFunctionBody(kr::DataSourceFunction *function);
    // The stored function has the body this model gives it.
    bool functionExists(kr::DataSourceFunction *function) override;
    bool restoreFunction(const kr::DataSourceFunction *function) override;
    // Every function of its own (no owner entity); true when each was created.
    bool restoreAllFunction();

    // The change log: the deleted rows of a table in a time window (id -> column -> value,
    // the newest deletion of an id), and the ids the server logged for an entity.
    QMap<QString, QMap<QString, QString>> getDeletedObjects(const QString &objectName,
                                                            const QDateTime &from,
                                                            const QDateTime &to) override;
    bool getEntityLog(const QString &entity, const QDateTime &from, kr::LOG_TYPE_OPERATION kind,
                      QList<QVariant> *out) override;

    // For the branch of the local configuration: the enumeration values in use become records
    // of the branch-dependent codifiers, references are pointed at them and each enumeration
    // table is retired. One transaction per codifier.
    bool recalcEnumDataToBranchDependsCodifier() override;

private:
    class DriverStatementRunner;

    // Registers the driver's Qt connection: its own name again, or the first free "pgsql_%1".
    void registerConnection(const QString &driverName);

    kr::SqlMessenger m_messenger;
    // The jobs' way to this driver's connection, statements and last error.
    std::unique_ptr<PgStatementRunner> m_runner;
    std::unique_ptr<PgSchema> m_schema;
    std::unique_ptr<PgSessions> m_sessions;
    std::unique_ptr<PgChangeLog> m_changeLog;
    std::unique_ptr<PgServerFunctions> m_functions;
    std::unique_ptr<PgTempTables> m_tempTables;
    std::unique_ptr<CodifierRecoding> m_codifiers;
    std::unique_ptr<PgDatabaseSetup> m_setup;
    std::unique_ptr<PgObjectStore> m_objects;
    std::unique_ptr<PgObjectLists> m_lists;
    std::unique_ptr<PgSchemaRestore> m_restore;
};

} // namespace kr
