// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "dbstructcollection.h"
#include "krcorelogging.h"
#include "xmlentitiesservicefunctions.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QProcessEnvironment>

#include <memory>
#include <vector>

namespace kr {

namespace {

// Loads the entity model from a JSON file on first use and answers lookups by name, table, base
// entity and link. parseModel() builds a complete model, lays the schema files over it, and
// loadLocked() then makes it the current one. Readers take a shared pointer to the current model
// under the mutex and search it after the mutex is released. Replaced models are kept, so
// descriptions handed out before a reset() stay valid but show the old model.
constexpr char resourceModelFile[] = ":/krcore/accessdata.json";
constexpr char modelFileVariable[] = "TARN_MODEL_FILE";

// The entities vector owns the descriptions; the two hashes only point into it.
struct Model
{
    QString name;
    std::vector<std::unique_ptr<KoDbStruct>> entities; // model order
    QHash<QString, KoDbStruct *> byName;
    QHash<QString, KoDbStruct *> byTable; // "schema.table"
};

struct Registry
{
    QMutex mutex; // protects everything below
    std::shared_ptr<const Model> current;
    // Replaced models stay alive: callers may still hold their descriptions.
    std::vector<std::shared_ptr<const Model>> retired;
    QString modelFile;
    QString lastError;
};

Registry &registry()
{
    static Registry instance;
    return instance;
}

} // namespace

static QString tableKey(const QString &schema, const QString &table)
{
    return schema + QLatin1Char('.') + table;
}

// The schema files of the configuration, written when the model was changed at run time, go
// over the model file's descriptions. A file that cannot be read is left out.
static void applySchemaFiles(const Model &model)
{
    // The model is const here, but its entities are reached through pointers and are changed in
    // place.
    for (const auto &entity : model.entities) {
        const QString path = XmlEntitiesServiceFunctions::schemaFileName(entity->entityName());
        if (path.isEmpty() || !QFileInfo::exists(path))
            continue;
        QString error;
        if (!XmlEntitiesServiceFunctions::loadFromFile(path, entity.get(), &error))
            qCCritical(krcoreLog).noquote() << "schema file left out:" << error.left(300);
    }
}

// Gives a whole model or null with the error filled: one bad or repeated entity rejects the file.
static std::shared_ptr<const Model> parseModel(const QString &path, QString *error)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot open model file %1: %2").arg(path, file.errorString());
        return nullptr;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &parseError);
    if (!document.isObject()) {
        *error =
            QStringLiteral("cannot read model file %1: %2").arg(path, parseError.errorString());
        return nullptr;
    }
    auto model = std::make_shared<Model>();
    model->name = document.object().value(QLatin1String("name")).toString();
    const QJsonArray entries = document.object().value(QLatin1String("entities")).toArray();
    for (const QJsonValue &entry : entries) {
        auto entity = std::make_unique<KoDbStruct>();
        QString entityError;
        if (!entity->load(entry.toObject(), &entityError)) {
            *error = QStringLiteral("cannot read model file %1: %2").arg(path, entityError);
            return nullptr;
        }
        if (model->byName.contains(entity->entityName())) {
            *error = QStringLiteral("cannot read model file %1: entity %2 listed twice")
                         .arg(path, entity->entityName());
            return nullptr;
        }
        // The raw pointers stay good after the move below, which hands over ownership without
        // moving the object.
        model->byName.insert(entity->entityName(), entity.get());
        // Views are left out, so findByTable() does not return them. If two entities share a
        // table, the later one takes the key.
        if (!entity->isView())
            model->byTable.insert(tableKey(entity->schemaName(), entity->tableName()),
                                  entity.get());
        model->entities.push_back(std::move(entity));
    }
    // A second pass, because a base or main entity may be listed after the entities that name it.
    // Names the model does not have are skipped.
    for (const auto &entity : model->entities) {
        if (const KoDbStruct *base = model->byName.value(entity->baseEntity()))
            entity->markInherited(*base);
        if (KoDbStruct *owner = model->byName.value(entity->mainEntity()))
            owner->addMultiRecordGroup(*entity);
    }
    // Runs last, over descriptions that already have their inherited marks and multi-record
    // groups.
    applySchemaFiles(*model);
    return model;
}

// A path from setModelFile() goes before the environment variable, and the built-in resource is
// used when both are empty.
static QString chosenModelFile(const Registry &r)
{
    if (!r.modelFile.isEmpty())
        return r.modelFile;
    const QString fromEnvironment = qEnvironmentVariable(modelFileVariable);
    return fromEnvironment.isEmpty() ? QString::fromLatin1(resourceModelFile) : fromEnvironment;
}

