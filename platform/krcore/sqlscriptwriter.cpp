// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Expressions, functions, values and joins; the query itself is in sqlscriptwriterquery.cpp.
#include "sqlscriptwriter.h"

#include "dataquery.h"
#include "datasourcefunction.h"
#include "datasourcefunctioncollection.h"
#include "dbstructcollection.h"
#include "kodbstruct.h"
#include "variantops.h"

#include <QDate>
#include <QDateTime>
#include <QDebug>
#include <QRegularExpression>
#include <QTime>

#include <stdexcept>

namespace kr {

// Builds SQL text by walking the node tree recursively: conditions hold expressions, and
// expressions hold fields, literals, functions, subqueries or further expressions. Text comes back
// as the return value, except that comparisons over functions are appended to a side clause passed
// by reference, which the caller must place itself. Virtual hooks are called at the points where a
// dialect may differ, so nested parts get the same dialect as the outer ones. Operators, function
// names and join types are checked before they are pasted, and a failed check throws rather than
// returning partial text.
[[noreturn]] static void refuse(const QString &what)
{
    throw std::runtime_error(what.toStdString());
}

// Operators and function names are pasted as they are: nothing that could end a literal,
// a comment or a statement may stand in them.
static const QString &checkedOperator(const QString &op)
{
    // Quotes, parentheses, semicolons and digits are outside this set, while word operators such
    // as IS NOT and symbols such as >= or || are inside it. An empty operator passes.
    static const QRegularExpression allowed(QStringLiteral("^[A-Za-z_ <>=!~+\\-*/%|&]*$"));
    // Minus, slash and star are each allowed alone, so the pairs that open a comment need a test
    // of their own.
    if (!allowed.match(op).hasMatch() || op.contains(QLatin1String("--")) ||
        op.contains(QLatin1String("/*")))
        refuse(QStringLiteral("operator not written: %1").arg(op.left(40)));
    return op;
}

// Dots are allowed, so a schema-qualified name such as pg_catalog.lower passes. An empty name is
// refused, since the first character must be a letter or underscore.
static const QString &checkedFunctionName(const QString &name)
{
    static const QRegularExpression allowed(QStringLiteral("^[A-Za-z_][A-Za-z0-9_.]*$"));
    if (!allowed.match(name).hasMatch())
        refuse(QStringLiteral("function not written: %1").arg(name.left(40)));
    return name;
}

SqlScriptWriter::~SqlScriptWriter() = default;

// Gives the name only. objectNameToSQL adds the alias after it, so an override must not append
// one.
QString SqlScriptWriter::entityTableName(const KoDbStruct &entity) const
{
    return variantops::quotedIdentStr(entity.schemaName(), true) + QLatin1Char('.') +
           variantops::quotedIdentStr(entity.tableName(), true);
}

// Subqueries in expressions, function arguments and joins come back through this virtual method,
// so an override changes them as well as the outer query.
QString SqlScriptWriter::QueryToSQL(const DataQuery &query) const
{
    return renderQuery(query);
}

QString SqlScriptWriter::fieldReference(const QString &name, const QString &alias)
{
    // A :field: placeholder of a computed field's function is filled in later, as it is.
    static const QRegularExpression placeholder(QStringLiteral("^:[A-Za-z0-9_]+:$"));
    if (placeholder.match(name).hasMatch())
        return name;
    // A name that already contains a dot carries its own qualifier, and the alias is left out:
    // name with alias t gives t.name, but a.name with alias t stays a.name. Each part is quoted
    // separately, so the dots remain separators.
    QStringList parts;
    if (!alias.isEmpty() && !name.contains(QLatin1Char('.')))
        parts.append(alias);
    parts.append(name.split(QLatin1Char('.')));
    for (QString &part : parts) {
        if (part != QLatin1String("*"))
            part = variantops::quotedIdentStr(part, false);
    }
    return parts.join(QLatin1Char('.'));
}

// A null function or a kind not listed gives empty text. Stored SQL text is returned unchanged,
// with its parameter names or :field: placeholders still in it; functionToSQL and computedFieldSQL
// fill them afterwards.
QString SqlScriptWriter::getStringQueryFromFunction(const DataSourceFunction *function) const
{
    if (!function)
        return QString();
    switch (function->kind()) {
    case DataSourceFunction::FunctionNodeKind:
        return functionToSQL(function->rootNode().toFunction(), QString());
    case DataSourceFunction::QueryKind:
        return QueryToSQL(function->rootNode().toQuery());
    case DataSourceFunction::SqlTextKind:
        return function->sqlText();
    default:
        return QString();
    }
}

// Markers %1, %2, ... of a template filled in one pass, the longest marker number first
// (%12 before %1), so that an argument's own text, a literal holding "%1" say, is never
// filled again.
static QString fillTemplate(const QString &templ, const QStringList &arguments)
{
    QString result;
    for (int i = 0; i < templ.size(); ++i) {
        int end = i + 1;
        while (end < templ.size() && templ.at(end).isDigit())
            ++end;
        // A percent sign with no digit after it is ordinary text, as in a LIKE pattern or a
        // modulo.
        if (templ.at(i) != QLatin1Char('%') || end == i + 1) {
            result += templ.at(i);
            continue;
        }
        // Shortens the digits from the right until they name an existing argument. With 12
        // arguments %12 takes the twelfth; with three, 12 is out of range, so %1 is filled and the
        // 2 follows as plain text.
        int used = end;
        while (used > i + 1) {
            const int k = QStringView(templ).mid(i + 1, used - i - 1).toInt();
            if (k >= 1 && k <= arguments.size())
                break;
            --used;
        }
        // No prefix names an argument, as with %0, or %5 given two arguments. Only the percent
        // sign is copied here; the digits are copied by the next passes of the loop.
        if (used == i + 1) {
            result += templ.at(i);
            continue;
        }
        result += arguments.at(QStringView(templ).mid(i + 1, used - i - 1).toInt() - 1);
        // The loop's own increment then lands on the first character after the marker.
        i = used - 1;
    }
    return result;
}

// Tries three forms in order: the function's own template, the body of a stored function, and a
// plain call name(arg,arg). The flag expanded, when given, ends as false only if a stored body was
// put in; the template and the plain call leave it true.
QString SqlScriptWriter::functionToSQL(const DataFunction &function, const QString &alias,
                                       bool *expanded) const
{
    const QStringList arguments = getFunctionParamsList(function, alias);
    if (expanded)
        *expanded = true;
    QString result;
    if (!function.templ().isEmpty()) {
        result = fillTemplate(function.templ(), arguments);
    } else {
        const QList<DataSourceFunction *> stored =
            DataSourceFunctionCollection::init(function.functionName(), functionDriverType());
        // Only a single match for this name and driver type is used. With none, or with several,
        // the name is written as a plain call.
        if (stored.size() == 1) {
            QString text = getStringQueryFromFunction(stored.first());
            const DataNodeList parameters = stored.first()->paramNodes();
            // Parameters and arguments are paired by position and the shorter list ends the loop,
            // so a parameter without an argument keeps its name in the text.
            for (int i = 0; i < parameters.size() && i < arguments.size(); ++i)
                text.replace(parameters.at(i).toObjectField().name(), arguments.at(i));
            // The parentheses keep the inserted body one operand, whatever operators surround it.
            result = QStringLiteral("(%1)").arg(text);
            if (expanded)
                *expanded = false;
        } else {
            result = QStringLiteral("%1(%2)").arg(checkedFunctionName(function.functionName()),
                                                  arguments.join(QLatin1Char(',')));
        }
    }
    if (!function.alias().isEmpty())
        result += QStringLiteral(" as %1").arg(variantops::quotedIdentStr(function.alias(), false));
    return result;
}

QStringList SqlScriptWriter::getFunctionParamsList(const DataFunction &function,
                                                   const QString &alias) const
{
    QStringList arguments;
    const DataNodeList params = function.params();
    for (const DataNode &node : params) {
        switch (node.nodeType()) {
        case DataNode::ExpressionNode: {
            QString scratch;
            arguments.append(ExpressionToSQL(node.toExpression(), scratch, scratch, alias));
            break;
        }
        case DataNode::FunctionNode:
            arguments.append(functionToSQL(node.toFunction(), alias));
            break;
        case DataNode::LiteralNode:
            // Literals here do not pass through the virtual variantToSqlForExp, so a dialect's
            // override of that hook has no effect on function arguments. The '{ and }' strings are
            // the delimiters of a PostgreSQL array literal.
            arguments.append(variantops::variantToSql(node.value(), QStringLiteral("NULL"), true,
                                                      QStringLiteral("'{"), QStringLiteral("}'"),
                                                      false));
            break;
        case DataNode::QueryNode:
            arguments.append(QueryToSQL(node.toQuery()));
            break;
        case DataNode::ObjectFieldNode: {
            // A field of a joined table keeps its own alias; the default alias would name
            // another table's column.
            const ObjectField field = node.toObjectField();
            arguments.append(fieldReference(
                field.name(), field.objectAlias().isEmpty() ? alias : field.objectAlias()));
            break;
        }
        default:
            break; // the later arguments move up one marker
        }
    }
    return arguments;
}

// Sorts the children into field operands and other operands, then lets buildExpression write the
// comparison. An empty return value does not mean that nothing was written: the text may have gone
// to sideClause, so a caller has to look at both.
QString SqlScriptWriter::ExpressionToSQL(const DataExpression &expression,
                                         const QString &joinOperator, QString &sideClause,
                                         const QString &alias) const
{
    const DataNodeList children = expression.childList();
    const QString op = checkedOperator(expression.operatorName());
    // A single child that itself has a single child is treated as the operand of a prefix
    // operator, so NOT over an expression becomes NOT followed by that expression in parentheses.
    if (children.size() == 1 && children.first().childList().size() == 1) {
        const DataNode child = children.first();
        if (child.isExpression()) {
            return QStringLiteral(" %1 (%2)")
                .arg(op, ExpressionListToSQL(DataNodeList{child}, QString(), sideClause, alias));
        }
        if (child.isObjectField()) {
            QString field = fieldToSQL(child.toObjectField(), QString());
            field.chop(1); // the field list's comma does not belong after an operator
            return QStringLiteral("%1 %2").arg(op, field);
        }
        return QString();
    }
    if (children.isEmpty())
        return QString();

    QStringList fieldOperands;
    QStringList otherOperands;
    DataFunction heldBack;
    FieldType fieldType = FieldTypeNone;
    EnumState state = Plain;
    for (const DataNode &child : children) {
        switch (child.nodeType()) {
        case DataNode::ObjectFieldNode: {
            const ObjectField field = child.toObjectField();
            // The first field with a known type sets the type for the whole expression.
            if (fieldType == FieldTypeNone)
                fieldType = field.type();
            fieldOperands.append(fieldReference(
                field.name(), field.objectAlias().isEmpty() ? alias : field.objectAlias()));
            break;
        }
        case DataNode::LiteralNode:
            otherOperands.append(variantToSqlForExp(child.value(), QStringLiteral("NULL")));
            break;
        case DataNode::FunctionNode:
            // A function that is the only operand waits until the loop ends, because its operator
            // is written after it. Beside other operands a function moves the whole comparison to
            // the side clause, except ANY, which belongs to the right side of an inline comparison
            // such as t.id = ANY(...).
            if (children.size() == 1) {
                heldBack = child.toFunction();
                state = HeldFunction;
            } else {
                const DataFunction function = child.toFunction();
                otherOperands.append(functionToSQL(function, alias));
                if (function.functionName().toUpper() != QLatin1String("ANY"))
                    state = ToSideClause;
            }
            break;
        case DataNode::QueryNode:
            otherOperands.append(QLatin1Char('(') + QueryToSQL(child.toQuery()) + QLatin1Char(')'));
            break;
        case DataNode::ExpressionNode:
            // The nested expression shares sideClause, so a function comparison inside it reaches
            // the same side clause as one at this level. It gets no default alias: only fields
            // with an alias of their own are qualified.
            otherOperands.append(
                ExpressionToSQL(child.toExpression(), QString(), sideClause, QString()));
            break;
        default:
            break;
        }
    }
    // Only field operands are cast; literals already have their typed form from
    // variantToSqlForExp. With the SQLite writer a date field t.day becomes date(t.day) here.
    for (QString &operand : fieldOperands)
        operand = castFieldNameForExp(operand, fieldType);

    switch (state) {
    case Plain:
        return QLatin1Char(' ') + buildExpression(fieldOperands, otherOperands, joinOperator, alias,
                                                  sideClause, expression, Plain);
    // A function lower(t.name) and the literal 'x' under = append " lower(t.name) = 'x'" to the
    // side clause, after the join operator if something is already there. The empty return keeps
    // the comparison out of the inline text.
    case ToSideClause: {
        const QString text =
            QLatin1Char(' ') + buildExpression(fieldOperands, otherOperands, joinOperator, alias,
                                               sideClause, expression, ToSideClause);
        if (!sideClause.isEmpty())
            sideClause += QStringLiteral(" %1 ").arg(joinOperator);
        sideClause += text;
        return QString();
    }
    // Here the operator follows its operand: now() with IS NOT NULL is appended as now() IS NOT
    // NULL.
    case HeldFunction:
        if (!sideClause.isEmpty())
            sideClause += QStringLiteral(" %0").arg(joinOperator);
        sideClause += QStringLiteral(" %0 %1 ").arg(functionToSQL(heldBack, alias), op);
        return QString();
    }
    return QString();
}

QString SqlScriptWriter::buildExpression(const QList<QString> &fieldOperands,
                                         const QList<QString> &otherOperands,
                                         const QString &joinOperator, const QString &alias,
                                         QString &sideClause, const DataExpression &expression,
                                         EnumState) const
{
    const QString op = checkedOperator(expression.operatorName());
    const DataNodeList children = expression.childList();
    // One operand means a prefix operator, written before it, as in NOT t.active.
    if (children.size() == 1) {
        if (!fieldOperands.isEmpty())
            return QStringLiteral(" %1 ").arg(op) + fieldOperands.first();
        if (!otherOperands.isEmpty())
            return QStringLiteral(" %1 ").arg(op) + otherOperands.first();
        return QString();
    }
    if (op.toUpper() == QLatin1String("BETWEEN")) {
        // Without both bounds there is no range to write.
        if (otherOperands.size() < 2)
            return QString();
        QString result;
        if (!fieldOperands.isEmpty())
            result = QStringLiteral(" %0").arg(fieldOperands.first());
        // Both bounds go in with one arg call, so a bound whose text contains %1 is not filled
        // again. A field t.n with 1 and 5 gives t.n BETWEEN 1 AND 5.
        return result +
               QStringLiteral(" BETWEEN %0 AND %1").arg(otherOperands.at(0), otherOperands.at(1));
    }
    if (fieldOperands.isEmpty() && otherOperands.isEmpty())
        return QString();
    int nextField = 0;
    int nextOther = 0;
    QString result;
    if (!fieldOperands.isEmpty()) {
        result = fieldOperands.first();
        nextField = 1;
    } else {
        result = otherOperands.first();
        nextOther = 1;
    }
    // In SQL a comparison = NULL is never true, so a field set equal to a null literal is written
    // as t.parent is NULL. Only the exact operator = is turned into this form.
    if (fieldOperands.size() == 1 && otherOperands.size() == 1 && op == QLatin1String("=") &&
        otherOperands.first().toUpper() == QLatin1String("NULL"))
        result += QLatin1String(" is ");
    else
        result += QStringLiteral(" %0 ").arg(op);
    // The right side is the second field if there is one, else the next other operand. When
    // neither exists, the child list is rendered instead, which also covers condition children
    // that the operand loop of ExpressionToSQL passes over.
    if (nextField < fieldOperands.size())
        result += fieldOperands.at(nextField);
    else if (nextOther < otherOperands.size())
        result += otherOperands.at(nextOther);
    else
        result += QLatin1Char(' ') +
                  ExpressionListToSQL(children, joinOperator, sideClause, alias) + QLatin1Char(' ');
    return result;
}

// Joins the nodes' texts with joinOperator, while a nested condition uses its own operator inside
// parentheses. An AND list of a = 1 and an OR condition over b = 2 and c = 3 gives, spacing aside,
// a = 1 AND (b = 2 OR c = 3).
QString SqlScriptWriter::ExpressionListToSQL(const DataNodeList &nodes, const QString &joinOperator,
                                             QString &sideClause, const QString &alias) const
{
    QString result;
    for (const DataNode &node : nodes) {
        const DataCondition condition = node.toCondition();
        if (!condition.isNull()) {
            const QString text =
                ExpressionListToSQL(condition.childList(),
                                    checkedOperator(condition.operatorName()), sideClause, alias);
            // A condition whose comparisons all went to the side clause has no inline text;
            // skipping it avoids empty parentheses and a dangling operator.
            if (text.isEmpty())
                continue;
            if (!result.isEmpty())
                result += QLatin1Char(' ') + joinOperator + QLatin1Char(' ');
            result += QLatin1Char('(') + text + QLatin1Char(')');
            continue;
        }
        const QString text = ExpressionToSQL(node.toExpression(), joinOperator, sideClause, alias);
        if (!result.isEmpty() && !text.isEmpty())
            result += QStringLiteral(" %1 ").arg(joinOperator);
        result += text;
    }
    return result;
}

QString SqlScriptWriter::variantToSqlForExp(const QVariant &value, const QString &nullText) const
{
    if (value.isNull())
        return nullText;
    // Integers are written bare, and dates and times carry their SQL type, so PostgreSQL does not
    // have to infer it from a quoted string. Types without a case, strings and floating-point
    // numbers among them, go to variantops.
    switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return value.toString();
    case QMetaType::QDate:
        return QStringLiteral("date '%1'").arg(value.toDate().toString(Qt::ISODate));
    case QMetaType::QDateTime:
        return QStringLiteral("timestamp '%1'").arg(value.toDateTime().toString(Qt::ISODateWithMs));
    case QMetaType::QTime:
        // A time of day: "timestamp '12:00'" is refused by PostgreSQL.
        return QStringLiteral("time '%1'").arg(value.toTime().toString(Qt::ISODateWithMs));
    default:
        // Lists too: one literal maker writes them, an empty list as (NULL).
        return variantops::variantToSqlForExp(value, nullText, true);
    }
}

