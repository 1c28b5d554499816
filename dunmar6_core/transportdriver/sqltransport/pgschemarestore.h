// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <krcore/session.h>

#include <QString>
#include <QStringList>

#include <functional>

namespace kr {

class PgSchema;

// The schema restore of entities: one entity's table brought in line with the model, and a list
// restored in passes, each entity with its triggers.
class PgSchemaRestore
{
public:
    struct Hooks
    {
        // Registers the super-root user for a restore without a session user.
        std::function<bool()> registerSuperRoot;
        // The framework's restore of one entity with its tables.
        std::function<bool(const QString &entity)> restoreEntity;
        // The entity's triggers.
        std::function<bool(const QString &entity)> restoreTriggers;
    };

    PgSchemaRestore(PgSchema &schema, const kr::Session &session, Hooks hooks);

    // A view has no table and restores as done.
    bool restore(const QString &entityName);
    // An entity that needs one restored later in the list is tried again in the next pass; the
    // passes stop when one restores nothing.
    bool restore(const QStringList &entityNames);

private:
    PgSchema &m_schema;
    const kr::Session &m_session;
    Hooks m_hooks;
};

} // namespace kr
