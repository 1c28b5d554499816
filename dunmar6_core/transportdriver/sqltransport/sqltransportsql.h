// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <krcore/kodbstruct.h>
#include <krcore/objectfield.h>
#include <krcore/variantops.h>

#include <QRegularExpression>
#include <QString>

// Pieces of SQL text shared by the PostgreSQL driver's table upkeep. Names go in as quoted
// identifiers and catalogue values as literals, so a name can never change a statement.
namespace kr::SqlTransportSql {

inline QString ident(const QString &name)
{
    return kr::variantops::quotedIdentStr(name, true);
}

inline QString literal(const QString &text)
{
    return kr::variantops::variantToSql(QVariant(text), QStringLiteral("NULL"), true,
                                        QStringLiteral("'{"), QStringLiteral("}'"), false);
}

// "schema"."table" of an entity.
inline QString tableText(const kr::KoDbStruct *entity)
{
    return ident(entity->schemaName()) + QLatin1Char('.') + ident(entity->tableName());
}

// The field as the table upkeep compares it: the type name without its size ("varchar(20)"
// gives "varchar" of length 20), and -1 for a field without a size, as the catalogue reads.
inline kr::ObjectField workingCopy(const kr::ObjectField &field)
{
    kr::ObjectField copy = field;
    static const QRegularExpression size(QStringLiteral("\\s*\\(.*\\)\\s*$"));
    QString bare = field.dataType();
    bare.remove(size);
    copy.setDataType(bare);
    copy.setLength(field.length() > 0 ? field.length() : -1);
    copy.setPrecision(field.precision());
    return copy;
}

} // namespace kr::SqlTransportSql
