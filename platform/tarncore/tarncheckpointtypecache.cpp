// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarncheckpointtypecache.h"

// Supplies the shared instance and entity name of the check-point type cache; records and lookups
// are handled by TarnRecordCache, and both name methods give the same text.
TarnCheckPointTypeCache::TarnCheckPointTypeCache(QObject *parent) : TarnRecordCache(parent) {}

TarnCheckPointTypeCache::~TarnCheckPointTypeCache() = default;

TarnCheckPointTypeCache *TarnCheckPointTypeCache::globalInstance()
{
    return tarnGlobalCacheInstance<TarnCheckPointTypeCache>();
}

QString TarnCheckPointTypeCache::staticEntityName()
{
    return QStringLiteral("check_point_type");
}

QString TarnCheckPointTypeCache::entityName() const
{
    return staticEntityName();
}

#include "moc_tarncheckpointtypecache.cpp"
