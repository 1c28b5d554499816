// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "localaftersavestatements.h"

#include "exchangelocalinfo.h"
#include "loadingentityinfo.h"
#include "localsavenotices.h"
#include "localsqlitestatement.h"
#include "localstatementrunner.h"
#include "localvisitorder.h"
#include "tarnlocaldatabasemanagersettings.h"

#include <krcore/variantops.h>

#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>

// Runs the follow-up SQL that derives visit history and guest group data from rows just saved
// locally. A static map gives each entity its ordered statements; process() collects the parameter
// values from the rows, puts them into the texts as literals and runs the statements in turn.
// Changed rows come back through RETURNING and go to the shared LocalSaveNotices when a plan is
// given and the statement asks for notices. The visit order can instead be written through
// LocalVisitOrder. The first failure stops the sequence and is kept in m_lastError.
static Q_LOGGING_CATEGORY(lcAfterSave, "tarn.localdatabase.aftersave")

    namespace
{

    // Every part ends with a line break, so the last word of one part cannot run into the first of
    // the next.
    QString lines(std::initializer_list<const char *> parts)
    {
        QString text;
        for (const char *part : parts)
            text += QLatin1String(part) + QLatin1Char('\n');
        return text;
    }

    // Adds a history row for each confirmed journal record that has a client. The left join with
    // "h.id IS NULL" skips records that already have one, so running it twice for the same ids
    // adds nothing. Zone and building come from the plain columns when direction_id is 1 and from
    // the enter_ columns otherwise, null included. The row is stored with is_last_row false and
    // without a row number; visitOrderUpdate() sets these afterwards.
    QString visitInsert()
    {
        return lines(
                   {"INSERT INTO skud_client_visit_history_real(id, visit_event_date,",
                    "        visit_zone_id, visit_building_id, client_id, check_point_journal_id, "
                    "date_vnes_inf, date_time_mod, obj_name,",
                    "        check_point_id, device_id, is_last_row, %1, %2)",
                    "SELECT j.id, j.event_date, CASE WHEN j.direction_id = 1 THEN j.zone_id ELSE "
                    "j.enter_zone_id END,",
                    "    CASE WHEN j.direction_id = 1 THEN j.building_id ELSE j.enter_building_id "
                    "END,",
                    "    j.client_id, j.id, j.date_time_mod, j.date_time_mod, "
                    "'client_visit_history',",
                    "    j.check_point_id, j.device_id, false, false, true",
                    "    FROM skud_check_point_journal_real j",
                    "LEFT JOIN skud_client_visit_history_real h ON h.check_point_journal_id = j.id",
                    "WHERE j.is_confirmed = 1 AND j.client_id IS NOT NULL AND h.id IS NULL",
                    "    AND j.id IN (:id:);"})
            .arg(TarnLocalDatabaseManagerSettings::systemSavedFieldName(),
                 TarnLocalDatabaseManagerSettings::systemNotUpdateFieldName());
    }

