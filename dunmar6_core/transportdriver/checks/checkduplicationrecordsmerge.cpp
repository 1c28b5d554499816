// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The repair of CheckDuplicationRecords: each duplicate group merged into its newest row, on
// the checked database.
#include "checkconstants.h"
#include "checkduplicationrecords.h"

#include "transportdriverplugin/sqlbase.h"

#include <krcore/dataobject.h>
#include <krcore/dataquery.h>
#include <krcore/dataresult.h>
#include <krcore/dbstructcollection.h>
#include <krcore/kodbstruct.h>
#include <krcore/permissionshandler.h>
#include <krcore/variantops.h>

#include <QSet>
#include <QThread>
#include <QUuid>

#include <memory>

namespace {

// Merges each group of duplicated rows of an entity into one surviving row. resolveConflicts takes
// the entity from the finding, queries its duplicate groups, lists the rows of each group newest
// change first and passes their ids to mergeRecords. That method checks rights and references,
// using hasRecords to look for referring rows, before DataObject::merge does the work. idText
// gives an id one spelling for comparing and for messages; text that is no UUID passes through
// unchanged. Groups are handled one at a time, and the first failure ends the run.
QString idText(const QVariant &value)
{
    const QUuid uuid(value.toString());
    return uuid.isNull() ? value.toString() : uuid.toString(QUuid::WithoutBraces);
}

} // namespace

bool hasRecords(QString entity, QString field, QList<QVariant> ids, kr::DataConnection connection,
                bool *ok)
{
    *ok = false;
    const kr::KoDbStruct *s = kr::DbStructCollection::init(entity);
    // *ok is still false here, so an unknown entity reads as "cannot tell", not as "no rows".
    if (!s)
        return false;
    const bool list = s->field(field).isArray();
    kr::DataQuery query(entity, QStringLiteral("a"));
    query.setDistinct(false);
    const kr::ObjectField column(field, query.alias(), QString());
    query.addField(column, QString());
    // A list field holds the ids as elements: its rows are read and looked through here.
    if (!list) {
        kr::DataCondition condition(QStringLiteral("AND"));
        condition.append(kr::DataExpression(
            QStringLiteral("in"), column,
            kr::DataLiteral(QVariant(ids), kr::FieldTypeNone, QString(), QString())));
        query.append(condition);
    }
    std::unique_ptr<kr::DataResult> result(connection.createResult(query));
    if (!result)
        return false;
    *ok = true;
    // The query has already filtered a plain field by the ids, so one fetched row is the whole
    // answer.
    if (!list)
        return result->fetchNext();
    // Both sides of the comparison go through idText, so an id written with braces or in upper
    // case still matches the same id written without them or in lower case.
    QSet<QString> wanted;
    for (const QVariant &id : std::as_const(ids))
        wanted.insert(idText(id));
    while (result->fetchNext()) {
        const QStringList elements = kr::variantops::parseStringToArray(result->record().value(0));
        for (const QString &element : elements) {
            if (wanted.contains(idText(element)))
                return true;
        }
    }
    return false;
}

bool CheckDuplicationRecords::mergeRecords(const QString &entity, const QVariant &survivorId,
                                           QList<QVariant> ids)
{
    // The checked database, not a copy of the default connection: that may be another one.
    const kr::DataConnection connection = kr::DataConnection::database(m_driver, true);
    // A group needs at least two ids: the survivor is one of them, and a single id leaves nothing
    // to merge into it.
    if (!kr::PermissionsHandler::allowDelete(entity, connection) || ids.size() < 2)
        return false;
    const auto references = kr::DbStructCollection::referencesFromAll(entity);
    bool everyModifyAllowed = true;
    for (const auto &[referring, field] : references) {
        const kr::KoDbStruct *s = kr::DbStructCollection::init(referring);
        // Rows of an entity that has a main entity are governed by the rights on that main entity,
        // so the right is asked there; otherwise the referring entity's own name is used.
        const QString owner = s && !s->mainEntity().isEmpty() ? s->mainEntity() : referring;
        if (!kr::PermissionsHandler::allowModify(owner, connection)) {
            everyModifyAllowed = false;
            break;
        }
    }
    // A merge may have to repoint referring rows, which takes the right to modify them. With every
    // right granted the lookup is skipped; with one missing, the merge goes on only if no
    // reference to the ids is found.
    if (!everyModifyAllowed) {
        bool referenced = false;
        for (const auto &[referring, field] : references) {
            bool ok = false;
            const bool found = hasRecords(referring, field, ids, connection, &ok);
            // A reference that cannot be read may be there: no merge.
            if (!ok || found)
                referenced = true;
        }
        if (referenced)
            return false;
    }
    // The survivor has to leave the list, or it would be merged into itself.
    ids.removeAll(survivorId);
    QString mergeError;
    return kr::DataObject::merge(entity, survivorId, QVariant(ids), &mergeError, connection);
}