// The result always ends in a comma, ready for a field list. ExpressionToSQL cuts off that one
// character, so an override has to keep it. A linked field takes its link's alias in place of the
// one passed in.
QString SqlScriptWriter::fieldToSQL(const ObjectField &field, QString alias) const
{
    const DataLink link = field.link();
    if (!link.isNull())
        alias = link.alias();
    QString result;
    if (!alias.isEmpty() && !field.name().contains(QLatin1Char('.')))
        result = fieldReference(field.name(),
                                field.objectAlias().isEmpty() ? alias : field.objectAlias());
    else
        result = fieldReference(field.name());
    return result + QLatin1Char(',');
}

// The column stays as it is, since the literals it is compared with already carry a type. A
// dialect that compares dates as text overrides this.
QString SqlScriptWriter::castFieldNameForExp(const QString &name, FieldType) const
{
    return name;
}

QString SqlScriptWriter::objectNameToSQL(const QString &entity, const QString &alias) const
{
    const KoDbStruct *structure = DbStructCollection::init(entity);
    if (!structure) {
        qCritical().noquote()
            << QStringLiteral("object %1 not found, failed create query").arg(entity);
        // This call does not return, so the structure is not null below. The log line has the full
        // entity name, the exception at most 80 characters of it.
        refuse(QStringLiteral("unknown entity %1").arg(entity.left(80)));
    }
    QString result = entityTableName(*structure);
    if (!alias.isEmpty())
        result += QStringLiteral(" %0").arg(variantops::quotedIdentStr(alias, false));
    return result;
}

