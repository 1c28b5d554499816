// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "exchangelocalinfo.h"

#include <krcore/dbstructcollection.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringBuilder>
#include <QtDebug>

// The entity an element of an entity section names, null (logged) when the name is empty or
// the model does not know it.
static kr::KoDbStruct *resolveEntity(const QJsonValue &element)
{
    // An element that is not a JSON object converts to an empty one, so it takes the same path as
    // an object without a name: the warning, then null.
    const QJsonObject object = element.toObject();
    const QString name = object.value(QLatin1String("name")).toString();
    if (name.isEmpty()) {
        qWarning().noquote() << QStringLiteral("Не заполнено значение поля [name] в json") +
                                    QString::fromUtf8(
                                        QJsonDocument(object).toJson(QJsonDocument::Compact));
        return nullptr;
    }
    // The returned pointer is used but never deleted by the callers here.
    kr::KoDbStruct *entity = kr::DbStructCollection::init(name);
    if (!entity)
        qWarning().noquote() << QStringLiteral("Не найден объект %1").arg(name);
    return entity;
}

// A missing key or a value that is not an array gives an empty list. An item that is not a string
// becomes an empty string and keeps its position.
static QStringList stringList(const QJsonValue &value)
{
    QStringList list;
    const QJsonArray array = value.toArray();
    for (const QJsonValue &item : array)
        list.append(item.toString());
    return list;
}

bool ExchangeLocalInfo::fillFromFile(const QString &path)
{
    QFile file(path);
    if (!file.exists()) {
        qCritical().noquote() << path + QLatin1String(" not found");
        return false;
    }
    if (!file.open(QIODevice::ReadOnly)) {
        qCritical().noquote() << path + QLatin1String(" can't open to read. Error: ") +
                                     file.errorString();
        return false;
    }
    const QByteArray data = file.readAll();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError) {
        qCritical().noquote() << QLatin1String(" error parse json from file ") % path %
                                     QLatin1String(": ") % error.errorString() %
                                     QLatin1String(", offset: ") % QString::number(error.offset);
        // The raw text is logged as well, so that the offset in the previous message can be
        // matched to a place in it.
        qCritical().noquote() << QLatin1String("json file data:\n") + QString::fromUtf8(data);
        return false;
    }
    // A document whose top level is an array gives an empty object here, which reads as a plan
    // with no entries.
    return fillFromJson(document.object());
}

bool ExchangeLocalInfo::fillFromJson(const QJsonObject &plan)
{
    // Cleared before the model check, so a false return leaves the load list empty while the other
    // sections keep what they held.
    m_loadingEntityList.clear();
    // Every section except the indexes resolves its names against the model; with an empty model
    // each of those entries would be dropped one by one.
    if (kr::DbStructCollection::completeEntitiesInstances(true).isEmpty()) {
        qCritical().noquote() << QStringLiteral("Не найдены объекты вообще!!!");
        return false;
    }
    // The plan's own entries must be in the list before links are followed. An entity that is both
    // listed and linked to then keeps its own filters and excluded fields, because the walk adds
    // only names that are absent.
    readLoadingEntities(plan);
    // Only the plan's own entries are walked; what they pull in is walked by the recursion.
    QStringList planEntities;
    // The names are copied first because the walk prepends to m_loadingEntityList, which must not
    // change while it is being iterated.
    for (const LoadingEntityInfo &info : std::as_const(m_loadingEntityList))
        planEntities.append(info.entityName());
    // Each walk puts its finds at the very front. With a plan of A, B where A links to C and B
    // links to D, the list goes from A, B to C, A, B and then to D, C, A, B.
    for (const QString &name : std::as_const(planEntities))
        prependEntityDependsInfo(kr::DbStructCollection::init(name));
    readSavingEntities(plan);
    readRemoveEntities(plan);
    readIndexes(plan);
    return true;
}

