// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The PostgreSQL driver's server functions: computed fields and data-source functions written
// as PL/pgSQL functions of the central database.
#include "pgserverfunctions.h"
#include "pgstatementrunner.h"
#include "sqltransportsql.h"

#include <krcore/datasourcefunction.h>
#include <krcore/datasourcefunctioncollection.h>
#include <krcore/dbstructcollection.h>
#include <krcore/kodbstruct.h>
#include <krcore/sqlscriptwriter.h>

#include <QDebug>
#include <QSqlQuery>

namespace kr {

using SqlTransportSql::ident;
using SqlTransportSql::literal;

// Field references ":name:" of the text become fields of row parameter `number`.
static void pointFieldsAtParameter(QString &sql, int number, const QString &field)
{
    // Both colons belong to the searched text, so a field whose name merely begins with this one
    // is left alone. With number 2 and field "id", ":id:" becomes "$2.id".
    sql.replace(QLatin1Char(':') + field + QLatin1Char(':'),
                QStringLiteral("$%1.%2").arg(number).arg(field));
}

PgServerFunctions::PgServerFunctions(PgStatementRunner &runner, const kr::SqlScriptWriter &writer)
    : m_runner(runner), m_writer(writer)
{
}

// Shared by createStatement() and body(), so that both work from the same text. On false the
// outputs may already be partly filled, and the callers drop them.
bool PgServerFunctions::text(const kr::DataSourceFunction *function, QString *sql,
                             QStringList *declarations) const
{
    *sql = m_writer.getStringQueryFromFunction(function);
    // A computed field has one argument, its owner's row, so references to any of the listed owner
    // fields point at $1.
    if (function->isComputedField()) {
        const kr::KoDbStruct *owner = kr::DbStructCollection::init(function->ownerEntityName());
        if (!owner)
            return false;
        for (const kr::DataNode &node : owner->fieldList(false))
            pointFieldsAtParameter(*sql, 1, node.toObjectField().name());
        // The function takes the owner's whole row.
        declarations->append(m_writer.entityTableName(*owner));
        return true;
    }
    const kr::DataNodeList parameters = function->paramNodes();
    for (int i = 0; i < parameters.size(); ++i) {
        const kr::ObjectField field = parameters.at(i).toObjectField();
        const kr::KoDbStruct *entity = kr::DbStructCollection::init(field.className());
        if (!entity)
            return false;
        // The declaration is added in the same round that numbers the references, so list position
        // and number stay in step: the entry at index 0 is $1, the one at index 1 is $2.
        declarations->append(QLatin1String("IN ") + m_writer.entityTableName(*entity));
        pointFieldsAtParameter(*sql, i + 1, field.name());
    }
    return true;
}

QString PgServerFunctions::createStatement(const kr::DataSourceFunction *function) const
{
    // A function kept as SQL text is taken whole for the writer's driver type; no references are
    // replaced and no parameters are declared for it.
    if (function->kind() == kr::DataSourceFunction::SqlTextKind)
        return function->sqlText(m_writer.functionDriverType());
    QString sql;
    QStringList declarations;
    if (!text(function, &sql, &declarations))
        return QString();
    // Reached when a function that is not a computed field has no parameter nodes; a computed
    // field has its owner's row as a declaration by now.
    if (declarations.isEmpty()) {
        qDebug() << "no input params";
        return QString();
    }
    const kr::DataNodeList outputs = function->outputNodes();
    // This kind returns one value, typed by its single output node. The other kinds that get here
    // return rows.
    if (function->kind() == kr::DataSourceFunction::FunctionNodeKind) {
        const QString returns =
            outputs.size() == 1 ? outputs.first().toObjectField().dataType() : QString();
        // arg() with several strings fills the places in one pass, so a percent sign and digit
        // inside sql are not taken for a place.
        return QStringLiteral("CREATE OR REPLACE FUNCTION %1(%2)\nRETURNS %3 AS $$\nBEGIN\n"
                              "RETURN %4;\nEND;$$\nLANGUAGE plpgsql;\n")
            .arg(ident(function->name()), declarations.join(QLatin1Char(',')), returns, sql);
    }
    QStringList columns;
    for (const kr::DataNode &node : outputs) {
        const kr::ObjectField field = node.toObjectField();
        // A RETURNS TABLE column is also a variable inside a PL/pgSQL body. The suffix keeps it
        // apart from a query column of the same name: "total" of type numeric is declared as
        // "total_out numeric".
        columns.append(QStringLiteral("%1_out %2").arg(field.name(), field.dataType()));
    }
    return QStringLiteral("CREATE OR REPLACE FUNCTION %1(%2)\nRETURNS TABLE(%3) AS $$\nBEGIN\n"
                          "RETURN QUERY (%4);\nEND;$$\nLANGUAGE plpgsql;\n")
        .arg(ident(function->name()), declarations.join(QLatin1Char(',')),
             columns.join(QLatin1Char(',')), sql);
}

// For generated functions this must stay the same, letter for letter, as the text
// createStatement() puts between the $$ marks, because exists() compares the two. A change to one
// template needs the same change in the other.
QString PgServerFunctions::body(const kr::DataSourceFunction *function) const
{
    if (function->kind() == kr::DataSourceFunction::SqlTextKind)
        return function->sqlText(m_writer.functionDriverType());
    QString sql;
    QStringList declarations;
    if (!text(function, &sql, &declarations))
        return QString();
    if (function->kind() == kr::DataSourceFunction::FunctionNodeKind)
        return QStringLiteral("BEGIN\nRETURN %1;\nEND;").arg(sql);
    return QStringLiteral("BEGIN\nRETURN QUERY (%1);\nEND;").arg(sql);
}

bool PgServerFunctions::exists(const kr::DataSourceFunction *function)
{
    QSqlQuery query(m_runner.connection());
    // A failed query and a name the server does not know both count as not existing.
    if (!query.exec(QStringLiteral("SELECT prosrc FROM pg_proc where proname=%1")
                        .arg(literal(function->name()))) ||
        !query.next()) {
        return false;
    }
    // The statement has a line break after the opening $$, which the server keeps in prosrc and
    // body() does not produce; trimming both sides removes that difference.
    return query.value(0).toString().trimmed() == body(function).trimmed();
}

bool PgServerFunctions::restore(const kr::DataSourceFunction *function)
{
    QSqlQuery query(m_runner.connection());
    const QString sql = createStatement(function);
    // An empty statement is not sent. It counts as a failure, and the message below then shows an
    // empty query.
    if (!sql.isEmpty() && m_runner.execQuery(&query, sql, true))
        return true;
    qDebug().noquote()
        << QStringLiteral("error when restore function %1 (query=%2)").arg(function->name(), sql);
    return false;
}

bool PgServerFunctions::restoreAll()
{
    // One failure does not stop the loop: the remaining functions are still created, and the
    // result tells that something failed.
    bool allDone = true;
    const QMultiHash<QString, kr::DataSourceFunction *> functions =
        kr::DataSourceFunctionCollection::getFunctionList();
    for (const kr::DataSourceFunction *function : functions) {
        // Functions with an owner entity are passed over, and so are those with no kind.
        if (function->kind() == kr::DataSourceFunction::NoKind ||
            !function->ownerEntityName().isEmpty()) {
            continue;
        }
        if (!restore(function))
            allDone = false;
    }
    return allDone;
}

} // namespace kr