// The condition's operator joins its children and also separates the pieces they add to
// sideClause. The text has no outer parentheses, so a caller that combines it with other text adds
// them where precedence matters.
QString SqlScriptWriter::ConditionToSQL(const DataCondition &condition, QString &sideClause,
                                        const QString &alias) const
{
    if (condition.isNull())
        qDebug().noquote() << "QString SqlTransport::ConditionToSQL"
                           << "error, condition empty" << condition.saveToString();
    return ExpressionListToSQL(condition.childList(), checkedOperator(condition.operatorName()),
                               sideClause, alias);
}

// Appends one join to from, so joins appear in the order of the calls. The two unnamed parameters
// are left untouched.
void SqlScriptWriter::LinkToSQL(const DataLink &link, QString &from, QString &, QString &) const
{
    if (link.isNull())
        return;
    static const QStringList joinTypes{QStringLiteral("LEFT"), QStringLiteral("INNER"),
                                       QStringLiteral("LEFT OUTER"), QStringLiteral("CROSS")};
    // The join type is pasted into the statement, so it must match this list exactly, apart from
    // letter case. An empty type or RIGHT throws.
    if (!joinTypes.contains(link.joinType().toUpper()))
        refuse(QStringLiteral("join not written: %1").arg(link.joinType().left(40)));
    if (!from.isEmpty())
        from += QLatin1Char(' ');
    const DataNode subQuery = link.subQuery();
    // A subquery takes the place of the entity name and is followed by the link's alias, by which
    // the ON condition refers to its columns.
    const QString joined =
        subQuery.isNull()
            ? objectNameToSQL(link.classname(), link.alias())
            : QStringLiteral("(%1) %2").arg(QueryToSQL(subQuery.toQuery()),
                                            variantops::quotedIdentStr(link.alias(), false));
    from += QStringLiteral("%0 JOIN %1").arg(link.joinType(), joined);
    const DataNodeList children = link.childList();
    for (const DataNode &child : children) {
        const DataCondition condition = child.toCondition();
        if (condition.isNull())
            continue;
        // Comparisons over functions stay in the join's own ON: moved to the query's WHERE they
        // would drop the unmatched rows of a LEFT join.
        QString joinSide;
        QString on = ConditionToSQL(condition, joinSide, link.alias());
        // The side text starts with its own space, so none is added after the operator: o.id =
        // t.id, AND and the side text lower(o.name) = 'x' join into one ON condition. If all
        // comparisons went aside, the side text stands alone.
        if (!joinSide.trimmed().isEmpty()) {
            on = on.trimmed().isEmpty()
                     ? joinSide
                     : on + QLatin1Char(' ') + checkedOperator(condition.operatorName()) + joinSide;
        }
        from += QStringLiteral(" ON %0").arg(on);
    }
}

