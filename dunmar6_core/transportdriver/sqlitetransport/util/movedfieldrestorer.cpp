// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "movedfieldrestorer.h"
#include "sqlitetransport/sqlitetransportdriver.h"

#include <krcore/dbstructcollection.h>
#include <krcore/groupoffields.h>
#include <krcore/kodbstruct.h>
#include <krcore/variantops.h>

#include <QDate>
#include <QDebug>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

using kr::variantops::quotedIdentStr;

// Moves a column's values between related tables of the local SQLite database once the column
// belongs to another entity. For each added field the related entities are walked, and one whose
// stored table still has that column and holds rows becomes a source. Source and target are traced
// up their main entities to the nearest shared one, and a single UPDATE built around that shared
// table carries the values over. The source column is renamed only after the UPDATE has succeeded,
// since its absence is what later calls go by. Queries use the named connection without opening
// it, so it must be open already.
MovedFieldRestorer::MovedFieldRestorer(const QString &className, const QList<QString> &addedColumns,
                                       const QString &connectionName,
                                       kr::SqliteTransportDriver *driver)
    : m_className(className), m_addedColumns(addedColumns), m_connectionName(connectionName),
      m_driver(driver)
{
}

bool MovedFieldRestorer::checkAndRestore()
{
    return checkAndRestoreMovedField(m_className, m_addedColumns);
}

bool MovedFieldRestorer::checkAndRestoreMovedField(const QString &entityName,
                                                   const QList<QString> &fields)
{
    // False here means that nothing was tried. True at the end can also mean that no related table
    // had anything to restore.
    if (fields.isEmpty() || !kr::DbStructCollection::init(entityName))
        return false;
    QList<QString> relations;
    getAllRelationsEntity(entityName, relations);
    for (const QString &field : fields) {
        for (const QString &related : std::as_const(relations)) {
            const kr::KoDbStruct *relatedEntity = kr::DbStructCollection::init(related);
            if (!relatedEntity)
                return false;
            // The list begins with the entity itself, which cannot be its own source. A table
            // without rows is skipped because the UPDATE would only write NULLs into the target,
            // and its column keeps its name.
            if (related == entityName || !isFieldExist(relatedEntity, field) ||
                isTableEmpty(relatedEntity))
                continue;
            QList<QString> source;
            QList<QString> target;
            // Chains run from the entity upwards, for example [Phone, Person] for the source and
            // [Person] for the target.
            expandRelationsEntity(related, source);
            expandRelationsEntity(entityName, target);
            QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
            // makeQuery() gives an empty text when an entity of a chain is unknown, and exec()
            // refuses that too. No transaction is opened here, so fields handled before a failure
            // stay restored.
            if (!query.exec(makeQuery(source, target, field, entityName))) {
                qCritical().noquote()
                    << "Failed to execute query! Error: " << query.lastError().text();
                return false;
            }
            renameField(relatedEntity, field);
        }
    }
    return true;
}

void MovedFieldRestorer::getAllRelationsEntity(const QString &entityName,
                                               QList<QString> &list) const
{
    const kr::KoDbStruct *entity = kr::DbStructCollection::init(entityName);
    // This test also ends the recursion: a group entity whose main entity is its owner leads
    // straight back. Starting from Phone, with owner Person and Person's groups Phone and Address,
    // the list becomes Phone, Person, Address.
    if (!entity || list.contains(entityName))
        return;
    list.append(entityName);
    const QList<kr::xml::GroupOfFields> groups = entity->groupsList();
    for (const kr::xml::GroupOfFields &group : groups) {
        if (group.isMultipleRecordsAllowed())
            getAllRelationsEntity(group.entityNameForMultiRecords(), list);
    }
    if (!entity->mainEntity().isEmpty())
        getAllRelationsEntity(entity->mainEntity(), list);
}

void MovedFieldRestorer::expandRelationsEntity(const QString &entityName,
                                               QList<QString> &list) const
{
    QString current = entityName;
    // A chain longer than the model is a cycle of main entities: stop there.
    const int limit = int(kr::DbStructCollection::completeEntitiesInstances(true).size());
    for (int depth = 0; !current.isEmpty() && depth <= limit; ++depth) {
        const kr::KoDbStruct *entity = kr::DbStructCollection::init(current);
        if (!entity)
            return;
        list.append(current);
        current = entity->mainEntity();
    }
}

// Searches from the start of first, so the shared entity found is the one nearest to first's own
// entity. Both lists keep only what lies below it: [Phone, Person] and [Passport, Person] become
// [Phone] and [Passport], and Person is returned. If one entity is the other's ancestor, its own
// list ends up empty. With nothing shared, both lists stay whole and the result is empty.
QString MovedFieldRestorer::findAndTrimCommonEntity(QList<QString> &first, QList<QString> &second)
{
    for (int i = 0; i < first.size(); ++i) {
        const int j = int(second.indexOf(first.at(i)));
        if (j < 0)
            continue;
        const QString common = first.at(i);
        first = first.mid(0, i);
        second = second.mid(0, j);
        return common;
    }
    return QString();
}

