// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnschedulecache.h"

// Gives the schedule cache its entity name and its shared instance; record storage and lookup come
// from the TarnRecordCache base.
TarnScheduleCache::TarnScheduleCache(QObject *parent) : TarnRecordCache(parent) {}

TarnScheduleCache::~TarnScheduleCache() = default;

TarnScheduleCache *TarnScheduleCache::globalInstance()
{
    return tarnGlobalCacheInstance<TarnScheduleCache>();
}

QString TarnScheduleCache::staticEntityName()
{
    return QStringLiteral("schedule");
}

QString TarnScheduleCache::entityName() const
{
    return staticEntityName();
}

#include "moc_tarnschedulecache.cpp"
