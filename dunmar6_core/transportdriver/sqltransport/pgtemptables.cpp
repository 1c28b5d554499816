// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The PostgreSQL driver's temporary tables of the session, filled from the query model.
#include "pgtemptables.h"
#include "pgstatementrunner.h"
#include "sqltransportsql.h"

#include <krcore/dataquery.h>
#include <krcore/dbstructcollection.h>
#include <krcore/kodbstruct.h>
#include <krcore/sqlscriptwriter.h>
#include <krcore/variantops.h>

#include <QDebug>
#include <QObject>
#include <QSqlError>
#include <QSqlQuery>
#include <QTime>

namespace kr {

using namespace SqlTransportSql;

// PostgreSQL by default cuts longer identifiers, which would take away the end of a generated
// name, the part that makes it differ.
static constexpr int maxIdentifierLength = 63;
// A generated name is taken only by a table of the same millisecond; the clock moves on long
// before this many checks.
static constexpr int maxNameAttempts = 10000;

// Numbers the rows of each %2 group by %3 and marks its ends: in a group of three, num runs 1, 2,
// 3, so 1 is first and 3, equal to cnt, is last. The closing condition leaves rows alone that
// already hold the right values, so the affected count is the number of corrected rows. The IS
// NULL tests are needed because != with NULL is never true.
static const char byParentTemplate[] =
    "UPDATE %1 as e SET is_first_row = f.is_first, is_last_row = f.is_last, \"row_number\" = "
    "f.num\n"
    "                        FROM\n"
    "                        (\n"
    "                        SELECT f.id, f.%2, f.num, CASE WHEN f.num = 1 THEN true ELSE false "
    "END as is_first,\n"
    "                        CASE WHEN f.num = cnt THEN true ELSE false END as is_last\n"
    "                        FROM (\n"
    "                        SELECT e.id, e.%2, row_number() OVER (PARTITION BY e.%2 ORDER BY e.%3 "
    "ASC) as num,\n"
    "                            count(*) OVER (PARTITION BY e.%2 ) as cnt\n"
    "                            FROM %1 e\n"
    "                        ) as f\n"
    "                        ORDER BY 2\n"
    "                        ) as f\n"
    "                        WHERE f.id = e.id AND (e.is_first_row != f.is_first OR e.is_first_row "
    "IS NULL\n"
    "                            OR e.is_last_row != f.is_last OR e.is_last_row IS NULL\n"
    "                            OR e.\"row_number\" != f.num OR e.\"row_number\" IS NULL\n"
    "                            )\n"
    "                        ";

// The same numbering, but grouped by %3 and ordered by %2, then %4. Rows are matched by their
// column values and not by id, so the table needs no id column here. Rows with an empty %2 are not
// numbered.
static const char byPartitionTemplate[] =
    "UPDATE %1 as e SET is_first_row = f.is_first, is_last_row = f.is_last, \"row_number\" = "
    "f.num\n"
    "                        FROM\n"
    "                        (\n"
    "                        SELECT f.%2,f.%3,f.%4,f.num,f.row_number, CASE WHEN f.num = 1 THEN "
    "true ELSE false END as is_first,\n"
    "                        CASE WHEN f.num = cnt THEN true ELSE false END as is_last\n"
    "                        FROM (\n"
    "                        SELECT e.%2,e.%3,e.%4,e.row_number,row_number() OVER (PARTITION BY "
    "e.%3 ORDER BY e.%2, e.%4 ASC) as num,\n"
    "                            count(*) OVER (PARTITION BY e.%3 ) as cnt\n"
    "                            FROM %1 e WHERE e.%2 IS NOT NULL\n"
    "                        ) as f\n"
    "                        ORDER BY 2\n"
    "                        ) as f\n"
    "                        WHERE f.%3 = e.%3 AND f.%2 = e.%2 AND f.%4 = e.%4 AND f.row_number = "
    "e.row_number AND (e.is_first_row != f.is_first OR e.is_first_row IS NULL\n"
    "                            OR e.is_last_row != f.is_last OR e.is_last_row IS NULL\n"
    "                            OR e.\"row_number\" != f.num OR e.\"row_number\" IS NULL\n"
    "                            )\n"
    "                        ";

// The entity's name and the milliseconds of the day in hexadecimal; a long entity name is cut,
// never the suffix, so that the next millisecond gives a new name.
static QString generatedName(const QString &entityName)
{
    const QTime now = QTime::currentTime();
    const QString suffix = QString::number(now.isValid() ? now.msecsSinceStartOfDay() : 0, 16);
    // At 10:00 the day has run 36000000 ms, which is 2255100 in hexadecimal; with these 7 digits
    // the entity name keeps at most 56 characters.
    return entityName.left(maxIdentifierLength - suffix.size()) + suffix;
}

PgTempTables::PgTempTables(PgStatementRunner &runner, const kr::SqlScriptWriter &writer,
                           IndexMaker makeIndex)
    : m_runner(runner), m_writer(writer), m_makeIndex(std::move(makeIndex))
{
}

// Finds a name no visible table has. A given tableName is tried once and is an error when taken;
// without one, generated names are tried until the clock yields a free one. An empty result means
// failure.
QString PgTempTables::freeName(QSqlQuery &query, const QString &entityName,
                               const QString &tableName)
{
    for (int attempt = 0; attempt < maxNameAttempts; ++attempt) {
        const QString name = tableName.isEmpty() ? generatedName(entityName) : tableName;
        // The search has no schema condition, so a permanent table of that name counts as taken
        // too. The name is compared as a literal, hence unquoted.
        if (!m_runner.execQuery(
                &query,
                QStringLiteral("select count(*) from information_schema.tables where "
                               "table_name=%1 ")
                    .arg(literal(name)),
                true)) {
            return QString();
        }
        if (query.next() && query.value(0).toInt() == 0)
            return name;
        // A name the caller chose would be the same in the next round, so the loop ends here.
        if (!tableName.isEmpty()) {
            const kr::TransportError error(
                QStringLiteral("temporary table %1 already exists").arg(tableName));
            m_runner.setLastError(error);
            qWarning().noquote() << error.text();
            return QString();
        }
    }
    // Reached just for generated names, after the last attempt.
    const kr::TransportError error(
        QStringLiteral("no free temporary table name for entity %1").arg(entityName));
    m_runner.setLastError(error);
    qWarning().noquote() << error.text();
    return QString();
}

// Sets row number and the first and last marks in a filled table. The table name goes into the
// statement as it is, so it must arrive already quoted. Nothing is done for an unknown entity, or
// for one outside a multygroup unless force is set.
void PgTempTables::recalcMultyGroupRows(QSqlQuery &query, const QString &table,
                                        const QString &entityName, bool force,
                                        const QString &partitionColumn, const QString &groupField)
{
    const kr::KoDbStruct *entity = kr::DbStructCollection::init(entityName);
    if (!entity || !(entity->isFromMultyGroup() || force))
        return;
    QString sql;
    // Without a partition column, rows are grouped by the entity's own parent link and ordered by
    // its primary date.
    if (partitionColumn.isEmpty()) {
        sql = QString::fromLatin1(byParentTemplate)
                  .arg(table, entity->linkParentGroupField(), entity->primaryDateName());
    } else {
        const kr::KoDbStruct *group =
            kr::DbStructCollection::init(entity->field(groupField).realEntityName());
        if (!group)
            return;
        // Two steps lead to the ordering column: groupField gives the group entity, and the
        // group's parent link gives the entity whose primary date is used. Without that parent,
        // groupField itself orders the rows.
        const kr::KoDbStruct *parent =
            kr::DbStructCollection::init(group->field(group->linkParentGroupField()).linkClass());
        sql = QString::fromLatin1(byPartitionTemplate)
                  .arg(table, groupField, partitionColumn,
                       parent ? parent->primaryDateName() : groupField);
    }
    // A failure is logged and not passed on: create() still returns the table, with the marks as
    // the select gave them.
    if (!m_runner.execQuery(&query, sql, true)) {
        qWarning() << "can't recalc multygroup fields, error: " << query.lastError().text();
        return;
    }
    if (query.numRowsAffected() > 0)
        qInfo() << "recalc " << query.numRowsAffected() << " special multygroup fields";
}

// Picks a name, fills the table from the query, then corrects the row marks. The plain name is
// returned, or an empty text when no table was made.
QString PgTempTables::create(const kr::DataQuery &query, const QString &entityName,
                             bool recalcFirstRow, bool recalcLastRow, const QString &tableName,
                             const QString &partitionColumn, const QString &groupField)
{
    // The caller's query is const, so the ordering is dropped from a copy. A table keeps no row
    // order, so sorting while filling it would be wasted work.
    kr::DataQuery unordered = query;
    unordered.clearOrderByList();
    QSqlQuery sqlQuery(m_runner.connection());
    const QString name = freeName(sqlQuery, entityName, tableName);
    if (name.isEmpty())
        return QString();
    // The quoted form is for statements. The plain one is for the caller and for the name search,
    // which compares text.
    const QString identifier = kr::variantops::quotedIdentStr(name, false);
    QString select;
    // The writer reports a query it cannot turn into SQL by throwing; that is turned into the last
    // error here, so callers need only test for an empty name.
    try {
        select = m_writer.QueryToSQL(unordered);
    } catch (const std::exception &) {
        m_runner.setLastError(kr::TransportError(QStringLiteral("Failed to create SQL query"),
                                                 QString(), QString(), 2));
        return QString();
    }
    const QString sql = QStringLiteral("CREATE TEMP TABLE %1 as %2").arg(identifier, select);
    if (!m_runner.execQuery(&sqlQuery, sql, true))
        return QString();
    qDebug().noquote() << QObject::tr("create temp table %1").arg(name) << sql;
    // Either flag forces the step, and the step sets both marks and the number whichever flag was
    // given. It has to follow the creation, since it updates the stored rows.
    recalcMultyGroupRows(sqlQuery, identifier, entityName, recalcFirstRow || recalcLastRow,
                         partitionColumn, groupField);
    // Only a table named by the caller gets this index, on its first field. Tables with generated
    // names get none here; createIndexed() adds its own.
    if (!tableName.isEmpty() && !query.fields().isEmpty())
        m_makeIndex(tableName, query.fields().at(0).toObjectField().displayName());
    return name;
}

QString PgTempTables::createIndexed(const QString &entityName, const QStringList &fields)
{
    const kr::KoDbStruct *entity = kr::DbStructCollection::init(entityName);
    if (!entity) {
        const kr::TransportError error(QStringLiteral("entity %1 no found").arg(entityName));
        m_runner.setLastError(error);
        qWarning().noquote() << error.text();
        return QString();
    }
    kr::DataQuery query(entityName, QString());
    // The primary key is the first column, ahead of the requested fields, and gets no index unless
    // it is also among them.
    query.addField(kr::ObjectField(entity->pKeyField(), QString(), QString()), QString());
    for (const QString &name : fields)
        query.addField(kr::ObjectField(name, QString(), QString()), QString());
    // The empty table name asks for a generated one, which also keeps create() from making an
    // index.
    const QString table = create(query, entityName, false, false, QString(), QString(), QString());
    if (table.isEmpty())
        return table;
    for (const QString &name : fields) {
        const kr::ObjectField field = entity->field(name);
        // PostgreSQL uses an expression index when a query contains the same expression. So a
        // field searched by first letter is indexed as LEFT(field,1), one searched by year as its
        // extracted year, and others by plain value. The first-letter setting wins if both are
        // set.
        QString expression;
        if (field.firstSymbolSearchExchnage())
            expression = QStringLiteral("LEFT(%1,1)").arg(ident(name));
        else if (field.yearSearchExchange())
            expression = QStringLiteral("EXTRACT(YEAR FROM%1)").arg(ident(name));
        else
            expression = ident(name);
        // The result is not checked: a table without one of its indexes holds the same rows and is
        // still returned.
        createIndex(table, expression);
    }
    return table;
}

bool PgTempTables::createIndex(const QString &table, const QString &expression)
{
    // The expression becomes part of the name, so two fields of one table get different index
    // names. It can contain brackets and spaces, so the name has to pass through ident().
    const QString name = ident(QStringLiteral("%1_%2_idx").arg(table, expression));
    QSqlQuery query(m_runner.connection());
    const bool done =
        m_runner.execQuery(&query,
                           QStringLiteral("CREATE INDEX %1 ON %2\n        USING btree (%3);")
                               .arg(name, kr::variantops::quotedIdentStr(table, false), expression),
                           true);
    if (!query.lastError().text().trimmed().isEmpty())
        qWarning().noquote() << query.lastError().text();
    return done;
}

} // namespace kr
