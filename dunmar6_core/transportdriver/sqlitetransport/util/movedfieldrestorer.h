// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace kr {
class KoDbStruct;
class SqliteTransportDriver;
} // namespace kr

// After columns were added to an entity's table, fills each from a related entity that still
// holds a column of that name (its last record per owner) and renames the old column with
// the date, so the copy runs once.
class MovedFieldRestorer
{
public:
    // The driver is not owned.
    MovedFieldRestorer(const QString &className, const QList<QString> &addedColumns,
                       const QString &connectionName, kr::SqliteTransportDriver *driver);

    bool checkAndRestore();
    bool checkAndRestoreMovedField(const QString &entity, const QList<QString> &fields);

    // The entity, its multi-record group entities (depth first), then its main entity's relations.
    void getAllRelationsEntity(const QString &entity, QList<QString> &list) const;
    // The entity and its chain of main entities.
    void expandRelationsEntity(const QString &entity, QList<QString> &list) const;
    static QString findAndTrimCommonEntity(QList<QString> &first, QList<QString> &second);
    QString makeQuery(QList<QString> sourceChain, QList<QString> targetChain, const QString &field,
                      const QString &targetEntity) const;
    bool renameField(const kr::KoDbStruct *entity, const QString &field);
    bool isFieldExist(const kr::KoDbStruct *entity, const QString &column) const;
    bool isTableEmpty(const kr::KoDbStruct *entity) const;
    QStringList getAllColumnFromTable(const kr::KoDbStruct *entity) const;
    QString tableRealNameByEntityName(const QString &entityName) const;

private:
    QString m_className;
    QList<QString> m_addedColumns;
    QString m_connectionName;
    kr::SqliteTransportDriver *m_driver;
};
