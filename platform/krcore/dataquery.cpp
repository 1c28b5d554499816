// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "dataquery.h"

namespace kr {

DataQuery::DataQuery(const QString &className, const QString &alias)
    : m_className(className)
    , m_alias(alias)
{
}

void DataQuery::addField(const ObjectField &field, const QString &as)
{
    m_fields.append(field);
    m_fieldAliases.append(as.isEmpty() ? field.name() : as);
}

DataQuery &DataQuery::append(const DataNode &node)
{
    m_conditions.append(node);
    return *this;
}

} // namespace kr
