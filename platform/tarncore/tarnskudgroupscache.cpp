// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnskudgroupscache.h"

// Defines the cache of the "skud_groups" records. The entity name is spelled in staticEntityName()
// alone, and the virtual entityName() returns it, so the two cannot differ.
TarnSkudGroupsCache::TarnSkudGroupsCache(QObject *parent) : TarnRecordCache(parent) {}

TarnSkudGroupsCache::~TarnSkudGroupsCache() = default;

TarnSkudGroupsCache *TarnSkudGroupsCache::globalInstance()
{
    return tarnGlobalCacheInstance<TarnSkudGroupsCache>();
}

QString TarnSkudGroupsCache::staticEntityName()
{
    return QStringLiteral("skud_groups");
}

QString TarnSkudGroupsCache::entityName() const
{
    return staticEntityName();
}

#include "moc_tarnskudgroupscache.cpp"
