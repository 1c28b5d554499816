// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "datanode.h"
#include "fieldtype.h"
#include "krcore_export.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

namespace kr {

class DataQuery;
class DataSourceFunction;
class KoDbStruct;

// Turns the query model into SQL: queries, conditions, expressions, functions, joins and
// values. This class writes the PostgreSQL form; the dialect hooks (virtual) let the SQLite
// form and the drivers change what differs. Values are written only by the literal makers,
// identifiers are quoted, table names come from the model; what cannot be written (unknown
// entity, field, node kind, malformed operator or function name) throws std::runtime_error,
// so no half-written statement is ever run.
class KRCORE_EXPORT SqlScriptWriter
{
public:
    // What ExpressionToSQL found among the operands: a held-back lone function, a function
    // that sends the expression to the side clause, or plain operands.
    enum EnumState { HeldFunction = 0, ToSideClause = 1, Plain = 2 };

    SqlScriptWriter() = default;
    virtual ~SqlScriptWriter();

    // Dialect: 0 SQLite, 1 PostgreSQL; the driver type key data-source functions are kept by.
    virtual int scriptType() const { return 1; }
    virtual QString functionDriverType() const { return QStringLiteral("pgsql"); }
    // The name an entity's rows are read through.
    virtual QString entityTableName(const KoDbStruct &entity) const;
    // Whether a computed field without a column is written from its function (else the
    // entity's table or view carries it).
    virtual bool inlinesComputedFields() const { return true; }

    virtual QString QueryToSQL(const DataQuery &query) const;
    virtual QString castFieldNameForExp(const QString &name, kr::FieldType type) const;
    virtual QString fieldToSQL(const ObjectField &field, QString alias) const;
    virtual QString buildExpression(const QList<QString> &fieldOperands,
                                    const QList<QString> &otherOperands,
                                    const QString &joinOperator, const QString &alias,
                                    QString &sideClause, const DataExpression &expression,
                                    EnumState state) const;
    virtual QString variantToSqlForExp(const QVariant &value, const QString &nullText) const;

    QString getStringQueryFromFunction(const DataSourceFunction *function) const;
    QString functionToSQL(const DataFunction &function, const QString &alias,
                          bool *expanded = nullptr) const;
    QStringList getFunctionParamsList(const DataFunction &function, const QString &alias) const;
    QString ExpressionToSQL(const DataExpression &expression, const QString &joinOperator,
                            QString &sideClause, const QString &alias) const;
    QString ExpressionListToSQL(const DataNodeList &nodes, const QString &joinOperator,
                                QString &sideClause, const QString &alias) const;
    QString ConditionToSQL(const DataCondition &condition, QString &sideClause,
                           const QString &alias) const;
    void LinkToSQL(const DataLink &link, QString &from, QString &second, QString &sideClause) const;
    QString objectNameToSQL(const QString &entity, const QString &alias) const;

    // SQL of a computed field's function with its :field: placeholders put as alias.field;
    // empty when no function is registered for it.
    QString computedFieldSQL(const ObjectField &field, const QString &alias) const;
    // SQL of any node (a query, a condition, an expression, a function, a literal, a field).
    QString nodeToSQL(const DataNode &node) const;

    // alias.name with each part quoted where needed ("*" stays as it is).
    static QString fieldReference(const QString &name, const QString &alias = QString());

protected:
    // The query in this writer's dialect.
    QString renderQuery(const DataQuery &query) const;

private:
    QString selectItem(const DataQuery &query, const DataNode &node, const QString &as) const;
    QString orderItem(const DataQuery &query, const DataOrderBy &order) const;
    QString limitClause(const DataQuery &query) const;
};

} // namespace kr
