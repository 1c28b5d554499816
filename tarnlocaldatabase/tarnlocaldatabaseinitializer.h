// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "localindexinfo.h"
#include "savingentityinfo.h"
#include "tarnlocaldatabase_export.h"

#include <tarncore/sqltaskthread.h>

#include <QList>
#include <QString>

// Checks the local SQLite database once at start, in its own thread: brings the local tables
// in line with the entity model, adds the two system columns to every saving entity's local
// table where they are missing, and creates the exchange plan's local indexes.
class TARNLOCALDATABASE_EXPORT TarnLocalDatabaseInitializer : public SqlTaskThread
{
    Q_OBJECT
public:
    explicit TarnLocalDatabaseInitializer(QObject *parent = nullptr);
    ~TarnLocalDatabaseInitializer() override;

    bool isInitialized() const { return m_isInitialized; }
    void setIsInitialized(bool isInitialized) { m_isInitialized = isInitialized; }
    QList<SavingEntityInfo> savingEntityList() const { return m_savingEntityList; }
    void setSavingEntityList(const QList<SavingEntityInfo> &list) { m_savingEntityList = list; }
    QList<LocalIndexInfo> indexesList() const { return m_indexesList; }
    void setIndexesList(const QList<LocalIndexInfo> &list) { m_indexesList = list; }
    QString systemSavedFieldName() const { return m_systemSavedFieldName; }
    void setSystemSavedFieldName(const QString &name) { m_systemSavedFieldName = name; }
    QString systemNotUpdateFieldName() const { return m_systemNotUpdateFieldName; }
    void setSystemNotUpdateFieldName(const QString &name) { m_systemNotUpdateFieldName = name; }

    // The schema check and the system columns; false only when the data connection is not
    // the local one.
    bool initDatabase(const QString &localConnectionName, const QString &dataConnectionName);
    // Creates the plan's indexes; a failure is reported after all were tried.
    void createIndexes(const QString &localConnectionName);

Q_SIGNALS:
    void initDatabaseFinished();

protected:
    void run() override;

private:
    void ensureColumn(QSqlQuery *query, const SavingEntityInfo &entity, const QString &column);

    bool m_isInitialized = false;
    QList<SavingEntityInfo> m_savingEntityList;
    QList<LocalIndexInfo> m_indexesList;
    QString m_systemSavedFieldName;
    QString m_systemNotUpdateFieldName;
};
