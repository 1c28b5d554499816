// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The values that behaviour rules give the records of an entity.
#include "checkbehaviorfields.h"

#include "transportdriverplugin/sqlbase.h"

#include <krcore/dataobject.h>
#include <krcore/dataresult.h>
#include <krcore/kodbstruct.h>

#include <QThread>

#include <memory>

// Works out the values that behaviour rules give a field, either for many records at once
// (getBehValList) or for one loaded object (getBehVal). Both take the rules in list order, turn
// each into a query through behaviourQuery and read the source value from column 1 of its rows. In
// the list form, rules that name address parts also pass through deriveAddress, which finds or
// stores an address holding only those parts. A rule that fails is reported through error() and
// skipped; m_derivationFailed, cleared when getBehValList starts, then tells that its map is
// incomplete.
static const QString addressEntity = QStringLiteral("address");

// A query with an empty class name tells both callers to skip the rule. When the rule could not be
// built, the error has already been emitted and m_derivationFailed set, so the callers stay
// silent.
kr::DataQuery CheckBehaviorFields::behaviourQuery(const QString &entity, const QList<QVariant> &ids,
                                                  const kr::BehaviorInfo &info,
                                                  const QString &fieldName,
                                                  const QString &displayName, int number,
                                                  bool defaultClass)
{
    // Works on a copy because the rule is const: the class name and alias set below must not end
    // up in the model's rule. For entity "address" the default alias is "a".
    kr::DataQuery query = info.conditionQuery;
    if (defaultClass && query.className().isEmpty()) {
        query.setClassName(entity);
        query.setAlias(entity.left(1));
    }
    bool built = true;
    if (info.otherRecord || info.otherRecordRow) {
        // A rule that reads another record starts from its own select query, or from a bare query
        // on sourceEntity if it has none. The condition query copied above is then replaced
        // altogether.
        kr::DataQuery base = info.selectQuery.className().isEmpty()
                                 ? kr::DataQuery(info.sourceEntity, QString())
                                 : info.selectQuery;
        query = makeSelectQuery(entity, ids, info, &base);
        built = !query.className().isEmpty();
    } else {
        built = makeConditionQuery(entity, ids, info, &query);
    }
    if (!built) {
        m_derivationFailed = true;
        Q_EMIT error(
            tr("Ошибка при формировании условия для модели поведения для поля %1 (%2), номер %3")
                .arg(fieldName, displayName)
                .arg(number));
        return kr::DataQuery();
    }
    return query;
}

// Maps the key of each record reached by a rule to the value the rules give it. A record that is
// absent from the map was given no value, while a null value means that a rule cleared it or that
// its source was null.
QMap<QString, QVariant> CheckBehaviorFields::getBehValList(const kr::KoDbStruct *description,
                                                           QString fieldName,
                                                           QList<kr::BehaviorInfo> &behaviours,
                                                           QString entity, QList<QVariant> &ids)
{
    // Empties the caller's list, so the queries below are built without the ids it held before the
    // call.
    ids.clear();
    m_derivationFailed = false;
    QMap<QString, QVariant> values;
    const QString shortName = description->shortName();
    const QString displayName = description->field(fieldName).displayName();
    int number = 0;
    for (const kr::BehaviorInfo &info : behaviours) {
        // Counts before the filter below, so the number in an error message is the rule's position
        // in the full list, starting at 1, even when earlier rules are skipped.
        ++number;
        if (onlyOtherRecordValues && !info.otherRecord && !info.otherRecordRow)
            continue;
        const kr::DataQuery query =
            behaviourQuery(entity, ids, info, fieldName, displayName, number, true);
        if (query.className().isEmpty())
            continue;
        std::unique_ptr<kr::DataResult> result(m_driver->createResult(query));
        if (!result) {
            m_derivationFailed = true;
            Q_EMIT error(tr("Ошибка выполнения запроса %1, задача %2, поле %3")
                             .arg(m_driver->lastError().text(), shortName, displayName));
            continue;
        }
        // An interruption ends the rows of this rule and, as the test is repeated, of every later
        // one; the map then holds only what was read so far.
        while (result->fetchNext() && !QThread::currentThread()->isInterruptionRequested()) {
            const kr::DataRecord record = result->record();
            const QString key = recordKey(record.value(0));
            // The first rule to reach a record wins unless a later one has replace set. If rule 1
            // gives "A" and rule 2 gives "B", the result is "A" without replace on rule 2 and "B"
            // with it. A cleared record counts as reached, since its null entry is in the map.
            if (values.contains(key) && !info.replace)
                continue;
            if (info.clear) {
                values.insert(key, QVariant());
                continue;
            }
            if (!info.set)
                continue;
            const QVariant value = record.value(1);
            // There is no address to cut down when the source is null or no parts are named, so
            // the value is taken as it is. A rule without a source field gives its constant
            // instead.
            if (value.isNull() || info.addressParts.isEmpty()) {
                values.insert(key, info.sourceField.isEmpty() ? info.constValue : value);
                continue;
            }
            // An invalid result means the address could not be looked up or saved. Nothing is
            // inserted then, so a value from an earlier rule stays.
            const QVariant address = deriveAddress(value, info, entity);
            if (address.isValid())
                values.insert(key, info.sourceField.isEmpty() ? info.constValue : address);
        }
    }
    return values;
}

