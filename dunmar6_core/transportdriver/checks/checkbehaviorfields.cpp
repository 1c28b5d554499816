// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "checkbehaviorfields.h"
#include "checkconstants.h"

#include "transportdriverplugin/sqlbase.h"

#include <krcore/dataconnection.h>
#include <krcore/dataresult.h>
#include <krcore/dbstructcollection.h>
#include <krcore/kodbstruct.h>
#include <krcore/variantops.h>

#include <QUuid>

#include <memory>

// Finds fields whose stored values differ from what their behaviour rules give, and rewrites them
// on request. checkDatabase reads the stored values with one query per entity, derives the
// expected ones per field through getBehValList and reports each differing field once. The
// problem's data map carries the three keys below to resolveConflicts, which reads and derives
// everything again and writes only the differences. Stored and derived values meet under the text
// that recordKey makes of the id, and stored values pass through storedValue before they are
// compared.
static const QString entityKey = QStringLiteral("entity");
static const QString fieldKey = QStringLiteral("field_name");
static const QString checkedEntityKey = QStringLiteral("checked_entity");

CheckBehaviorFields::CheckBehaviorFields(kr::SqlBase *driver, QObject *parent)
    : IConflictFunction(parent), m_driver(driver)
{
}

QString CheckBehaviorFields::functionName()
{
    return QObject::tr("Проверка поведения %1")
        .arg(onlyOtherRecordValues ? QStringLiteral("(только значения полей других записей)")
                                   : QString());
}

QString CheckBehaviorFields::functionDescription()
{
    return QObject::tr("Пересчет значений неактивных полей");
}

// The entity's records with the stored values of the fields, each read from the entity that
// declares it: id text to field name to value.
static kr::DataQuery storedValuesQuery(const kr::KoDbStruct &description, const QStringList &fields)
{
    kr::DataQuery query(description.entityName(), QString());
    // The id must stay the first column: both callers read it by position, and resolveConflicts
    // also takes its single field as column 1.
    query.addField(kr::ObjectField(description.pKeyField(), QString(), QString()), QString());
    for (const QString &field : fields) {
        const QString alias =
            CheckBehaviorFields::joinedAlias(&query, description.field(field).realEntityName());
        query.addField(kr::ObjectField(field, alias, QString()), QString());
    }
    return query;
}

QString CheckBehaviorFields::recordKey(const QVariant &id)
{
    // QVariant would print a uuid in braces, which would not match the brace-free keys of the
    // derived map. Other ids keep their plain text: the number 17 becomes "17".
    return id.metaType().id() == QMetaType::QUuid ? id.toUuid().toString(QUuid::WithoutBraces)
                                                  : id.toString();
}

static QVariant storedValue(const kr::KoDbStruct &description, const QString &field,
                            const QVariant &value)
{
    // The raw database value is brought to the field's declared type, array flag and link class,
    // so that the comparison does not depend on the type the driver returned.
    const kr::ObjectField described = description.field(field);
    return kr::variantops::castVariant(value, described.type(), described.isArray(),
                                       described.linkClass(), described.linkClassField());
}

void CheckBehaviorFields::checkDatabase(const QStringList &entities)
{
    m_mayWrite = false;
    const QStringList names = kr::DbStructCollection::completeEntitiesList();
    for (const QString &name : names) {
        // An empty list selects every entity.
        if (!entities.isEmpty() && !entities.contains(name))
            continue;
        const kr::KoDbStruct *description = kr::DbStructCollection::init(name);
        if (!description) {
            Q_EMIT error(tr("Задача %1 не найдена").arg(name));
            continue;
        }
        const QMap<QString, QList<kr::BehaviorInfo>> behaviours =
            description->getFieldBehaviors(true);
        if (behaviours.isEmpty())
            continue;
        QStringList fields;
        QMap<QString, QList<kr::BehaviorInfo>> fieldBehaviours;
        QMap<QString, QStringList> dependants;
        for (auto it = behaviours.cbegin(); it != behaviours.cend(); ++it) {
            if (!description->fieldBehaviorUsedInfo(it.key()).used)
                continue;
            fields.append(it.key());
            fieldBehaviours[it.key()].append(it.value());
            for (const kr::BehaviorInfo &info : it.value()) {
                // Turns the dependencies round, from a source field to the fields computed from
                // it: if the rules of B and C both depend on A, dependants[A] becomes B, C.
                // Several rules of one field may name the same source, hence the test for
                // duplicates.
                for (const QString &source : info.dependencies) {
                    if (!dependants[source].contains(it.key()))
                        dependants[source].append(it.key());
                }
            }
        }
        if (fields.isEmpty())
            continue;
        std::unique_ptr<kr::DataResult> result(
            m_driver->createResult(storedValuesQuery(*description, fields)));
        if (!result) {
            Q_EMIT error(tr("Ошибка выполнения запроса %1, задача %2")
                             .arg(m_driver->lastError().text(), name));
            continue;
        }
        QMap<QString, QVariantMap> stored;
        while (result->fetchNext()) {
            const kr::DataRecord record = result->record();
            QVariantMap row;
            for (int i = 0; i < record.count(); ++i)
                row.insert(record.fieldName(i), record.value(i));
            stored.insert(recordKey(record.value(0)), row);
        }
        result.reset();
        QStringList mismatching;
        for (int i = 0; i < fields.size(); ++i) {
            const QString &field = fields.at(i);
            Q_EMIT progress(QLatin1String(CheckConstants::fieldProgress), i, int(fields.size()),
                            tr("Проверка поведений поля %1").arg(field));
            QList<QVariant> ids;
            const QMap<QString, QVariant> derived =
                getBehValList(description, field, fieldBehaviours[field], name, ids);
            // An empty map says nothing about the stored values, so the field is skipped instead
            // of being reported for every record that holds a value.
            if (derived.isEmpty())
                continue;
            for (auto row = stored.cbegin(); row != stored.cend(); ++row) {
                const QVariant value = storedValue(*description, field, row.value().value(field));
                // A record absent from the derived map is compared with an invalid QVariant. The
                // first difference settles it, since the finding covers the whole field and not
                // single records.
                if (!kr::variantops::variantEqually(value, derived.value(row.key()), false, true)) {
                    mismatching.append(field);
                    break;
                }
            }
        }
        for (int n = 0; n < mismatching.size(); ++n) {
            const QString &field = mismatching.at(n);
            const kr::ObjectField described = description->field(field);
            QString extra;
            for (const QString &dependant : dependants.value(field))
                extra += dependant + QLatin1Char(' ') +
                         description->field(dependant).displayName() + QLatin1Char('\n');
            // Numbers start again at 1 for each entity. The data names both the entity that
            // declares the field, where the value is written, and the checked one, whose rules
            // apply. The extra text lists the fields computed from this one, one per line, as they
            // may change with it.
            Q_EMIT newProblemFound(Problem(
                n + 1, functionName(),
                QObject::tr("В задаче %1 в поле %2 значение не соответствует модели поведения")
                    .arg(description->shortName(), described.displayName()),
                QObject::tr("Пересчитать значения"), 0,
                QVariantMap{{entityKey, described.realEntityName()},
                            {fieldKey, field},
                            {checkedEntityKey, name}},
                true, extra));
        }
    }
    Q_EMIT closeProgress(QLatin1String(CheckConstants::behaviourProgress));
}

