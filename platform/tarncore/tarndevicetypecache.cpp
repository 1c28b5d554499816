// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarndevicetypecache.h"

// Ties the integer-keyed record cache to the entity "device_type". The name is the same string
// that TarnDeviceType::entityName() returns, but it is spelled out in both classes, so a rename
// must touch both.
TarnDeviceTypeCache::TarnDeviceTypeCache(QObject *parent) : TarnRecordCache(parent) {}

TarnDeviceTypeCache::~TarnDeviceTypeCache() = default;

TarnDeviceTypeCache *TarnDeviceTypeCache::globalInstance()
{
    return tarnGlobalCacheInstance<TarnDeviceTypeCache>();
}

QString TarnDeviceTypeCache::staticEntityName()
{
    return QStringLiteral("device_type");
}

QString TarnDeviceTypeCache::entityName() const
{
    return staticEntityName();
}

#include "moc_tarndevicetypecache.cpp"
