// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "datanode.h"
#include "krcore_export.h"
#include "objectfield.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace kr {

// A query of the query model: the main entity under an alias, the selected fields, joins,
// conditions, grouping, ordering and limits. SqlScriptWriter turns it into SQL.
class KRCORE_EXPORT DataQuery
{
public:
    explicit DataQuery(const QString &className = QString(), const QString &alias = QString());

    QString className() const { return m_className; }
    void setClassName(const QString &className) { m_className = className; }
    QString alias() const { return m_alias; }
    void setAlias(const QString &alias) { m_alias = alias; }
    // The main entity as a node.
    DataEntity entityNode() const { return DataEntity(m_className, true, m_alias); }

    void setDistinct(bool distinct) { m_distinct = distinct; }
    bool isDistinct() const { return m_distinct; }

    // Adds a selected column: an object field, a function or a sub-query; `as` names the
    // column (a field's name when empty).
    void addField(const DataNode &field, const QString &as = QString());
    void setFields(const DataNodeList &fields);
    void clearFieldList();
    DataNodeList fields() const { return m_fields; }
    QStringList fieldAliases() const { return m_fieldAliases; }

    // The conditions: one AND group; append() adds to it.
    DataQuery &append(const DataNode &node);
    DataCondition condition() const { return m_condition; }
    DataNodeList conditions() const { return m_condition.childList(); }
    void clearConditions();

    void addLink(const DataLink &link) { m_links.append(link); }
    QList<DataLink> links() const { return m_links; }

    void addOrderBy(const DataOrderBy &order) { m_orderBy.append(order); }
    DataNodeList orderBy() const { return m_orderBy; }
    void clearOrderByList() { m_orderBy.clear(); }
    void addGroupBy(const DataNode &field) { m_groupBy.append(field); }
    DataNodeList groupBy() const { return m_groupBy; }

    void setLimit(int limit) { m_limit = limit; }
    int limit() const { return m_limit; } // -1: none
    void setOffset(int offset) { m_offset = offset; }
    int offset() const { return m_offset; }

    // Multi-group positions the framework recalculates itself; the temporary-table copy of
    // the local driver switches them off and numbers the rows on its own.
    void setRecalcFirstRow(bool recalc) { m_recalcFirstRow = recalc; }
    bool recalcFirstRow() const { return m_recalcFirstRow; }
    void setRecalcLastRow(bool recalc) { m_recalcLastRow = recalc; }
    bool recalcLastRow() const { return m_recalcLastRow; }

    // An alias not used yet by the query or its joins: the prefix with a number ("t1", "t2",
    // ...; "o1" for the prefix "o").
    QString makeNewAlias(const QString &prefix = QStringLiteral("t")) const;
    // field = value (field IS NULL for a null value).
    static DataExpression formEqCondition(const ObjectField &field, const QVariant &value);

    QString saveToString() const { return DataNode(*this).saveToString(); }

private:
    QString m_className;
    QString m_alias;
    bool m_distinct = false;
    DataNodeList m_fields;
    QStringList m_fieldAliases;
    DataCondition m_condition;
    QList<DataLink> m_links;
    DataNodeList m_orderBy;
    DataNodeList m_groupBy;
    int m_limit = -1;
    int m_offset = 0;
    bool m_recalcFirstRow = false;
    bool m_recalcLastRow = false;
};

// Joins `entity` to the query and returns the join's alias (an empty text when the entity
// cannot be joined). The join goes through `linkField` of the entity at `fromAlias` (the
// main entity when empty) pointing to `entity`, else through a link field found in either
// direction (a link field or a multi-group entity's parent-group link), else through the
// base entity both share the key with.
KRCORE_EXPORT QString addLinkToQuery(DataQuery *query, const QString &entity,
                                     const QString &linkField = QString(),
                                     const QString &fromAlias = QString(),
                                     const QString &joinType = QStringLiteral("LEFT"));

} // namespace kr