bool CheckBehaviorFields::resolveConflicts(Problem problem)
{
    const QVariantMap data = problem.data.toMap();
    if (data.isEmpty())
        return false;
    const QString realEntity = data.value(entityKey).toString();
    const QString field = data.value(fieldKey).toString();
    // The rules belong to the entity that was checked; the value lives in the declaring one.
    const QString name = data.value(checkedEntityKey, realEntity).toString();
    const kr::KoDbStruct *description = kr::DbStructCollection::init(name);
    // Both entities must be known before anything is read; the message names the one that was not
    // found, the checked entity first.
    if (!description || !kr::DbStructCollection::init(realEntity)) {
        Q_EMIT error(tr("Задача %1 не найдена").arg(description ? realEntity : name));
        return false;
    }
    QList<kr::BehaviorInfo> behaviours = description->getFieldBehaviors(true).value(field);
    std::unique_ptr<kr::DataResult> result(
        m_driver->createResult(storedValuesQuery(*description, {field})));
    if (!result) {
        Q_EMIT error(
            tr("Ошибка выполнения запроса %1, задача %2").arg(m_driver->lastError().text(), name));
        return false;
    }
    QMap<QString, QVariant> stored;
    while (result->fetchNext()) {
        const kr::DataRecord record = result->record();
        stored.insert(recordKey(record.value(0)),
                      storedValue(*description, field, record.value(1)));
    }
    const int rows = int(stored.size());
    result.reset();
    // Raised for this derivation only, because a rule that keeps parts of an address may have to
    // add an address record. It is lowered before the result is examined, so no early return
    // leaves it set.
    m_mayWrite = true;
    QList<QVariant> scratch;
    const QMap<QString, QVariant> derived =
        getBehValList(description, field, behaviours, name, scratch);
    m_mayWrite = false;
    // A derivation that lost a rule, or gave nothing, would empty values the model still gives.
    if (m_derivationFailed || derived.isEmpty()) {
        Q_EMIT error(tr("Значения поля %1 задачи %2 не записаны: модель поведения не вычислена")
                         .arg(field, description->shortName()));
        return false;
    }
    QMap<QString, QVariant> changes;
    for (auto row = stored.cbegin(); row != stored.cend(); ++row) {
        // With stored values 1: A, 2: B and derived values 1: A, 2: C, only 2: C is queued. A
        // record the rules give no value gets an invalid QVariant here, and that is what is queued
        // if the stored value differs from it.
        const QVariant value = derived.value(row.key());
        if (kr::variantops::variantEqually(row.value(), value, false, true))
            continue;
        Q_EMIT progress(QLatin1String(CheckConstants::fieldProgress), 0, rows,
                        tr("Исправление записи %1 для %2").arg(field, row.key()));
        changes.insert(row.key(), value);
    }
    // Nothing left to change counts as solved, for instance when the values were corrected after
    // the check.
    if (changes.isEmpty())
        return true;
    kr::DataConnection connection = kr::DataConnection::database(m_driver, true);
    if (!connection.updateObjectFieldData(realEntity, field, changes)) {
        Q_EMIT error(tr("Ошибка выполнения запроса %1, задача %2")
                         .arg(m_driver->lastError().text(), realEntity));
        return false;
    }
    return true;
}

#include "moc_checkbehaviorfields.cpp"
