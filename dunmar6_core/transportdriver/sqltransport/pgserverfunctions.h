// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QString>
#include <QStringList>

namespace kr {

class DataSourceFunction;
class PgStatementRunner;
class SqlScriptWriter;

// The model's functions as PL/pgSQL functions of the central database: a computed field
// becomes a function of its owner's row, a data-source function one of its parameter
// entities' rows; ":field:" references become "$n.field".
class PgServerFunctions
{
public:
    PgServerFunctions(PgStatementRunner &runner, const kr::SqlScriptWriter &writer);

    // The CREATE OR REPLACE statement; empty when an entity is unknown or nothing is taken in.
    QString createStatement(const kr::DataSourceFunction *function) const;
    // The body the server keeps for the function.
    QString body(const kr::DataSourceFunction *function) const;
    // The stored function has the body this model gives it.
    bool exists(const kr::DataSourceFunction *function);
    bool restore(const kr::DataSourceFunction *function);
    // Every function of its own (no owner entity); true when each was created.
    bool restoreAll();

private:
    // The function's SQL text with its references pointed at its row parameters, and the
    // parameters' declarations; false when an entity is unknown.
    bool text(const kr::DataSourceFunction *function, QString *sql,
              QStringList *declarations) const;

    PgStatementRunner &m_runner;
    const kr::SqlScriptWriter &m_writer;
};

} // namespace kr