// Calls take(entity name, element) for every element of the section that names a known entity
// not taken yet; isTaken says whether it was, `duplicate` is the warning for such an element.
template <typename IsTaken, typename Take>
static void readEntitySection(const QJsonArray &entries, const char *duplicate, IsTaken isTaken,
                              Take take)
{
    for (const QJsonValue &element : entries) {
        const kr::KoDbStruct *entity = resolveEntity(element);
        if (!entity)
            continue;
        // The name comes from the resolved entity and not from the JSON, so duplicates are
        // recognised by the name under which entries are stored.
        const QString name = entity->entityName();
        // The first entry of a name wins; a later one is logged and its settings are ignored, not
        // merged.
        if (isTaken(name)) {
            qWarning().noquote() << QString::fromUtf8(duplicate).arg(name);
            continue;
        }
        take(name, element.toObject());
    }
}

// Pairs keep their order in the plan. A missing field or value becomes an empty string, and no
// pair is dropped here.
static QList<LoadingEntityInfo::Filter> filters(const QJsonValue &value)
{
    QList<LoadingEntityInfo::Filter> list;
    const QJsonArray array = value.toArray();
    for (const QJsonValue &filter : array) {
        const QJsonObject pair = filter.toObject();
        list.append({pair.value(QLatin1String("field")).toString(),
                     pair.value(QLatin1String("value")).toString()});
    }
    return list;
}

void ExchangeLocalInfo::readLoadingEntities(const QJsonObject &plan)
{
    // The duplicate check looks at the same list the second lambda appends to, so it sees the
    // entries taken earlier in this section.
    readEntitySection(
        plan.value(QLatin1String("loading_entities")).toArray(),
        "Объект для загрузки %1 уже добавлен",
        [this](const QString &name) { return containsLoadingEntity(name); },
        [this](const QString &name, const QJsonObject &entry) {
            // Building the entry also generates its SQL templates, which is why all of the plan's
            // settings are passed to the constructor at once.
            m_loadingEntityList.append(LoadingEntityInfo(
                name, stringList(entry.value(QLatin1String("exclude_fields"))),
                filters(entry.value(QLatin1String("filter"))),
                entry.value(QLatin1String("addition_where")).toString(),
                entry.value(QLatin1String("reload_addition_where")).toString(),
                stringList(entry.value(QLatin1String("addition_remove_info_fields")))));
        });
}

void ExchangeLocalInfo::readSavingEntities(const QJsonObject &plan)
{
    // Only the name of a saving entry matters; other keys of the element are not read.
    readEntitySection(
        plan.value(QLatin1String("saving_entities")).toArray(),
        "Объект для сохранения %1 уже добавлен",
        [this](const QString &name) { return containsSavingEntity(name); },
        [this](const QString &name, const QJsonObject &) {
            appendSavingEntity(SavingEntityInfo(name));
        });
}

void ExchangeLocalInfo::readRemoveEntities(const QJsonObject &plan)
{
    // Rules are gathered apart and replace the old list in one assignment. Duplicates are
    // therefore checked against `taken`, since m_removeLocalDataList still holds the previous
    // rules at this point.
    QList<RemoveLocalDataInfo> rules;
    QSet<QString> taken;
    readEntitySection(
        plan.value(QLatin1String("remove_data_entities")).toArray(),
        "Объект для удаления %1 уже добавлен",
        [&taken](const QString &name) { return taken.contains(name); },
        [&taken, &rules](const QString &name, const QJsonObject &entry) {
            taken.insert(name);
            rules.append(RemoveLocalDataInfo(
                name, entry.value(QLatin1String("remove_local_where")).toString()));
        });
    m_removeLocalDataList = rules;
}

void ExchangeLocalInfo::readIndexes(const QJsonObject &plan)
{
    m_indexesList.clear();
    const QJsonArray entries = plan.value(QLatin1String("indexes")).toArray();
    // Index entries do not go through resolveEntity(): each element gives one entry, with empty
    // strings for the keys it lacks.
    for (const QJsonValue &element : entries) {
        const QJsonObject object = element.toObject();
        LocalIndexInfo index;
        index.setIndexName(object.value(QLatin1String("index_name")).toString());
        index.setTableName(object.value(QLatin1String("table_name")).toString());
        index.setColumnsList(stringList(object.value(QLatin1String("columns"))));
        index.setCondition(object.value(QLatin1String("where")).toString());
        m_indexesList.append(index);
    }
}

