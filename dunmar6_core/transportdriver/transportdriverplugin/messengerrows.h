// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <krcore/variantops.h>

#include <QSqlField>
#include <QSqlRecord>
#include <QString>
#include <QVariant>

#include <stdexcept>

// Helpers shared by the two row messengers.
namespace kr::MessengerRows {

[[noreturn]] inline void fail(const QString &text)
{
    throw std::runtime_error(text.toUtf8().toStdString());
}

// The key value as it stands in a WHERE clause.
inline QString keyLiteral(const QVariant &value)
{
    return kr::variantops::variantToSql(value, QStringLiteral("NULL"), true, QStringLiteral("'{"),
                                        QStringLiteral("}'"), false);
}

// Replaces the field's value, or appends the field when the row has none of that name.
inline void setOrAppend(QSqlRecord &row, const QString &name, const QVariant &value)
{
    if (row.contains(name)) {
        row.setValue(name, value);
        return;
    }
    QSqlField field(name, value.metaType());
    field.setValue(value);
    row.append(field);
}

} // namespace kr::MessengerRows
