// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "savingentityinfo.h"
#include "localtablenaming.h"

#include <krcore/dbstructcollection.h>

// Copies what the saver needs from the entity model into plain members, so the getters need no
// model lookup. Both the constructor and setEntityName() go through fillDataFromEntity(), which
// looks the entity up by m_entityName.
SavingEntityInfo::SavingEntityInfo(const QString &entityName) : m_entityName(entityName)
{
    if (!m_entityName.isEmpty())
        fillDataFromEntity();
}

void SavingEntityInfo::setEntityName(const QString &entityName)
{
    m_entityName = entityName;
    fillDataFromEntity();
}

void SavingEntityInfo::fillDataFromEntity()
{
    const kr::KoDbStruct *entity = kr::DbStructCollection::init(m_entityName);
    if (!entity)
        return;
    m_pkeyFieldName = entity->pKeyField();
    m_fieldNameList = entity->sortedFieldNames(true);
    m_localTableName = LocalTableNaming::localTableName(*entity);
    m_pgTableName = LocalTableNaming::centralTableName(*entity);
    // The loop only inserts, so NOT NULL fields of a previously set entity would otherwise stay.
    m_notNullFieldMap.clear();
    for (const QString &name : std::as_const(m_fieldNameList)) {
        const kr::ObjectField field = entity->field(name);
        if (field.isNotNull())
            m_notNullFieldMap.insert(name, field);
    }
}
