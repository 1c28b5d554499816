// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "checknandata.h"
#include "checkconstants.h"

#include "transportdriverplugin/sqlbase.h"

#include <krcore/dataobject.h>
#include <krcore/dataquery.h>
#include <krcore/dataresult.h>
#include <krcore/dbstructcollection.h>
#include <krcore/kodbstruct.h>

#include <QThread>

#include <memory>

// Finds rows whose floating-point fields hold the marker text and empties those fields.
// checkDatabase() narrows the model to entities with inspected fields, asks the driver for one
// marked row of each, and emits a finding that maps the entity name to its inspected fields.
// resolveConflicts() reads that map back, selects the marked rows and saves a sparse object for
// each. Both build their filter with appendMarkerCondition(), so the repair selects rows by the
// same test that raised the finding.
CheckNanData::CheckNanData(kr::SqlBase *driver, QObject *parent)
    : IConflictFunction(parent), m_driver(driver)
{
}

QString CheckNanData::functionName()
{
    return QObject::tr("Проверка значений \"nan\"");
}

QString CheckNanData::functionDescription()
{
    return QObject::tr(
        "Проверяет сохраненные значения nan в БД (пока актуально только для SQLLITE)");
}

bool CheckNanData::isInspected(const kr::KoDbStruct &entity, const QString &field) const
{
    return m_inspectedTypes.contains(entity.field(field).type());
}

QStringList CheckNanData::inspectedFields(const kr::KoDbStruct &entity) const
{
    QStringList fields;
    const QStringList names = entity.fieldNames();
    for (const QString &name : names) {
        if (isInspected(entity, name))
            fields.append(name);
    }
    return fields;
}

// The literal is typed as a string, so the column is compared with the marker as text and not as a
// number. Both callers make sure the field list is not empty, because otherwise the OR group would
// hold no test at all.
void CheckNanData::appendMarkerCondition(kr::DataQuery *query, const QStringList &fields) const
{
    kr::DataCondition condition(QStringLiteral("OR"));
    for (const QString &field : fields) {
        condition.append(kr::DataExpression(
            QStringLiteral("="), kr::ObjectField(field, query->alias(), QString()),
            kr::DataLiteral(m_marker, kr::FieldTypeString, QString(), QString())));
    }
    query->append(condition);
}

void CheckNanData::checkDatabase(const QStringList &entities)
{
    QStringList candidates;
    const QStringList names = kr::DbStructCollection::completeEntitiesList();
    // The loop runs over the model's own list, so a requested name the model does not list is
    // passed over silently. The error below concerns a listed name that has no structure.
    for (const QString &name : names) {
        if (!entities.isEmpty() && !entities.contains(name))
            continue;
        const kr::KoDbStruct *entity = kr::DbStructCollection::init(name);
        if (!entity) {
            Q_EMIT error(tr("Задача %1 не найдена").arg(name));
            continue;
        }
        // Candidates are gathered before any query, so the progress total counts just the entities
        // that will be queried, and no query is built with an empty field list.
        if (!entity->isEnumEntity() && !inspectedFields(*entity).isEmpty())
            candidates.append(name);
    }
    int number = 0;
    for (int i = 0; i < candidates.size(); ++i) {
        // Leaves the loop rather than the method, so closeProgress() is still emitted after an
        // interruption.
        if (QThread::currentThread()->isInterruptionRequested())
            break;
        const kr::KoDbStruct *entity = kr::DbStructCollection::init(candidates.at(i));
        Q_EMIT progress(QLatin1String(CheckConstants::nanCheckProgress), i, int(candidates.size()),
                        tr("Проверка nan для \"%1\"").arg(entity->shortName()));
        const QStringList fields = inspectedFields(*entity);
        kr::DataQuery query(entity->entityName(), QStringLiteral("a"));
        query.setDistinct(false);
        query.addField(kr::ObjectField(entity->pKeyField(), query.alias()), QString());
        // One marked row is enough to raise the finding, so the query reads a single key and no
        // field values.
        query.setLimit(1);
        appendMarkerCondition(&query, fields);
        std::unique_ptr<kr::DataResult> result(m_driver->createResult(query));
        // A failed query costs only this entity; the scan goes on with the next one.
        if (!result) {
            Q_EMIT error(tr("Ошибка получения данных %1").arg(m_driver->lastError().text()));
            continue;
        }
        if (result->count() > 0) {
            // The data names all inspected fields, not just the marked ones: {entity: [f1, f2]}
            // even if only f2 holds the marker. The repair therefore has to test each field of
            // each row again.
            Q_EMIT newProblemFound(
                Problem(++number, functionName(),
                        tr("Есть поля \"nan\" в задаче \"%1\"").arg(entity->shortName()),
                        tr("Изменить \"nan\" на \"пусто\""), 0,
                        QVariantMap{{entity->entityName(), fields}}, true, QString()));
        }
    }
    Q_EMIT closeProgress(QLatin1String(CheckConstants::nanCheckProgress));
}

