// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "checkemptypatyents.h"

#include "transportdriverplugin/sqlbase.h"

#include <krcore/dataquery.h>
#include <krcore/dataresult.h>
#include <krcore/dbstructcollection.h>
#include <krcore/kodbstruct.h>

#include <QThread>
#include <QUuid>

#include <memory>

namespace {

// Checks records that belong to a person for a missing or broken link, an empty or shared person
// number, and a full name typed into the surname. The constructor selects the entities that show
// the needed person fields. checkDatabase walks the requested ones, lets fillPatientFields set the
// field members, builds a join from them and sorts each row into at most one finding. Those
// members describe one entity at a time, so they must be filled for an entity before its query is
// built.
constexpr int rowProgressFrom = 100;

kr::ObjectField personColumn(const QString &name, const QString &alias)
{
    return kr::ObjectField(name, alias, QString());
}

} // namespace

// Tries every entity that references the person entity, using the field members as scratch space,
// and keeps those where all required fields were found. The members are cleared at the end so that
// none of them still describes the last candidate.
CheckEmptyPatyents::CheckEmptyPatyents(kr::SqlBase *driver, QObject *parent)
    : IConflictFunction(parent), m_driver(driver)
{
    const QStringList candidates = kr::DbStructCollection::referencingEntities(m_personEntity);
    QStringList dropped;
    for (const QString &entity : candidates) {
        fillPatientFields(entity);
        // The sex field is not required: checkDatabase has a substitute column for an entity
        // without it.
        if (surnameField.isNull() || nameField.isNull() || middlenameField.isNull() ||
            birthdayField.isNull() || personIdField.isNull())
            dropped.append(entity);
    }
    patientEntities = candidates;
    for (const QString &entity : std::as_const(dropped))
        patientEntities.removeAll(entity);
    clearPatientFields();
}

QString CheckEmptyPatyents::functionName()
{
    return QObject::tr("Проверка пациентов");
}

QString CheckEmptyPatyents::functionDescription()
{
    return QObject::tr("Проверяет корректность внесенных пациентов");
}

// Numbers that differ only in sign or numeric spelling compare as equal: on PostgreSQL '-12' and
// '12' both give '12', and '007' gives '7', while 'A-7' stays as it is. For another driver type
// the template is empty and only the function name abs is given.
kr::DataFunction CheckEmptyPatyents::unsignedNumber(const kr::DataNode &number) const
{
    // PostgreSQL has no abs() over text: a numeric text is cast first, any other text is
    // compared as it stands (a cast of it would fail the whole query).
    const QString templ = m_driver && m_driver->type() == QLatin1String("pgsql")
                              ? QStringLiteral("(CASE WHEN %1 ~ '^[-+]?[0-9]+([.][0-9]+)?$' "
                                               "THEN abs((%1)::numeric)::text ELSE %1 END)")
                              : QString();
    kr::DataFunction function(QStringLiteral("abs"), templ);
    function.append(number);
    return function;
}

void CheckEmptyPatyents::clearPatientFields()
{
    for (kr::ObjectField *member :
         {&surnameField, &nameField, &middlenameField, &birthdayField, &sexField, &personIdField})
        *member = kr::ObjectField();
}

// Clearing comes first, so an unknown entity, or one lacking some field, ends with null members
// instead of those of the entity before it.
void CheckEmptyPatyents::fillPatientFields(const QString &entity)
{
    clearPatientFields();
    const kr::KoDbStruct *description = kr::DbStructCollection::init(entity);
    if (!description)
        return;
    const std::pair<QString, kr::ObjectField *> members[] = {
        {m_surname, &surnameField},   {m_name, &nameField}, {m_middlename, &middlenameField},
        {m_birthday, &birthdayField}, {m_sex, &sexField},   {m_id, &personIdField}};
    const kr::DataNodeList fields = description->fieldList(false);
    for (const kr::DataNode &node : fields) {
        const kr::FieldData field =
            description->completeFieldDescription(node.toObjectField().name());
        // Only fields taken over from the person entity count; a surname stored by the entity
        // itself is passed over.
        if (!field.isTakenOver() || field.sourceEntity() != m_personEntity)
            continue;
        for (const auto &[sourceName, member] : members) {
            // The match is on the name in the person entity, so the entity's own field may be
            // called something else. If two fields are taken over from the same source, the later
            // one stays.
            if (field.sourceField() == sourceName) {
                *member = field.field();
                // This alias must equal the one checkDatabase gives the main entity, since the
                // members go into its query unchanged.
                member->setObjectAlias(QStringLiteral("a"));
                break;
            }
        }
    }
}