QString SqlScriptWriter::computedFieldSQL(const ObjectField &field, const QString &alias) const
{
    const DataSourceFunction *function = DataSourceFunctionCollection::entityFieldFunction(
        field.className(), field.name(), functionDriverType());
    if (!function)
        return QString();
    QStringList parameters;
    const DataNodeList paramNodes = function->paramNodes();
    for (const DataNode &node : paramNodes)
        parameters.append(node.toObjectField().name());
    // A function that declares no parameters may refer to any field of its entity, so all field
    // names are tried as placeholders. If the entity is unknown, the result is empty, as it is for
    // a field without a function.
    if (parameters.isEmpty()) {
        const KoDbStruct *entity = DbStructCollection::init(function->className());
        if (!entity)
            return QString();
        parameters = entity->fieldNames();
    }
    QString sql = getStringQueryFromFunction(function);
    // With alias t, :price: becomes t.price. The colon at each end keeps the field a from matching
    // inside :ab:. Placeholders survive until this point because fieldReference returns them
    // unquoted and without an alias.
    for (const QString &parameter : std::as_const(parameters))
        sql.replace(QStringLiteral(":%1:").arg(parameter), fieldReference(parameter, alias));
    return sql;
}

// Entry point for a node outside a query, so no default alias is passed on. Only conditions and
// expressions can leave side text, which is why the other kinds return directly.
QString SqlScriptWriter::nodeToSQL(const DataNode &node) const
{
    QString side;
    QString text;
    switch (node.nodeType()) {
    case DataNode::QueryNode:
        return QueryToSQL(node.toQuery());
    case DataNode::ConditionNode:
        text = ConditionToSQL(node.toCondition(), side, QString());
        break;
    case DataNode::ExpressionNode:
        text = ExpressionToSQL(node.toExpression(), QString(), side, QString());
        break;
    case DataNode::FunctionNode:
        return functionToSQL(node.toFunction(), QString());
    case DataNode::LiteralNode:
        return variantToSqlForExp(node.value(), QStringLiteral("NULL"));
    case DataNode::ObjectFieldNode:
        return fieldReference(node.toObjectField().name(), node.toObjectField().objectAlias());
    default:
        // An unlisted kind throws, because empty text could be taken for a node that has nothing
        // to write.
        refuse(QStringLiteral("node of kind %1 not written").arg(node.nodeType()));
    }
    if (side.isEmpty())
        return text;
    return text.isEmpty() ? side : text + QLatin1String(" AND") + side;
}

} // namespace kr
