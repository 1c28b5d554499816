// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnrowvalues.h"

#include <QList>
#include <QString>
#include <QVariantHash>

#include <functional>
#include <type_traits>

// The columns of one record class: column name and member, read from a row and written back
// to it by the same table, so that a record and its row always agree.
template <class Record> class TarnRowColumns
{
public:
    // Integer links to codifiers have no row 0: such a value is written as NULL.
    enum Option { Plain, NullWhenZero };

    template <class Value>
    TarnRowColumns &add(const char *name, Value Record::*member, Option option = Plain)
    {
        const QString column = QString::fromLatin1(name);
        Column entry;
        entry.name = column;
        entry.read = [column, member](Record &record, const QVariantHash &row) {
            TarnRowValues::read(row, column, record.*member);
        };
        entry.write = [member, option](const Record &record) -> QVariant {
            const Value &value = record.*member;
            if constexpr (std::is_arithmetic_v<Value> && !std::is_same_v<Value, bool>) {
                if (option == NullWhenZero && value == 0)
                    return QVariant();
            }
            return TarnRowValues::rowValue(value);
        };
        m_columns.append(entry);
        return *this;
    }

    void read(Record &record, const QVariantHash &row) const
    {
        for (const Column &column : m_columns)
            column.read(record, row);
    }

    void write(const Record &record, QVariantHash &row) const
    {
        for (const Column &column : m_columns)
            row.insert(column.name, column.write(record));
    }

private:
    struct Column
    {
        QString name;
        std::function<void(Record &, const QVariantHash &)> read;
        std::function<QVariant(const Record &)> write;
    };
    QList<Column> m_columns;
};
