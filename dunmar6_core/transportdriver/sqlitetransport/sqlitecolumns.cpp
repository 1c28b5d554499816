// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "sqlitecolumns.h"

#include <krcore/kodbstruct.h>
#include <krcore/objectfield.h>
#include <krcore/variantops.h>

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>
#include <QStringList>

#include <algorithm>

namespace kr {

using kr::variantops::quotedIdentStr;

// Translates model fields into the SQLite columns that store them and inspects or completes sets
// of columns. definition() builds a column clause from sqlType() and defaultValue(), which agree
// that a boolean is an integer. Types outside the integer, real and boolean groups become TEXT.
// The functions are static and share no state; isIndexed() alone touches a database.
QString SqliteColumns::sqlType(const QString &dataType, bool asText)
{
    if (asText)
        return QStringLiteral("TEXT");
    const QString type = dataType.toLower();
    // Integer names must match in full, whereas the real and boolean types below match by prefix,
    // so "numeric(10,2)" is still REAL.
    static const QStringList integers{QStringLiteral("int4"),     QStringLiteral("integer"),
                                      QStringLiteral("int8"),     QStringLiteral("bigint"),
                                      QStringLiteral("smallint"), QStringLiteral("int2")};
    if (integers.contains(type))
        return QStringLiteral("INTEGER");
    if (type.startsWith(QLatin1String("float")) || type.startsWith(QLatin1String("numeric")) ||
        type.startsWith(QLatin1String("real"))) {
        return QStringLiteral("REAL");
    }
    if (type.startsWith(QLatin1String("bool")))
        return QStringLiteral("INTEGER");
    return QStringLiteral("TEXT");
}

// With asClause, a boolean "True" becomes " DEFAULT (1)" and a quoted 'new' becomes " DEFAULT
// 'new'". Without it the bare value is returned, 1 in the first case.
QString SqliteColumns::defaultValue(const kr::ObjectField &field, bool asClause)
{
    QString value = field.defaultValue().trimmed();
    if (field.dataType().toLower().startsWith(QLatin1String("bool"))) {
        if (value.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0)
            value = QStringLiteral("1");
        else if (value.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0)
            value = QStringLiteral("0");
    }
    if (value.isEmpty() || !asClause)
        return value;
    if (value.startsWith(QLatin1Char('\'')))
        return QStringLiteral(" DEFAULT %1").arg(value);
    // SQLite accepts an expression as a default only inside parentheses; a plain number may stand
    // in them too.
    return QStringLiteral(" DEFAULT (%1)").arg(value);
}

// An int8 field Id that is not null and the only key gives the column id as INTEGER PRIMARY KEY
// AUTOINCREMENT not null. With a key of several fields no column is marked here, so the composite
// key has to be declared elsewhere.
QString SqliteColumns::definition(const kr::ObjectField &field, const QList<QString> &keyFields)
{
    // Arrays are kept as their "{a,b}" text whatever their element type.
    const QString type = sqlType(field.dataType(), field.isArray());
    QString column = QStringLiteral("%1 %2 ").arg(quotedIdentStr(field.name().toLower()), type);
    // The key is compared with the field's name as written in the model, before the lower-casing
    // applied to the column.
    if (keyFields.size() == 1 && keyFields.first() == field.name()) {
        column += QLatin1String(" PRIMARY KEY");
        // SQLite allows AUTOINCREMENT on an INTEGER PRIMARY KEY only; on a TEXT key the CREATE
        // TABLE would fail.
        if (type == QLatin1String("INTEGER"))
            column += QLatin1String(" AUTOINCREMENT");
    }
    if (field.isNotNull())
        column += QLatin1String(" not null");
    if (!field.defaultValue().isEmpty())
        column += QLatin1Char(' ') + defaultValue(field, true);
    return column;
}

bool SqliteColumns::hasColumn(const kr::ObjectField &field)
{
    // A computed field with a script is stored like any other; without one it lives in the view.
    return kr::FieldData(field).hasOwnColumn();
}

bool SqliteColumns::isIndexed(const QSqlDatabase &db, const QString &table, const QString &column)
{
    QSqlQuery list(db);
    if (!list.exec(QStringLiteral("PRAGMA index_list(%1)").arg(table))) {
        qWarning() << "Error executing PRAGMA index_list:" << list.lastError().text();
        return false;
    }
    while (list.next()) {
        const QString index = list.value(QStringLiteral("name")).toString();
        QSqlQuery info(db);
        if (!info.exec(QStringLiteral("PRAGMA index_info(%1)").arg(quotedIdentStr(index)))) {
            qWarning() << "Error executing PRAGMA index_info:" << info.lastError().text();
            // One index that cannot be read does not stop the search through the others.
            continue;
        }
        while (info.next()) {
            if (info.value(QStringLiteral("name")).toString() == column) {
                qDebug().noquote()
                    << QStringLiteral("Column %1 in table %2 is already indexed by %3")
                           .arg(column, table, index);
                return true;
            }
        }
    }
    return false;
}

// The given fields keep their order; the added ones follow in the order of the map's keys.
kr::DataNodeList SqliteColumns::withFurtherFields(const kr::DataNodeList &fields,
                                                  const QMap<QString, kr::ObjectField> &further)
{
    kr::DataNodeList result = fields;
    for (auto it = further.cbegin(); it != further.cend(); ++it) {
        const bool present =
            std::any_of(result.cbegin(), result.cend(), [&it](const kr::DataNode &node) {
                // Presence is decided by the map's key, so each key has to equal the name of its
                // field.
                return node.toObjectField().name() == it.key();
            });
        if (present)
            continue;
        kr::ObjectField field = it.value();
        // Keeps definition() from writing "not null" for an added field.
        field.setNotNull(false);
        result.append(kr::DataNode(field));
    }
    return result;
}

} // namespace kr