    // Renumbers all visits of the given clients, because one inserted visit can shift the others.
    // Visits at 10:00 and 12:00 get numbers 1 and 2; the first ends at 12:00, the second has no
    // end and is the last. Equal times are ordered by id, and both then end at the next strictly
    // later time. The final conditions let through only rows whose values differ, with COALESCE
    // making null comparable, so RETURNING reports real changes and not every visit of the client.
    QString visitOrderUpdate()
    {
        return lines(
                   {"UPDATE skud_client_visit_history_real SET (is_first_row, is_last_row, "
                    "row_number, "
                    "visit_event_date_end, %1) =",
                    "          (f.is_first_row, f.is_last_row, f.row_number, "
                    "f.visit_event_date_end, true)",
                    "      FROM",
                    "      (",
                    "          SELECT f.id, CASE WHEN f.row_number = 1 THEN true ELSE false END as "
                    "is_first_row,",
                    "              CASE WHEN f.desc_row_number = 1 THEN true ELSE false END as "
                    "is_last_row,",
                    "              f.row_number, f.visit_event_date_end, f.visit_event_date FROM (",
                    "          SELECT ch.id, ch.client_id, ch.visit_event_date,",
                    "            row_number() OVER(PARTITION BY ch.client_id ORDER BY "
                    "ch.visit_event_date "
                    "ASC, ch.id ASC) as row_number,",
                    "            row_number() OVER(PARTITION BY ch.client_id ORDER BY "
                    "ch.visit_event_date "
                    "DESC, ch.id DESC) as desc_row_number,",
                    "            (SELECT ch1.visit_event_date FROM skud_client_visit_history_real "
                    "ch1",
                    "                WHERE ch1.client_id = ch.client_id AND ch1.visit_event_date > "
                    "ch.visit_event_date",
                    "                ORDER BY ch1.visit_event_date ASC",
                    "                LIMIT 1) as visit_event_date_end",
                    "          FROM skud_client_visit_history_real ch",
                    "          WHERE ch.client_id IN (:client_id:)",
                    "          ) as f",
                    "          ORDER BY f.visit_event_date",
                    "      ) as f",
                    "WHERE",
                    "      f.id = skud_client_visit_history_real.id",
                    "      AND (",
                    "          COALESCE(skud_client_visit_history_real.is_first_row, -1) != "
                    "COALESCE(f.is_first_row, -1) OR",
                    "          COALESCE(skud_client_visit_history_real.is_last_row, -1) != "
                    "COALESCE(f.is_last_row, -1) OR",
                    "          COALESCE(skud_client_visit_history_real.row_number, -1) != "
                    "COALESCE(f.row_number, -1) OR",
                    "          COALESCE(skud_client_visit_history_real.visit_event_date_end, "
                    "'2050-01-01') "
                    "!= COALESCE(f.visit_event_date_end, '2050-01-01')",
                    "      )",
                    "    RETURNING *;"})
            .arg(TarnLocalDatabaseManagerSettings::systemNotUpdateFieldName());
    }

    // Copies the state of a group's latest journal record into the group. Types 17 and 19 set the
    // enter time, 18 and 20 the exit time, and any other type leaves both as they were: a latest
    // record of type 17 at 09:00 sets enter_event_time to 09:00 and keeps exit_event_time. The
    // journal rows must already be stored, since the subqueries read them from the table and give
    // null when a group has none.
    QString guestGroupUpdate()
    {
        return lines(
            {"UPDATE guest_guest_groups_real",
             "    SET date_time_mod = strftime('%Y-%m-%dT%H:%M:%f', 'now', 'localtime'),",
             "        is_need_send_to_main = true,",
             "        check_point_event_type_id = (SELECT j.check_point_event_type_id FROM "
             "skud_check_point_journal_real j WHERE j.guest_group_id = guest_guest_groups_real.id "
             "ORDER BY j.event_date DESC LIMIT 1),",
             "        enter_event_time = (SELECT CASE WHEN j.check_point_event_type_id IN (17, 19) "
             "THEN j.event_date ELSE guest_guest_groups_real.enter_event_time END",
             "                            FROM skud_check_point_journal_real j WHERE "
             "j.guest_group_id = guest_guest_groups_real.id ORDER BY j.event_date DESC LIMIT 1),",
             "        exit_event_time = (SELECT CASE WHEN j.check_point_event_type_id IN (18, 20) "
             "THEN j.event_date ELSE guest_guest_groups_real.exit_event_time END",
             "                            FROM skud_check_point_journal_real j WHERE "
             "j.guest_group_id = guest_guest_groups_real.id ORDER BY j.event_date DESC LIMIT 1)",
             "WHERE guest_guest_groups_real.id IN (:guest_group_id:)", "RETURNING *;"});
    }

} // namespace

