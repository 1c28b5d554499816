// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnlocaldatabase_export.h"

#include <QList>
#include <QVariantHash>

class LocalSqliteStatement;
class QString;

// What the saver needs of a bulk load of central rows in progress while it writes one of the
// load's portions: the load's prepared upserts and its table of after-save keys. Called on the
// load's thread.
class TARNLOCALDATABASE_EXPORT LocalBulkLoad
{
public:
    virtual ~LocalBulkLoad() = default;

    // The upsert prepared on the load's connection (null when it cannot be prepared).
    virtual LocalSqliteStatement *preparedUpsert(const QString &statement) = 0;
    // Called by the saver inside a portion's batch.
    virtual void collectAfterSaveKeys(const QList<QVariantHash> &rows) = 0;
};
