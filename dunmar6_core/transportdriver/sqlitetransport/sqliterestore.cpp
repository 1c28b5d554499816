// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "sqliterestore.h"
#include "sqlitecolumns.h"
#include "sqliteschema.h"
#include "sqlitesqltext.h"
#include "sqlitetablenames.h"
#include "transportdriverplugin/sqlstatementrunner.h"

#include <krcore/dbstructcollection.h>
#include <krcore/kodbstruct.h>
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
    // Sorting both lists the same way lets a plain comparison ignore the order of the keys: "ver",
    // "Id" and "ID", "VER" both end as "ID", "VER".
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
    // The values 0, -1.5 and 'abc' pass, while CURRENT_TIMESTAMP or a function call does not and
    // sends the new column through a rebuild. A text is judged by its opening quote alone.
    static const QRegularExpression number(QStringLiteral("^[-+]?[0-9]+(\\.[0-9]+)?$"));
    return value.startsWith(QLatin1Char('\'')) || number.match(value).hasMatch();
}

} // namespace

// The runner and *error are borrowed and must outlive this object, while the driver's callbacks
// are kept here. The transaction of a rebuild, computed columns and nested restores go through
// those callbacks.
SqliteRestore::SqliteRestore(kr::SqlStatementRunner &runner, Driver driver,
                             kr::TransportError *error)
    : m_runner(runner), m_driver(std::move(driver)), m_error(error)
{
}