LocalAfterSaveStatements::Statement::Statement(const QString &query,
                                               const QStringList &paramNamesList,
                                               bool isNeedSendNotify, bool isUpdateNotify,
                                               const QString &notifyEntity, bool isParamNotNull)
    : m_query(query), m_paramNamesList(paramNamesList), m_isNeedSendNotify(isNeedSendNotify),
      m_isUpdateNotify(isUpdateNotify), m_notifyEntity(notifyEntity),
      m_isParamNotNull(isParamNotNull)
{
}

QHash<QString, QList<LocalAfterSaveStatements::Statement>>
LocalAfterSaveStatements::makeStatementMap()
{
    const QString history = QStringLiteral("client_visit_history");
    const Statement order(visitOrderUpdate(), {QStringLiteral("client_id")}, true, true, history,
                          false);
    // A group keeps its enter time when its latest record is an exit: the result depends on
    // which records were saved before.
    Statement groups(guestGroupUpdate(), {QStringLiteral("guest_group_id")}, true, true,
                     QStringLiteral("guest_groups"), true);
    // Lets process() separate this statement from the others by its Part argument.
    groups.setIsRunPerRow(true);
    // The order of the list matters: the insert has to come first so that the numbering covers the
    // new visits. The insert itself asks for no notice. Its rows have no row number yet, so the
    // numbering always changes them and returns them, and they are announced from there.
    return {
        {QStringLiteral("check_point_journal"),
         {Statement(visitInsert(), {QStringLiteral("id")}, false, true, QString(), false), order,
          groups}},
        {history, {order}},
    };
}

QList<LocalAfterSaveStatements::Statement> LocalAfterSaveStatements::appendedVisitStatements()
{
    Statement order(visitOrderUpdate(), {QStringLiteral("client_id")}, true, true,
                    QStringLiteral("client_visit_history"), false);
    // This mark sends the statement to writeVisitOrder() instead of having its text executed.
    // makeStatementMap() sets it on none of its statements, so such a list has to reach process()
    // through `instead`.
    order.setIsClientVisitOrder(true);
    return {order};
}

QStringList LocalAfterSaveStatements::writtenTables(const QString &entityName)
{
    // The expression takes the word after the first INSERT INTO or UPDATE that begins a line, so a
    // statement's text must start its line with one of them. For check_point_journal the result is
    // skud_client_visit_history_real and guest_guest_groups_real: the insert and the numbering
    // write the same table, which is listed once.
    static const QRegularExpression written(QStringLiteral("^(?:INSERT INTO|UPDATE)\\s+(\\w+)"),
                                            QRegularExpression::MultilineOption);
    QStringList tables;
    const QList<Statement> statements = statementMap().value(entityName);
    for (const Statement &info : statements) {
        const QString table = written.match(info.query()).captured(1);
        if (!table.isEmpty() && !tables.contains(table))
            tables.append(table);
    }
    return tables;
}

const QHash<QString, QList<LocalAfterSaveStatements::Statement>> &
LocalAfterSaveStatements::statementMap()
{
    // Built on the first call and shared from then on; the language makes this initialisation safe
    // when several threads arrive together. The system field names are put into the texts at that
    // moment.
    static const QHash<QString, QList<Statement>> map = makeStatementMap();
    return map;
}

LocalAfterSaveStatements::LocalAfterSaveStatements(LocalStatementRunner &runner,
                                                   LocalSaveNotices &notices)
    : m_runner(runner), m_notices(notices)
{
}

