// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The PostgreSQL driver's entity schema restore.
#include "sqltransport.h"

#include <krcore/dbstructcollection.h>
#include <krcore/kodbstruct.h>

#include <QDebug>
#include <QSqlQuery>

namespace kr {

bool SqlTransport::restoreClassScheme(const QString &entityName)
{
    if (entityName.isEmpty())
        return false;
    if (m_currentSession.userId().isNull())
        registerSuperRootUser();
    const kr::KoDbStruct *entity = kr::DbStructCollection::init(entityName);
    if (!entity || entity->tableName().isEmpty())
        return false;
    if (entity->isView())
        return true;
    return createTable(entity);
}

bool SqlTransport::restoreClassScheme(const QStringList &entityNames)
{
    // An entity that needs one restored later in the list is tried again in the next pass;
    // the passes stop when one restores nothing.
    QStringList pending = entityNames;
    while (!pending.isEmpty()) {
        QStringList failed;
        for (const QString &name : std::as_const(pending)) {
            if (kr::TransportDriver::restoreClassScheme(name, true, false, false, {}, false)) {
                restoreTriggers(name);
            } else {
                qDebug().noquote() << QStringLiteral("restore %1 schema failed").arg(name);
                failed.append(name);
            }
        }
        if (failed.size() == pending.size()) {
            qWarning() << "failed restore " << failed;
            return false;
        }
        pending = failed;
    }
    return true;
}

} // namespace kr
