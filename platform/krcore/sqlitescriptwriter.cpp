// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "sqlitescriptwriter.h"

#include "kodbstruct.h"
#include "variantops.h"

#include <QDate>
#include <QDateTime>
#include <QTime>

#include <stdexcept>

namespace kr {

// Writes the parts of an SQL statement where SQLite differs from the base writer: date and time
// comparisons, case-insensitive LIKE and literals. The overrides hand over to static functions
// that take the writer as an argument, so another writer class can use the same dialect without
// deriving from this one. What the statics do not handle goes back to the base writer or to
// variantops. Table names cannot be produced here, so a statement that needs one ends in an
// exception.
QString SqliteScriptWriter::entityTableName(const KoDbStruct &entity) const
{
    // objectNameToSQL reaches this for a joined entity too, so the exception leaves before any
    // statement text is returned.
    throw std::runtime_error(QStringLiteral("the local view of %1 is named by the local driver")
                                 .arg(entity.entityName())
                                 .toStdString());
}

QString SqliteScriptWriter::castFieldNameForExp(const QString &name, FieldType type) const
{
    return sqliteCastFieldName(*this, name, type);
}

QString SqliteScriptWriter::buildExpression(const QList<QString> &fieldOperands,
                                            const QList<QString> &otherOperands,
                                            const QString &joinOperator, const QString &alias,
                                            QString &sideClause, const DataExpression &expression,
                                            EnumState state) const
{
    return sqliteBuildExpression(*this, fieldOperands, otherOperands, joinOperator, alias,
                                 sideClause, expression, state);
}

QString SqliteScriptWriter::variantToSqlForExp(const QVariant &value, const QString &nullText) const
{
    return sqliteLiteral(value, nullText);
}

// Wraps the column in the same SQLite function that sqliteLiteral puts around the value, so both
// sides compare in one text form: date(t.day) against date('2024-03-05').
QString SqliteScriptWriter::sqliteCastFieldName(const SqlScriptWriter &writer, const QString &name,
                                                FieldType type)
{
    switch (type) {
    case FieldTypeDate:
        return QStringLiteral("date(%1)").arg(name);
    case FieldTypeDateTime:
        return QStringLiteral("datetime(%1)").arg(name);
    case FieldTypeTime:
        return QStringLiteral("time(%1)").arg(name);
    default:
        // The qualified call bypasses virtual dispatch. An unqualified one would enter the
        // writer's override, which leads back here without end.
        return writer.SqlScriptWriter::castFieldNameForExp(name, type);
    }
}

QString SqliteScriptWriter::sqliteBuildExpression(const SqlScriptWriter &writer,
                                                  const QList<QString> &fieldOperands,
                                                  const QList<QString> &otherOperands,
                                                  const QString &joinOperator, const QString &alias,
                                                  QString &sideClause,
                                                  const DataExpression &expression, EnumState state)
{
    // Operators other than ilike, in any letter case, take the base form. Expressions nested in
    // them still get the SQLite form, because the base code calls the virtual hooks of the same
    // writer.
    if (expression.operatorName().toLower() != QLatin1String("ilike"))
        return writer.SqlScriptWriter::buildExpression(fieldOperands, otherOperands, joinOperator,
                                                       alias, sideClause, expression, state);
    // Nothing to compare: no text rather than a half-written LIKE.
    if (fieldOperands.isEmpty() && otherOperands.isEmpty())
        return QString();
    int nextField = 0;
    int nextOther = 0;
    QString result;
    if (!fieldOperands.isEmpty()) {
        result = QStringLiteral("upper(%1)").arg(fieldOperands.first());
        nextField = 1;
    } else {
        result = QStringLiteral("upper(%1)").arg(otherOperands.first());
        nextOther = 1;
    }
    // Both sides are put through upper(), which makes the match independent of case: a field
    // t.name and the literal 'ab%' give upper(t.name) LIKE upper('ab%').
    result += QLatin1String(" LIKE ");
    if (nextField < fieldOperands.size())
        result += QStringLiteral("upper(%1)").arg(fieldOperands.at(nextField));
    else if (nextOther < otherOperands.size())
        result += QStringLiteral(" upper(%1) ").arg(otherOperands.at(nextOther));
    else
        result += QStringLiteral(" upper(%1) ")
                      .arg(writer.ExpressionListToSQL(expression.childList(), joinOperator,
                                                      sideClause, alias));
    return result;
}

// The null test comes first, so a null value is written as nullText whatever its type. Integers
// stay bare, and dates and times pass through SQLite's own functions, which bring the ISO text to
// the form the cast columns have: datetime('2024-03-05T12:30:00.000') yields 2024-03-05 12:30:00.
QString SqliteScriptWriter::sqliteLiteral(const QVariant &value, const QString &nullText)
{
    if (value.isNull())
        return nullText;
    switch (value.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return value.toString();
    case QMetaType::QDate:
        return QStringLiteral("date('%1')").arg(value.toDate().toString(Qt::ISODate));
    case QMetaType::QTime:
        return QStringLiteral("time('%1')").arg(value.toTime().toString(Qt::ISODateWithMs));
    case QMetaType::QDateTime:
        return QStringLiteral("datetime('%1')").arg(value.toDateTime().toString(Qt::ISODateWithMs));
    default:
        return variantops::variantToSqlForExp(value, nullText, false);
    }
}

} // namespace kr
