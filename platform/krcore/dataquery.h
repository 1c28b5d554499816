// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "krcore_export.h"
#include "datanode.h"
#include "objectfield.h"

#include <QList>
#include <QString>

namespace kr {

// A query of the query model: the main entity, the selected fields, conditions, ordering
// and limits. The drivers translate it to their SQL dialect.
class KRCORE_EXPORT DataQuery
{
public:
    explicit DataQuery(const QString &className = QString(), const QString &alias = QString());

    QString className() const { return m_className; }
    QString alias() const { return m_alias; }

    // Adds a selected field; `as` names its column (the field name when empty).
    void addField(const ObjectField &field, const QString &as = QString());
    QList<ObjectField> fields() const { return m_fields; }
    QStringList fieldAliases() const { return m_fieldAliases; }

    // Adds a condition (or another node the translation understands).
    DataQuery &append(const DataNode &node);
    DataNodeList conditions() const { return m_conditions; }
    void addOrderBy(const DataOrderBy &order) { m_orderBy.append(order); }
    DataNodeList orderBy() const { return m_orderBy; }
    void addGroupBy(const ObjectField &field) { m_groupBy.append(field); }
    QList<ObjectField> groupBy() const { return m_groupBy; }

    void setLimit(int limit) { m_limit = limit; }
    int limit() const { return m_limit; } // -1: none
    void setOffset(int offset) { m_offset = offset; }
    int offset() const { return m_offset; }

private:
    QString m_className;
    QString m_alias;
    QList<ObjectField> m_fields;
    QStringList m_fieldAliases;
    DataNodeList m_conditions;
    DataNodeList m_orderBy;
    QList<ObjectField> m_groupBy;
    int m_limit = -1;
    int m_offset = 0;
};

} // namespace kr