QVariant CheckBehaviorFields::getBehVal(const kr::KoDbStruct *description, kr::DataObject *object,
                                        QString fieldName, QList<kr::BehaviorInfo> &behaviours,
                                        QString entity, QList<QVariant> &ids)
{
    // Starts from the value the object already holds, which is returned unchanged if no rule
    // matches a row.
    QVariant value = object->fieldData(fieldName);
    const QString displayName = description->field(fieldName).displayName();
    int number = 0;
    for (const kr::BehaviorInfo &info : behaviours) {
        ++number;
        const kr::DataQuery query =
            behaviourQuery(entity, ids, info, fieldName, displayName, number, false);
        if (query.className().isEmpty())
            continue;
        std::unique_ptr<kr::DataResult> result(m_driver->createResult(query));
        if (!result) {
            Q_EMIT error(
                tr("Ошибка выполнения запроса %1, задача %2, поле %3")
                    .arg(m_driver->lastError().text(), description->shortName(), displayName));
            continue;
        }
        while (result->fetchNext() && !QThread::currentThread()->isInterruptionRequested()) {
            // Each row overwrites the previous one, so the last row of the rule decides.
            if (info.clear)
                value = QVariant();
            else if (info.set)
                value = info.sourceField.isEmpty() ? info.constValue : result->record().value(1);
        }
        // A rule without replace that matched rows ends the search. If rule 1 has replace and
        // gives 5, and rule 2 lacks it and gives 7, the result is 7 and rule 3 is not run. A rule
        // without rows never ends it.
        if (!info.replace && result->count() > 0)
            return value;
    }
    return value;
}