// A failure of the table ends the restore, since the view, the indexes and the trigger all need
// it. The steps after the table each run even when an earlier one failed, and the result is true
// only when all of them succeeded.
bool SqliteRestore::restoreClassScheme(const QString &className)
{
    if (className.isEmpty()) {
        qWarning() << "SqliteTransportDriver::restoreClassScheme() : empty className provided.";
        return false;
    }
    const kr::KoDbStruct *entity = kr::DbStructCollection::init(className);
    if (!entity) {
        *m_error = kr::TransportError(sqliteTr("entity %1 no found").arg(className));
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
    // An entity that names no key field is taken to have the key id.
    const QList<QString> keyFields{entity->pKeyField().isEmpty() ? QStringLiteral("id")
                                                                 : entity->pKeyField()};
    // The field list is passed to be changed: not-null flags that the stored rows cannot meet are
    // cleared in it, and the view below is then made from the changed list.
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
    // One view that fails does not keep the others from being made; it only turns the final result
    // false.
    for (const kr::KoDbStruct *candidate : entities) {
        if (candidate->viewBaseEntity() == className && !restoreViewOver(*candidate, *entity))
            views = false;
    }
    return view && indexes && trigger && views;
}

bool SqliteRestore::restoreViewEntity(const kr::KoDbStruct &view)
{
    // A view entity has to stand directly on an entity with a table of its own, so a base that is
    // unknown or itself a view is refused.
    const kr::KoDbStruct *base = kr::DbStructCollection::init(view.viewBaseEntity());
    if (!base || base->isView()) {
        *m_error = kr::TransportError(sqliteTr("base entity %1 of view %2 no found")
                                          .arg(view.viewBaseEntity(), view.entityName()));
        return false;
    }
    // Restoring the base makes its views as well.
    if (!SqliteSchema(m_runner).tableExists(base->tableName(), base->schemaName()))
        return m_driver.restoreClass(base->entityName());
    return restoreViewOver(view, *base);
}

bool SqliteRestore::restoreViewOver(const kr::KoDbStruct &view, const kr::KoDbStruct &base)
{
    const QString viewName =
        SqliteTableNames::view(view.tableName(), view.schemaName(), true, true);
    QSqlQuery query(m_runner.connection());
    // Older versions gave a view entity a stored table of its own, which no loader writes.
    if (SqliteSchema(m_runner).tableExists(view.tableName(), view.schemaName())) {
        // The view goes first, as it may still select from the table about to be dropped. Only the
        // drop of the table decides whether to go on.
        m_runner.execQuery(&query, QStringLiteral("DROP VIEW IF EXISTS %1").arg(viewName), true);
        const QString stale =
            SqliteTableNames::storedTable(view.tableName(), view.schemaName(), true, true);
        if (!m_runner.execQuery(&query, QStringLiteral("DROP TABLE %1").arg(stale), true))
            return false;
        qInfo().noquote() << "dropped the stored table" << stale << "of the view entity"
                          << view.entityName();
    }
    QStringList columns;
    const QStringList names = view.sortedFieldNames(true);
    for (const QString &name : names) {
        // Each name of the view is looked up in the base entity. A name the base lacks becomes
        // NULL, a stored one is read from the table, and an unstored one is computed or, without
        // an expression, NULL. The view therefore has a column for every name taken from its
        // model, and a query naming them does not fail on an unknown column.
        const kr::ObjectField field = base.field(name);
        const QString column = quotedIdentStr(name);
        if (field.isNull()) {
            columns.append(QLatin1String("NULL as ") + column);
        } else if (SqliteColumns::hasColumn(field)) {
            columns.append(QLatin1String("s.") + column);
        } else {
            const QString expression = m_driver.computedColumn(field, QStringLiteral("s"));
            columns.append(expression.isEmpty()
                               ? QLatin1String("NULL as ") + column
                               : QStringLiteral("(%1) as %2").arg(expression, column));
        }
    }
    // The alias s must match the one given to computedColumn above, since its expressions refer to
    // the stored row by it.
    const QString body =
        QStringLiteral("SELECT \n%1\nFROM %2 s\n")
            .arg(columns.join(QLatin1String(", ")),
                 SqliteTableNames::storedTable(base.tableName(), base.schemaName(), true, true));
    if (replaceView(view.tableName(), view.schemaName(), body))
        return true;
    qCritical().noquote() << "error create view" << viewName << "over" << base.entityName();
    return false;
}

bool SqliteRestore::replaceView(const QString &table, const QString &schema, const QString &body)
{
    // SQLite keeps the statement without the name's schema and without trailing blanks. Every
    // drop and create changes the schema, which every other connection to the file then reads
    // again: a start with the same model leaves the views as they are.
    const QString kept = QLatin1String("CREATE VIEW ") +
                         SqliteTableNames::view(table, schema, true, false) +
                         QLatin1String(" as \n") + body;
    // The kept text has to match the CREATE VIEW below apart from the name's schema and the
    // trailing blanks. If only one of the two is changed, the comparison never holds and the views
    // are made anew at each start.
    if (SqliteSchema(m_runner).viewSql(table, schema) == kept.trimmed())
        return true;
    const QString viewName = SqliteTableNames::view(table, schema, true, true);
    QSqlQuery query(m_runner.connection());
    // The result of the drop is not needed: a view that is still there makes the CREATE fail, and
    // that result is the one returned.
    m_runner.execQuery(&query, QStringLiteral("DROP VIEW IF EXISTS %1").arg(viewName), true);
    return m_runner.execQuery(&query, QStringLiteral("CREATE VIEW %1 as \n").arg(viewName) + body,
                              true);
}

// A missing table is created at once. For a present one the columns are compared with the model:
// missing columns are added in place, and what SQLite cannot alter in place is collected in one
// rebuild at the end, which renames the table, creates it anew and copies the rows. The not-null
// flags in fields may be cleared on the way, and both the rebuild and the caller go on with that
// changed list. keyFields is a copy, so sorting it does not touch the caller's.
bool SqliteRestore::refreshTableStruct(const QString &table, const QString &schema,
                                       kr::DataNodeList &fields, QList<QString> keyFields,
                                       const QString &className)
{
    const QString stored = SqliteTableNames::storedTable(table, schema, true, true);
    if (!SqliteSchema(m_runner).tableExists(table, schema)) {
        if (!SqliteSchema(m_runner).createTable(table, schema, fields, keyFields, false, m_error))
            return false;
        return SqliteSchema(m_runner).restoreArrays(table, schema, fields, keyFields);
    }
    SqliteSchema(m_runner).dropOldTriggers(table, schema);

    const bool hasObjName =
        std::any_of(fields.cbegin(), fields.cend(), [](const kr::DataNode &node) {
            return node.toObjectField().name().compare(QLatin1String("obj_name"),
                                                       Qt::CaseInsensitive) == 0;
        });
    // Rows whose obj_name names another class do not belong in this table and are moved out to a
    // trash table. A row with a NULL obj_name stays, because in SQL a comparison with NULL is
    // never true.
    if (hasObjName) {
        const QString foreign =
            QStringLiteral(" WHERE obj_name != %1").arg(variantToSqliteSql(className));
        QSqlQuery probe(m_runner.connection());
        if (!m_runner.execQuery(
                &probe, QStringLiteral("SELECT * FROM %1%2 LIMIT 1").arg(stored, foreign), true))
            return false;
        const bool hasForeignRows = probe.next();
        // The probe is closed first, since an open SELECT on the table can get in the way of the
        // statements that follow.
        probe.finish();
        if (hasForeignRows) {
            QSqlQuery move(m_runner.connection());
            // The copy comes before the delete, and the condition stops at the first failure, so
            // foreign rows are deleted only once they are in the trash table.
            if (!m_runner.execQuery(
                    &move,
                    QStringLiteral("CREATE TABLE %1 AS SELECT * FROM %2%3")
                        .arg(SqliteSchema::trashName(table, schema), stored, foreign),
                    true) ||
                !m_runner.execQuery(&move, QStringLiteral("DELETE FROM %1%2").arg(stored, foreign),
                                    true)) {
                return false;
            }
        }
    }

    QList<PresentColumn> present;
    if (!SqliteSchema(m_runner).columns(table, schema, &present))
        return false;
    QStringList presentKeys;
    for (const PresentColumn &column : std::as_const(present)) {
        if (column.key)
            presentKeys.append(column.name);
    }
    // Names are compared without case, as SQLite does. The pointer leads into present, so that
    // list must not change while a result is in use.
    const auto findColumn = [&present](const QString &name) -> const PresentColumn * {
        for (const PresentColumn &column : present) {
            if (column.name.compare(name, Qt::CaseInsensitive) == 0)
                return &column;
        }
        return nullptr;
    };

    bool rebuild = false;
    // A nullable column the model lacks can stay, since inserts that leave it out store NULL. One
    // that is NOT NULL could make such inserts fail, so the table is rebuilt without it.
    for (const PresentColumn &column : std::as_const(present)) {
        const bool modelled =
            std::any_of(fields.cbegin(), fields.cend(), [&column](const kr::DataNode &node) {
                const kr::ObjectField field = node.toObjectField();
                return SqliteColumns::hasColumn(field) &&
                       field.name().compare(column.name, Qt::CaseInsensitive) == 0;
            });
        if (column.notNull && !modelled)
            rebuild = true;
    }
    if (presentKeys.size() != keyFields.size()) {
        rebuild = true;
    } else {
        // Neither order nor case counts as a difference: stored keys B, a match wanted keys A, b
        // and cause no rebuild.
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
        if (!SqliteColumns::hasColumn(field))
            continue;
        if (const PresentColumn *column = findColumn(field.name())) {
            // The model wants NOT NULL but stored rows hold nulls, which a stricter column would
            // reject during the copy. Once the flag is cleared, the comparison below finds both
            // sides nullable, so this difference alone causes no rebuild.
            if (field.isNotNull() && !column->notNull &&
                SqliteSchema(m_runner).hasNullIn(field, table, schema)) {
                field.setNotNull(false);
                node = kr::DataNode(field);
                qInfo() << "flag not null set false! for field " << field.name();
            }
            // Both types pass through sqlType first, so two type names that it maps to the same
            // text count as equal. SQLite has no statement to change the type, the null rule or
            // the default of an existing column, which is why each such difference asks for a
            // rebuild.
            if (SqliteColumns::sqlType(column->type, false) !=
                    SqliteColumns::sqlType(field.dataType(), field.isArray()) ||
                field.isNotNull() != column->notNull) {
                qDebug().noquote()
                    << "(*) Will update field '" << column->name << "'\n"
                    << "original type: " << column->type << ", changed type: " << field.dataType();
                rebuild = true;
            }
            // The default is compared as text, so the same value written in another way also leads
            // to a rebuild.
            if (SqliteColumns::defaultValue(field, false) != column->defaultValue)
                rebuild = true;
            continue;
        }
        const QString defaultValue = SqliteColumns::defaultValue(field, false);
        QString definition =
            QStringLiteral("%1 %2 ").arg(quotedIdentStr(field.name().toLower()),
                                         SqliteColumns::sqlType(field.dataType(), field.isArray()));
        // There are three cases. A constant default such as 0 goes straight into ADD COLUMN,
        // together with NOT NULL if the model asks for it. Without a default the column is added
        // nullable and that is all. With any other default it is added nullable for now, and the
        // rebuild creates it again from the model.
        if (defaultValue.isEmpty() || !isConstantDefault(defaultValue)) {
            // Added nullable; a default SQLite cannot add here comes with a rebuild.
            if (!defaultValue.isEmpty())
                rebuild = true;
            // SQLite refuses to add a NOT NULL column without a default, because the rows already
            // there would have no value for it. The flag is therefore cleared in the list as well,
            // so that a rebuild in the same run does not bring it back.
            if (field.isNotNull() && defaultValue.isEmpty()) {
                field.setNotNull(false);
                node = kr::DataNode(field);
                qInfo() << "flag not null set false! for field" << field.name();
            }
        } else {
            if (field.isNotNull())
                definition += QLatin1String(" not null ");
            definition += SqliteColumns::defaultValue(field, true);
        }
        QSqlQuery alter(m_runner.connection());
        if (!m_runner.execQuery(
                &alter, QStringLiteral("ALTER TABLE %1 ADD COLUMN %2").arg(stored, definition),
                true))
            return false;
        // The list present was read before the ALTER and does not know this column, so the rebuild
        // finds it through added. Names go in as lower case and have to be looked up that way.
        added.append(field.name().toLower());
    }

    // The call stands after the new columns exist and before any rebuild, so that whatever it
    // writes into them is carried along by the copy.
    m_driver.restoreMovedFields(className, added);

    if (rebuild) {
        // The trash name is taken once, because the rename, the dropping of indexes and the copy
        // must all mean the same table.
        const QString trash = SqliteSchema::trashName(table, schema);
        // Without the write lock the rename and copy would run outside one transaction.
        if (!m_driver.begin()) {
            qCritical().noquote() << "can't begin the rebuild of " << table;
            return false;
        }
        QSqlQuery query(m_runner.connection());
        const QString rename = QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(stored, trash);
        // From here until the commit each failure has to roll back, which gives the table its old
        // name again with its rows in place.
        if (!m_runner.execQuery(&query, rename, true)) {
            m_driver.rollback();
            return false;
        }
        // The trash copy keeps the old indexes and triggers; their names must stay free for the new
        // table.
        SqliteSchema(m_runner).dropIndexesAndTriggers(trash, table, schema);
        // Only fields that have a column in the renamed table may be copied: those present before
        // and those added above. Selecting any other would make the copy fail.
        kr::DataNodeList kept;
        for (const kr::DataNode &node : std::as_const(fields)) {
            // A view-only field's old column is not carried: the new table has none.
            const kr::ObjectField field = node.toObjectField();
            if (SqliteColumns::hasColumn(field) &&
                (findColumn(field.name()) || added.contains(field.name().toLower())))
                kept.append(node);
        }
        if (!SqliteSchema(m_runner).createTable(table, schema, fields, keyFields, false, m_error)) {
            qCritical().noquote() << "error delete table " << table << ", sql:" << rename;
            m_driver.rollback();
            return false;
        }
        // Only the kept fields are copied, so a column of the old table that the model lacks does
        // not reach the new one.
        if (!SqliteSchema(m_runner).copyRows(trash, stored, kept)) {
            qCritical().noquote() << "error copy data from temp to " << table << " table";
            m_driver.rollback();
            return false;
        }
        if (!m_driver.commit())
            return false;
    }
    // The arrays are restored last, over the table in its final form, whether or not it was
    // rebuilt.
    return SqliteSchema(m_runner).restoreArrays(table, schema, fields, keyFields);
}

// Stored columns come first and computed ones after them. A field with neither a column nor an
// expression is left out here, unlike in a view entity, where it shows as NULL.
bool SqliteRestore::createDbView(const QString &table, const QString &schema,
                                 const kr::DataNodeList &fields)
{
    QStringList stored;
    QStringList computed;
    for (const kr::DataNode &node : fields) {
        const kr::ObjectField field = node.toObjectField();
        if (SqliteColumns::hasColumn(field)) {
            stored.append(QLatin1String("s.") + quotedIdentStr(field.name()));
            continue;
        }
        const QString expression = m_driver.computedColumn(field, QStringLiteral("s"));
        if (!expression.isEmpty())
            computed.append(
                QStringLiteral("(%1) as %2").arg(expression, quotedIdentStr(field.name())));
    }
    QString body =
        QLatin1String("SELECT \n") + stored.join(QLatin1String(", ")) + QLatin1Char('\n');
    // The join puts commas only between computed columns, so the one after the stored columns is
    // added here. It relies on at least one stored column standing before it.
    if (!computed.isEmpty())
        body += QLatin1String(", ") + computed.join(QLatin1String(", "));
    body += QStringLiteral("\nFROM %1 s\n")
                .arg(SqliteTableNames::storedTable(table, schema, true, true));
    if (replaceView(table, schema, body))
        return true;
    qCritical().noquote() << "error create array view for tableName:\n"
                          << table << "\ttableSchema:\t" << schema;
    return false;
}

bool SqliteRestore::createIndex(const QString &table, const QString &schema,
                                const QList<QString> &indexFields, const QList<QString> &keyFields)
{
    // Without keys the call ends here as a success, and the index fields are not looked at either.
    if (keyFields.isEmpty())
        return true;
    // At most 30 characters of the table name go into an index name: a name of 34 loses its last
    // 4. The full name is still handed to systemObject.
    const QString shortName = table.left(30);
    const QString stored = SqliteTableNames::storedTable(table, schema, true, false);
    const QSqlDatabase db = m_runner.connection();
    bool result = true;
    // A column that is indexed already counts as done, whatever its index is called, so a repeated
    // restore makes no second index over it.
    const auto plainIndex = [&](const QString &column) {
        if (SqliteColumns::isIndexed(db, stored, column))
            return true;
        QSqlQuery query(db);
        const QString name = SqliteTableNames::systemObject(
            QStringLiteral("%1_%2_ind").arg(shortName, column), schema, table, true);
        return m_runner.execQuery(&query,
                                  QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 (%3)")
                                      .arg(name, stored, quotedIdentStr(column)),
                                  true);
    };
    // A single key has to be unique by itself. With several keys one of them may repeat, as in the
    // pairs 1, 2 and 1, 3, so each gets a plain index and no unique one is made.
    if (keyFields.size() == 1) {
        const QString key = keyFields.first();
        if (!SqliteColumns::isIndexed(db, stored, key)) {
            QSqlQuery query(db);
            const QString name = SqliteTableNames::systemObject(
                shortName + QLatin1String("_pk_ind"), schema, table, true);
            result =
                m_runner.execQuery(&query,
                                   QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS %1 ON %2 (%3)")
                                       .arg(name, stored, quotedIdentStr(key)),
                                   true);
        }
    } else {
        // The call stands before the && on purpose: the other way round, one failure would keep
        // the remaining indexes from being made.
        for (const QString &key : keyFields)
            result = plainIndex(key) && result;
    }
    for (const QString &field : indexFields)
        result = plainIndex(field) && result;
    return result;
}

bool SqliteRestore::createTrigger(const kr::KoDbStruct *entity)
{
    // The old trigger is dropped before the checks, so it also goes for an entity that gets no
    // trigger below.
    SqliteSchema(m_runner).dropOldTrigger(*entity);
    // Rows of a multi-group entity belong to their main entity's row; integer keys come from
    // SQLite.
    if (!entity->mainEntity().isEmpty() ||
        entity->field(entity->pKeyField())
                .dataType()
                .compare(QLatin1String("uuid"), Qt::CaseInsensitive) != 0) {
        return true;
    }
    const QString table = entity->tableName();
    const QString stored = SqliteTableNames::storedTable(table, entity->schemaName(), true, false);
    const QString name = SqliteTableNames::systemObject(table + QLatin1String("_insert"),
                                                        entity->schemaName(), table, true);
    QSqlQuery query(m_runner.connection());
    // A row inserted without an id gets a new one, and a given id is written back unchanged. The
    // row is found by rowid because its id may still be NULL at that point. SQLite has no
    // uuid_generate_v4 of its own, so the connection must have that function registered when rows
    // are inserted. A trigger already there under this name is kept as it is.
    return m_runner.execQuery(
        &query,
        QStringLiteral(
            "CREATE TRIGGER IF NOT EXISTS %1 AFTER INSERT ON %2 BEGIN UPDATE %2 SET id = "
            "(select case when (new.id IS NULL) then uuid_generate_v4() else new.id end)  "
            "WHERE rowid = new.rowid; END; ")
            .arg(name, stored),
        true);
}

} // namespace kr
