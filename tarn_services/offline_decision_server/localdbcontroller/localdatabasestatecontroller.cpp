// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "localdatabasestatecontroller.h"

#include "tarndecisionmanager.h"

#include <krcore/fieldtype.h>
#include <krcore/variantops.h>
#include <tarnapihandler/jsonrpcmessage.h>
#include <tarnapihandler/jsonrpcrequest.h>
#include <tarnlocaldatabase/exchangelocalinfo.h>
#include <tarnlocaldatabase/loadingentityinfo.h>
#include <tarnlocaldatabase/savingentityinfo.h>
#include <tarnlocaldatabase/tarnlocaldatabasemanager.h>
#include <tarnlocaldatabase/tarnlocaldatabasemanagersettings.h>

#include <QJsonArray>
#include <QSqlQuery>

namespace {

// Answers a request for the exchange state of the local database, either for the whole exchange
// plan or for one entity of it. The request is first read for its reload flag, then the path picks
// the report or an error. The report joins two sources: the exchange plan held by the database
// manager, and queries over the load-info table and the entity's own local table. A reload is
// handed to the database manager as the last step, so a request that fails earlier starts none.
const QString internalError = QStringLiteral("Internal error");
const QString paramsError = QStringLiteral("Params error");

// Takes the list by value, so the caller's list keeps its order. The sort is case-sensitive: "b",
// "a", "A" come out as "A", "a", "b".
QJsonArray sortedNames(QStringList names)
{
    names.sort(Qt::CaseSensitive);
    return QJsonArray::fromStringList(names);
}

} // namespace

LocalDatabaseStateController::LocalDatabaseStateController(const QUuid &messageId,
                                                           const QJsonObject &request,
                                                           TarnAbstractServiceManager *manager,
                                                           QObject *parent)
    : TarnDbApiController(messageId, request, manager, parent)
{
}

void LocalDatabaseStateController::readReloadAll()
{
    const QJsonObject params = JsonRpcRequest::fromJson(request()).params().toObject();
    // The flag is cleared first, so a request without "reload_all" cannot inherit the value of an
    // earlier call on the same object.
    m_reloadAll = false;
    const QJsonValue value = params.value(QStringLiteral("reload_all"));
    // Only a missing key skips the cast; a key that is present, even with null, goes through it.
    if (!value.isUndefined())
        m_reloadAll = kr::variantops::castVariant(value.toVariant(), kr::FieldTypeBoolean).toBool();
}

QJsonObject LocalDatabaseStateController::unknownPathError(const QJsonValue &id) const
{
    // The second parameter is tested first because its message names both; tested after the first
    // one, it would never be reported. With both empty there is nothing to name, and the answer is
    // the internal error.
    if (!apiParam2().isEmpty())
        return JsonRpcMessage::makeErrorResponce(
            -32602, paramsError, tr("Не известные параметры %1 и %2").arg(apiParam1(), apiParam2()),
            id);
    if (!apiParam1().isEmpty())
        return JsonRpcMessage::makeErrorResponce(
            -32602, paramsError, tr("Не известный параметр %1").arg(apiParam1()), id);
    return JsonRpcMessage::makeErrorResponce(-32603, internalError, tr("Внутренняя ошибка"), id);
}

QJsonObject LocalDatabaseStateController::makeResponceObject()
{
    const QJsonValue id = request().value(QStringLiteral("id"));
    // Must run before makeDbState(), which acts on the flag at its end.
    readReloadAll();
    if (apiParam1() == QLatin1String("state"))
        return makeDbState(id);
    return unknownPathError(id);
}

// Fills value with an object of entity name to load time, or with a plain text when there are no
// rows, so a reader of "last_update_data" must expect both kinds. No rows still count as success;
// false means that the query failed and value was left untouched.
bool LocalDatabaseStateController::lastUpdates(const QString &entity, QJsonValue *value)
{
    // The false argument keeps Qt from opening the connection here; a closed one is left closed.
    QSqlQuery query(QSqlDatabase::database(sqlConnectionName(), false));
    QVariantList values;
    QString sql = QStringLiteral(
        "SELECT l.entity_name, l.data_loaded_time FROM config_load_entity_data_info_real l\n");
    // An empty entity selects the rows of the whole table; a given name is bound as a parameter,
    // not pasted into the SQL.
    if (!entity.isEmpty()) {
        sql += QStringLiteral("WHERE entity_name = ?\n");
        values << entity;
    }
    sql += QStringLiteral("ORDER BY l.entity_name\n ");
    if (!executeQuery(&query, sql, values))
        return false;
    QJsonObject updates;
    while (query.next()) {
        // Names are keys of the object, so of several rows with one name the last one read stays.
        updates.insert(query.value(0).toString(), query.value(1).toString());
        // One entity: its first row only.
        if (!entity.isEmpty())
            break;
    }
    *value = updates.isEmpty() ? QJsonValue(tr("Не данных о последних обновлениях данных!!!"))
                               : QJsonValue(updates);
    return true;
}

