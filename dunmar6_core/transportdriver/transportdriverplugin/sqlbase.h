// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "sqlstatementrunner.h"

#include <krcore/fieldtype.h>
#include <krcore/sqlscriptwriter.h>
#include <krcore/transportdriver.h>

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <memory>

class QSqlError;
class QSqlQuery;

namespace kr {

// Common base of the SQL transport drivers: one named Qt SQL connection kept alive, statements
// run with one re-run after a lost connection, result sets, resource scripts and branch queries.
// It writes the query model's SQL in its own dialect (SqlScriptWriter, PostgreSQL by default).
class SqlBase : public kr::TransportDriver,
                public kr::SqlScriptWriter,
                public kr::SqlStatementRunner
{
public:
    explicit SqlBase(QObject *parent = nullptr);
    ~SqlBase() override;

    // The driver's connection, re-opened (up to 100 attempts, 100 ms apart) when it is closed.
    QSqlDatabase connection() override;
    // Runs sql on query; with retry, a failure is probed with "SELECT 1" and, when the probe
    // fails too, the connection is re-opened and the statement run once more.
    bool execQuery(QSqlQuery *query, const QString &sql, bool retry) override;
    // The same for a prepared query with bound values: after a re-open it is prepared again
    // with its values. Failures are logged with the statement's placeholders, never its values.
    bool execPrepared(QSqlQuery *query, bool retry);
    QString connectionName() const { return m_connectionName; }

    void close() override;
    void killIdleSessions() override;
    kr::DataResult *createResult(const kr::DataQuery &query) override;
    QList<kr::DataResult *> createMultyGroupResults(const kr::DataQuery &query) override;
    QString createView(const kr::DataQuery &query, const QString &name, bool exactName) override;
    void dropTempViews(const QStringList &names) override;
    bool dropTempTable(const QString &name) override;
    QList<IConflictFunction *> getConflictFunctions() override;

    // Resource scripts and triggers.
    static QStringList getSystemEntity();
    QString replaceEntityName(QString text, const QStringList &entities) const override;
    bool execQueryFromResources(const QString &path, const QStringList &entities);
    bool restoreTrigger(const QString &entity, const QString &triggerName,
                        const QString &triggerSql) override;
    bool grantDefaultGroups();
    // Registers the entity as an access object and gives the super-user group every right on
    // it; does nothing for an entity already registered.
    void grantSuperUser(const QString &entity);

    // Branches.
    QList<std::pair<QUuid, QString>> allAvailableBranches() override;
    QList<std::pair<QUuid, QString>> availableBranches(const QList<QUuid> &ids) override;
    QList<QUuid> mainUserBranchIdList() override;
    QUuid mainUserBranchId() override;
    bool isAllBranchesAvailable() override;

    // File store: files under the "connection"/"local_filepath" folder, read on every call.
    QString saveFile(const QString &subFolder, const QString &digest, QIODevice *device) override;
    QString saveFile(const QString &subFolder, const QString &suffix, const QString &digest,
                     QIODevice *device) override;
    bool getFile(const QString &path, QIODevice *device) override;
    static QString storageRoot();
    // The full path of a stored file's relative path, empty when the path leads outside the
    // store root ("..", or a link out of it); the last error then says so.
    QString storedFilePath(const QString &path);
    // The same with the reason in *error.
    static QString storedFilePath(const QString &path, kr::TransportError *error);

    // Operations the drivers' own code calls.
    virtual kr::DataResult *createResult(std::shared_ptr<QSqlQuery> query) = 0;
    virtual bool createInternalEntity();
    virtual bool dropTrigger(const QString &trigger, const QString &table) = 0;
    virtual bool testCurrentSession() = 0;

    // Dialect: table names by the driver, functions of the driver's type.
    QString QueryToSQL(const kr::DataQuery &query) const override;
    QString entityTableName(const kr::KoDbStruct &entity) const override;
    QString functionDriverType() const override { return type(); }

protected:
    void setConnectionName(const QString &name) { m_connectionName = name; }
    // After a failed statement: true when the connection was lost (the statement's error or a
    // failed probe says so) and came back.
    bool reopenAfterFailure(const QSqlError &failure);

private:
    void reportFailure(const QSqlQuery &query);

    // The user's main branch ids as stored (the text of the users row), empty when not found.
    bool readMainBranchText(QString *text);

    QString m_connectionName;
};

} // namespace kr
