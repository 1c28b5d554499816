// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The PostgreSQL driver's entity schema restore and trigger removal.
#include "sqltransport.h"

#include <krcore/dbstructcollection.h>
#include <krcore/kodbstruct.h>
#include <krcore/variantops.h>

#include <QDebug>
#include <QSqlQuery>

namespace kr {

bool SqlTransport::dropTrigger(const QString &trigger, const QString &entityName)
{
    const kr::KoDbStruct *entity = kr::DbStructCollection::init(entityName);
    if (!entity)
        return false;
    QSqlQuery query(connection());
    const bool done = execQuery(
        &query,
        QStringLiteral("DROP TRIGGER IF EXISTS %1 ON %2")
            .arg(kr::variantops::quotedIdentStr(trigger, true),
                 convTableRealName(entity->tableName(), entity->schemaName(), true, true)),
        true);
    if (!done)
        qWarning().noquote() << "Failed remove old trigger " << trigger << " on " << entityName;
    return done;
}

} // namespace kr
