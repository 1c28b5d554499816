// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnlocaldatabase_export.h"

#include <krcore/objectfield.h>

#include <QHash>
#include <QString>
#include <QStringList>

// An entity whose locally made rows are sent to the central database: its table names,
// primary key, fields, and the NOT NULL fields whose defaults the local saver applies.
// Built once when the exchange plan is filled and read-only afterwards.
class TARNLOCALDATABASE_EXPORT SavingEntityInfo
{
public:
    // An empty name leaves the description empty; otherwise it is filled from the model.
    explicit SavingEntityInfo(const QString &entityName = QString());

    void setEntityName(const QString &entityName);
    // Generates the other members from the entity model; an entity the model does not know
    // leaves them as they are.
    void fillDataFromEntity();

    QString entityName() const { return m_entityName; }
    QStringList fieldNameList() const { return m_fieldNameList; }
    QString localTableName() const { return m_localTableName; }
    // "schema.table".
    QString pgTableName() const { return m_pgTableName; }
    QString pkeyFieldName() const { return m_pkeyFieldName; }
    QHash<QString, kr::ObjectField> notNullFieldMap() const { return m_notNullFieldMap; }

private:
    QString m_entityName;
    QStringList m_fieldNameList;
    QString m_localTableName;
    QString m_pgTableName;
    QString m_pkeyFieldName;
    QHash<QString, kr::ObjectField> m_notNullFieldMap;
};