bool ExchangeLocalInfo::prependEntityDependsInfo(kr::KoDbStruct *entity)
{
    // Every outer call starts with an empty set, so an entity reached from one plan entry may be
    // walked again from another.
    QSet<QString> visited;
    return prependEntityDepends(entity, &visited);
}

// `visited` holds the entities already walked in this call, so that a cycle of links through
// views (whose names never enter the list) cannot recurse without end.
bool ExchangeLocalInfo::prependEntityDepends(kr::KoDbStruct *entity, QSet<QString> *visited)
{
    if (!entity)
        return false;
    // Marked before its fields are looked at, so a link that leads back here finds it visited.
    visited->insert(entity->entityName());
    bool result = true;
    const kr::DataNodeList fields = entity->fieldList(true);
    for (const kr::DataNode &node : fields) {
        const kr::ObjectField field = node.toObjectField();
        if (field.type() != kr::FieldTypeLink)
            continue;
        const QString targetName = node.linkClassName();
        // An entity already in the list is neither moved nor walked from here; if it is one of the
        // plan's own, fillFromJson() walks it separately.
        if (containsLoadingEntity(targetName))
            continue;
        kr::KoDbStruct *target = kr::DbStructCollection::init(targetName);
        if (!target)
            continue;
        // A view is replaced by the entity it is based on, and that one is listed and walked in
        // its place. A view without a base is logged and skipped, as is, silently, a base the
        // model does not know.
        if (target->isView()) {
            if (target->viewBaseEntity().isEmpty()) {
                qWarning().noquote() << QLatin1String("for view ") % target->entityName() %
                                            QLatin1String(" not found base entity");
                continue;
            }
            target = kr::DbStructCollection::init(target->viewBaseEntity());
            if (!target)
                continue;
        }
        const QString name = target->entityName();
        // Checked again because the name may now be that of a view's base, which the test on
        // targetName did not cover. Entities pulled in this way get no filters, conditions or
        // excluded fields.
        if (!containsLoadingEntity(name))
            m_loadingEntityList.prepend(LoadingEntityInfo(name, {}, {}, QString(), QString(), {}));
        // Recursing after the prepend puts deeper targets further forward: for A linking to B and
        // B to C the list grows from A to B, A to C, B, A. The call stands left of && so that it
        // runs even when result is already false.
        if (name != entity->entityName() && !visited->contains(name))
            result = prependEntityDepends(kr::DbStructCollection::init(name), visited) && result;
    }
    return result;
}

LoadingEntityInfo ExchangeLocalInfo::loadingEntityInfo(const QString &entityName) const
{
    for (const LoadingEntityInfo &info : m_loadingEntityList) {
        if (info.entityName() == entityName)
            return info;
    }
    return LoadingEntityInfo();
}

bool ExchangeLocalInfo::containsLoadingEntity(const QString &entityName) const
{
    for (const LoadingEntityInfo &info : m_loadingEntityList) {
        if (info.entityName() == entityName)
            return true;
    }
    return false;
}

SavingEntityInfo ExchangeLocalInfo::savingEntityInfo(const QString &entityName) const
{
    return m_savingEntityMap.value(entityName, SavingEntityInfo());
}

bool ExchangeLocalInfo::containsSavingEntity(const QString &entityName) const
{
    return m_savingEntityMap.contains(entityName);
}

void ExchangeLocalInfo::appendSavingEntity(const SavingEntityInfo &info)
{
    // The map orders by name, so the separate name list is what preserves the order of adding.
    // Replacing an entry leaves its name at its first position.
    m_savingEntityMap.insert(info.entityName(), info);
    if (!m_savingEntityNames.contains(info.entityName()))
        m_savingEntityNames.append(info.entityName());
}

void ExchangeLocalInfo::setRemoveLocalDataList(const QList<RemoveLocalDataInfo> &list)
{
    m_removeLocalDataList = list;
}

bool ExchangeLocalInfo::containsRemoveEntity(const QString &entityName) const
{
    for (const RemoveLocalDataInfo &info : m_removeLocalDataList) {
        if (info.entityName() == entityName)
            return true;
    }
    return false;
}

void ExchangeLocalInfo::clear()
{
    m_loadingEntityList.clear();
}
