// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarndevicescache.h"

// Gives the generic record cache its "devices" entity name, kept in one static function to which
// the virtual entityName() forwards, and access to the shared instance.
TarnDevicesCache::TarnDevicesCache(QObject *parent) : TarnRecordCache(parent) {}

TarnDevicesCache::~TarnDevicesCache() = default;

TarnDevicesCache *TarnDevicesCache::globalInstance()
{
    return tarnGlobalCacheInstance<TarnDevicesCache>();
}

QString TarnDevicesCache::staticEntityName()
{
    return QStringLiteral("devices");
}

QString TarnDevicesCache::entityName() const
{
    return staticEntityName();
}

#include "moc_tarndevicescache.cpp"
