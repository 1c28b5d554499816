// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "checkcomputedfields.h"
#include "checkconstants.h"

#include "transportdriverplugin/sqlbase.h"

#include <krcore/dataobject.h>
#include <krcore/dataquery.h>
#include <krcore/dataresult.h>
#include <krcore/datascriptexecutor.h>
#include <krcore/dbstructcollection.h>
#include <krcore/kodbstruct.h>
#include <krcore/variantops.h>

#include <QSet>
#include <QThread>
#include <QUuid>

// A record id as the user reads it: a uuid without braces.
static QString variantIdText(const QVariant &id)
{
    return id.metaType().id() == QMetaType::QUuid ? id.toUuid().toString(QUuid::WithoutBraces)
                                                  : id.toString();
}

CheckComputedFields::CheckComputedFields(kr::SqlBase *driver, QObject *parent)
    : IConflictFunction(parent), m_driver(driver)
{
}

QString CheckComputedFields::functionName()
{
    return QObject::tr("Проверка вычисляемых полей");
}

QString CheckComputedFields::functionDescription()
{
    return QObject::tr("Проверяет корректность заполнения вычисляемых полей");
}

// Climbs from an entity to its main entities, nearest first. Each pair holds the parent's name and
// the field, one level below, that stores the parent's id. If C belongs to B and B to A, the chain
// is (B, link field of C), (A, link field of B). An entity outside a multiple group has an empty
// chain.
CheckComputedFields::ParentChain
CheckComputedFields::parentChain(const kr::KoDbStruct &entity) const
{
    ParentChain chain;
    if (!entity.isFromMultyGroup())
        return chain;
    // A model whose main entities loop back would climb for ever: stop at a name seen before.
    QSet<QString> seen{entity.entityName()};
    const kr::KoDbStruct *current = &entity;
    while (current) {
        const QString main = current->mainEntity();
        if (main.isEmpty() || seen.contains(main))
            break;
        // The link field must be read before current moves up, because it belongs to the child.
        // The pair is added before the parent is looked up, so a parent unknown to the model still
        // ends the chain as its last member.
        chain.append({main, current->linkParentGroupField()});
        seen.insert(main);
        current = kr::DbStructCollection::init(main);
        if (current && !current->isFromMultyGroup())
            break;
    }
    return chain;
}

// Lists ids only; checkDatabase and resolveConflicts load each full record through evaluate.
kr::DataQuery CheckComputedFields::recordListQuery(const QString &entity) const
{
    kr::DataQuery query(entity, QStringLiteral("a"));
    query.setDistinct(false);
    query.addField(kr::ObjectField(QStringLiteral("id"), query.alias()), QString());
    return query;
}

// Loads the record and its parents, then runs the script over them. It expects a fresh Evaluation,
// since record() is the first object in the list. If the record itself cannot be loaded, the error
// is emitted, loaded stays false and the script is not run.
void CheckComputedFields::evaluate(Evaluation *evaluation, const QString &entity,
                                   const QVariant &id, const ParentChain &chain,
                                   const QString &script)
{
    evaluation->objects.push_back(std::make_unique<kr::DataObject>(entity));
    if (!m_driver->loadObject(evaluation->record(), id)) {
        Q_EMIT error(tr("Ошибка при загрузке данных из %1 (%2)\n%3")
                         .arg(entity, variantIdText(id), m_driver->lastError().text()));
        return;
    }
    evaluation->loaded = true;
    for (const auto &[main, linkField] : chain) {
        // The last object added is the level below, so its link field gives the id of the next
        // parent. This works only while the chain keeps the order built by parentChain.
        const QVariant parentId = evaluation->objects.back()->fieldData(linkField);
        evaluation->objects.push_back(std::make_unique<kr::DataObject>(main));
        // A parent that cannot be read is reported and handed to the script empty.
        if (!m_driver->loadObject(evaluation->objects.back().get(), parentId)) {
            Q_EMIT error(tr("Ошибка при загрузке данных из %1 (%2)\n%3")
                             .arg(main, variantIdText(parentId), m_driver->lastError().text()));
        }
    }
    // The script gets plain pointers, the record first and then its parents from the nearest up;
    // the Evaluation keeps ownership and must outlive the call.
    QList<kr::DataObject *> objects;
    for (const auto &object : evaluation->objects)
        objects.append(object.get());
    kr::DataScriptExecutor executor;
    QVariant value = executor.executeJScript(script, objects, evaluation->scriptError, m_driver);
    // A result of type void* is treated as no value, so that it is compared and stored as an empty
    // variant. qstrcmp accepts the null type name that an invalid variant may have.
    if (qstrcmp(value.typeName(), "void*") == 0)
        value = QVariant();
    evaluation->computed = value;
}

