// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The repair of CheckEmptyPatyents: one record, loaded and stored through the check's driver.
#include "checkemptypatyents.h"

#include "transportdriverplugin/sqlbase.h"

#include <krcore/dataconnection.h>
#include <krcore/dataobject.h>
#include <krcore/dataquery.h>
#include <krcore/dataresult.h>

#include <QDate>
#include <QLocale>

#include <memory>

namespace {

// Repairs one finding on a patient record. resolveConflicts takes the entity and id from the
// finding, loads the record and, by the finding's kind, splits a full name held in the surname
// field, links the record to a person, or renews the number of the person it already names.
// linkPerson reuses a matching person or creates one and only changes the record in memory, so its
// caller must save the record afterwards. numberPerson works on the person alone and stores it
// through savePerson. A failed load, query or save ends in false; a record whose data rule out the
// repair is reported and answers true.
QString trimmedText(const kr::DataObject &record, const kr::ObjectField &field)
{
    return record.fieldData(field.name()).toString().trimmed();
}

// An SQL "=" is never true for NULL, so this form suits only values known to be present;
// linkPerson takes formEqCondition for an empty middle name instead.
kr::DataExpression equalsLiteral(const kr::ObjectField &column, const QVariant &value,
                                 kr::FieldType type)
{
    return kr::DataExpression(QStringLiteral("="), column,
                              kr::DataLiteral(value, type, QString(), QString()));
}

} // namespace

bool CheckEmptyPatyents::resolveConflicts(Problem problem)
{
    const QVariantMap data = problem.data.toMap();
    // firstKey() and first() need a non-empty map, so this guard must come before them. Only the
    // first entry is used: its key is the entity name and its value the record id.
    if (data.isEmpty())
        return false;
    const QString entity = data.firstKey();
    const QVariant id = data.first();
    // Must run before the patient field members, such as surnameField, are used below, as they are
    // handled per entity.
    fillPatientFields(entity);
    kr::DataObject record(entity);
    if (!m_driver->loadObject(&record, id)) {
        Q_EMIT error(tr("Ошибка при загрузке данных из %1 (%2)\n%3")
                         .arg(entity, id.toString(), m_driver->lastError().text()));
        return false;
    }
    const kr::DataConnection connection = kr::DataConnection::database(m_driver, true);
    QString saveError;
    if (problem.kind == 0) {
        // simplified(): any run of blanks separates two words, however long.
        const QString surname = record.fieldData(surnameField.name()).toString().simplified();
        const QString name = trimmedText(record, nameField);
        const QString middlename = trimmedText(record, middlenameField);
        // The split overwrites name and middle name, so it is refused when either already holds
        // text. A refusal answers true with nothing stored.
        if (surname.isEmpty() || !name.isEmpty() || !middlename.isEmpty()) {
            Q_EMIT error(tr("Для разделения ФИО должна быть заполнена только фамилия (фам.: %1 "
                            "имя: %2 от.: %3)")
                             .arg(surname, name, middlename));
            return true;
        }
        const QLatin1Char blank(' ');
        // Sections count from 0 between single blanks, which simplified() guarantees: "Smith John
        // Paul Lee" gives surname "Smith", name "John" and middle name "Paul Lee". With fewer
        // words the later sections are empty.
        record.setFieldData(surnameField.name(), surname.section(blank, 0, 0), false, false);
        record.setFieldData(nameField.name(), surname.section(blank, 1, 1), false, false);
        // Whatever follows the name stays in the middle name: no word is dropped.
        record.setFieldData(middlenameField.name(), surname.section(blank, 2), false, false);
        if (!record.save(id, &saveError, connection, true, true)) {
            Q_EMIT error(tr("Ошибка сохранения %1 %2").arg(entity, saveError));
            return false;
        }
        return true;
    }

    // The person the record names now: kinds 3 and 4 repair that one.
    const QVariant ownPerson = record.fieldData(personIdField.name());
    QString texts[3];
    // Same order as texts: 0 surname, 1 name, 2 middle name. The indexes used below depend on it.
    const kr::ObjectField *nameFields[3] = {&surnameField, &nameField, &middlenameField};
    for (int i = 0; i < 3; ++i) {
        const QString value = record.fieldData(nameFields[i]->name()).toString();
        texts[i] = value.trimmed();
        // Only a text that trimming changes is set again, so " Ann " becomes "Ann" while "Ann" is
        // left untouched. The trimmed texts reach the database with the record's save in kinds 1
        // and 2; kinds 3 and 4 do not store the record.
        if (value != texts[i])
            record.setFieldData(nameFields[i]->name(), texts[i], false, false);
    }
    const QVariant birthday = record.fieldData(birthdayField.name());
    // Without a sex field the value stays an invalid QVariant, which counts as null, so the check
    // below ends the repair for such an entity.
    const QVariant sex = sexField.isNull() ? QVariant() : record.fieldData(sexField.name());
    // The middle name is shown in the message but not required. The check also covers kinds 3 and
    // 4, although those change only the person.
    if (texts[0].isEmpty() || texts[1].isEmpty() || sex.isNull() || birthday.isNull()) {
        Q_EMIT message(tr("У пациента должно быть обязательно заполнено: фамилия, имя, пол, дата "
                          "рождения (%1, %2, "
                          "%3, %4, %5)")
                           .arg(texts[0], texts[1], texts[2],
                                QLocale::system().toString(birthday.toDate(), QLocale::ShortFormat),
                                sex.toString()));
        return true;
    }
    switch (problem.kind) {
    case 1:
    case 2:
        // When no person could be found or created the record is not saved, so its stored link
        // stays as it was.
        if (!linkPerson(&record, texts[0], texts[1], texts[2]))
            return false;
        if (!record.save(id, &saveError, connection, true, true)) {
            Q_EMIT error(tr("Ошибка сохранения %1 %2").arg(entity, saveError));
            return false;
        }
        return true;
    case 3:
        // Kind 3 renews the number unconditionally; kind 4 below does so only when another person
        // holds the same one.
        return numberPerson(ownPerson, false);
    case 4:
        return numberPerson(ownPerson, true);
    default:
        return false;
    }
}

