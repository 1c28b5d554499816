// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "multygroupentities.h"

#include <krcore/dbstructcollection.h>
#include <krcore/kodbstruct.h>

namespace MultyGroupEntities {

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

} // namespace MultyGroupEntities