// Gathers all computed fields first, so that the total for the progress indicator is known, then
// goes through the records once for each field.
void CheckComputedFields::checkDatabase(const QStringList &entities)
{
    QList<QPair<QString, QString>> computedFields;
    const QStringList names = kr::DbStructCollection::completeEntitiesList();
    for (const QString &name : names) {
        // An empty list of entities means the whole model.
        if (!entities.isEmpty() && !entities.contains(name))
            continue;
        const kr::KoDbStruct *entity = kr::DbStructCollection::init(name);
        if (!entity) {
            Q_EMIT error(tr("Задача %1 не найдена").arg(name));
            continue;
        }
        const QStringList fields = entity->fieldNames();
        for (const QString &field : fields) {
            if (!entity->field(field).computedScript().isEmpty())
                computedFields.append({name, field});
        }
    }
    const int fieldCount = int(computedFields.size());
    const QString fieldProgress = QLatin1String(CheckConstants::functionsProgress);
    const QString rowProgress = QLatin1String(CheckConstants::functionRowsProgress);
    int i = 0;
    int problems = 0;
    for (const auto &[name, field] : computedFields) {
        if (fieldCount >= 2)
            Q_EMIT progress(fieldProgress, i, fieldCount, QStringLiteral("Проверка функций"));
        const kr::KoDbStruct *entity = kr::DbStructCollection::init(name);
        if (!entity) {
            Q_EMIT error(tr("Задача %1 не найдена").arg(name));
            continue;
        }
        // The row loop below also stops on an interruption. Control then comes back here for the
        // next field and leaves, so both indicators are still closed.
        if (QThread::currentThread()->isInterruptionRequested())
            break;
        const kr::ObjectField described = entity->field(field);
        const ParentChain chain = parentChain(*entity);
        std::unique_ptr<kr::DataResult> result(m_driver->createResult(recordListQuery(name)));
        if (!result) {
            Q_EMIT error(tr("Ошибка получения списка %1").arg(m_driver->lastError().text()));
            continue;
        }
        // Rows get their own indicator only above the threshold of 10: 11 rows open it, 10 do not.
        // The closing test after the loop must use the same condition.
        const int rows = result->count();
        int row = 0;
        while (result->fetchNext()) {
            if (QThread::currentThread()->isInterruptionRequested())
                break;
            if (rows > m_rowProgressThreshold)
                Q_EMIT progress(rowProgress, row, rows, tr("Проверка %1.%2").arg(name, field));
            const QVariant id = result->record().value(0);
            Evaluation evaluation;
            evaluate(&evaluation, name, id, chain, described.computedScript());
            // evaluate has already reported the failure, so the record is passed over and the next
            // one is tried.
            if (!evaluation.loaded)
                continue;
            if (!evaluation.scriptError.isEmpty())
                Q_EMIT error(tr("Ошибка при выполнении функции %1").arg(evaluation.scriptError));
            // A driver that keeps no column for the field (the central tables) has no stored
            // value to be stale.
            if (!evaluation.record()->containsField(field)) {
                ++row;
                continue;
            }
            // resolveConflicts compares with the same two flags. They must stay the same in both
            // places, or the repair would leave alone a value that is reported here.
            if (kr::variantops::variantEqually(
                    evaluation.computed, evaluation.record()->fieldData(field), false, true)) {
                ++row;
                continue;
            }
            // The finding carries a map with a single pair, entity name to field name, which
            // resolveConflicts unpacks. The record id appears only in the message.
            Q_EMIT newProblemFound(Problem(++problems, functionName(),
                                           QObject::tr("В задаче %1 в поле %2 не все вычисляемые "
                                                       "поля корректные\nв поле %3, объект '%4'")
                                               .arg(entity->shortName(), described.displayName(),
                                                    described.displayName(), variantIdText(id)),
                                           QObject::tr("Пересчитать значения"), 0,
                                           QVariantMap{{name, field}}, true, QString()));
            // One stale record is enough, because the repair recomputes the field in every record
            // of the entity.
            break;
        }
        if (rows > m_rowProgressThreshold)
            Q_EMIT closeProgress(rowProgress);
        ++i;
    }
    if (fieldCount >= 2)
        Q_EMIT closeProgress(fieldProgress);
}

