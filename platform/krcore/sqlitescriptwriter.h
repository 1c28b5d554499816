// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "krcore_export.h"
#include "sqlscriptwriter.h"

namespace kr {

// The SQLite form: dates, times and case-insensitive LIKE as SQLite understands them. The
// statics are the dialect itself, shared with the local driver's own overrides. Table
// names need the local driver (convTableName), so a query written without it throws.
class KRCORE_EXPORT SqliteScriptWriter : public SqlScriptWriter
{
public:
    int scriptType() const override { return 0; }
    QString functionDriverType() const override { return QStringLiteral("sqlite"); }
    QString entityTableName(const KoDbStruct &entity) const override;
    // The local views carry computed columns.
    bool inlinesComputedFields() const override { return false; }
    QString castFieldNameForExp(const QString &name, kr::FieldType type) const override;
    QString buildExpression(const QList<QString> &fieldOperands,
                            const QList<QString> &otherOperands, const QString &joinOperator,
                            const QString &alias, QString &sideClause,
                            const DataExpression &expression, EnumState state) const override;
    QString variantToSqlForExp(const QVariant &value, const QString &nullText) const override;

    static QString sqliteCastFieldName(const SqlScriptWriter &writer, const QString &name,
                                       kr::FieldType type);
    static QString sqliteBuildExpression(const SqlScriptWriter &writer,
                                         const QList<QString> &fieldOperands,
                                         const QList<QString> &otherOperands,
                                         const QString &joinOperator, const QString &alias,
                                         QString &sideClause, const DataExpression &expression,
                                         EnumState state);
    static QString sqliteLiteral(const QVariant &value, const QString &nullText);
};

} // namespace kr
