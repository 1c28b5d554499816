// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QSqlQuery;

namespace kr {

class DataQuery;
class PgStatementRunner;
class SqlScriptWriter;

// The session's temporary tables, filled from the query model, with the position columns of
// multi-group rows recounted and indexes on the search fields.
class PgTempTables
{
public:
    // makeIndex(table, column) indexes a column of a named table.
    using IndexMaker = std::function<bool(const QString &table, const QString &column)>;

    PgTempTables(PgStatementRunner &runner, const kr::SqlScriptWriter &writer,
                 IndexMaker makeIndex);

    // The table's name (tableName, or a free one made from the entity's name), empty with the
    // last error set when it could not be made.
    QString create(const kr::DataQuery &query, const QString &entityName, bool recalcFirstRow,
                   bool recalcLastRow, const QString &tableName, const QString &partitionColumn,
                   const QString &groupField);
    // The entity's keys and fields, each field indexed the way the search exchange compares it.
    QString createIndexed(const QString &entityName, const QStringList &fields);
    bool createIndex(const QString &table, const QString &expression);

private:
    // A free temporary table name, empty (with the last error set) when none can be found.
    QString freeName(QSqlQuery &query, const QString &entityName, const QString &tableName);
    void recalcMultyGroupRows(QSqlQuery &query, const QString &table, const QString &entityName,
                              bool force, const QString &partitionColumn,
                              const QString &groupField);

    PgStatementRunner &m_runner;
    const kr::SqlScriptWriter &m_writer;
    IndexMaker m_makeIndex;
};

} // namespace kr
