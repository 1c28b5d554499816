// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Table and column definitions of the SQLite driver, views, indexes and triggers.
#include "sqlitetransportdriver.h"
#include "sqlitecolumns.h"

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
    QStringList columns;
    for (const kr::DataNode &node : fields) {
        const kr::ObjectField field = node.toObjectField();
        if (!hasColumn(field))
            continue;
        columns.append(createField(field, keyFields));
    }
    QString sql = QStringLiteral("CREATE %1 TABLE %2(\n")
                      .arg(temporary ? QStringLiteral("TEMPORARY") : QString(),
                           convTableRealName(table, schema, true, true)) +
                  columns.join(QLatin1String(",\n"));
    if (keyFields.size() > 1) {
        QStringList keys;
        for (const QString &key : keyFields)
            keys.append(quotedIdentStr(key));
        sql += QStringLiteral(", PRIMARY KEY(%1) ").arg(keys.join(QLatin1Char(',')));
    }
    sql += QLatin1Char(')');
    QSqlQuery query(connection());
    if (execQuery(&query, sql, true))
        return true;
    m_lastError = kr::TransportError(query.lastError());
    qCritical().noquote() << "Error executed query " << query.lastQuery()
                          << " module (SqliteTransportDriver::refreshTableStruct)"
                          << " error " << query.lastError().text();
    return false;
}

bool SqliteTransportDriver::copyData(const QString &fromTable, const QString &toTable,
                                     const kr::DataNodeList &fields)
{
    QStringList columns;
    QStringList sources;
    for (const kr::DataNode &node : fields) {
        const kr::ObjectField field = node.toObjectField();
        const QString column = quotedIdentStr(field.name());
        columns.append(column);
        const QString defaultValue = field.defaultValue().simplified();
        if (field.isNotNull() && !defaultValue.isEmpty()) {
            const QString value = field.defaultValue().startsWith(QLatin1Char('"'))
                                      ? field.defaultValue()
                                      : createDefaultValue(field, false);
            sources.append(
                QStringLiteral("CASE WHEN %1 is NULL THEN %2 ELSE %1 END").arg(column, value));
        } else {
            sources.append(column);
        }
    }
    QSqlQuery query(connection());
    return execQuery(&query,
                     QStringLiteral("INSERT INTO %1 (%2)\n SELECT %3 FROM %4")
                         .arg(toTable, columns.join(QLatin1Char(',')),
                              sources.join(QLatin1Char(',')), fromTable),
                     true);
}

bool SqliteTransportDriver::restoreLastArrayData(const QString &table, const QString &schema,
                                                 kr::DataNodeList &fields, QList<QString> keyFields)
{
    const QString schemaName = schema.isEmpty() ? QStringLiteral("public") : schema;
    const QString keyColumn = keyFields.isEmpty() ? QString() : keyFields.first();
    for (const kr::DataNode &node : std::as_const(fields)) {
        const kr::ObjectField field = node.toObjectField();
        if (!field.isArray())
            continue;
        const QString side = table + QLatin1Char('_') + field.name();
        if (!isTableExists(side, schema))
            continue;
        const QString sideTable = convTableRealName(side, schema, true, true);
        QSqlQuery query(connection());
        if (!execQuery(&query,
                       QStringLiteral("SELECT id, '{'|| group_concat(DISTINCT value)||'}' FROM %1 "
                                      "WHERE id IS NOT NULL GROUP BY 1")
                           .arg(sideTable),
                       true)) {
            return false;
        }
        QList<std::pair<QString, QString>> rows;
        while (query.next())
            rows.append({query.value(0).toString(), query.value(1).toString()});
        query.finish();
        for (const auto &row : std::as_const(rows)) {
            QSqlQuery update(connection());
            const QString sql =
                QStringLiteral("UPDATE %1 SET %2 = %3 WHERE %4 = %5")
                    .arg(convTableRealName(table, schema, true, true), quotedIdentStr(field.name()),
                         kr::variantops::variantToSqliteSql(row.second), quotedIdentStr(keyColumn),
                         kr::variantops::variantToSqliteSql(row.first));
            if (!execQuery(&update, sql, true))
                return false;
        }
        const QString master = Kr::tableStorageType(schemaName, side) == Kr::StorageJoined
                                   ? QStringLiteral("sqlite_master")
                                   : quotedIdentStr(schemaName) + QLatin1String(".sqlite_master");
        QSqlQuery view(connection());
        if (!execQuery(&view,
                       QStringLiteral("SELECT name FROM %1 WHERE name = %2 AND type = 'view'")
                           .arg(master, kr::variantops::variantToSqliteSql(
                                            convTableName(side, schema, false, false))),
                       true)) {
            return false;
        }
        const bool hasView = view.next();
        view.finish();
        QSqlQuery change(connection());
        if (hasView &&
            !execQuery(&change,
                       QStringLiteral("DROP VIEW %1").arg(convTableName(side, schema, true, true)),
                       true)) {
            return false;
        }
        if (!execQuery(&change,
                       QStringLiteral("ALTER TABLE %1 RENAME TO %2")
                           .arg(sideTable, trashName(side, schema)),
                       true)) {
            return false;
        }
    }
    return true;
}

QString SqliteTransportDriver::trashName(const QString &table, const QString &schema) const
{
    return quotedIdentStr(QLatin1String("trash_") + convTableRealName(table, schema, false, true) +
                          QString::number(QDateTime::currentMSecsSinceEpoch()));
}

void SqliteTransportDriver::dropOldTriggers(const QString &table, const QString &schema)
{
    if (schema != QLatin1String("access_permissions_system"))
        return;
    QStringList statements;
    if (table == QLatin1String("groups")) {
        statements = {QStringLiteral("DROP TRIGGER IF EXISTS on_delete_group_tr_fn;"),
                      QStringLiteral("DROP TRIGGER IF EXISTS on_insert_groups_tr_fn;")};
    } else if (table == QLatin1String("specific_users_permissions")) {
        statements = {
            QStringLiteral(
                "DROP TRIGGER IF EXISTS on_insert_access_permissions_system_specific_users_tr_fn;"),
            QStringLiteral("DROP TRIGGER IF EXISTS on_update_specific_users_permissions_tr_fn;")};
    }
    for (const QString &statement : std::as_const(statements)) {
        QSqlQuery query(connection());
        execQuery(&query, statement, true);
    }
}

bool SqliteTransportDriver::restoreOldTrigger(const kr::KoDbStruct *entity)
{
    if (entity->entityName() != QLatin1String("specific_users_permissions"))
        return true;
    QSqlQuery query(connection());
    const bool first = execQuery(
        &query,
        QStringLiteral(
            "DROP TRIGGER  IF EXISTS on_insert_access_permissions_system_specific_users_tr_fn"),
        true);
    const bool second = execQuery(
        &query,
        QStringLiteral("DROP TRIGGER  IF EXISTS on_update_specific_users_permissions_tr_fn"), true);
    return first && second;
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
