// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Table and column definitions of the SQLite driver, views, indexes and triggers.
#include "sqlitecolumns.h"
#include "sqliteschema.h"
#include "sqlitetransportdriver.h"

#include <krcore/datasourcefunctioncollection.h>
#include <krcore/dbstructcollection.h>
#include <krcore/kodbstruct.h>
#include <krcore/kr.h>
#include <krcore/variantops.h>

#include <QDateTime>
#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>

#include <stdexcept>

namespace kr {

using kr::variantops::quotedIdentStr;

QString SqliteTransportDriver::typeToSql(const QString &dataType, bool asText) const
{
    return SqliteColumns::sqlType(dataType, asText);
}

QString SqliteTransportDriver::createDefaultValue(const kr::ObjectField &field, bool asClause)
{
    return SqliteColumns::defaultValue(field, asClause);
}

QString SqliteTransportDriver::createField(const kr::ObjectField &field,
                                           const QList<QString> &keyFields)
{
    return SqliteColumns::definition(field, keyFields);
}

bool SqliteTransportDriver::hasColumn(const kr::ObjectField &field)
{
    return SqliteColumns::hasColumn(field);
}

bool SqliteTransportDriver::createTable(const QString &table, const QString &schema,
                                        const kr::DataNodeList &fields,
                                        const QList<QString> &keyFields, bool temporary)
{
    return SqliteSchema(*this).createTable(table, schema, fields, keyFields, temporary,
                                           &m_lastError);
}

bool SqliteTransportDriver::copyData(const QString &fromTable, const QString &toTable,
                                     const kr::DataNodeList &fields)
{
    return SqliteSchema(*this).copyRows(fromTable, toTable, fields);
}

bool SqliteTransportDriver::restoreLastArrayData(const QString &table, const QString &schema,
                                                 kr::DataNodeList &fields, QList<QString> keyFields)
{
    return SqliteSchema(*this).restoreArrays(table, schema, fields, keyFields);
}

QString SqliteTransportDriver::trashName(const QString &table, const QString &schema) const
{
    return SqliteSchema::trashName(table, schema);
}

void SqliteTransportDriver::dropOldTriggers(const QString &table, const QString &schema)
{
    SqliteSchema(*this).dropOldTriggers(table, schema);
}

bool SqliteTransportDriver::restoreOldTrigger(const kr::KoDbStruct *entity)
{
    return SqliteSchema(*this).dropOldTrigger(*entity);
}

bool SqliteTransportDriver::isColumnIndexed(const QSqlDatabase &db, const QString &table,
                                            const QString &column)
{
    return SqliteColumns::isIndexed(db, table, column);
}

QString SqliteTransportDriver::convCompField(const kr::ObjectField &field,
                                             const QString &alias) const
{
    if (!kr::DataSourceFunctionCollection::entityFieldFunction(field.className(), field.name(),
                                                               type())) {
        qDebug().noquote()
            << QStringLiteral("error get function for computed field %1").arg(field.name());
        return QString();
    }
    try {
        return computedFieldSQL(field, alias);
    } catch (const std::exception &error) {
        // A function the writer cannot put into SQL gives no column rather than a broken view.
        qWarning().noquote() << "computed field" << field.name() << "not written:" << error.what();
        return QString();
    }
}

bool SqliteTransportDriver::createDbView(const QString &table, const QString &schema,
                                         const kr::DataNodeList &fields, const QString &)
{
    const QString viewName = convTableName(table, schema, true, true);
    QSqlQuery query(connection());
    execQuery(&query, QStringLiteral("DROP VIEW IF EXISTS %1").arg(viewName), true);
    QStringList stored;
    QStringList computed;
    for (const kr::DataNode &node : fields) {
        const kr::ObjectField field = node.toObjectField();
        if (hasColumn(field)) {
            stored.append(QLatin1String("s.") + quotedIdentStr(field.name()));
            continue;
        }
        const QString expression = convCompField(field, QStringLiteral("s"));
        if (!expression.isEmpty())
            computed.append(
                QStringLiteral("(%1) as %2").arg(expression, quotedIdentStr(field.name())));
    }
    QString sql = QStringLiteral("CREATE VIEW %1 as \nSELECT \n").arg(viewName) +
                  stored.join(QLatin1String(", ")) + QLatin1Char('\n');
    if (!computed.isEmpty())
        sql += QLatin1String(", ") + computed.join(QLatin1String(", "));
    sql += QStringLiteral("\nFROM %1 s\n").arg(convTableRealName(table, schema, true, true));
    if (execQuery(&query, sql, true))
        return true;
    qCritical().noquote() << "error create array view for tableName:\n"
                          << table << "\ttableSchema:\t" << schema;
    return false;
}

bool SqliteTransportDriver::createIndex(const QString &table, const QString &schema,
                                        const QList<QString> &indexFields,
                                        const QList<QString> &keyFields)
{
    if (keyFields.isEmpty())
        return true;
    const QString shortName = table.left(30);
    const QString stored = convTableRealName(table, schema, true, false);
    const QSqlDatabase db = connection();
    bool result = true;
    const auto plainIndex = [&](const QString &column) {
        if (isColumnIndexed(db, stored, column))
            return true;
        QSqlQuery query(db);
        const QString name = convSystemTableName(QStringLiteral("%1_%2_ind").arg(shortName, column),
                                                 schema, table, true);
        return execQuery(&query,
                         QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 (%3)")
                             .arg(name, stored, quotedIdentStr(column)),
                         true);
    };
    if (keyFields.size() == 1) {
        const QString key = keyFields.first();
        if (!isColumnIndexed(db, stored, key)) {
            QSqlQuery query(db);
            const QString name =
                convSystemTableName(shortName + QLatin1String("_pk_ind"), schema, table, true);
            result = execQuery(&query,
                               QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS %1 ON %2 (%3)")
                                   .arg(name, stored, quotedIdentStr(key)),
                               true);
        }
    } else {
        for (const QString &key : keyFields)
            result = plainIndex(key) && result;
    }
    for (const QString &field : indexFields)
        result = plainIndex(field) && result;
    return result;
}

bool SqliteTransportDriver::createTrigger(const kr::KoDbStruct *entity)
{
    restoreOldTrigger(entity);
    // Rows of a multi-group entity belong to their main entity's row; integer keys come from
    // SQLite.
    if (!entity->mainEntity().isEmpty() ||
        entity->field(entity->pKeyField())
                .dataType()
                .compare(QLatin1String("uuid"), Qt::CaseInsensitive) != 0) {
        return true;
    }
    const QString table = entity->tableName();
    const QString stored = convTableRealName(table, entity->schemaName(), true, false);
    const QString name =
        convSystemTableName(table + QLatin1String("_insert"), entity->schemaName(), table, true);
    QSqlQuery query(connection());
    return execQuery(
        &query,
        QStringLiteral(
            "CREATE TRIGGER IF NOT EXISTS %1 AFTER INSERT ON %2 BEGIN UPDATE %2 SET id = "
            "(select case when (new.id IS NULL) then uuid_generate_v4() else new.id end)  "
            "WHERE rowid = new.rowid; END; ")
            .arg(name, stored),
        true);
}

bool SqliteTransportDriver::dropTrigger(const QString &trigger, const QString &table)
{
    QSqlQuery query(connection());
    if (execQuery(&query, QStringLiteral("DROP TRIGGER IF EXISTS %1").arg(quotedIdentStr(trigger)),
                  true))
        return true;
    qWarning().noquote() << "Failed remove old trigger " << trigger << " on " << table;
    return false;
}

} // namespace kr