bool CheckDuplicationRecords::resolveConflicts(Problem problem)
{
    const QVariantMap data = problem.data.toMap();
    if (data.isEmpty())
        return false;
    // Only the key of the finding's data is used; the groups are not taken from it.
    const QString entity = data.firstKey();
    const kr::KoDbStruct *s = kr::DbStructCollection::init(entity);
    if (!s) {
        Q_EMIT error(tr("Задача %1 не найдена").arg(entity));
        return false;
    }
    const QString shortName = s->shortName();
    const QStringList fields = searchExchangeFieldList(entity);
    // Rows that share nothing but a parent are not duplicates, and merging them would lose
    // distinct data, so the repair stops before any query.
    if (comparesOnlyTheParent(entity, fields)) {
        Q_EMIT error(tr("Нет полей для сравнения записей %1").arg(entity));
        return false;
    }
    // The groups are read again at repair time, so rows changed since the check are judged as they
    // are now.
    std::unique_ptr<kr::DataResult> groups(
        m_driver->createResult(duplicateGroupQuery(entity, fields)));
    if (!groups) {
        Q_EMIT error(tr("Ошибка выполнения запроса %1").arg(m_driver->lastError().text()));
        return false;
    }
    int merged = 0;
    while (groups->fetchNext()) {
        Q_EMIT progress(QLatin1String(CheckConstants::fieldProgress), 0, groups->count(),
                        tr("Объединение записи для %1").arg(shortName));
        const kr::DataRecord group = groups->record();
        if (group.value(0).toInt() > 0) {
            const QString alias = QStringLiteral("a");
            kr::DataQuery rows(entity, alias);
            rows.setDistinct(false);
            rows.addField(kr::ObjectField(s->pKeyField(), alias, QString()), QString());
            kr::DataCondition condition(QStringLiteral("AND"));
            // Column 0 of a group is its size and the compared values follow in the order of the
            // fields, hence the shift: fields.at(0) pairs with group.value(1).
            for (int i = 0; i < fields.size(); ++i) {
                // A NULL compared value groups the NULL rows: "= NULL" is written IS NULL.
                condition.append(kr::DataQuery::formEqCondition(
                    kr::ObjectField(fields.at(i), alias, QString()), group.value(i + 1)));
            }
            rows.append(condition);
            rows.addField(kr::ObjectField(QStringLiteral("date_vnes_inf"), alias, QString()),
                          QString());
            rows.addField(kr::ObjectField(QStringLiteral("date_time_mod"), alias, QString()),
                          QString());
            // The survivor is chosen by this order alone: the loop below keeps the first row it
            // fetches.
            rows.addOrderBy(
                kr::DataOrderBy(kr::ObjectField(QStringLiteral("date_time_mod"), alias, QString()),
                                Qt::DescendingOrder));
            std::unique_ptr<kr::DataResult> members(m_driver->createResult(rows));
            if (!members) {
                Q_EMIT error(tr("Ошибка выполнения запроса %1").arg(m_driver->lastError().text()));
                return false;
            }
            QVariant survivor;
            QList<QVariant> ids;
            QStringList mergedAway;
            // With rows fetched as 7, 4, 9 the survivor is 7, mergedAway holds 4 and 9 for the
            // message, and ids holds all three, as mergeRecords expects.
            while (members->fetchNext()) {
                const QVariant id = members->record().value(0);
                if (ids.isEmpty())
                    survivor = id;
                else
                    mergedAway.append(idText(id));
                ids.append(id);
            }
            // The row list is released before the merge starts writing to the same entity.
            members.reset();
            if (!mergeRecords(entity, survivor, ids)) {
                Q_EMIT error(tr("Ошибка объединение записи %1").arg(idText(survivor)));
                return false;
            }
            Q_EMIT message(tr("Объединена запись %1 с записями %2")
                               .arg(idText(survivor), mergedAway.join(QLatin1Char(','))));
            ++merged;
        }
        // Interruption is looked at between groups, so it does not cut a merge short; the result
        // is false even if groups were merged before it.
        if (QThread::currentThread()->isInterruptionRequested())
            return false;
    }
    // The count is of groups, not rows: three rows merged into one add 1.
    if (merged > 0)
        Q_EMIT message(tr("Объединено записей %1 в %2").arg(QString::number(merged), shortName));
    return true;
}
