// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "removelocaldatainfo.h"
#include "localtablenaming.h"

#include <krcore/dbstructcollection.h>

#include <QStringBuilder>

// Builds two statements for a prune rule at construction: one deletes the matching rows, the other
// selects their primary keys. Both use the same table name and the same condition text, inserted
// verbatim, so on unchanged data they cover the same rows.
RemoveLocalDataInfo::RemoveLocalDataInfo(const QString &entityName, const QString &removeLocalWhere)
    : m_entityName(entityName), m_removeLocalWhere(removeLocalWhere)
{
    fillRemoveQuery();
}

void RemoveLocalDataInfo::fillRemoveQuery()
{
    // Without a condition the text would end at WHERE, which SQLite rejects.
    if (m_entityName.isEmpty() || m_removeLocalWhere.isEmpty())
        return;
    const kr::KoDbStruct *entity = kr::DbStructCollection::init(m_entityName);
    if (!entity)
        return;
    const QString table = LocalTableNaming::localTableName(*entity);
    m_removeQuery =
        QLatin1String("DELETE FROM ") % table % QLatin1String(" WHERE ") % m_removeLocalWhere;
    m_removeSelectQuery = QLatin1String("SELECT ") % entity->pKeyField() % QLatin1String(" FROM ") %
                          table % QLatin1String(" WHERE ") % m_removeLocalWhere;
}
