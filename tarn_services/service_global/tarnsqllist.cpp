// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnsqllist.h"

#include <krcore/variantops.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlDatabase>

// Builds a condition that matches a column against a list and appends the matching bound value to
// *values. The first overload only works out the dialect from the connection's driver; the second
// packs the elements into one JSON text for SQLite or, through pgArrayLiteral, one array literal
// for PostgreSQL. The caller has to bind *values in the order the conditions stand in the
// statement.
QString TarnSqlList::inCondition(const QString &column, const QVariantList &elements,
                                 const QString &connection, QVariantList *values)
{
    // Our "SQLITEXT" driver forwards to QSQLITE and reports no database type of its own.
    const QSqlDatabase database = QSqlDatabase::database(connection, false);
    const bool sqlite =
        database.driverName().contains(QLatin1String("SQLITE"), Qt::CaseInsensitive);
    return inCondition(column, elements, sqlite, values);
}

QString TarnSqlList::inCondition(const QString &column, const QVariantList &elements, bool sqlite,
                                 QVariantList *values)
{
    // Comparing with NULL is never true, so no row matches; no placeholder is written and *values
    // stays untouched.
    if (elements.isEmpty())
        return column + QStringLiteral(" IN (NULL)");
    if (!sqlite) {
        values->append(pgArrayLiteral(elements));
        return column + QStringLiteral(" = ANY(?)");
    }
    QJsonArray array;
    for (const QVariant &element : elements)
        array.append(QJsonValue::fromVariant(kr::variantops::variantToSqliteValue(element)));
    values->append(QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact)));
    return column + QStringLiteral(" IN (SELECT value FROM json_each(?))");
}

QString TarnSqlList::pgArrayLiteral(const QVariantList &elements)
{
    QString literal = QStringLiteral("{");
    for (const QVariant &element : elements) {
        if (literal.size() > 1)
            literal += QLatin1Char(',');
        // Left unquoted, since "NULL" in quotes would be the four-letter text.
        if (element.isNull()) {
            literal += QLatin1String("NULL");
            continue;
        }
        QString text = element.toString();
        // Backslashes go first, or those added before quotes would be doubled too: a"b becomes
        // a\"b.
        text.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
        text.replace(QLatin1Char('"'), QLatin1String("\\\""));
        literal += QLatin1Char('"') + text + QLatin1Char('"');
    }
    return literal + QLatin1Char('}');
}