bool LocalAfterSaveStatements::process(const ExchangeLocalInfo *plan, const QString &entityName,
                                       const QList<QVariantHash> &rows, bool isCentral,
                                       const QString &connectionName, Part part,
                                       const QList<Statement> *instead)
{
    // A non-null `instead` replaces the entity's statements entirely, even when it is an empty
    // list. The copy is needed because the filter below removes items.
    QList<Statement> statements = instead ? *instead : statementMap().value(entityName);
    if (part != Part::All) {
        // Keeps the relative order of what remains. The rows are not split here: each statement
        // runs once for all the rows given, so a caller that needs a run per row has to pass them
        // one at a time.
        statements.removeIf(
            [part](const Statement &info) { return info.isRunPerRow() != (part == Part::PerRow); });
    }
    if (statements.isEmpty())
        return true;
    // Each parameter name once, so that a name used by several statements is gathered a single
    // time.
    QStringList names;
    for (const Statement &info : statements) {
        for (const QString &name : info.paramNamesList()) {
            if (!names.contains(name))
                names.append(name);
        }
    }
    // The texts take the values as literals, the visit order written client by client as they
    // are: each is gathered only for a statement that takes it.
    const auto byClient = [](const Statement &info) { return info.isClientVisitOrder(); };
    const bool hasClientOrder = std::any_of(statements.cbegin(), statements.cend(), byClient);
    const bool hasTexts = !std::all_of(statements.cbegin(), statements.cend(), byClient);
    // Only the escaping literal maker puts row values into the texts.
    QHash<QString, QStringList> values;
    QHash<QString, QVariantList> keys;
    QHash<QString, QSet<QString>> seen; // a loader batch holds a thousand rows: no list scans
    for (const QVariantHash &row : rows) {
        for (const QString &name : std::as_const(names)) {
            const QVariant value = row.value(name);
            // Nulls are left out, so a parameter that is null in every row ends up with no entry
            // at all, which run() treats as empty.
            if (value.isNull())
                continue;
            const QString literal =
                kr::variantops::variantToSqliteSql(value, QStringLiteral("NULL"));
            QSet<QString> &known = seen[name];
            // Values are compared by their literal and keep the order of first appearance: rows
            // giving a, b, a and a null lead to the list "a, b".
            if (!known.contains(literal)) {
                known.insert(literal);
                if (hasTexts)
                    values[name].append(literal);
                if (hasClientOrder)
                    keys[name].append(value);
            }
        }
    }
    QHash<QString, QString> replacements;
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        replacements.insert(it.key(), it.value().join(QStringLiteral(", ")));
    // Text statements go to run() one by one, so that a visit order among them keeps its place in
    // the sequence. A later statement may read what an earlier one wrote, so the first failure
    // ends the loop.
    for (const Statement &info : std::as_const(statements)) {
        const bool done =
            info.isClientVisitOrder()
                ? writeVisitOrder(plan, info, keys.value(info.paramNamesList().value(0)), isCentral,
                                  connectionName)
                : run(plan, {info}, replacements, isCentral, connectionName);
        if (!done)
            return false;
    }
    return true;
}

bool LocalAfterSaveStatements::writeVisitOrder(const ExchangeLocalInfo *plan, const Statement &info,
                                               const QVariantList &clients, bool isCentral,
                                               const QString &connectionName)
{
    // Without a plan there is no entity description to read the changed rows with, so nothing is
    // announced.
    const bool notify = info.isNeedSendNotify() && plan;
    const LoadingEntityInfo entity =
        notify ? plan->loadingEntityInfo(info.notifyEntity()) : LoadingEntityInfo();
    // The flag is dropped for an own run, as run() also does before it calls runStraight().
    const bool central = isCentral && !m_notices.isOwnRun();
    LocalSaveNotices::Rows read;
    LocalVisitOrder order(QSqlDatabase::database(connectionName, true));
    // The callback may be called for several statements; all of them add to the same `read`, which
    // is handed over once after the whole write.
    const bool written = order.write(clients, [&](LocalSqliteStatement *changed) {
        if (notify)
            m_notices.readStatement(changed, entity, central, &read);
    });
    // Returning here skips finish(), so rows collected before the failure are not passed on.
    if (!written) {
        m_lastError =
            QSqlError(QStringLiteral("visit order"), order.errorText(), QSqlError::StatementError);
        qCWarning(lcAfterSave).noquote() << m_lastError.text();
        return false;
    }
    if (notify)
        m_notices.finish(entity, info.isUpdateNotify(), central, &read);
    return true;
}

