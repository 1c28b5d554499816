// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "datarecord.h"

namespace kr {

// Stores a row as a list of columns, each pairing a field description with its value, and reads it
// back by position or name. Names are not checked for duplicates here.
void DataRecord::append(const QString &name, const QVariant &value, FieldType type, bool isArray,
                        const QString &linkClass, const QString &linkIdField)
{
    ObjectField field(name);
    field.setType(type);
    field.setArray(isArray);
    field.setLink(linkClass, linkIdField);
    m_columns.append({field, value});
}

QString DataRecord::fieldName(int index) const
{
    return index >= 0 && index < m_columns.size() ? m_columns.at(index).field.name() : QString();
}

// The match is exact, and the first of several equal names wins.
int DataRecord::indexOf(const QString &name) const
{
    for (qsizetype i = 0; i < m_columns.size(); ++i) {
        if (m_columns.at(i).field.name() == name)
            return int(i);
    }
    return -1;
}

QVariant DataRecord::value(int index) const
{
    return index >= 0 && index < m_columns.size() ? m_columns.at(index).value : QVariant();
}

QVariant DataRecord::value(const QString &name) const
{
    // An unknown name becomes index -1, which the range check turns into a null value; contains()
    // tells that from a stored null.
    return value(indexOf(name));
}

ObjectField DataRecord::field(int index) const
{
    return index >= 0 && index < m_columns.size() ? m_columns.at(index).field : ObjectField();
}

} // namespace kr
