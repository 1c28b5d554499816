// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "objectfield.h"

#include "datanode.h"

#include <QRegularExpression>

namespace kr {

// Holds a field's name, type and links. The link exists in two forms: class and field names set by
// setLink(), and a query link set by setQueryLink() that link() returns. Neither setter updates
// the other form.
ObjectField::ObjectField(const QString &name, const QString &objectAlias,
                         const QString &realEntityName)
    : m_name(name), m_objectAlias(objectAlias), m_realEntityName(realEntityName)
{
}

void ObjectField::setDataType(const QString &dataType)
{
    m_dataType = dataType.trimmed();
    // Cleared first, so changing from a sized type to "text" leaves no old size behind.
    m_length = 0;
    m_precision = 0;
    // "varchar(100)", "numeric(12,2)": the size is part of the type text.
    static const QRegularExpression sized(QStringLiteral("\\((\\d+)(?:\\s*,\\s*(\\d+))?\\)"));
    const QRegularExpressionMatch match = sized.match(m_dataType);
    if (match.hasMatch()) {
        m_length = match.captured(1).toInt();
        // "numeric(12,2)" gives 12 and 2; "varchar(100)" gives 100 and 0, as the missing second
        // number reads as zero.
        m_precision = match.captured(2).toInt();
    }
}

void ObjectField::setLink(const QString &linkClass, const QString &linkClassField)
{
    m_linkClass = linkClass;
    m_linkClassField = linkClassField;
}

DataLink ObjectField::link() const
{
    // Without a query link, the link of an empty node is returned.
    return m_link ? *m_link : DataNode().toLink();
}

void ObjectField::setQueryLink(const DataLink &link)
{
    m_link = std::make_shared<DataLink>(link);
}

// The query link, length and precision are not compared; setDataType() derives the last two from
// the type text, which is.
bool ObjectField::operator==(const ObjectField &other) const
{
    return m_name == other.m_name && m_realEntityName == other.m_realEntityName &&
           m_objectAlias == other.m_objectAlias && m_dataType == other.m_dataType &&
           m_type == other.m_type && m_isArray == other.m_isArray && m_notNull == other.m_notNull &&
           m_defaultValue == other.m_defaultValue && m_linkClass == other.m_linkClass &&
           m_linkClassField == other.m_linkClassField;
}

} // namespace kr
