// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "sqlitetemptables.h"
#include "sqlitecolumns.h"
#include "sqlitesqltext.h"
#include "transportdriverplugin/sqlstatementrunner.h"

#include <krcore/dataquery.h>
#include <krcore/dbstructcollection.h>
#include <krcore/kodbstruct.h>
#include <krcore/variantops.h>

#include <QDebug>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QUuid>

#include <stdexcept>

namespace kr {

namespace {

// The stored positions of one row of the group being numbered.
struct AddStruct
{
    // These defaults never reach the numbering: numberGroups overwrites all four fields for each
    // row it reads.
    int isFirstRow = 1;
    int isLastRow = 0;
    int rowNumber = 0;
    QVariant id;
};

const char fillFailure[] = "Failed to execute query (Заполнение временной таблицы)! Error: ";

QString valueText(const QVariant &value)
{
    return kr::variantops::variantToSql(value, QStringLiteral("NULL"), false, QStringLiteral("'{"),
                                        QStringLiteral("}'"), false);
}

// A missing column and a stored NULL both read as 0. Row numbers start at 1, so a table without
// row_number never looks already numbered.
int storedInt(const QSqlQuery &query, const QString &column)
{
    const int index = query.record().indexOf(column);
    return index < 0 ? 0 : query.value(index).toInt();
}

} // namespace

// The runner and the error are kept by reference and by pointer, so both must outlive this object,
// and error must not be null because failures are written through it unchecked.
SqliteTempTables::SqliteTempTables(kr::SqlStatementRunner &runner, Driver driver,
                                   kr::TransportError *error)
    : m_runner(runner), m_driver(std::move(driver)), m_error(error)
{
}

QString SqliteTempTables::create(const kr::DataQuery &query, const QString &entityName,
                                 bool recalcFirstRow, bool recalcLastRow, const QString &tableName)
{
    // The uuid's 38 characters, braces included, become 76 hex digits, so a generated name starts
    // with 7b and ends with 7d. A name that starts with a digit has to be quoted in every
    // statement.
    const QString name =
        tableName.isEmpty() ? QString::fromLatin1(QUuid::createUuid().toString().toLatin1().toHex())
                            : tableName;
    // This has to come before the entity is used: copyStructure answers false for an unknown
    // entity, which is why the pointer below is not checked. It has also set the error by then.
    if (!m_driver.copyStructure(entityName, name))
        return QString();
    // The caller's query stays untouched. Its own recalculation flags are turned off because
    // numberGroups does that work on the copied rows, as the two arguments ask.
    kr::DataQuery copy = query;
    copy.setRecalcFirstRow(false);
    copy.setRecalcLastRow(false);
    // Without a column list the stored columns are copied, in the table's own order.
    const kr::KoDbStruct *entity = kr::DbStructCollection::init(entityName);
    if (copy.fields().isEmpty()) {
        for (const QString &field : entity->fieldNames()) {
            // A field without a stored column has no place in the new table, which copies only the
            // stored structure.
            if (SqliteColumns::hasColumn(entity->field(field)))
                copy.addField(kr::ObjectField(field, copy.alias()));
        }
    }
    // INSERT matches by position, so this list must keep the order of the fields the SELECT is
    // made from.
    QStringList columns;
    const kr::DataNodeList fields = copy.fields();
    for (const kr::DataNode &field : fields)
        columns.append(kr::variantops::quotedIdentStr(field.toObjectField().name()));
    QString select;
    try {
        select = m_driver.queryToSql(copy);
    } catch (const std::exception &) {
        *m_error = kr::TransportError(QStringLiteral("Failed to create SQL query"), QString(),
                                      QString(), 2);
        return QString();
    }
    QSqlQuery insert(QSqlDatabase::database(m_driver.connectionName, true));
    // One arg call with three texts replaces the markers in a single pass, so a %1 or %2 inside
    // the generated SELECT is left alone. Chained calls would replace it.
    if (!insert.exec(QStringLiteral("INSERT INTO %1(\n %2)\n%3")
                         .arg(kr::variantops::quotedIdentStr(name),
                              columns.join(QLatin1String(", \n")), select))) {
        *m_error = kr::TransportError(insert.lastError());
        qCritical().noquote() << fillFailure << insert.lastError().text();
        return QString();
    }
    if (entity->isFromMultyGroup() && (recalcFirstRow || recalcLastRow))
        numberGroups(*entity, name, recalcFirstRow, recalcLastRow);
    return name;
}

// Reads the table once, sorted by the parent link, and gathers consecutive rows with the same link
// into a group. A group can be settled only when complete, since its last row is known only then.
void SqliteTempTables::numberGroups(const kr::KoDbStruct &entity, const QString &table,
                                    bool recalcFirstRow, bool recalcLastRow)
{
    const QSqlDatabase db = QSqlDatabase::database(m_driver.connectionName, true);
    const QString quotedTable = kr::variantops::quotedIdentStr(table);
    const QString link = kr::variantops::quotedIdentStr(entity.linkParentGroupField());
    // The loop below reads id and the link as columns 0 and 1, so these two must stay first; the
    // position columns are found by name.
    QStringList selected{QStringLiteral("id"), link};
    QStringList order{link};
    const QStringList positions = entity.listAdditionMultyGroupFields();
    for (const QString &column : positions)
        selected.append(kr::variantops::quotedIdentStr(column));
    // Without a primary date the order inside a group is whatever SQLite returns.
    if (!entity.primaryDateName().isEmpty())
        order.append(kr::variantops::quotedIdentStr(entity.primaryDateName()));
    QSqlQuery rows(db);
    if (!rows.exec(QStringLiteral("SELECT %1\n FROM %2\n ORDER BY %3")
                       .arg(selected.join(QLatin1String(", ")), quotedTable,
                            order.join(QLatin1String(", "))))) {
        *m_error = kr::TransportError(rows.lastError());
        qCritical().noquote() << fillFailure << rows.lastError().text();
        return;
    }
    // Only the position columns the table has are written.
    const bool hasNumber = positions.contains(QLatin1String("row_number"));
    const bool hasFirst = positions.contains(QLatin1String("is_first_row"));
    const bool hasLast = positions.contains(QLatin1String("is_last_row"));
    // A query of its own: running the updates on rows would discard the result still being read.
    QSqlQuery update(db);
    auto settle = [&](const QList<AddStruct> &group) {
        for (int i = 0; i < group.size(); ++i) {
            const AddStruct &row = group.at(i);
            const int first = i == 0 ? 1 : 0;
            const int last = i == group.size() - 1 ? 1 : 0;
            // In a group of three, a middle row stored as number 2 with both marks 0 is skipped. A
            // third row stored as 3 with is_last_row 0 differs and goes on to the update.
            if (row.rowNumber == i + 1 && row.isFirstRow == first && row.isLastRow == last)
                continue;
            QStringList assignments;
            if (recalcFirstRow && hasNumber)
                assignments.append(QStringLiteral("row_number = %1").arg(valueText(i + 1)));
            if (recalcFirstRow && hasFirst)
                assignments.append(QStringLiteral("is_first_row = %1").arg(valueText(first)));
            if (recalcLastRow && hasLast)
                assignments.append(QStringLiteral("is_last_row = %1").arg(valueText(last)));
            // The row may differ only in a position that was not asked for or has no column; an
            // UPDATE with an empty SET would be a syntax error.
            if (assignments.isEmpty())
                continue;
            // A failed row does not stop the others, and *m_error keeps the latest failure.
            if (!update.exec(QStringLiteral("UPDATE %1 SET %2\n WHERE id = %3")
                                 .arg(quotedTable, assignments.join(QLatin1String(", ")),
                                      valueText(row.id)))) {
                *m_error = kr::TransportError(update.lastError());
                qCritical().noquote() << fillFailure << update.lastError().text();
            }
        }
    };
    QList<AddStruct> group;
    QVariant current;
    while (rows.next()) {
        AddStruct row;
        row.id = rows.value(0);
        row.rowNumber = storedInt(rows, QStringLiteral("row_number"));
        row.isFirstRow = storedInt(rows, QStringLiteral("is_first_row"));
        row.isLastRow = storedInt(rows, QStringLiteral("is_last_row"));
        // For links A, A, B the first row settles an empty group, which does nothing, and the
        // third settles both A rows.
        if (rows.value(1) != current || group.isEmpty()) {
            current = rows.value(1);
            settle(group);
            group.clear();
        }
        group.append(row);
    }
    // No later row closes the last group, so it is settled here; for an empty table this does
    // nothing.
    settle(group);
}

QString SqliteTempTables::createIndexed(const QString &entityName, const QStringList &fields)
{
    const kr::KoDbStruct *entity = kr::DbStructCollection::init(entityName);
    // Checked here because the key field is read from the entity before create is reached.
    if (!entity) {
        *m_error = kr::TransportError(sqliteTr("entity %1 no found").arg(entityName));
        return QString();
    }
    kr::DataQuery query(entityName, QString());
    query.addField(kr::ObjectField(entity->pKeyField(), QString(), QString()));
    for (const QString &field : fields)
        query.addField(kr::ObjectField(field, QString(), QString()));
    const QString name = create(query, entityName, false, false, QString());
    // create has already stored the reason.
    if (name.isEmpty())
        return name;
    for (int i = 0; i < fields.size(); ++i) {
        const kr::ObjectField field = entity->field(fields.at(i));
        const QString quoted = kr::variantops::quotedIdentStr(fields.at(i));
        QString expression;
        // SQLite uses an index on an expression only for a query containing the same expression,
        // so these forms must stay in step with the search. They index 'Ivanov' as 'I' and
        // '2024-03-05' as '2024'; the first-letter form wins when a field has both flags.
        if (field.firstSymbolSearchExchnage())
            expression = QStringLiteral("substr(%1,1,1)").arg(quoted);
        else if (field.yearSearchExchange())
            expression = QStringLiteral("strftime('%Y',%1)").arg(quoted);
        else
            expression = kr::variantops::quotedIdentStr(fields.at(i), true);
        // An index affects speed, not content, so the table is returned even if one fails.
        // Positions count from 1, giving _ind1, _ind2 and so on.
        createIndex(name, expression, i + 1);
    }
    return name;
}

bool SqliteTempTables::createIndex(const QString &table, const QString &expression, int position)
{
    if (table.isEmpty())
        return false;
    // Named after the table and the field's position: two indexes made in the same
    // millisecond no longer share a name.
    const QString index = QStringLiteral("%1_ind%2").arg(table).arg(position);
    QSqlQuery query(m_runner.connection());
    // With IF NOT EXISTS, a second call for the same table and position keeps the first index,
    // even if the expression differs.
    if (!m_runner.execQuery(&query,
                            QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 (%3)")
                                .arg(kr::variantops::quotedIdentStr(index),
                                     kr::variantops::quotedIdentStr(table), expression),
                            true)) {
        qWarning().noquote() << query.lastError().text();
        return false;
    }
    return true;
}

} // namespace kr