// Table and condition go into the SQL as text, since identifiers cannot be bound; callers must
// therefore pass only names and conditions built by the program.
bool LocalDatabaseStateController::countRows(const QString &table, const QString &condition,
                                             QJsonObject *counts)
{
    QSqlQuery query(QSqlDatabase::database(sqlConnectionName(), false));
    QString sql =
        QStringLiteral("SELECT min(date_time_mod), max(date_time_mod), count(*) FROM %1\n ")
            .arg(table);
    if (!condition.isEmpty())
        sql += QStringLiteral("\nWHERE ") + condition;
    // An aggregate without GROUP BY gives one row even for an empty table, so a missing row is
    // treated as a failure, not as a count of 0.
    if (!executeQuery(&query, sql) || !query.next())
        return false;
    const int count = query.value(2).toInt();
    *counts = {{QStringLiteral("count"), count}};
    // With no matching rows min and max are NULL; the two dates are then left out and the answer
    // is just {"count": 0}.
    if (count > 0) {
        counts->insert(QStringLiteral("min_date_time_mod"), query.value(0).toString());
        counts->insert(QStringLiteral("max_date_time_mod"), query.value(1).toString());
    }
    return true;
}

QJsonObject LocalDatabaseStateController::makeDbState(const QJsonValue &id)
{
    const auto fail = [&id](int code, const QString &message, const QString &text) {
        return JsonRpcMessage::makeErrorResponce(code, message, text, id);
    };
    // The cast gives null for a missing manager as well as for one of another class, so one test
    // covers both.
    const auto *decision = qobject_cast<TarnDecisionManager *>(serviceManager());
    if (!decision)
        return fail(-32603, internalError, tr("Внутренняя ошибка (decisionManager)"));
    TarnLocalDatabaseManager *database = decision->localDatabaseManager();
    if (!database)
        return fail(-32603, internalError, tr("Внутренняя ошибка (localDatabaseManager)"));
    const std::shared_ptr<ExchangeLocalInfo> plan = database->exchangeInfo();
    if (!plan)
        return fail(-32603, internalError, tr("Внутренняя ошибка (exchangeInfo)"));
    const QString queryFailed = tr("Внутренняя ошибка (config_load_entity_data_info_real)");

    QJsonObject report;
    const QString entity = apiParam2();
    QJsonValue updates;
    if (entity.isEmpty()) {
        report.insert(QStringLiteral("remote_db_is_listened"), database->isListened());
        // Called before the plan's lists are read; a failed query drops the part of the report
        // already built.
        if (!lastUpdates(QString(), &updates))
            return fail(-32603, internalError, queryFailed);
        report.insert(QStringLiteral("last_update_data"), updates);
        QStringList loading;
        const QList<LoadingEntityInfo> entities = plan->loadingEntityList();
        for (const LoadingEntityInfo &info : entities)
            loading << info.entityName();
        // An empty list leaves its key out of the report; no empty array is sent.
        if (!loading.isEmpty())
            report.insert(QStringLiteral("loading_entities"), sortedNames(loading));
        const QStringList saving = plan->savingEntityList();
        if (!saving.isEmpty())
            report.insert(QStringLiteral("saving_entities"), sortedNames(saving));
    } else {
        const LoadingEntityInfo loading = plan->loadingEntityInfo(entity);
        // The plan answers an unknown entity with an info whose name is empty. This is the
        // caller's mistake, hence -32602 and not the internal error.
        if (loading.entityName().isEmpty())
            return fail(-32602, paramsError, tr("Не найдена таблица %1").arg(entity));
        report.insert(QStringLiteral("name"), loading.entityName());
        report.insert(QStringLiteral("local_table_name"), loading.localTableName());
        report.insert(QStringLiteral("pg_query_template"), loading.pgQueryShablon());
        report.insert(QStringLiteral("pg_query_reload_template"), loading.pgQueryReloadShablon());
        const SavingEntityInfo saving = plan->savingEntityInfo(entity);
        // An entity may be loaded without being saved back; then it has no "pg_table_name" and no
        // "not_sended_data", and its rows are counted without a condition.
        const bool saved = !saving.entityName().isEmpty();
        if (saved)
            report.insert(QStringLiteral("pg_table_name"), saving.pgTableName());
        if (!lastUpdates(loading.entityName(), &updates))
            return fail(-32603, internalError, queryFailed);
        report.insert(QStringLiteral("last_update_data"), updates);
        // The table name comes from the plan, never from the request.
        const QString sentMark = TarnLocalDatabaseManagerSettings::systemSavedFieldName();
        QJsonObject counts;
        // For a saved entity the mark splits the table, with NULL read as 0: rows marked NULL, 0
        // and 1 give a count of 2 here and 1 in the second call.
        if (!countRows(loading.localTableName(),
                       saved ? QStringLiteral("COALESCE(%1, 0) = 0").arg(sentMark) : QString(),
                       &counts)) {
            return fail(-32603, internalError, queryFailed);
        }
        report.insert(QStringLiteral("loading_data"), counts);
        if (saved) {
            // countRows() replaces the whole object, so the dates of the first count cannot leak
            // into this one; the report already holds its own copy.
            if (!countRows(loading.localTableName(),
                           QStringLiteral("COALESCE(%1, 0) = 1").arg(sentMark), &counts)) {
                return fail(-32603, internalError, queryFailed);
            }
            report.insert(QStringLiteral("not_sended_data"), counts);
        }
    }
    if (m_reloadAll) {
        // The figures above were read before this call and describe the state before the reload.
        // An empty name stands for a reload that is not limited to one entity.
        database->appendNewEntityForFullReload(entity.isEmpty() ? QString() : entity);
        report.insert(QStringLiteral("is_full_reload_started"), true);
    }
    return report;
}

#include "moc_localdatabasestatecontroller.cpp"
