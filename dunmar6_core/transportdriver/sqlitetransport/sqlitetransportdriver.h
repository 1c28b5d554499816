// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "sqlbase.h"

#include <krcore/datanode.h>
#include <krcore/objectfield.h>

#include <QList>
#include <QString>
#include <QStringList>

namespace kr {

class KoDbStruct;

// Transport driver over a folder of SQLite files: public.db as the main file, one attached
// file per separately stored schema, logs.db for the deletion log.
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
    QString buildExpression(const QList<QString> &fieldOperands, const QList<QString> &otherOperands,
                            const QString &joinOperator, const QString &alias, QString &sideClause,
                            const kr::DataExpression &expression, EnumState state) const override;
    QString variantToSqlForExp(const QVariant &value, const QString &nullText) const override;
    bool testCurrentSession() override;
    bool getEntityLog(const QString &entity, const QDateTime &from, kr::LOG_TYPE_OPERATION kind,
                      QList<QVariant> *out) override;
    bool restoreFunction(const kr::DataSourceFunction *function) override;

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
    // Registers this driver's Qt connection under the first free "sqllite_%1" name.
    void registerConnection();
    // "trash_" name of a stored table, between double quotes.
    QString trashName(const QString &table, const QString &schema) const;
    // Sets the seeded accounts' password digest from the local administrator password setting.
    bool setDefaultUserPasswords();

    bool m_inTransaction = false;
    QString m_folder;
};

} // namespace kr
