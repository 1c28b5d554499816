// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "checkdurtymultygroup.h"
#include "multygroupentities.h"

#include "transportdriverplugin/sqlbase.h"

#include <krcore/dataobject.h>
#include <krcore/dataquery.h>
#include <krcore/dataresult.h>
#include <krcore/dbstructcollection.h>
#include <krcore/kodbstruct.h>

#include <memory>

// Finds rows whose parent row does not exist and deletes them on request. orphanQuery builds the
// one join behind both steps: checkDatabase counts with it for the entities that
// MultyGroupEntities collects, and resolveConflicts lists ids with it and deletes row by row. The
// finding carries the entity, the main entity and the link field, packed by findingData and
// unpacked by readFindingData, so a repair depends on no state left by the check. Both steps work
// through the borrowed m_driver.
CheckDurtyMultyGroup::CheckDurtyMultyGroup(kr::SqlBase *driver, QObject *parent)
    : IConflictFunction(parent), m_driver(driver)
{
}

QString CheckDurtyMultyGroup::functionName()
{
    return QObject::tr("Проверка групп с множественным вхождением");
}

QString CheckDurtyMultyGroup::functionDescription()
{
    return QObject::tr("Проверяет наличие мусора в группах с множественным вхождением");
}

// The left join keeps every row and leaves the parent's columns NULL where nothing matches, so
// testing the parent id for NULL selects the orphans. With a single parent 5 and rows linked to 5,
// 8 and NULL, the last two are selected: an empty link counts as an orphan too.
kr::DataQuery CheckDurtyMultyGroup::orphanQuery(const QString &entity, const QString &mainEntity,
                                                const QString &linkField, bool count)
{
    const QString rows = QStringLiteral("a");
    const QString parents = QStringLiteral("b");
    const kr::ObjectField id(QStringLiteral("id"), rows);
    const kr::ObjectField parentId(QStringLiteral("id"), parents);
    kr::DataQuery query(entity, rows);
    query.setDistinct(false);
    query.addLink(kr::DataLink(
        QStringLiteral("LEFT"), mainEntity, parents,
        kr::DataExpression(QStringLiteral("="), kr::ObjectField(linkField, rows), parentId)));
    kr::DataCondition condition(QStringLiteral("AND"));
    // "= NULL" is the query model's way of writing "b.id IS NULL".
    condition.append(kr::DataQuery::formEqCondition(parentId, QVariant()));
    query.append(condition);
    // Counting and listing differ only in the selected column; a change to the join or condition
    // above therefore affects what is reported and what is deleted alike.
    if (count)
        query.addField(kr::DataFunction(QStringLiteral("count")).append(id));
    else
        query.addField(id);
    return query;
}

void CheckDurtyMultyGroup::checkDatabase(const QStringList &entities)
{
    // Captured by reference, so findings are numbered from 1 across all entities; an entity
    // without orphans uses up no number.
    int number = 0;
    auto visit = [&](const QString &name, const kr::KoDbStruct &entity,
                     const std::pair<QString, QString> &group) {
        std::unique_ptr<kr::DataResult> result(
            m_driver->createResult(orphanQuery(name, group.first, group.second, true)));
        // A failed query is the one case where the visitor returns false; a count of zero makes no
        // finding but still returns true.
        if (!result) {
            Q_EMIT error(tr("Ошибка выполнения запроса %1").arg(m_driver->lastError().text()));
            return false;
        }
        if (result->fetchNext()) {
            const int orphans = result->record().value(0).toInt();
            if (orphans > 0) {
                Q_EMIT newProblemFound(
                    Problem(++number, functionName(),
                            QObject::tr("В задаче \"%1\" есть мусор (%2 записей)")
                                .arg(entity.shortName(), QString::number(orphans)),
                            QObject::tr("Удалить мусор"), 0,
                            MultyGroupEntities::findingData(name, group.first, group.second), true,
                            QString()));
            }
        }
        return true;
    };
    MultyGroupEntities::scan(this, MultyGroupEntities::collect(entities),
                             tr("Группы с множественным вхождением"), visit);
}

// The orphans are selected anew here, so a row that has gained a parent since the check is left
// alone, and one orphaned since then is deleted as well.
bool CheckDurtyMultyGroup::resolveConflicts(Problem problem)
{
    QString entity;
    QString mainEntity;
    QString linkField;
    if (!MultyGroupEntities::readFindingData(problem.data, &entity, &mainEntity, &linkField)) {
        Q_EMIT error(tr("Не корректная информация об ошибке %1").arg(problem.data.toString()));
        return false;
    }
    // Both names go into the join, so each must be a known entity before the query is built.
    for (const QString &name : {entity, mainEntity}) {
        if (!kr::DbStructCollection::init(name)) {
            Q_EMIT error(tr("Задача %1 не найдена").arg(name));
            return false;
        }
    }
    std::unique_ptr<kr::DataResult> result(
        m_driver->createResult(orphanQuery(entity, mainEntity, linkField, false)));
    if (!result) {
        Q_EMIT error(tr("Ошибка выполнения запроса %1").arg(m_driver->lastError().text()));
        return false;
    }
    // A failure on one row only clears this flag; the loop goes on with the remaining rows.
    bool allDeleted = true;
    while (result->fetchNext()) {
        const QVariant id = result->record().value(0);
        // A new object for each row keeps a failed load from leaving the previous row's id for the
        // delete to act on.
        kr::DataObject object(entity);
        // A row that did not load still goes to the delete, which refuses it for its empty id.
        if (!m_driver->loadObject(&object, id)) {
            allDeleted = false;
            Q_EMIT error(tr("Ошибка при загрузке %1 (%2)\n%3")
                             .arg(entity, id.toString(), m_driver->lastError().text()));
        }
        if (!m_driver->delObject(&object, true)) {
            allDeleted = false;
            Q_EMIT error(tr("Ошибка при удалении %1 (%2)\n%3")
                             .arg(entity, id.toString(), m_driver->lastError().text()));
        }
    }
    return allDeleted;
}

#include "moc_checkdurtymultygroup.cpp"
