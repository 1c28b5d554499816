// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The PostgreSQL driver's entity schema restore.
#include "pgschemarestore.h"
#include "pgschema.h"

#include <krcore/dbstructcollection.h>
#include <krcore/kodbstruct.h>

#include <QDebug>
#include <QSqlQuery>

namespace kr {

// Brings entity tables in line with the model: one entity directly through the schema object, or a
// list in repeated passes through the hooks. The schema and the session are kept by reference, so
// both must outlive this object.
PgSchemaRestore::PgSchemaRestore(PgSchema &schema, const kr::Session &session, Hooks hooks)
    : m_schema(schema), m_session(session), m_hooks(std::move(hooks))
{
}

bool PgSchemaRestore::restore(const QString &entityName)
{
    if (entityName.isEmpty())
        return false;
    if (m_session.userId().isNull())
        m_hooks.registerSuperRoot();
    const kr::KoDbStruct *entity = kr::DbStructCollection::init(entityName);
    if (!entity || entity->tableName().isEmpty())
        return false;
    if (entity->isView())
        return true;
    return m_schema.createTable(entity);
}

bool PgSchemaRestore::restore(const QStringList &entityNames)
{
    QStringList pending = entityNames;
    while (!pending.isEmpty()) {
        // Given A and B, where A needs B, the first pass restores B and leaves A here, and the
        // second pass restores A.
        QStringList failed;
        for (const QString &name : std::as_const(pending)) {
            if (m_hooks.restoreEntity(name)) {
                m_hooks.restoreTriggers(name);
            } else {
                qDebug().noquote() << QStringLiteral("restore %1 schema failed").arg(name);
                failed.append(name);
            }
        }
        // Equal sizes mean the pass restored nothing, so another would fail the same way.
        // Otherwise pending gets shorter, which ends the loop.
        if (failed.size() == pending.size()) {
            qWarning() << "failed restore " << failed;
            return false;
        }
        pending = failed;
    }
    return true;
}

} // namespace kr