// Builds a new address from the source one, keeping the codes down to place level and only the
// finer parts listed in the rule, then returns the id of a stored address with the same full text.
// If the source cannot be loaded, its own id is returned unchanged.
QVariant CheckBehaviorFields::deriveAddress(const QVariant &sourceId, const kr::BehaviorInfo &info,
                                            const QString &entity)
{
    kr::DataObject source(addressEntity);
    if (!m_driver->loadObject(&source, sourceId))
        return sourceId;
    kr::DataObject derived(addressEntity);
    auto copy = [&](const QString &field) {
        derived.setFieldData(field, source.fieldData(field), false, false);
    };
    for (const char *field :
         {"countrycode", "regioncode", "regioncodeother", "areacode", "areacodeother", "citycode",
          "citycodeother", "placecode", "placecodeother", "plancode", "plancodecodeother"})
        copy(QLatin1String(field));
    // These texts go into the full address whatever parts the rule names; the table below adds the
    // optional ones after them, so its order is also the order of the text.
    QStringList parts;
    for (const char *field :
         {"regioncodeother", "areacodeother", "citycodeother", "placecodeother"}) {
        const QString text = source.fieldData(QLatin1String(field)).toString();
        if (!text.trimmed().isEmpty())
            parts.append(text);
    }
    struct Part
    {
        QString label;
        QStringList fields; // the last one holds the text
        QString format;     // empty: the text as stored
    };
    const QList<Part> table{
        {QStringLiteral("Улица"),
         {QStringLiteral("streetcode"), QStringLiteral("streetcodeother")},
         QString()},
        {QStringLiteral("Дом"), {QStringLiteral("house_num")}, tr("д. %1")},
        {QStringLiteral("Корпус"), {QStringLiteral("house_num_struct")}, tr("корпус %1")},
        {QStringLiteral("Строение"), {QStringLiteral("building_num")}, tr("строение %1")},
        {QStringLiteral("Квартира"), {QStringLiteral("flat_num")}, tr("кв. %1")},
        {QStringLiteral("Лит. Квартиры"), {QStringLiteral("letter_apartments")}, tr("/ %1")},
        {QStringLiteral("Подъезд"), {QStringLiteral("entry_num")}, tr("подъезд %1")},
    };
    for (const Part &part : table) {
        // The labels are matched literally against the rule's addressParts, so they are keys and
        // are not passed through tr(), unlike the formats.
        if (!info.addressParts.contains(part.label))
            continue;
        for (const QString &field : part.fields)
            copy(field);
        // For the street both fields are copied, but only the last one, streetcodeother, supplies
        // text.
        const QString text = source.fieldData(part.fields.last()).toString();
        if (!text.trimmed().isEmpty())
            parts.append(part.format.isEmpty() ? text : part.format.arg(text.trimmed()));
    }
    copy(QStringLiteral("additional"));
    copy(QStringLiteral("code"));
    // With region "Тверская", street "Мира" and house " 5 ", the text is "Тверская,Мира,д. 5":
    // formatted parts are trimmed, blank ones are left out and no space follows the comma.
    const QString fullAddress = parts.join(QLatin1Char(','));
    derived.setFieldData(QStringLiteral("full_address"), fullAddress, false, false);

    kr::DataQuery lookup(addressEntity, QStringLiteral("a"));
    lookup.addField(kr::ObjectField(QStringLiteral("id"), QStringLiteral("a")), QString());
    kr::DataCondition condition(QStringLiteral("AND"));
    const kr::ObjectField stored(QStringLiteral("full_address"), QStringLiteral("a"));
    if (fullAddress.isEmpty()) {
        // An empty text is written as NULL, which would match any address without a text.
        condition.append(kr::DataExpression(
            QStringLiteral("="),
            kr::DataFunction(QStringLiteral("length"), QStringLiteral("LENGTH(%1)")).append(stored),
            kr::DataLiteral(0, kr::FieldTypeInteger, QString(), QString())));
    } else {
        condition.append(kr::DataExpression(
            QStringLiteral("="), stored,
            kr::DataLiteral(QVariant(fullAddress), kr::FieldTypeString, QString(), QString())));
    }
    // The full text alone decides the match; the codes are not compared, and one row is enough.
    lookup.append(condition);
    lookup.setLimit(1);
    std::unique_ptr<kr::DataResult> result(m_driver->createResult(lookup));
    if (!result) {
        m_derivationFailed = true;
        Q_EMIT error(tr("Ошибка выполнения запроса %1, задача %2")
                         .arg(m_driver->lastError().text(), entity));
        return QVariant();
    }
    if (result->fetchNext())
        return result->record().value(0);
    // A check only reads: an address not stored yet is a value the record cannot hold yet,
    // so it compares unequal to whatever is stored.
    if (!m_mayWrite)
        return QVariant(QLatin1String("new address: ") + fullAddress);
    // Reached only when writing is allowed and no stored address matched. The id is read from the
    // object after the save has succeeded.
    if (!m_driver->saveObject(&derived, false, true, nullptr, true, false, nullptr)) {
        m_derivationFailed = true;
        Q_EMIT error(
            tr("Ошибка при сохранении в %1\n%2").arg(addressEntity, m_driver->lastError().text()));
        return QVariant();
    }
    return derived.idValue();
}