// An empty list means every entity the constructor kept; from a given list, names outside that set
// are dropped without a message.
void CheckEmptyPatyents::checkDatabase(const QStringList &entities)
{
    QStringList work;
    if (entities.isEmpty()) {
        work = patientEntities;
    } else {
        for (const QString &entity : entities) {
            if (patientEntities.contains(entity))
                work.append(entity);
        }
    }
    const int total = int(work.size());
    int number = 0;
    for (int i = 0; i < total; ++i) {
        const QString &entity = work.at(i);
        if (total >= 2)
            Q_EMIT progress(QStringLiteral("prog"), i, total, tr("%1").arg(entity));
        // Leaves the loop instead of returning, so that the progress opened above is still closed
        // at the end.
        if (QThread::currentThread()->isInterruptionRequested())
            break;
        fillPatientFields(entity);
        const QString alias = QStringLiteral("a");
        kr::DataQuery query(entity, alias);
        // A person may share a number with several others, and the second join repeats the record
        // for each. Only the number is selected from that join, so equal spellings collapse into
        // one row: two others with '12' give one row, while one with '12' and one with '-12' give
        // two.
        query.setDistinct(true);
        const kr::ObjectField person = personColumn(m_id, QStringLiteral("b"));
        const kr::ObjectField other = personColumn(m_id, QStringLiteral("b1"));
        const kr::ObjectField personNumber =
            personColumn(QStringLiteral("number"), QStringLiteral("b"));
        const kr::ObjectField otherNumber =
            personColumn(QStringLiteral("number"), QStringLiteral("b1"));
        kr::DataCondition personJoin(QStringLiteral("AND"));
        personJoin.append(kr::DataExpression(QStringLiteral("="), person, personIdField));
        // A LEFT join keeps records whose link is empty or points to no person; their person id
        // comes back NULL, which is how kinds 1 and 2 are recognised.
        query.addLink(
            kr::DataLink(QStringLiteral("LEFT"), m_personEntity, QStringLiteral("b"), personJoin));
        kr::DataCondition otherJoin(QStringLiteral("AND"));
        otherJoin.append(kr::DataExpression(QStringLiteral("="), unsignedNumber(personNumber),
                                            unsignedNumber(otherNumber)));
        // Without this every numbered person would match itself and be reported as sharing its
        // number.
        otherJoin.append(kr::DataExpression(QStringLiteral("!="), person, other));
        query.addLink(
            kr::DataLink(QStringLiteral("LEFT"), m_personEntity, QStringLiteral("b1"), otherJoin));
        // Columns 4 and 5 are not read; an entity without a sex field repeats the link in 5 so
        // that the columns after it keep their places.
        const kr::ObjectField sexColumn = sexField.isNull() ? personIdField : sexField;
        // The order here is what the record.value() indexes below rely on: 0 is the record, 1 to 3
        // the names, 6 the link, 7 the joined person, 8 its number and 9 the number of another
        // person.
        for (const kr::ObjectField &field :
             {personColumn(m_id, alias), surnameField, nameField, middlenameField, birthdayField,
              sexColumn, personIdField, person, personNumber, otherNumber})
            query.addField(field, QString());
        std::unique_ptr<kr::DataResult> result(m_driver->createResult(query));
        if (!result) {
            Q_EMIT error(tr("Ошибка получения данных %1").arg(m_driver->lastError().text()));
            // An entity that cannot be queried is reported and skipped; the others are still
            // checked.
            continue;
        }
        const int rows = result->count();
        int row = 0;
        while (!QThread::currentThread()->isInterruptionRequested() && result->fetchNext()) {
            const kr::DataRecord record = result->record();
            const QUuid id = record.value(0).toUuid();
            const QString surname = record.value(1).toString();
            const QString name = record.value(2).toString();
            const QString middlename = record.value(3).toString();
            const QUuid link = record.value(6).toUuid();
            const QUuid joined = record.value(7).toUuid();
            const QString ownNumber = record.value(8).toString();
            const QString sharedNumber = record.value(9).toString();
            // Counts rows read, not findings, so numbers can have gaps: if the second of three
            // rows has no problem, the findings are 1 and 3.
            ++number;
            const QVariantMap data{{entity, QVariant(id)}};
            int kind = -1;
            QString description;
            QString resolution = QObject::tr("Сгенерировать нового пациента");
            // The first matching test wins, and the order matters. A surname of two or more words
            // with both other names empty is kind 0 whatever its link. An empty link also yields
            // no joined person, so kind 1 is tested before 2, and a missing person has no number,
            // so 2 is tested before 3.
            if (!surname.isEmpty() && name.isEmpty() && middlename.isEmpty() &&
                surname.split(QLatin1Char(' ')).size() >= 2) {
                kind = 0;
                description = QObject::tr("В фамилии (%1, %2) содержится и имя и отчество")
                                  .arg(surname, entity);
                resolution = QObject::tr("Разнести в разные поля");
            } else if (link.isNull()) {
                kind = 1;
                description = QObject::tr("В строке (%1, %2) пустой идентификатор пациента")
                                  .arg(surname, entity);
            } else if (joined.isNull()) {
                kind = 2;
                description =
                    QObject::tr("В строке (%1, %2) идентификатор несуществующего пациента")
                        .arg(surname, entity);
            } else if (ownNumber.isEmpty()) {
                kind = 3;
                description = QObject::tr("У пациента (%1, %2) пустой номер").arg(surname, entity);
                resolution = QObject::tr("Сгенерировать новый номер");
            } else if (!sharedNumber.isEmpty()) {
                kind = 4;
                description = QObject::tr("Есть дубли номера (%1, %2) у разных пациентов")
                                  .arg(sharedNumber, entity);
                resolution = QObject::tr("Сгенерировать новый номер");
            }
            // kind stays -1 when no test matched; otherwise it travels with the finding next to
            // the entity and record id, so a repair can tell the cases apart.
            if (kind >= 0)
                Q_EMIT newProblemFound(Problem(number, functionName(), description, resolution,
                                               kind, data, true, QString()));
            ++row;
            // Row progress appears only above the threshold: 100 rows show none, 101 do. The close
            // after the loop tests the same condition and also runs after an interruption.
            if (rows > rowProgressFrom)
                Q_EMIT progress(QStringLiteral("prog1"), row, rows, tr("Вывод ошибок"));
        }
        if (rows > rowProgressFrom)
            Q_EMIT closeProgress(QStringLiteral("prog1"));
    }
    if (total >= 2)
        Q_EMIT closeProgress(QStringLiteral("prog"));
}

#include "moc_checkemptypatyents.cpp"
