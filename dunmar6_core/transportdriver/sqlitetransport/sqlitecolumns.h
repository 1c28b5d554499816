// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <krcore/datanode.h>

#include <QList>
#include <QMap>
#include <QSqlDatabase>
#include <QString>

namespace kr {

class ObjectField;

// How a model field becomes a column of the local driver's stored table: its SQLite type, its
// default, the column clause of a CREATE TABLE, whether it has a column at all; whether a
// stored column is indexed already; and a field list completed with further fields.
class SqliteColumns
{
public:
    // The SQLite type of a model data type; TEXT for a value kept as text (an array).
    static QString sqlType(const QString &dataType, bool asText);
    // The field's default (booleans as 1 and 0), as " DEFAULT ..." when asClause; empty for none.
    static QString defaultValue(const kr::ObjectField &field, bool asClause);
    // The column clause; a single key field is the primary key.
    static QString definition(const kr::ObjectField &field, const QList<QString> &keyFields);
    // False for a field computed in the view only (computed, without a computed script).
    static bool hasColumn(const kr::ObjectField &field);
    static bool isIndexed(const QSqlDatabase &db, const QString &table, const QString &column);
    // The fields, then each further field (by name) they lack, made nullable.
    static kr::DataNodeList withFurtherFields(const kr::DataNodeList &fields,
                                              const QMap<QString, kr::ObjectField> &further);
};

} // namespace kr
