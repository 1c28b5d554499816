// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "functioncheckenumduplicates.h"

#include <krcore/dbstructcollection.h>
#include <krcore/kodbstruct.h>
#include <krcore/xmlentitiesservicefunctions.h>

#include <QSet>
#include <QThread>

#include <vector>

namespace {

// Finds enumeration fields that have equal values but different origins, and reduces such a group
// to one description. checkDatabase() compares each own enumeration with those after it and emits
// the group as "entity.field" texts. resolveConflicts() turns the texts back into Items, picks a
// keeper and redirects the other fields to it, first in the model and then in the schema file.
// Both halves rely on equalValues() for sameness and on getBaseClass() for the origin. The
// structures come from DbStructCollection, so a repair changes what later lookups see.
constexpr char progressName[] = "prog";

// A field of the model named by a finding.
struct Item
{
    // The structure DbStructCollection handed out, not owned here; updateField() on it changes the
    // running model.
    kr::KoDbStruct *entity = nullptr;
    kr::FieldData description;
    // The result of getBaseClass(); an empty pair when the chain could not be followed, which then
    // matches no keeper candidate.
    std::pair<QString, QString> origin;
};

} // namespace

// Equal when they have as many values and, in id order, equal names.
static bool equalValues(const kr::ObjectField &a, const kr::ObjectField &b)
{
    // The ids order the values but are not compared: {1: A, 2: B} equals {5: A, 7: B}, while {1:
    // B, 2: A} differs from both. Two enumerations without values are equal.
    const QList<kr::EnumFields> first = a.enumValues().values();
    const QList<kr::EnumFields> second = b.enumValues().values();
    if (first.size() != second.size())
        return false;
    for (qsizetype i = 0; i < first.size(); ++i) {
        if (first.at(i).name != second.at(i).name)
            return false;
    }
    return true;
}

// An enumeration field the entity declares itself (not inherited from its base).
static bool isOwnEnum(const kr::KoDbStruct &entity, const QString &name)
{
    const kr::FieldData description = entity.completeFieldDescription(name);
    return description.field().isEnum() && !description.isFromOtherEntity() &&
           description.field().className() == entity.entityName();
}

static QString itemText(const kr::KoDbStruct &entity, const QString &field)
{
    return entity.entityName() + QLatin1Char('.') + field;
}

FunctionCheckEnumDuplicates::FunctionCheckEnumDuplicates() : IConflictFunction(nullptr) {}

std::pair<QString, QString>
FunctionCheckEnumDuplicates::getBaseClass(const kr::FieldData &description)
{
    // A field that is not taken over is its own origin and skips the loop. If A.x takes over from
    // B.y and B.y from C.z, the loop moves through B.y to C.z and stops there, since C.z is not
    // taken over.
    kr::FieldData current = description;
    QSet<QString> visited;
    while (current.isTakenOver()) {
        const QString step = current.sourceEntity() + QLatin1Char('.') + current.sourceField();
        const kr::KoDbStruct *source = kr::DbStructCollection::init(current.sourceEntity());
        // Coming to the same step twice means the chain is a circle, and without this test the
        // loop would never end.
        if (visited.contains(step) || !source)
            return {};
        visited.insert(step);
        current = source->completeFieldDescription(current.sourceField());
        if (current.isNull())
            return {};
    }
    // The class name comes from the field finally reached, not from the last source entity, so an
    // inherited field is credited to the entity that declares it.
    return {current.field().className(), current.field().name()};
}

QString FunctionCheckEnumDuplicates::functionName()
{
    return QObject::tr("Проверка дублирований enum'ов");
}

QString FunctionCheckEnumDuplicates::functionDescription()
{
    return QObject::tr("Проверяет дублирование справочников");
}

void FunctionCheckEnumDuplicates::checkDatabase(const QStringList &entities)
{
    const QStringList list =
        entities.isEmpty() ? kr::DbStructCollection::completeEntitiesList() : entities;
    const int count = int(list.size());
    // Keys of fields already placed in a group as later members. They start no group of their own,
    // so three equal fields A.x, B.y and C.z give one finding headed by A.x and not a second one
    // headed by B.y.
    QSet<QString> processed;
    int number = 0;
    for (int i = 0; i < count; ++i) {
        if (QThread::currentThread()->isInterruptionRequested())
            break;
        const kr::KoDbStruct *entity = kr::DbStructCollection::init(list.at(i));
        if (!entity) {
            Q_EMIT error(tr("Сущность %1 не найдена").arg(list.at(i)));
            continue;
        }
        Q_EMIT progress(QLatin1String(progressName), i, count,
                        tr("Проверяем %1").arg(entity->shortName()));
        const QStringList names = entity->fieldNames();
        for (qsizetype k = 0; k < names.size(); ++k) {
            // This break leaves only the field loop; the same test at the top of the entity loop
            // then ends the scan, and the progress is still closed.
            if (QThread::currentThread()->isInterruptionRequested())
                break;
            const QString &name = names.at(k);
            if (processed.contains(itemText(*entity, name)) || !isOwnEnum(*entity, name))
                continue;
            const auto origin = getBaseClass(entity->completeFieldDescription(name));
            if (origin.first.isEmpty())
                continue;
            const kr::ObjectField field = entity->field(name);
            QStringList group{itemText(*entity, name)};
            QSet<std::pair<QString, QString>> origins{origin};
            for (int j = i; j < count; ++j) {
                const kr::KoDbStruct *other = kr::DbStructCollection::init(list.at(j));
                if (!other)
                    continue;
                const QStringList otherNames = other->fieldNames();
                // In the current entity the search starts after the current field, so k = 2 begins
                // at 3; later entities are searched from 0. Earlier positions have already been
                // compared with this field.
                for (qsizetype g = j == i ? k + 1 : 0; g < otherNames.size(); ++g) {
                    const QString &otherName = otherNames.at(g);
                    const QString key = itemText(*other, otherName);
                    if (processed.contains(key) || !isOwnEnum(*other, otherName) ||
                        !equalValues(field, other->field(otherName))) {
                        continue;
                    }
                    const auto otherOrigin =
                        getBaseClass(other->completeFieldDescription(otherName));
                    // An empty origin would count as one more distinct origin and could raise a
                    // finding for fields that are not duplicates.
                    if (otherOrigin.first.isEmpty())
                        continue;
                    origins.insert(otherOrigin);
                    group.append(key);
                    processed.insert(key);
                }
            }
            // Equal fields that lead back to one origin already share a description. A group of
            // two is reported with origins {A.x, B.y} but not with {A.x} alone.
            if (group.size() > 1 && origins.size() > 1) {
                Q_EMIT newProblemFound(Problem(
                    ++number, functionName(),
                    QObject::tr("Найден дубль enum'a в: %1").arg(group.join(QLatin1String(", "))),
                    QObject::tr("Оставить только один enum, все остальные сделать внешним полем"),
                    0, group, true, QString()));
            }
        }
    }
    Q_EMIT closeProgress(QLatin1String(progressName));
}

