// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "sqliteschema.h"
#include "sqlitecolumns.h"
#include "sqlitetablenames.h"
#include "transportdriverplugin/sqlstatementrunner.h"

#include <krcore/kodbstruct.h>
#include <krcore/kr.h>
#include <krcore/variantops.h>

#include <QDateTime>
#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>

namespace kr {

using kr::variantops::quotedIdentStr;
using kr::variantops::variantToSqliteSql;

namespace {

// The schema table of the file that holds the entity's objects.
QString masterTable(const QString &table, const QString &schema)
{
    // An empty schema counts as "public" here and in restoreArrays, so the storage lookup gets a
    // real schema name. With separate storage the schema name prefixes sqlite_master, because
    // SQLite keeps one such table for each attached database and an unqualified sqlite_master
    // means the main one.
    const QString schemaName = schema.isEmpty() ? QStringLiteral("public") : schema;
    return Kr::tableStorageType(schemaName, table) == Kr::StorageSeparate
               ? quotedIdentStr(schemaName) + QLatin1String(".sqlite_master")
               : QStringLiteral("sqlite_master");
}

} // namespace

// The runner is held by reference and must outlive this object. Nothing else is kept between
// calls, so each answer is read from the database afresh.
SqliteSchema::SqliteSchema(kr::SqlStatementRunner &runner) : m_runner(runner) {}

// A false answer covers a failed query as well as a missing table. The lookup goes by name without
// a type filter, and the name is asked for unquoted because sqlite_master keeps bare names.
bool SqliteSchema::tableExists(const QString &table, const QString &schema)
{
    const QString name = SqliteTableNames::storedTable(table, schema, false, false);
    QSqlQuery query(m_runner.connection());
    if (!m_runner.execQuery(&query,
                            QStringLiteral("SELECT name FROM %1 WHERE name=%2")
                                .arg(masterTable(table, schema), variantToSqliteSql(name)),
                            true)) {
        return false;
    }
    return query.next() && query.value(0).toString().compare(name, Qt::CaseInsensitive) == 0;
}

// A failed query also gives the empty string, so a caller cannot tell it from a view that is not
// there.
QString SqliteSchema::viewSql(const QString &table, const QString &schema)
{
    QSqlQuery query(m_runner.connection());
    if (!m_runner.execQuery(
            &query,
            QStringLiteral("SELECT sql FROM %1 WHERE type = 'view' AND name = %2")
                .arg(masterTable(table, schema),
                     variantToSqliteSql(SqliteTableNames::view(table, schema, false, false))),
            true)) {
        return QString();
    }
    return query.next() ? query.value(0).toString() : QString();
}

bool SqliteSchema::columns(const QString &table, const QString &schema, QList<Column> *columns)
{
    QSqlQuery info(m_runner.connection());
    if (!m_runner.execQuery(&info,
                            QStringLiteral("PRAGMA %1 (%2)")
                                .arg(SqliteTableNames::systemObject(QStringLiteral("table_info"),
                                                                    schema, table, true),
                                     SqliteTableNames::storedTable(table, schema, true, false)),
                            true)) {
        return false;
    }
    while (info.next()) {
        Column column;
        column.name = info.value(QStringLiteral("name")).toString();
        column.type = info.value(QStringLiteral("type")).toString();
        // SQLite reports the default as SQL text, so a text default arrives with its quotes. A
        // column without a default gives NULL, which becomes an empty string here.
        column.defaultValue = info.value(QStringLiteral("dflt_value")).toString();
        column.notNull = info.value(QStringLiteral("notnull")).toInt() != 0;
        // pk is the 1-based place of the column in the key and 0 outside it. For a key (a, b) the
        // values are 1 and 2, and both columns count as key.
        column.key = info.value(QStringLiteral("pk")).toInt() > 0;
        columns->append(column);
    }
    return true;
}

bool SqliteSchema::hasNullIn(const kr::ObjectField &field, const QString &table,
                             const QString &schema)
{
    // Nullable fields need no probe. For a field with a default, copyRows puts the default in
    // place of a NULL, so only a not-null field without one can carry a NULL into the rebuilt
    // table and have its row refused.
    if (!field.isNotNull() || !field.defaultValue().isEmpty())
        return false;
    QSqlQuery query(m_runner.connection());
    // The placeholders are filled by number and not by position: %1 is the column and %2 the
    // table. LIMIT 1 stops at the first NULL found. A failed query answers false, the same as a
    // column without NULLs.
    return m_runner.execQuery(&query,
                              QStringLiteral("SELECT 1 FROM %2 WHERE %1 is null LIMIT 1")
                                  .arg(quotedIdentStr(field.name()),
                                       SqliteTableNames::storedTable(table, schema, true, true)),
                              true) &&
           query.next();
}

bool SqliteSchema::createTable(const QString &table, const QString &schema,
                               const kr::DataNodeList &fields, const QList<QString> &keyFields,
                               bool temporary, kr::TransportError *error)
{
    QStringList columns;
    for (const kr::DataNode &node : fields) {
        const kr::ObjectField field = node.toObjectField();
        // Fields without a column are passed over here, whereas copyRows takes every field it is
        // given. A list used for both must therefore be narrowed before the copy.
        if (!SqliteColumns::hasColumn(field))
            continue;
        columns.append(SqliteColumns::definition(field, keyFields));
    }
    QString sql = QStringLiteral("CREATE %1 TABLE %2(\n")
                      .arg(temporary ? QStringLiteral("TEMPORARY") : QString(),
                           SqliteTableNames::storedTable(table, schema, true, true)) +
                  columns.join(QLatin1String(",\n"));
    // Only a key of two or more columns gets a table-level clause: keys a and b add , PRIMARY
    // KEY("a","b"). For a single key nothing is added here, and definition() has been given the
    // same keyFields. The leading comma relies on at least one column having been written before
    // it.
    if (keyFields.size() > 1) {
        QStringList keys;
        for (const QString &key : keyFields)
            keys.append(quotedIdentStr(key));
        sql += QStringLiteral(", PRIMARY KEY(%1) ").arg(keys.join(QLatin1Char(',')));
    }
    sql += QLatin1Char(')');
    QSqlQuery query(m_runner.connection());
    if (m_runner.execQuery(&query, sql, true))
        return true;
    *error = kr::TransportError(query.lastError());
    qCritical().noquote() << "Error executed query " << query.lastQuery()
                          << " module (SqliteTransportDriver::refreshTableStruct)"
                          << " error " << query.lastError().text();
    return false;
}

// Both table names go into the statement as they are, so they must arrive already quoted and
// qualified. Each field given must have a column in both tables, and the list must not be empty,
// or the INSERT is not valid SQL.
bool SqliteSchema::copyRows(const QString &fromTable, const QString &toTable,
                            const kr::DataNodeList &fields)
{
    QStringList columns;
    QStringList sources;
    for (const kr::DataNode &node : fields) {
        const kr::ObjectField field = node.toObjectField();
        // The same name stands in the INSERT list and in the SELECT, and both lists grow in step.
        // Values are thus matched by name, and the two tables may hold their columns in different
        // orders.
        const QString column = quotedIdentStr(field.name());
        columns.append(column);
        const QString defaultValue = field.defaultValue().simplified();
        if (field.isNotNull() && !defaultValue.isEmpty()) {
            // A default that starts with a double quote is used as written; others are turned into
            // SQL by SqliteColumns. For column c with the default "x" the source becomes CASE WHEN
            // "c" is NULL THEN "x" ELSE "c" END, so stored values pass through and only NULLs
            // change.
            const QString value = field.defaultValue().startsWith(QLatin1Char('"'))
                                      ? field.defaultValue()
                                      : SqliteColumns::defaultValue(field, false);
            sources.append(
                QStringLiteral("CASE WHEN %1 is NULL THEN %2 ELSE %1 END").arg(column, value));
        } else {
            sources.append(column);
        }
    }
    QSqlQuery query(m_runner.connection());
    // All four arguments go into one arg() call, which replaces them in a single pass. With
    // chained calls, a default holding text such as %4 would be taken for a placeholder.
    return m_runner.execQuery(&query,
                              QStringLiteral("INSERT INTO %1 (%2)\n SELECT %3 FROM %4")
                                  .arg(toTable, columns.join(QLatin1Char(',')),
                                       sources.join(QLatin1Char(',')), fromTable),
                              true);
}

// Takes over column names, types and the key mark; defaults and NOT NULL are not carried across.
// The statements run directly on the query and not through the runner's execQuery, and the lambda
// reads the failure reason from that same query.
bool SqliteSchema::copyStructure(const kr::KoDbStruct &entity, const QString &newTable,
                                 kr::TransportError *error)
{
    QSqlQuery query(m_runner.connection());
    const auto fail = [error, &query]() {
        *error = kr::TransportError(query.lastError());
        qCritical().noquote() << "Failed to execute query (Создание копии таблицы)! Error: "
                              << query.lastError().text();
        return false;
    };
    // An unknown table gives no rows and no error here. The column list then stays empty, and the
    // failure comes from the CREATE TABLE below, which SQLite refuses without columns.
    if (!query.exec(
            QStringLiteral("PRAGMA %1(%2) ")
                .arg(SqliteTableNames::systemObject(QStringLiteral("table_info"),
                                                    entity.schemaName(), entity.tableName(), true),
                     SqliteTableNames::storedTable(entity.tableName(), entity.schemaName(), true,
                                                   false)))) {
        return fail();
    }
    QStringList columns;
    while (query.next()) {
        QString column = QStringLiteral("%1 %2").arg(
            quotedIdentStr(query.value(QStringLiteral("name")).toString()),
            query.value(QStringLiteral("type")).toString());
        // SQLite refuses a table with two column-level PRIMARY KEY clauses, so the test is for
        // exactly 1, where columns() tests for above 0.
        if (query.value(QStringLiteral("pk")).toInt() == 1)
            column += QLatin1String("  PRIMARY KEY");
        columns.append(column);
    }
    query.finish();
    // newTable is quoted as one identifier, so a dot in it becomes part of the name and does not
    // select a schema. Pass it unquoted. Unlike createLogTable, an existing table of that name
    // makes this fail.
    if (!query.exec(QStringLiteral("CREATE TABLE %1(\n%2\n)")
                        .arg(quotedIdentStr(newTable), columns.join(QLatin1String(",\n"))))) {
        return fail();
    }
    return true;
}

// Works field by field: read the side table, write its values into the main table, drop the side
// view, rename the side table. The first failing statement ends the run with false, and fields
// already done stay done unless the caller has a transaction around the call.
bool SqliteSchema::restoreArrays(const QString &table, const QString &schema,
                                 const kr::DataNodeList &fields, const QList<QString> &keyFields)
{
    const QString schemaName = schema.isEmpty() ? QStringLiteral("public") : schema;
    // The ids in a side table are matched against the first key field only, so keyFields must not
    // be empty when a side table with rows exists.
    const QString keyColumn = keyFields.isEmpty() ? QString() : keyFields.first();
    for (const kr::DataNode &node : fields) {
        const kr::ObjectField field = node.toObjectField();
        if (!field.isArray())
            continue;
        // Field tags of table doc has its side table in doc_tags. Once renamed to the trash it is
        // no longer found under that name, so a repeated restore skips the field and does not
        // overwrite newer values.
        const QString side = table + QLatin1Char('_') + field.name();
        if (!tableExists(side, schema))
            continue;
        const QString sideTable = SqliteTableNames::storedTable(side, schema, true, true);
        QSqlQuery query(m_runner.connection());
        // GROUP BY 1 groups by the id, the first result column. Side rows (7, a), (7, b) and (7,
        // a) give one row for 7 with {a,b}. SQLite promises no order for the values inside the
        // braces.
        if (!m_runner.execQuery(&query,
                                QStringLiteral("SELECT id, '{'|| group_concat(DISTINCT value)||'}' "
                                               "FROM %1 WHERE id IS NOT NULL GROUP BY 1")
                                    .arg(sideTable),
                                true)) {
            return false;
        }
        // The rows are read into memory and the query finished before anything is written, so no
        // open read is left on the side table when it is renamed below; SQLite can refuse a schema
        // change while a statement is still reading.
        QList<std::pair<QString, QString>> rows;
        while (query.next())
            rows.append({query.value(0).toString(), query.value(1).toString()});
        query.finish();
        for (const auto &row : std::as_const(rows)) {
            QSqlQuery update(m_runner.connection());
            // With the rows above this sets the column to '{a,b}' where the key is 7. Main rows
            // without an id in the side table keep what their column holds.
            const QString sql =
                QStringLiteral("UPDATE %1 SET %2 = %3 WHERE %4 = %5")
                    .arg(SqliteTableNames::storedTable(table, schema, true, true),
                         quotedIdentStr(field.name()), variantToSqliteSql(row.second),
                         quotedIdentStr(keyColumn), variantToSqliteSql(row.first));
            if (!m_runner.execQuery(&update, sql, true))
                return false;
        }
        const QString master = Kr::tableStorageType(schemaName, side) == Kr::StorageJoined
                                   ? QStringLiteral("sqlite_master")
                                   : quotedIdentStr(schemaName) + QLatin1String(".sqlite_master");
        // The view over the side table has to go before the rename, or it would outlive the table
        // name it was made for. It is looked up first and its query finished, so that no read is
        // open during the DROP.
        QSqlQuery view(m_runner.connection());
        if (!m_runner.execQuery(
                &view,
                QStringLiteral("SELECT name FROM %1 WHERE name = %2 AND type = 'view'")
                    .arg(master,
                         variantToSqliteSql(SqliteTableNames::view(side, schema, false, false))),
                true)) {
            return false;
        }
        const bool hasView = view.next();
        view.finish();
        QSqlQuery change(m_runner.connection());
        if (hasView &&
            !m_runner.execQuery(&change,
                                QStringLiteral("DROP VIEW %1")
                                    .arg(SqliteTableNames::view(side, schema, true, true)),
                                true)) {
            return false;
        }
        // A rename keeps the old rows, where a drop would lose them. RENAME TO takes a bare name
        // without a schema, and the table stays in the database it was in.
        if (!m_runner.execQuery(&change,
                                QStringLiteral("ALTER TABLE %1 RENAME TO %2")
                                    .arg(sideTable, trashName(side, schema)),
                                true)) {
            return false;
        }
    }
    return true;
}

void SqliteSchema::dropIndexesAndTriggers(const QString &trash, const QString &table,
                                          const QString &schema)
{
    QSqlQuery master(m_runner.connection());
    QStringList dependents;
    // sqlite_master keeps the bare table name, so the outer quotes are cut off and doubled quotes
    // halved: "trash_a""b5" is looked up as trash_a"b5. The argument must therefore be quoted as
    // trashName returns it. Indexes SQLite makes itself for PRIMARY KEY or UNIQUE have a NULL sql
    // and cannot be dropped, so they are left out.
    if (m_runner.execQuery(
            &master,
            QStringLiteral("SELECT type, name FROM %1 WHERE tbl_name = %2 AND type IN "
                           "('index', 'trigger') "
                           "AND sql IS NOT NULL")
                .arg(masterTable(table, schema),
                     variantToSqliteSql(trash.mid(1, trash.size() - 2)
                                            .replace(QLatin1String("\"\""), QLatin1String("\"")))),
            true)) {
        while (master.next()) {
            // The statements are collected first and run after the read of sqlite_master is
            // finished, because each DROP changes that table. The type becomes the keyword, index
            // giving DROP INDEX.
            dependents.append(QStringLiteral("DROP %1 IF EXISTS %2")
                                  .arg(master.value(0).toString().toUpper(),
                                       SqliteTableNames::systemObject(master.value(1).toString(),
                                                                      schema, table, true)));
        }
    }
    master.finish();
    QSqlQuery query(m_runner.connection());
    // The results are not looked at: a failed DROP does not stop the others, and the caller is not
    // told.
    for (const QString &drop : std::as_const(dependents))
        m_runner.execQuery(&query, drop, true);
}

// Acts on two tables of one schema and does nothing for others. IF EXISTS makes repeated calls
// harmless, and results are not reported; dropOldTrigger is the variant that reports them.
void SqliteSchema::dropOldTriggers(const QString &table, const QString &schema)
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
        QSqlQuery query(m_runner.connection());
        m_runner.execQuery(&query, statement, true);
    }
}