// Searches by surname, name, middle name and birthday; sex takes no part in the match and is only
// copied to a newly created person. The caller has already made sure that surname, name, sex and
// birthday are filled.
bool CheckEmptyPatyents::linkPerson(kr::DataObject *record, const QString &surname,
                                    const QString &name, const QString &middlename)
{
    const QString alias = QStringLiteral("p");
    kr::DataQuery query(m_personEntity, alias);
    query.setDistinct(false);
    // Together with the ascending order by id below, this picks the person with the lowest id when
    // several match, so a repeated repair chooses the same one.
    query.setLimit(1);
    const kr::ObjectField personId(m_id, alias, QString());
    query.addField(personId, QString());
    kr::DataCondition condition(QStringLiteral("AND"));
    condition.append(
        equalsLiteral(kr::ObjectField(m_surname, alias, QString()), surname, surnameField.type()));
    condition.append(
        equalsLiteral(kr::ObjectField(m_name, alias, QString()), name, nameField.type()));
    const kr::ObjectField middle(m_middlename, alias, QString());
    // An empty middle name matches a person whose middle name is NULL, never an empty text.
    condition.append(middlename.isEmpty()
                         ? kr::DataQuery::formEqCondition(middle, QVariant())
                         : equalsLiteral(middle, middlename, middlenameField.type()));
    condition.append(equalsLiteral(kr::ObjectField(m_birthday, alias, QString()),
                                   record->fieldData(birthdayField.name()), birthdayField.type()));
    query.append(condition);
    query.addOrderBy(kr::DataOrderBy(personId, Qt::AscendingOrder));
    // The unique_ptr takes ownership of the result. A null result means the query failed, which
    // must not be taken for "no such person", or a duplicate would be created.
    std::unique_ptr<kr::DataResult> result(m_driver->createResult(query));
    if (!result) {
        Q_EMIT error(tr("Ошибка получения данных %1").arg(m_driver->lastError().text()));
        return false;
    }
    if (result->count() >= 1 && result->fetchNext()) {
        record->setFieldData(personIdField.name(), result->record().value(0), false, false);
        return true;
    }
    // The search result is released here so that it is not held while the new person is saved.
    result.reset();
    kr::DataObject person(m_personEntity);
    person.setFieldData(m_surname, surname, false, false);
    person.setFieldData(m_name, name, false, false);
    // NULL, not an empty text: the search above finds such a person again.
    person.setFieldData(m_middlename, middlename.isEmpty() ? QVariant() : QVariant(middlename),
                        false, false);
    person.setFieldData(m_birthday, record->fieldData(birthdayField.name()), false, false);
    person.setFieldData(m_sex, record->fieldData(sexField.name()), false, false);
    const kr::DataConnection connection = kr::DataConnection::database(m_driver, true);
    // Our saves number no person: a new one gets its number here.
    person.setPersonNumber(connection);
    QString saveError;
    if (!person.save(person.idValue(), &saveError, connection, true, true)) {
        Q_EMIT error(tr("Ошибка при сохранении объекта %1 \n%2").arg(m_personEntity, saveError));
        return false;
    }
    // Set only after the person's save succeeded, so the record is never linked to a person that
    // was not stored.
    record->setFieldData(personIdField.name(), person.idValue(), false, false);
    return true;
}