QString MovedFieldRestorer::makeQuery(QList<QString> sourceChain, QList<QString> targetChain,
                                      const QString &field, const QString &targetEntity) const
{
    const QString common = findAndTrimCommonEntity(sourceChain, targetChain);
    const QString commonTable = tableRealNameByEntityName(common);
    const QString targetTable = tableRealNameByEntityName(targetEntity);
    bool broken = false;
    // Builds the joins from the shared table downwards, hence the reverse iterators: each join
    // refers to the alias one level above. The chain [C, B] with prefix old gives old1 for B,
    // joined to f, and old2 for C, joined to old1. An empty chain gives no text and leaves f as
    // the last alias.
    const auto joins = [this, &broken](const QList<QString> &chain, const QString &prefix,
                                       QString *lastAlias) {
        QString text;
        QString previous = QStringLiteral("f");
        int level = 1;
        for (auto it = chain.crbegin(); it != chain.crend(); ++it, ++level) {
            const kr::KoDbStruct *entity = kr::DbStructCollection::init(*it);
            if (!entity) {
                broken = true;
                return QString();
            }
            const QString alias = prefix + QString::number(level);
            // The is_last_row test belongs in the ON clause: in a WHERE it would drop the shared
            // rows that have no such record on one side.
            text += QStringLiteral(" LEFT JOIN %1 as %2 ON %2.%3 = %4.id AND %2.is_last_row = 1\n")
                        .arg(tableRealNameByEntityName(*it), alias,
                             quotedIdentStr(entity->linkParentGroupField()), previous);
            previous = alias;
        }
        *lastAlias = previous;
        return text;
    };
    QString targetAlias;
    QString sourceAlias;
    const QString targetJoins = joins(targetChain, QStringLiteral("new"), &targetAlias);
    const QString sourceJoins = joins(sourceChain, QStringLiteral("old"), &sourceAlias);
    if (broken)
        return QString();
    // Each row of e pairs a target record's id with the source value found under the same shared
    // row. As e has only the columns id1 and m, the bare id in the subquery is that of the row
    // being updated. The last condition leaves target records that the joins did not reach as they
    // are.
    return QStringLiteral("\nWITH e as\n(\n\tSELECT %1.id as id1, %2.%3 as m FROM %4 f\n\t%5\n)\n"
                          "UPDATE %6 SET %3 = (SELECT e.m FROM e WHERE e.id1 = id)\nWHERE id IN "
                          "(SELECT e.id1 FROM e)")
        .arg(targetAlias, sourceAlias, quotedIdentStr(field), commonTable,
             targetJoins + sourceJoins, targetTable);
}

bool MovedFieldRestorer::renameField(const kr::KoDbStruct *entity, const QString &field)
{
    const QString table =
        m_driver->convTableRealName(entity->tableName(), entity->schemaName(), true, true);
    const QString date = QDate::currentDate().toString(QStringLiteral("yyyy_MM_dd"));
    QString newName = QStringLiteral("%1_%2").arg(field, date);
    const QStringList columns = getAllColumnFromTable(entity);
    // A name already taken gets a counter: with D as the date, code_D is followed by code_D_1,
    // then code_D_2, until one is free.
    for (int n = 1; columns.contains(newName); ++n)
        newName = QStringLiteral("%1_%2_%3").arg(field, date).arg(n);
    QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
    if (query.exec(QStringLiteral("ALTER TABLE %1 RENAME COLUMN %2 TO %3")
                       .arg(table, quotedIdentStr(field), quotedIdentStr(newName)))) {
        return true;
    }
    qCritical().noquote() << "Failed to execute query! Error: " << query.lastError().text();
    return false;
}

bool MovedFieldRestorer::isFieldExist(const kr::KoDbStruct *entity, const QString &column) const
{
    // Asks the stored table and not the model, which describes the entity as it is now and need
    // not know the old column.
    return getAllColumnFromTable(entity).contains(column);
}

bool MovedFieldRestorer::isTableEmpty(const kr::KoDbStruct *entity) const
{
    QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
    if (!query.exec(QStringLiteral("SELECT COUNT(*) FROM %1")
                        .arg(m_driver->convTableRealName(entity->tableName(), entity->schemaName(),
                                                         true, true)))) {
        qCritical().noquote() << "Failed to execute query! Error: " << query.lastError().text();
        // A failed count reads as empty, so the caller skips this source and leaves its column in
        // place.
        return true;
    }
    return !query.next() || query.value(0).toLongLong() <= 0;
}

QStringList MovedFieldRestorer::getAllColumnFromTable(const kr::KoDbStruct *entity) const
{
    QStringList columns;
    // The pragma addresses an attached file through its schema name.
    QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
    if (!query.exec(
            QStringLiteral("PRAGMA %1(%2) ")
                .arg(m_driver->convSystemTableName(QStringLiteral("table_info"),
                                                   entity->schemaName(), entity->tableName(), true),
                     m_driver->convTableRealName(entity->tableName(), entity->schemaName(), true,
                                                 false)))) {
        qCritical().noquote() << "Failed to execute query! Error: " << query.lastError().text();
        // After a failure the list is empty, which isFieldExist() takes as a missing column.
        return columns;
    }
    while (query.next())
        columns.append(query.value(QStringLiteral("name")).toString());
    return columns;
}

QString MovedFieldRestorer::tableRealNameByEntityName(const QString &entityName) const
{
    const kr::KoDbStruct *entity = kr::DbStructCollection::init(entityName);
    if (!entity)
        return QString();
    return m_driver->convTableRealName(entity->tableName(), entity->schemaName(), true, true);
}