bool SqliteSchema::dropOldTrigger(const kr::KoDbStruct &entity)
{
    if (entity.entityName() != QLatin1String("specific_users_permissions"))
        return true;
    QSqlQuery query(m_runner.connection());
    const bool first = m_runner.execQuery(
        &query,
        QStringLiteral(
            "DROP TRIGGER  IF EXISTS on_insert_access_permissions_system_specific_users_tr_fn"),
        true);
    // The second DROP runs even when the first has failed, since both results are taken before
    // they are combined. A trigger that is already gone counts as success.
    const bool second = m_runner.execQuery(
        &query,
        QStringLiteral("DROP TRIGGER  IF EXISTS on_update_specific_users_permissions_tr_fn"), true);
    return first && second;
}

bool SqliteSchema::createLogTable(const kr::KoDbStruct &entity)
{
    const QString name =
        SqliteTableNames::view(entity.tableName(), entity.schemaName(), false, false);
    // The parts must be joined by line breaks: each column line ends in an SQL comment that runs
    // to the end of its line, and with spaces the rest of the statement would become part of the
    // first comment. The bracket at the end of the value line is inside such a comment, so the
    // last part closes the list. SQLite accepts type names such as inet without knowing them.
    const QString sql =
        QStringList{
            QStringLiteral("CREATE TABLE IF NOT EXISTS %1( date_time_mod timestamp with time zone "
                           "NOT NULL, -- Дата и время модификации"),
            QStringLiteral(" operator_id bigint --Код оператора который изменил запись"),
            QStringLiteral(
                ", flag_mod smallint NOT NULL --Тип изменения: 0 - обновление; 1 - удаление;"),
            QStringLiteral(", base_user_id character varying NOT NULL --Пользователь под которым "
                           "правилось(на уровне базы)"),
            QStringLiteral(", client_host inet NOT NULL, value text --Данные до изменения)"),
            QStringLiteral(")")}
            .join(QLatin1Char('\n'))
            .arg(quotedIdentStr(QLatin1String("logs_") + name));
    QSqlQuery query(m_runner.connection());
    return m_runner.execQuery(&query, sql, true);
}

// The fields are joined into the SELECT as they are, so names that need quotes must come quoted.
// Only the first of them is tested: a row reading 0, 5 answers false. An empty table answers false
// too.
bool SqliteSchema::hasData(const QString &table, const QString &schema,
                           const QList<QString> &fields)
{
    QSqlQuery query(m_runner.connection());
    m_runner.execQuery(&query,
                       QStringLiteral("SELECT DISTINCT %2 FROM %1 limit 1")
                           .arg(SqliteTableNames::storedTable(table, schema, true, true),
                                fields.join(QLatin1Char(','))),
                       true);
    if (query.first() && query.value(0).toInt() > 0)
        return true;
    query.finish();
    return false;
}

// The whole name is quoted once, so the stored name is asked for unquoted. For the stored name doc
// at 5000 ms the result is "trash_doc5000". The clock makes later calls return another name, so
// keep the returned value if the renamed table is needed again.
QString SqliteSchema::trashName(const QString &table, const QString &schema)
{
    return quotedIdentStr(QLatin1String("trash_") +
                          SqliteTableNames::storedTable(table, schema, false, true) +
                          QString::number(QDateTime::currentMSecsSinceEpoch()));
}

} // namespace kr