bool CheckEmptyPatyents::numberPerson(const QVariant &personId, bool onlyWhenShared)
{
    kr::DataObject person(m_personEntity);
    if (!m_driver->loadObject(&person, personId)) {
        // A person that did not load is never stored: its save would write an empty record.
        Q_EMIT error(tr("Ошибка при загрузке данных из %1 (%2)\n%3")
                         .arg(m_personEntity, personId.toString(), m_driver->lastError().text()));
        return false;
    }
    const QString numberField = QStringLiteral("number");
    if (onlyWhenShared) {
        const QString number = person.fieldData(numberField).toString();
        // An empty number cannot be shared, so there is nothing to renew and the person is not
        // written.
        if (number.isEmpty())
            return true;
        const QString alias = QStringLiteral("a");
        kr::DataQuery query(m_personEntity, alias);
        query.addField(kr::ObjectField(m_id, alias, QString()), QString());
        kr::DataCondition condition(QStringLiteral("AND"));
        // Both sides go through unsignedNumber, so the column and the person's own number are
        // compared in the same form.
        condition.append(kr::DataExpression(
            QStringLiteral("="), unsignedNumber(kr::ObjectField(numberField, alias, QString())),
            unsignedNumber(kr::DataLiteral(person.fieldData(numberField), kr::FieldTypeString,
                                           QString(), QString()))));
        // Leaves out the person itself; otherwise its own row would match and the number would be
        // renewed every time.
        condition.append(kr::DataExpression(
            QStringLiteral("!="), kr::ObjectField(m_id, alias, QString()),
            kr::DataLiteral(person.fieldData(m_id), kr::FieldTypeUuid, QString(), QString())));
        query.append(condition);
        std::unique_ptr<kr::DataResult> result(m_driver->createResult(query));
        // A failed query says nothing about duplicates, so the number is kept and the repair
        // reports failure. An empty result, by contrast, means the number is unique and answers
        // true.
        if (!result) {
            Q_EMIT error(tr("Ошибка проверки дубля номера %1").arg(m_driver->lastError().text()));
            return false;
        }
        if (!result->fetchNext())
            return true;
    }
    // Clears the old number first, so that savePerson calls setPersonNumber on a person without
    // one.
    person.setFieldData(numberField, QVariant(), false, false);
    return savePerson(&person, personId);
}

// The number has to be set before the save, which then stores it in the same write.
bool CheckEmptyPatyents::savePerson(kr::DataObject *person, const QVariant &id)
{
    const kr::DataConnection connection = kr::DataConnection::database(m_driver, true);
    // Our saves number no person: the repair gives the number itself.
    person->setPersonNumber(connection);
    QString saveError;
    if (!person->save(id, &saveError, connection, true, true)) {
        Q_EMIT error(tr("Ошибка сохранения %1 %2").arg(m_personEntity, saveError));
        return false;
    }
    return true;
}
