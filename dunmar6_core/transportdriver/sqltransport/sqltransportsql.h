// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <krcore/centralstampdefault.h>
#include <krcore/kodbstruct.h>
#include <krcore/objectfield.h>
#include <krcore/variantops.h>

#include <QCoreApplication>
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

// The literal of a value; nullText ("NULL" or "DEFAULT") stands for a null value.
inline QString valueLiteral(const QVariant &value, const QString &nullText)
{
    return kr::variantops::variantToSql(value, nullText, true, QStringLiteral("'{"),
                                        QStringLiteral("}'"), false);
}

// How a stored row is recognised by one search-exchange field: its first character, its year
// or the whole value. column is the quoted column, value its literal.
inline QString searchCondition(const kr::ObjectField &field, const QString &column,
                               const QString &value)
{
    if (field.firstSymbolSearchExchnage())
        return QStringLiteral("LEFT(%1,1)=LEFT(%2,1)").arg(column, value);
    if (field.yearSearchExchange())
        // The literal is cast: PostgreSQL cannot choose an EXTRACT for an untyped text.
        return QStringLiteral("EXTRACT(YEAR FROM%1)=EXTRACT(YEAR FROM CAST(%2 AS timestamp))")
            .arg(column, value);
    return column + QLatin1Char('=') + value;
}

// "schema"."table", or "table" without a schema.
inline QString qualifiedName(const QString &schema, const QString &table)
{
    return schema.isEmpty() ? ident(table) : ident(schema) + QLatin1Char('.') + ident(table);
}

// A text of the driver's messages, in the translation context it has always had.
inline QString driverTr(const char *text)
{
    return QCoreApplication::translate("kr::TransportDriver", text);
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
    copy.setDefaultValue(kr::centralColumnDefault(
        field.name(), field.isArray() ? bare + QStringLiteral("[]") : bare, field.defaultValue()));
    return copy;
}

} // namespace kr::SqlTransportSql
