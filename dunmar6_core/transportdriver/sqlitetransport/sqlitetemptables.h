// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <krcore/transporterror.h>

#include <QString>
#include <QStringList>

#include <functional>

namespace kr {

class DataQuery;
class KoDbStruct;
class SqlStatementRunner;

// Report tables of a local folder: a query's rows copied into a table of the entity's stored
// structure, the rows of each group of a multi-group table numbered, indexes on the copied
// fields. Statements go through the runner it is given.
class SqliteTempTables
{
public:
    // What the tables need of the driver that makes them: its connection's name (the copy and
    // the numbering open the connection when it is closed), the SQL of a query, and an empty
    // copy of an entity's stored table under a new name (false, with the error set, when the
    // entity is unknown or the copy fails).
    struct Driver
    {
        QString connectionName;
        std::function<QString(const kr::DataQuery &query)> queryToSql;
        std::function<bool(const QString &entityName, const QString &table)> copyStructure;
    };

    // Failures leave their reason in *error.
    SqliteTempTables(kr::SqlStatementRunner &runner, Driver driver, kr::TransportError *error);

    // The query's rows (the entity's stored columns when it names none) in a new table named
    // tableName, or after a new uuid when that is empty; the table's name, empty on a failure.
    QString create(const kr::DataQuery &query, const QString &entityName, bool recalcFirstRow,
                   bool recalcLastRow, const QString &tableName);
    // Numbers the rows of each group of a multi-group table 1..n by the primary date and
    // marks the first and the last; rows already right are not written.
    void numberGroups(const kr::KoDbStruct &entity, const QString &table, bool recalcFirstRow,
                      bool recalcLastRow);
    // A table of the entity's key and fields, each field indexed the way the search exchange
    // compares it (its first letter, its year, or the whole value).
    QString createIndexed(const QString &entityName, const QStringList &fields);
    // An index on the table; its name comes from the table and the field's position.
    bool createIndex(const QString &table, const QString &expression, int position);

private:
    kr::SqlStatementRunner &m_runner;
    Driver m_driver;
    kr::TransportError *m_error;
};

} // namespace kr
