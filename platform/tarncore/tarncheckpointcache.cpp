// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarncheckpointcache.h"

// Ties the shared check point cache to the entity name "check_point"; the virtual entityName
// returns the static one, so the name is written in one place.
TarnCheckPointCache::TarnCheckPointCache(QObject *parent) : TarnRecordCache(parent) {}

TarnCheckPointCache::~TarnCheckPointCache() = default;

TarnCheckPointCache *TarnCheckPointCache::globalInstance()
{
    return tarnGlobalCacheInstance<TarnCheckPointCache>();
}

QString TarnCheckPointCache::staticEntityName()
{
    return QStringLiteral("check_point");
}

QString TarnCheckPointCache::entityName() const
{
    return staticEntityName();
}

#include "moc_tarncheckpointcache.cpp"
