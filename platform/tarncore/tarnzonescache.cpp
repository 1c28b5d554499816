// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnzonescache.h"

TarnZonesCache::TarnZonesCache(QObject *parent) : TarnRecordCache(parent) {}

TarnZonesCache::~TarnZonesCache() = default;

TarnZonesCache *TarnZonesCache::globalInstance()
{
    return tarnGlobalCacheInstance<TarnZonesCache>();
}

QString TarnZonesCache::staticEntityName()
{
    return QStringLiteral("zones");
}

QString TarnZonesCache::entityName() const
{
    return staticEntityName();
}
