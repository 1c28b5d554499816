// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Schema restore and table rebuild of the SQLite driver.
#include "sqliteschema.h"
#include "sqlitetransportdriver.h"
#include "util/movedfieldrestorer.h"

#include <krcore/dbstructcollection.h>
#include <krcore/kodbstruct.h>
#include <krcore/kr.h>
#include <krcore/variantops.h>

#include <QDebug>
#include <QRegularExpression>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>

namespace kr {

using kr::variantops::quotedIdentStr;
using kr::variantops::variantToSqliteSql;

namespace {

using PresentColumn = SqliteSchema::Column;

// Key lists compared as names, whatever their case and spacing.
QStringList normalisedKeys(QStringList keys)
{
    std::sort(keys.begin(), keys.end(), [](const QString &a, const QString &b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });
    for (QString &key : keys)
        key = key.simplified().toUpper();
    return keys;
}

// SQLite's ADD COLUMN takes only constant defaults: a literal text or number.
bool isConstantDefault(const QString &value)
{
    static const QRegularExpression number(QStringLiteral("^[-+]?[0-9]+(\\.[0-9]+)?$"));
    return value.startsWith(QLatin1Char('\'')) || number.match(value).hasMatch();
}

} // namespace

bool SqliteTransportDriver::restoreClassScheme(const QString &className)
{
    if (className.isEmpty()) {
        qWarning() << "SqliteTransportDriver::restoreClassScheme() : empty className provided.";
        return false;
    }
    const kr::KoDbStruct *entity = kr::DbStructCollection::init(className);
    if (!entity) {
        m_lastError = kr::TransportError(tr("entity %1 no found").arg(className));
        return false;
    }
    if (entity->isView())
        return restoreViewEntity(*entity);
    kr::DataNodeList fields;
    QList<QString> indexFields;
    const QStringList names = entity->sortedFieldNames(true);
    for (const QString &name : names) {
        const kr::ObjectField field = entity->field(name);
        fields.append(kr::DataNode(field));
        if (field.linkClass() == QLatin1String("person_common_data"))
            indexFields.append(name);
    }
    const QList<QString> keyFields{entity->pKeyField().isEmpty() ? QStringLiteral("id")
                                                                 : entity->pKeyField()};
    if (!refreshTableStruct(entity->tableName(), entity->schemaName(), fields, keyFields,
                            className))
        return false;
    const bool view = createDbView(entity->tableName(), entity->schemaName(), fields);
    if (entity->isFromMultyGroup())
        indexFields.append(entity->linkParentGroupField());
    const bool indexes =
        createIndex(entity->tableName(), entity->schemaName(), indexFields, keyFields);
    const bool trigger = createTrigger(entity);
    // A rebuild renames the stored table, and SQLite moves the views over it along to the trash
    // copy: the view entities are made anew over the current table.
    bool views = true;
    const QList<kr::KoDbStruct *> entities =
        kr::DbStructCollection::completeEntitiesInstances(true);
    for (const kr::KoDbStruct *candidate : entities) {
        if (candidate->viewBaseEntity() == className && !restoreViewOver(*candidate, *entity))
            views = false;
    }
    return view && indexes && trigger && views;
}

bool SqliteTransportDriver::restoreViewEntity(const kr::KoDbStruct &view)
{
    const kr::KoDbStruct *base = kr::DbStructCollection::init(view.viewBaseEntity());
    if (!base || base->isView()) {
        m_lastError = kr::TransportError(
            tr("base entity %1 of view %2 no found").arg(view.viewBaseEntity(), view.entityName()));
        return false;
    }
    // Restoring the base makes its views as well.
    if (!isTableExists(base->tableName(), base->schemaName()))
        return restoreClassScheme(base->entityName());
    return restoreViewOver(view, *base);
}

bool SqliteTransportDriver::restoreViewOver(const kr::KoDbStruct &view, const kr::KoDbStruct &base)
{
    const QString viewName = convTableName(view.tableName(), view.schemaName(), true, true);
    QSqlQuery query(connection());
    execQuery(&query, QStringLiteral("DROP VIEW IF EXISTS %1").arg(viewName), true);
    // Older versions gave a view entity a stored table of its own, which no loader writes.
    if (isTableExists(view.tableName(), view.schemaName())) {
        const QString stale = convTableRealName(view.tableName(), view.schemaName(), true, true);
        if (!execQuery(&query, QStringLiteral("DROP TABLE %1").arg(stale), true))
            return false;
        qInfo().noquote() << "dropped the stored table" << stale << "of the view entity"
                          << view.entityName();
    }
    QStringList columns;
    const QStringList names = view.sortedFieldNames(true);
    for (const QString &name : names) {
        const kr::ObjectField field = base.field(name);
        const QString column = quotedIdentStr(name);
        if (field.isNull()) {
            columns.append(QLatin1String("NULL as ") + column);
        } else if (hasColumn(field)) {
            columns.append(QLatin1String("s.") + column);
        } else {
            const QString expression = convCompField(field, QStringLiteral("s"));
            columns.append(expression.isEmpty()
                               ? QLatin1String("NULL as ") + column
                               : QStringLiteral("(%1) as %2").arg(expression, column));
        }
    }
    const QString sql =
        QStringLiteral("CREATE VIEW %1 as \nSELECT \n%2\nFROM %3 s\n")
            .arg(viewName, columns.join(QLatin1String(", ")),
                 convTableRealName(base.tableName(), base.schemaName(), true, true));
    if (execQuery(&query, sql, true))
        return true;
    qCritical().noquote() << "error create view" << viewName << "over" << base.entityName();
    return false;
}

bool SqliteTransportDriver::refreshTableStruct(const QString &table, const QString &schema,
                                               kr::DataNodeList &fields, QList<QString> keyFields,
                                               const QString &className)
{
    const QString stored = convTableRealName(table, schema, true, true);
    if (!isTableExists(table, schema)) {
        if (!createTable(table, schema, fields, keyFields, false))
            return false;
        return restoreLastArrayData(table, schema, fields, keyFields);
    }
    dropOldTriggers(table, schema);

    const bool hasObjName =
        std::any_of(fields.cbegin(), fields.cend(), [](const kr::DataNode &node) {
            return node.toObjectField().name().compare(QLatin1String("obj_name"),
                                                       Qt::CaseInsensitive) == 0;
        });
    if (hasObjName) {
        const QString foreign =
            QStringLiteral(" WHERE obj_name != %1").arg(variantToSqliteSql(className));
        QSqlQuery probe(connection());
        if (!execQuery(&probe, QStringLiteral("SELECT * FROM %1%2 LIMIT 1").arg(stored, foreign),
                       true))
            return false;
        const bool hasForeignRows = probe.next();
        probe.finish();
        if (hasForeignRows) {
            QSqlQuery move(connection());
            if (!execQuery(&move,
                           QStringLiteral("CREATE TABLE %1 AS SELECT * FROM %2%3")
                               .arg(trashName(table, schema), stored, foreign),
                           true) ||
                !execQuery(&move, QStringLiteral("DELETE FROM %1%2").arg(stored, foreign), true)) {
                return false;
            }
        }
    }

    QList<PresentColumn> present;
    if (!SqliteSchema(*this).columns(table, schema, &present))
        return false;
    QStringList presentKeys;
    for (const PresentColumn &column : std::as_const(present)) {
        if (column.key)
            presentKeys.append(column.name);
    }
    const auto findColumn = [&present](const QString &name) -> const PresentColumn * {
        for (const PresentColumn &column : present) {
            if (column.name.compare(name, Qt::CaseInsensitive) == 0)
                return &column;
        }
        return nullptr;
    };

    bool rebuild = false;
    for (const PresentColumn &column : std::as_const(present)) {
        const bool modelled =
            std::any_of(fields.cbegin(), fields.cend(), [&column](const kr::DataNode &node) {
                const kr::ObjectField field = node.toObjectField();
                return hasColumn(field) &&
                       field.name().compare(column.name, Qt::CaseInsensitive) == 0;
            });
        if (column.notNull && !modelled)
            rebuild = true;
    }
    if (presentKeys.size() != keyFields.size()) {
        rebuild = true;
    } else {
        const QStringList wanted = normalisedKeys(keyFields);
        if (normalisedKeys(presentKeys) != wanted)
            rebuild = true;
        std::sort(keyFields.begin(), keyFields.end(), [](const QString &a, const QString &b) {
            return a.compare(b, Qt::CaseInsensitive) < 0;
        });
    }

    QList<QString> added;
    for (kr::DataNode &node : fields) {
        kr::ObjectField field = node.toObjectField();
        // A view-only field has no column; an old column of its name is one the model lacks.
        if (!hasColumn(field))
            continue;
        if (const PresentColumn *column = findColumn(field.name())) {
            if (field.isNotNull() && !column->notNull &&
                checkFieldWithNotNull(field, table, schema)) {
                field.setNotNull(false);
                node = kr::DataNode(field);
                qInfo() << "flag not null set false! for field " << field.name();
            }
            if (typeToSql(column->type, false) != typeToSql(field.dataType(), field.isArray()) ||
                field.isNotNull() != column->notNull) {
                qDebug().noquote()
                    << "(*) Will update field '" << column->name << "'\n"
                    << "original type: " << column->type << ", changed type: " << field.dataType();
                rebuild = true;
            }
            if (createDefaultValue(field, false) != column->defaultValue)
                rebuild = true;
            continue;
        }
        const QString defaultValue = createDefaultValue(field, false);
        QString definition = QStringLiteral("%1 %2 ").arg(
            quotedIdentStr(field.name().toLower()), typeToSql(field.dataType(), field.isArray()));
        if (defaultValue.isEmpty() || !isConstantDefault(defaultValue)) {
            // Added nullable; a default SQLite cannot add here comes with a rebuild.
            if (!defaultValue.isEmpty())
                rebuild = true;
            if (field.isNotNull() && defaultValue.isEmpty()) {
                field.setNotNull(false);
                node = kr::DataNode(field);
                qInfo() << "flag not null set false! for field" << field.name();
            }
        } else {
            if (field.isNotNull())
                definition += QLatin1String(" not null ");
            definition += createDefaultValue(field, true);
        }
        QSqlQuery alter(connection());
        if (!execQuery(&alter,
                       QStringLiteral("ALTER TABLE %1 ADD COLUMN %2").arg(stored, definition),
                       true))
            return false;
        added.append(field.name().toLower());
    }

    MovedFieldRestorer restorer(className, added, connectionName(), this);
    restorer.checkAndRestore();

    if (rebuild) {
        const QString trash = trashName(table, schema);
        // Without the write lock the rename and copy would run outside one transaction.
        if (!startTransaction()) {
            qCritical().noquote() << "can't begin the rebuild of " << table;
            return false;
        }
        QSqlQuery query(connection());
        const QString rename = QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(stored, trash);
        if (!execQuery(&query, rename, true)) {
            rollback();
            return false;
        }
        // The trash copy keeps the old indexes and triggers; their names must stay free for the new
        // table.
        SqliteSchema(*this).dropIndexesAndTriggers(trash, table, schema);
        kr::DataNodeList kept;
        for (const kr::DataNode &node : std::as_const(fields)) {
            // A view-only field's old column is not carried: the new table has none.
            const kr::ObjectField field = node.toObjectField();
            if (hasColumn(field) &&
                (findColumn(field.name()) || added.contains(field.name().toLower())))
                kept.append(node);
        }
        if (!createTable(table, schema, fields, keyFields, false)) {
            qCritical().noquote() << "error delete table " << table << ", sql:" << rename;
            rollback();
            return false;
        }
        if (!copyData(trash, stored, kept)) {
            qCritical().noquote() << "error copy data from temp to " << table << " table";
            rollback();
            return false;
        }
        if (!commit())
            return false;
    }
    return restoreLastArrayData(table, schema, fields, keyFields);
}

bool SqliteTransportDriver::isTableExists(const QString &table, const QString &schema)
{
    return SqliteSchema(*this).tableExists(table, schema);
}

bool SqliteTransportDriver::checkFieldWithNotNull(const kr::ObjectField &field,
                                                  const QString &table, const QString &schema)
{
    return SqliteSchema(*this).hasNullIn(field, table, schema);
}

bool SqliteTransportDriver::createTableCopyStruct(const QString &className, const QString &newTable)
{
    const kr::KoDbStruct *entity = kr::DbStructCollection::init(className);
    if (!entity) {
        m_lastError = kr::TransportError(tr("entity %1 no found").arg(className));
        return false;
    }
    return SqliteSchema(*this).copyStructure(*entity, newTable, &m_lastError);
}

} // namespace kr
