// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "krcore_export.h"
#include "objectfield.h"

#include <QList>
#include <QString>
#include <QVariant>

namespace kr {

// One row of a result: named values in column order.
class KRCORE_EXPORT DataRecord
{
public:
    void append(const QString &name, const QVariant &value, kr::FieldType type = FieldTypeNone,
                bool isArray = false, const QString &linkClass = QString(),
                const QString &linkIdField = QString());

    int count() const { return int(m_columns.size()); }
    bool isEmpty() const { return m_columns.isEmpty(); }
    QString fieldName(int index) const;
    int indexOf(const QString &name) const;
    bool contains(const QString &name) const { return indexOf(name) >= 0; }
    // Null for a position or name that the record does not have.
    QVariant value(int index) const;
    QVariant value(const QString &name) const;
    ObjectField field(int index) const;

private:
    struct Column
    {
        ObjectField field;
        QVariant value;
    };
    QList<Column> m_columns;
};

} // namespace kr