bool CheckNanData::resolveConflicts(Problem problem)
{
    const QVariantMap data = problem.data.toMap();
    // Data that is not a map converts to an empty one and is turned away here too, before
    // firstKey() and first(), which need at least one entry.
    if (data.size() != 1) {
        Q_EMIT error(tr("Не корректная информация об ошибке %1").arg(problem.data.toString()));
        return false;
    }
    const QString entityName = data.firstKey();
    const kr::KoDbStruct *entity = kr::DbStructCollection::init(entityName);
    if (!entity) {
        Q_EMIT error(tr("Задача %1 не найдена").arg(entityName));
        return false;
    }
    const QStringList fields = data.first().toStringList();
    if (fields.isEmpty()) {
        Q_EMIT error(tr("Пустой список полей для %1").arg(entity->shortName()));
        return false;
    }
    kr::DataQuery query(entity->entityName(), QStringLiteral("a"));
    query.setDistinct(false);
    // The key must stay the first column, because the loop below reads the id as record.value(0).
    query.addField(kr::ObjectField(entity->pKeyField(), query.alias()), QString());
    // The stored text itself: read as a number, "NaN" and "nan " would pass for the marker.
    for (const QString &field : fields) {
        // The key is already selected as the first column, so it is not added a second time.
        if (field != entity->pKeyField()) {
            query.addField(
                kr::DataFunction(QStringLiteral("cast"), QStringLiteral("CAST(%1 AS TEXT)"))
                    .append(kr::ObjectField(field, query.alias())),
                field);
        }
    }
    appendMarkerCondition(&query, fields);
    std::unique_ptr<kr::DataResult> result(m_driver->createResult(query));
    if (!result) {
        Q_EMIT error(tr("Ошибка получения данных %1").arg(m_driver->lastError().text()));
        return false;
    }
    const int rows = result->count();
    // The rows may have changed since the check ran; a finding with no marked row left counts as
    // not repaired.
    if (rows == 0) {
        Q_EMIT error(tr("Не найдено некорректных записей для %1").arg(entity->shortName()));
        return false;
    }
    const QString progressName = QLatin1String(CheckConstants::resolveNanProgress);
    bool allSaved = true;
    while (result->fetchNext()) {
        // A single row shows no progress. The closing signal after the loop uses the same limit,
        // so the two must be changed together.
        if (rows >= 2)
            Q_EMIT progress(progressName, 0, rows,
                            tr("Исправление nan для %1").arg(entity->shortName()));
        const kr::DataRecord record = result->record();
        const QVariant id = record.value(0);
        kr::DataObject loaded(entityName);
        // The full load supplies the stored id and change date for the sparse object below. A
        // failure skips this row but makes the final result false.
        if (!m_driver->loadObject(&loaded, id)) {
            allSaved = false;
            Q_EMIT error(tr("Ошибка при загрузке данных из %1 (%2)\n%3")
                             .arg(entityName, id.toString(), m_driver->lastError().text()));
            continue;
        }
        // Only the emptied fields are written: a loaded record holds its floating fields as
        // numbers, so writing it back whole would turn any other text in them into NULL.
        kr::DataObject object(entityName);
        object.setIdValue(loaded.idValue());
        const QString changeDate = QStringLiteral("date_time_mod");
        if (loaded.containsField(changeDate))
            object.setFieldData(changeDate, loaded.fieldData(changeDate), false, false);
        for (const QString &field : fields) {
            // The OR filter also returns rows where only some fields are marked, so each is tested
            // by its cast text. With f1 = "nan" and f2 = "1.5", only f1 is put into the object, as
            // a null value, and f2 stays out of the save.
            const QVariant value = record.value(field);
            if (!value.isNull() && value.toString() == m_marker)
                object.setFieldData(field, QVariant(), false, false);
        }
        if (!m_driver->saveObject(&object, false, true, nullptr, true, false, nullptr)) {
            allSaved = false;
            Q_EMIT error(tr("Ошибка при сохранении данных в %1 (%2)\n%3")
                             .arg(entityName, id.toString(), m_driver->lastError().text()));
        }
    }
    if (rows >= 2)
        Q_EMIT closeProgress(progressName);
    return allSaved;
}

#include "moc_checknandata.cpp"