bool LocalAfterSaveStatements::run(const ExchangeLocalInfo *plan,
                                   const QList<Statement> &statements,
                                   const QHash<QString, QString> &replacements, bool isCentral,
                                   const QString &connectionName, LocalUpsert::RunStatements *kept)
{
    QSqlQuery query(QSqlDatabase::database(connectionName, true));
    // The changed rows are read once, in order: no cache of every row they went through.
    query.setForwardOnly(true);
    for (const Statement &info : statements) {
        const QStringList params = info.paramNamesList();
        // Such a statement is skipped without failing the save. Others run with NULL in place of
        // the missing values, and since "IN (NULL)" is true for no row they change nothing.
        if (info.isParamNotNull() &&
            std::any_of(params.cbegin(), params.cend(),
                        [&replacements](const QString &p) { return !replacements.contains(p); })) {
            qCDebug(lcAfterSave) << "has empty param, skeeped";
            continue;
        }
        QString text = info.query();
        // Both colons are part of the searched text, so replacing :id: does not touch :client_id:.
        for (const QString &param : params) {
            text.replace(QLatin1Char(':') + param + QLatin1Char(':'),
                         replacements.value(param, QStringLiteral("NULL")));
        }
        const bool notify = info.isNeedSendNotify() && plan;
        // A run of own rows reads the changed rows straight from SQLite, and so does a caller
        // that keeps the statements; a statement SQLite refuses there runs again the usual
        // way, which logs it.
        if (((notify && m_notices.isOwnRun()) || kept) &&
            runStraight(text, plan, info, notify, isCentral && !m_notices.isOwnRun(),
                        connectionName, kept)) {
            continue;
        }
        // The rows these statements derive are part of the save: it fails with them.
        if (!m_runner.executeQuery(&query, text)) {
            // Kept before returning because the query object ends with this method.
            m_lastError = query.lastError();
            return false;
        }
        if (notify)
            m_notices.readQuery(&query, plan->loadingEntityInfo(info.notifyEntity()),
                                info.isUpdateNotify(), isCentral);
    }
    return true;
}

bool LocalAfterSaveStatements::runStraight(const QString &text, const ExchangeLocalInfo *plan,
                                           const Statement &info, bool notify, bool isCentral,
                                           const QString &connectionName,
                                           LocalUpsert::RunStatements *kept)
{
    // Without `kept` the statements live in a local map and are released when this call ends.
    LocalUpsert::RunStatements once;
    LocalUpsert::RunStatements &statements = kept ? *kept : once;
    // The key is the finished text with its values, so a statement is reused only for exactly the
    // same values.
    std::shared_ptr<LocalSqliteStatement> statement = statements.value(text);
    if (!statement) {
        statement = std::make_shared<LocalSqliteStatement>(
            QSqlDatabase::database(connectionName, true), text);
    }
    if (!statement->isValid() || !statement->exec()) {
        // A statement that failed is not left for the next caller, who then prepares a new one.
        statements.remove(text);
        return false;
    }
    statements.insert(text, statement);
    LocalSaveNotices::Rows read;
    const LoadingEntityInfo entity =
        notify ? plan->loadingEntityInfo(info.notifyEntity()) : LoadingEntityInfo();
    // Even when nobody wants the rows they are read to the end before the statement is reset.
    if (notify)
        m_notices.readStatement(statement.get(), entity, isCentral, &read);
    else
        while (statement->next()) {
        }
    statement->reset();
    // Called after reset(), so the statement is no longer in progress while the notices are
    // completed from the collected rows.
    if (notify)
        m_notices.finish(entity, info.isUpdateNotify(), isCentral, &read);
    return true;
}
