// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "datasourcefunction.h"

namespace kr {

// Holds one function in one of three forms: SQL text, a query or a function node. The setters
// switch the kind but keep content set earlier in another form, so readers go by kind().
DataSourceFunction::DataSourceFunction(const QString &className, const QString &fieldName,
                                       const QString &driverType)
    : m_className(className), m_fieldName(fieldName), m_driverType(driverType)
{
}

void DataSourceFunction::setSqlText(const QString &sql)
{
    m_kind = SqlTextKind;
    m_sqlText = sql;
}

QString DataSourceFunction::sqlText(const QString &driverType) const
{
    // A text stored for the driver type wins, even an empty one; the general text serves only the
    // function's own driver type.
    return m_driverTexts.value(driverType, m_driverType == driverType ? m_sqlText : QString());
}

void DataSourceFunction::setDriverText(const QString &driverType, const QString &sql)
{
    m_kind = SqlTextKind;
    m_driverTexts.insert(driverType, sql);
}

void DataSourceFunction::setQuery(const DataQuery &query)
{
    m_kind = QueryKind;
    m_query = query;
}

void DataSourceFunction::setFunctionNode(const DataNode &node)
{
    m_kind = FunctionNodeKind;
    m_function = node;
}

DataNode DataSourceFunction::rootNode() const
{
    // SQL text has no node form, so it ends in the null node.
    switch (m_kind) {
    case QueryKind:
        return DataNode(m_query);
    case FunctionNodeKind:
        return m_function;
    default:
        return DataNode();
    }
}

} // namespace kr
