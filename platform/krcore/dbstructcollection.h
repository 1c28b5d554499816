// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "kodbstruct.h"
#include "krcore_export.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <utility>

namespace kr {

// The entity model of the process, loaded from the model file on first use: the embedded
// ":/krcore/accessdata.json", or the file named by TARN_MODEL_FILE or setModelFile(). It is
// read-only once loaded; descriptions handed out stay valid until the process ends, also
// across reset().
class KRCORE_EXPORT DbStructCollection
{
public:
    // The entity of that name, null when the model has none.
    static KoDbStruct *init(const QString &name);
    // Every entity in model order (bases and linked entities before their users). The flag
    // is accepted for compatibility; the model holds complete entities only.
    static QList<KoDbStruct *> completeEntitiesInstances(bool complete = true);
    // The names of every entity, in model order.
    static QStringList completeEntitiesList();
    // Reloads the model file.
    static void reset();

    // Name of the loaded model ("tarn"), empty when none was loaded.
    static QString modelName();
    // The reason the last load failed, empty after a successful load.
    static QString lastError();
    // Uses this file from the next load on (empty: back to the environment or the resource).
    static void setModelFile(const QString &path);
    static QString modelFile();

    // A known entity that is not a view.
    static bool isRealEntity(const QString &name);
    // Entities whose base entity is `name`.
    static QStringList inheritingEntities(const QString &name);
    // Entities derived from `name`, at any depth, nearest first; empty when none derives from
    // it. Callers that send whole objects skip an entity that has any.
    static QStringList childrenOfParent(const QString &name);
    // Entities with at least one link field to `name`.
    static QStringList referencingEntities(const QString &name);
    // Every (entity, field) pair whose field links to `name`, in model order.
    static QList<std::pair<QString, QString>> referencesFromAll(const QString &name);
    // The entity stored in this schema and table, null when none.
    static KoDbStruct *findByTable(const QString &schema, const QString &table);
};

} // namespace kr
