// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "dataobject.h"
#include "dataquery.h"
#include "krcore_export.h"
#include "session.h"
#include "transporterror.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVariant>

#include <utility>

class QIODevice;
class IConflictFunction;

namespace kr {

class DataResult;
class DataSourceFunction;
class KoDbStruct;
class ObjectField;

// Kinds of logged operations asked for by getEntityLog.
enum LOG_TYPE_OPERATION : int {
    LOG_TYPE_INSERT = 1,
    LOG_TYPE_UPDATE = 2,
    LOG_TYPE_DELETE = 3,
};

// Base of the transport drivers that the plug-ins hand out. The order of the virtual
// operations is part of the plug-in binary interface: append, never reorder. Operations a
// driver does not implement answer false or empty and set the last error.
class KRCORE_EXPORT TransportDriver : public QObject
{
    Q_OBJECT

public:
    explicit TransportDriver(QObject *parent = nullptr)
        : QObject(parent), m_lastError(QString(), QString(), QString(), 0, QString())
    {
    }
    ~TransportDriver() override { m_isOpen = false; }

    virtual bool saveObject(kr::DataObject *object, bool asNew, bool reload,
                            QMap<QString, QString> *idMap, bool skipExchange, bool keepExisting,
                            QMap<QString, QString> *tableMap);
    virtual bool delObject(const kr::DataObject *object, bool idOnly);
    virtual bool mergeObjects(const QString &entity, const QVariant &keepId,
                              const QVariant &mergedId);
    virtual bool saveObjectList(QList<kr::DataObject> &list, bool asNew, bool reload,
                                QMap<QString, QString> *idMap, bool skipExchange, bool keepExisting,
                                QMap<QString, QString> *tableMap);
    virtual QMap<QString, QString>
    saveBaseEntityObjectList(QList<kr::DataObject> &list, bool keepExisting, const QString &table);
    virtual QMap<QString, QMap<QString, QString>>
    getDeletedObjects(const QString &entity, const QDateTime &from, const QDateTime &to);
    virtual QVariant findObject(QVariant value, QString entity, QMap<QString, QVariant> *fields);
    virtual bool updateObjectFieldData(const QString &entity, QString field,
                                       QMap<QString, QVariant> values);
    virtual void killIdleSessions();
    virtual bool beginTransaction() { return false; }
    virtual bool commitTransaction() { return false; }
    virtual bool rollbackTransaction() { return false; }
    virtual bool loadObject(kr::DataObject *object, const QVariant &id);
    virtual kr::DataResult *createResult(const kr::DataQuery &query);
    virtual QList<kr::DataResult *> createMultyGroupResults(const kr::DataQuery &query);
    virtual kr::Session registerSession(const QString &login, const QString &password);
    virtual kr::Session registerSession(const QString &userId);
    virtual void unregisterSession();
    virtual bool isSessionActive();
    virtual bool setCurrentSession(const kr::Session &session)
    {
        m_currentSession = session;
        return isSessionActive();
    }
    virtual bool setCurrentBranchId(const QUuid &branchId);
    virtual QList<std::pair<QUuid, QString>> allAvailableBranches();
    // The ids of allAvailableBranches().
    virtual QList<QUuid> allAvailableBranchesList();
    virtual QList<QUuid> currentAvailableBranches();
    virtual QList<QUuid> currentUserMainBranchIdList();
    virtual bool changePassword(const QUuid &userId, const QString &oldPassword,
                                const QString &newPassword, const QString &newPasswordRepeat,
                                QString &error);
    virtual bool open(const QString &database, const QString &user, const QString &password,
                      const QString &host, int port, const QString &options);
    virtual bool truncateTable(QString table);
    virtual void close();
    virtual void addError() { m_errorList.append(m_lastError.toString()); }
    virtual bool getFile(const QString &fileId, QIODevice *device);
    virtual QString saveFile(const QString &fileName, const QString &entity, QIODevice *device);
    virtual QString saveFile(const QString &fileName, const QString &entity, const QString &fileId,
                             QIODevice *device);
    virtual QList<IConflictFunction *> getConflictFunctions();
    virtual QString createView(const kr::DataQuery &query, const QString &name, bool temporary);
    virtual void dropTempViews(const QStringList &names);
    // A table filled with the query's rows, of the entity's structure; multi-group rows
    // numbered when asked. Its name (tableName, or a generated one), empty on failure.
    virtual QString createTempTable(const kr::DataQuery &query, const QString &entityName,
                                    bool recalcFirstRow, bool recalcLastRow, QString tableName,
                                    QString, QString);
    virtual QString createIndexedTempTable(const QString &entityName, const QStringList &fields);
    virtual bool dropTempTable(const QString &name);
    virtual bool getEntityLog(const QString &entity, const QDateTime &from,
                              kr::LOG_TYPE_OPERATION kind, QList<QVariant> *out);
    virtual QString type() const;
    virtual bool restoreTriggers(const QString &entity);
    virtual bool restoreClassScheme(const QString &entity);
    virtual bool restoreFunction(const kr::DataSourceFunction *function);
    virtual QList<std::pair<QString, QString>> getParamsForEntity(const QString &entity) const;
    virtual QString replaceParams(const QString &text,
                                  const QList<std::pair<QString, QString>> &params) const;
    virtual bool restoreAccessObjectTypes();
    virtual bool fillBranchInDependsEntityes();
    virtual bool recalcEnumDataToBranchDependsCodifier() { return true; }
    virtual bool restoreTrigger(const QString &entity, const QString &name, const QString &body);
    virtual bool isNewDb();
    virtual bool initDb();
    virtual QString convTableName(const QString &table, const QString &schema, bool quoted,
                                  bool withSchema) const;
    virtual QString convTableRealName(const QString &table, const QString &schema, bool quoted,
                                      bool withSchema) const;
    virtual bool reopenConnection();
    virtual QList<std::pair<QUuid, QString>> availableBranches(const QList<QUuid> &ids);
    virtual QList<QUuid> mainUserBranchIdList();
    virtual QUuid mainUserBranchId();
    virtual QList<QUuid> allAvailableUserBrancheIds();
    virtual QList<QUuid> availableUserBrancheIds(const QList<QUuid> &ids);
    virtual bool isAllBranchesAvailable();
    virtual QString QueryToSQL(const kr::DataQuery &query) const;
    virtual QString replaceEntityName(QString text, const QStringList &entities) const;
    virtual bool createSchema(QString schema);
    virtual bool createTable(const kr::KoDbStruct *entity);
    virtual bool createColumn(const kr::KoDbStruct *entity, const kr::ObjectField *field);
    virtual bool setColumn(const kr::KoDbStruct *entity, const kr::ObjectField *field);
    virtual bool schemaExists(QString schema);
    virtual bool tableExists(const kr::KoDbStruct *entity);
    virtual bool columnExists(const kr::KoDbStruct *entity, QString column);
    virtual QList<kr::ObjectField> columnsFromBase(const kr::KoDbStruct *entity);
    virtual bool functionExists(kr::DataSourceFunction *function);
    // Whether the entity's table has a trigger of that name (false where the driver has none):
    // the trigger restore leaves a present one alone, so a restore of an up-to-date database
    // changes nothing.
    virtual bool triggerExists(const QString &entity, const QString &name);

    // The framework's restore of one entity, as the drivers' multi-pass restore calls it: with
    // withTables the driver's own restore of the entity's tables, else nothing (true). The
    // other flags are accepted for the callers and change nothing yet.
    bool restoreClassScheme(const QString &entity, bool withTables, bool withDepends, bool force,
                            const QList<QString> &fields, bool silent);

    kr::TransportError lastError() const { return m_lastError; }
    void setLastError(const kr::TransportError &error) { m_lastError = error; }
    kr::Session currentSession() const { return m_currentSession; }
    bool isOpen() const { return m_isOpen; }
    QStringList errorList() const { return m_errorList; }

Q_SIGNALS:
    void message(const QString &text);

protected:
    // Records that the driver does not implement an operation.
    void setUnsupported(const char *operation);

    QStringList m_params; // not used by the drivers
    kr::Session m_currentSession;
    kr::TransportError m_lastError;
    bool m_isOpen = false;
    bool m_connectionFailed = false;
    QStringList m_errorList;
};

} // namespace kr