bool FunctionCheckEnumDuplicates::resolveConflicts(Problem problem)
{
    // The fields of the finding that are still equal enumerations of the model.
    std::vector<Item> items;
    const QStringList texts = problem.data.toStringList();
    for (const QString &text : texts) {
        // Anything but exactly two parts leaves entity null and is reported below as a malformed
        // field, while a well-formed text with an unknown entity gets its own message. Either way
        // the remaining texts are still read.
        const QStringList parts = text.split(QLatin1Char('.'));
        kr::KoDbStruct *entity =
            parts.size() == 2 ? kr::DbStructCollection::init(parts.at(0)) : nullptr;
        if (parts.size() == 2 && !entity) {
            Q_EMIT error(tr("Сущность %1 не найдена").arg(parts.at(0)));
            continue;
        }
        // Only enumerations: a finding from elsewhere must not turn any other field over.
        if (!entity || !entity->field(parts.at(1)).isEnum() ||
            (!items.empty() &&
             !equalValues(items.front().description.field(), entity->field(parts.at(1))))) {
            Q_EMIT error(tr("Некорректное описание поля (%1)").arg(text));
            continue;
        }
        // The first item accepted sets the values that every later one must equal, so the order of
        // the texts matters when the model has changed since the check.
        const kr::FieldData description = entity->completeFieldDescription(parts.at(1));
        items.push_back({entity, description, getBaseClass(description)});
    }

    // The keeper: the own field most of the others already take their values from.
    int keeper = -1;
    // Starting at -1 lets a field that no other item refers to become the keeper. With counts 0,
    // 2, 2 the choice moves from the first to the second field and stays there, because a tie does
    // not replace it.
    int keeperCount = -1;
    for (int i = 0; i < int(items.size()); ++i) {
        // A taken-over field is no candidate: redirecting its own source to it could close a
        // circle.
        if (items.at(i).description.isTakenOver())
            continue;
        const std::pair<QString, QString> own{items.at(i).entity->entityName(),
                                              items.at(i).description.field().name()};
        int count = 0;
        for (int j = 0; j < int(items.size()); ++j)
            count += j != i && items.at(j).origin == own ? 1 : 0;
        if (count > keeperCount) {
            keeper = i;
            keeperCount = count;
        }
    }
    // Reached when every item is taken over and also when no text was accepted. Nothing has been
    // changed up to this point.
    if (keeper < 0) {
        Q_EMIT error(
            tr("Нет поля, которое можно оставить: все поля берут значения из других сущностей"));
        return false;
    }

    const QString keeperEntity = items.at(size_t(keeper)).entity->entityName();
    const QString keeperField = items.at(size_t(keeper)).description.field().name();
    for (int j = 0; j < int(items.size()); ++j) {
        if (j == keeper)
            continue;
        const Item &item = items.at(size_t(j));
        // Read again from the model instead of using the copy in the item, because an earlier pass
        // of this loop may have updated the same entity.
        kr::FieldData description =
            item.entity->completeFieldDescription(item.description.field().name());
        // Kept for the rollback below, so it must be copied before the setters run.
        const kr::FieldData before = description;
        description.setSourceEntity(keeperEntity);
        description.setSourceField(keeperField);
        description.setTakenOver(true);
        // saveToFile() receives the entity by name and not the new description, so the model has
        // to be updated before the file is written.
        item.entity->updateField(description);
        const QString entityName = item.entity->entityName();
        const QString file = kr::XmlEntitiesServiceFunctions::schemaFileName(entityName);
        // This default text is reported when the file name is empty, since saveToFile() is then
        // not called and cannot supply a reason.
        QString reason = tr("недопустимое имя файла");
        if (file.isEmpty() ||
            !kr::XmlEntitiesServiceFunctions::saveToFile(entityName, file, true, false, &reason)) {
            // The running model keeps to what the files say.
            item.entity->updateField(before);
            Q_EMIT error(tr("Не удалось записать схему %1: %2").arg(entityName, reason));
            return false;
        }
    }
    return true;
}

#include "moc_functioncheckenumduplicates.cpp"
