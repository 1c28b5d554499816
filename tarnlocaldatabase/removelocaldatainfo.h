// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnlocaldatabase_export.h"

#include <QString>

// A prune rule of the local database: the rows of the entity's local table that match an
// SQLite condition of the exchange plan. The condition is plan text, never outside input.
class TARNLOCALDATABASE_EXPORT RemoveLocalDataInfo
{
public:
    RemoveLocalDataInfo() = default;
    RemoveLocalDataInfo(const QString &entityName, const QString &removeLocalWhere);

    // Generates both statements; an empty name or condition, or an entity the model does
    // not know, leaves them empty.
    void fillRemoveQuery();

    QString entityName() const { return m_entityName; }
    QString removeLocalWhere() const { return m_removeLocalWhere; }
    // "DELETE FROM <local table> WHERE <condition>".
    QString removeQuery() const { return m_removeQuery; }
    // "SELECT <primary key> FROM <local table> WHERE <condition>" (ends with the condition).
    QString removeSelectQuery() const { return m_removeSelectQuery; }

private:
    QString m_entityName;
    QString m_removeLocalWhere;
    QString m_removeQuery;
    QString m_removeSelectQuery;
};