bool CheckComputedFields::resolveConflicts(Problem problem)
{
    const QVariantMap data = problem.data.toMap();
    if (data.isEmpty())
        return false;
    // Undoes the map built in checkDatabase: the key is the entity, the value is the field. Script
    // and parent chain are then taken from the model again.
    const QString name = data.firstKey();
    const QString field = data.first().toString();
    const kr::KoDbStruct *entity = kr::DbStructCollection::init(name);
    if (!entity) {
        Q_EMIT error(tr("Задача %1 не найдена").arg(name));
        return false;
    }
    const QString script = entity->field(field).computedScript();
    const ParentChain chain = parentChain(*entity);
    std::unique_ptr<kr::DataResult> result(m_driver->createResult(recordListQuery(name)));
    if (!result) {
        Q_EMIT error(tr("Ошибка выполнения запроса %1").arg(m_driver->lastError().text()));
        return false;
    }
    const int rows = result->count();
    const QString progressName = QLatin1String(CheckConstants::resolveFunctionsProgress);
    // Once false it is never set back, so a single failed record makes the whole repair count as
    // incomplete while the loop goes on with the others.
    bool repaired = true;
    int k = 0;
    while (result->fetchNext()) {
        Evaluation evaluation;
        evaluate(&evaluation, name, result->record().value(0), chain, script);
        if (!evaluation.loaded) {
            repaired = false;
            continue;
        }
        // The order of the branches matters. A field without a column is passed over first, so
        // even a script error there does not count as a failure. The script error is tested before
        // the comparison, because otherwise the result of a failed script could be written over
        // the stored value.
        if (!evaluation.record()->containsField(field)) {
            // Nothing stored to rewrite.
        } else if (!evaluation.scriptError.isEmpty()) {
            // A failed script gives no value: the stored one stays.
            repaired = false;
            Q_EMIT error(tr("Ошибка при выполнении функции %1").arg(evaluation.scriptError));
        } else if (!kr::variantops::variantEqually(
                       evaluation.computed, evaluation.record()->fieldData(field), false, true)) {
            // The object changed and saved is the one evaluate loaded; the parents were only read
            // for the script and are not saved.
            kr::DataObject *record = evaluation.record();
            record->setFieldData(field, evaluation.computed, false, false);
            if (!m_driver->saveObject(record, false, true, nullptr, true, false, nullptr)) {
                repaired = false;
                // Each arg() call fills the lowest-numbered marker left, so the second one goes
                // into %3 although there is no %2.
                Q_EMIT error(tr("Ошибка при сохранении в %1\n%3")
                                 .arg(name)
                                 .arg(m_driver->lastError().text()));
            }
        }
        // Counted after the work, so the first record shows as 1 of rows. Records that could not
        // be loaded are not counted: with 5 rows and one unreadable, the last step shown is 4 of
        // 5.
        ++k;
        if (rows >= 2)
            Q_EMIT progress(progressName, k, rows, tr("Исправление функций"));
    }
    if (rows >= 2)
        Q_EMIT closeProgress(progressName);
    return repaired;
}

#include "moc_checkcomputedfields.cpp"
