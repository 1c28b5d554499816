// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnlocaldatabase_export.h"

#include <QString>
#include <QStringList>

// One extra index of a local table, as the exchange plan lists it. The table and column
// names are taken as the plan gives them; nothing checks them against the entity model.
class TARNLOCALDATABASE_EXPORT LocalIndexInfo
{
public:
    QString indexName() const { return m_indexName; }
    void setIndexName(const QString &indexName) { m_indexName = indexName; }
    // The local table name (for example "skud_cards_real").
    QString tableName() const { return m_tableName; }
    void setTableName(const QString &tableName) { m_tableName = tableName; }
    QStringList columnsList() const { return m_columnsList; }
    void setColumnsList(const QStringList &columnsList) { m_columnsList = columnsList; }
    // The rows the index holds (an SQL condition on the table's columns), empty for all: a
    // list that reads the few rows with a value finds them without statistics.
    QString condition() const { return m_condition; }
    void setCondition(const QString &condition) { m_condition = condition; }

private:
    QString m_indexName;
    QString m_tableName;
    QStringList m_columnsList;
    QString m_condition;
};
