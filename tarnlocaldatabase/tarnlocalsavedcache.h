// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnlocaldatabase_export.h"

#include <QList>
#include <QString>
#include <QUuid>

#include <memory>

// Ids of own rows saved locally as "not to be overwritten from the central database", per
// entity, so that central copies of those rows arriving later leave them alone. In memory
// only; at most 1000 ids per entity, the oldest leave first. Every call is atomic.
class TARNLOCALDATABASE_EXPORT TarnLocalSavedCache
{
public:
    TarnLocalSavedCache();
    ~TarnLocalSavedCache();
    TarnLocalSavedCache(const TarnLocalSavedCache &) = delete;
    TarnLocalSavedCache &operator=(const TarnLocalSavedCache &) = delete;

    // Adds the ids not held yet, in order, then forgets the oldest beyond the limit.
    void appendNotRemoteEditableLocalData(const QString &entityName, const QList<QUuid> &ids);
    bool isDataNotRemotedEditable(const QString &entityName, const QUuid &id) const;
    bool hasEntityNotEditableData(const QString &entityName) const;

    class TarnLocalSavedCachePrivate;

private:
    std::unique_ptr<TarnLocalSavedCachePrivate> d;
};