// Loads the model when none is loaded; callers hold the mutex.
static void loadLocked(Registry &r)
{
    // The load itself is unconditional: currentModel() checks first whether one is needed, while
    // reset() relies on getting a fresh one.
    const QString path = chosenModelFile(r);
    QString error;
    std::shared_ptr<const Model> model = parseModel(path, &error);
    if (!model) {
        qCCritical(krcoreLog).noquote() << error;
        r.lastError = error;
        // An empty model stands in after a failure, so callers get no entities instead of a null
        // model, and the file is not tried again until reset().
        model = std::make_shared<Model>();
    } else {
        r.lastError.clear();
        qCDebug(krcoreLog) << "loaded model" << model->name << "with" << model->entities.size()
                           << "entities from" << path;
    }
    if (r.current)
        r.retired.push_back(r.current);
    r.current = model;
}

static std::shared_ptr<const Model> currentModel()
{
    Registry &r = registry();
    QMutexLocker locker(&r.mutex);
    // The mutex stays held while the files are read, so other threads wait for the first load.
    // Code reached from parseModel() must not call back into this class: QMutex is not recursive
    // and would deadlock.
    if (!r.current)
        loadLocked(r);
    return r.current;
}

// Null for an unknown name. The pointer outlives the temporary shared pointer because the registry
// keeps the model, current or retired.
KoDbStruct *DbStructCollection::init(const QString &name)
{
    return currentModel()->byName.value(name);
}

QList<KoDbStruct *> DbStructCollection::completeEntitiesInstances(bool)
{
    const auto model = currentModel();
    QList<KoDbStruct *> result;
    result.reserve(qsizetype(model->entities.size()));
    for (const auto &entity : model->entities)
        result.append(entity.get());
    return result;
}

QStringList DbStructCollection::completeEntitiesList()
{
    const auto model = currentModel();
    QStringList result;
    result.reserve(qsizetype(model->entities.size()));
    for (const auto &entity : model->entities)
        result.append(entity->entityName());
    return result;
}

// Reads the files again even when a model is loaded. Pointers fetched earlier still describe the
// old model, so fetch them anew.
void DbStructCollection::reset()
{
    Registry &r = registry();
    QMutexLocker locker(&r.mutex);
    loadLocked(r);
}

QString DbStructCollection::modelName()
{
    return currentModel()->name;
}

QString DbStructCollection::lastError()
{
    // Makes sure a load has been tried, so the text is about a real attempt. It must come before
    // the lock, as it takes the same mutex.
    currentModel();
    Registry &r = registry();
    QMutexLocker locker(&r.mutex);
    return r.lastError;
}

// Only stores the path: it counts at the next load, which is the first use or a reset(). An empty
// path gives the choice back to the environment variable or the resource.
void DbStructCollection::setModelFile(const QString &path)
{
    Registry &r = registry();
    QMutexLocker locker(&r.mutex);
    r.modelFile = path;
}

// The file the next load would read, which differs from the loaded one after setModelFile()
// without reset().
QString DbStructCollection::modelFile()
{
    Registry &r = registry();
    QMutexLocker locker(&r.mutex);
    return chosenModelFile(r);
}

bool DbStructCollection::isRealEntity(const QString &name)
{
    const KoDbStruct *entity = init(name);
    return entity && !entity->isView();
}

QStringList DbStructCollection::inheritingEntities(const QString &name)
{
    QStringList result;
    const auto model = currentModel();
    for (const auto &entity : model->entities) {
        // Direct heirs only. Without the check for an empty name, entities that have no base would
        // match it.
        if (!name.isEmpty() && entity->baseEntity() == name)
            result.append(entity->entityName());
    }
    return result;
}

QStringList DbStructCollection::childrenOfParent(const QString &name)
{
    QStringList result = inheritingEntities(name);
    // Breadth first; the contains() check stops on a model whose bases form a loop.
    for (qsizetype i = 0; i < result.size(); ++i) {
        // The list grows while it is walked: if B is based on A and C on B, A starts with [B], and
        // visiting B appends C.
        const QStringList next = inheritingEntities(result.at(i));
        for (const QString &child : next) {
            if (child != name && !result.contains(child))
                result.append(child);
        }
    }
    return result;
}

// One pair for each link field, so an entity with two links to the name appears twice;
// referencingEntities() reduces that to one.
QList<std::pair<QString, QString>> DbStructCollection::referencesFromAll(const QString &name)
{
    QList<std::pair<QString, QString>> result;
    const auto model = currentModel();
    for (const auto &entity : model->entities) {
        const QList<ObjectField> links = entity->linkFields();
        for (const ObjectField &field : links) {
            if (field.linkClass() == name)
                result.append({entity->entityName(), field.name()});
        }
    }
    return result;
}

QStringList DbStructCollection::referencingEntities(const QString &name)
{
    QStringList result;
    const auto references = referencesFromAll(name);
    for (const auto &reference : references) {
        if (!result.contains(reference.first))
            result.append(reference.first);
    }
    return result;
}

KoDbStruct *DbStructCollection::findByTable(const QString &schema, const QString &table)
{
    // The key is compared exactly, letter case included; null when no entity has that table.
    return currentModel()->byTable.value(tableKey(schema, table));
}

} // namespace kr
