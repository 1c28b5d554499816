// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "multygroupentities.h"
#include "checkconstants.h"
#include "iconflictfunction.h"

#include <krcore/dbstructcollection.h>
#include <krcore/kodbstruct.h>

#include <QThread>

namespace MultyGroupEntities {

// Chooses the multi-group entities, packs and unpacks the names a finding carries, and runs the
// loop that visits them. The table from collect() goes into scan(), which hands each entry to the
// caller's visit; readFindingData() undoes the nesting that findingData() builds.
Table collect(const QStringList &entities)
{
    Table table;
    const QStringList names = kr::DbStructCollection::completeEntitiesList();
    for (const QString &name : names) {
        if (!entities.isEmpty() && !entities.contains(name))
            continue;
        const kr::KoDbStruct *entity = kr::DbStructCollection::init(name);
        if (entity && entity->isFromMultyGroup())
            table.insert(name, {entity->mainEntity(), entity->linkParentGroupField()});
    }
    return table;
}

QVariantMap findingData(const QString &entity, const QString &mainEntity, const QString &linkField)
{
    return {{entity, QVariantMap{{mainEntity, linkField}}}};
}

bool readFindingData(const QVariant &data, QString *entity, QString *mainEntity, QString *linkField)
{
    // Each map is tested for emptiness before firstKey() or first() is called on it, as both need
    // an entry. The outputs are written only after all tests pass, so on false the caller's
    // strings are unchanged.
    const QVariantMap outer = data.toMap();
    if (outer.isEmpty() || outer.firstKey().isEmpty())
        return false;
    const QVariantMap inner = outer.first().toMap();
    if (inner.isEmpty() || inner.firstKey().isEmpty() || inner.first().toString().isEmpty())
        return false;
    *entity = outer.firstKey();
    *mainEntity = inner.firstKey();
    *linkField = inner.first().toString();
    return true;
}

void scan(IConflictFunction *check, const Table &table, const QString &progressText,
          const Visit &visit)
{
    const int total = int(table.size());
    int visited = 0;
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        const kr::KoDbStruct *entity = kr::DbStructCollection::init(it.key());
        // An entity passed over here is not counted, so the last progress value can stay below the
        // total.
        if (!entity)
            continue;
        if (QThread::currentThread()->isInterruptionRequested())
            break;
        // Returns instead of breaking, which is what skips closeProgress() below.
        if (!visit(it.key(), *entity, it.value()))
            return;
        Q_EMIT check->progress(QLatin1String(CheckConstants::multyProgress), ++visited, total,
                               progressText);
    }
    Q_EMIT check->closeProgress(QLatin1String(CheckConstants::multyProgress));
}

} // namespace MultyGroupEntities
