// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarncheckpointdevicecache.h"

TarnCheckPointDeviceCache::TarnCheckPointDeviceCache(QObject *parent) : TarnRecordCache(parent) {}

TarnCheckPointDeviceCache::~TarnCheckPointDeviceCache() = default;

TarnCheckPointDeviceCache *TarnCheckPointDeviceCache::globalInstance()
{
    return tarnGlobalCacheInstance<TarnCheckPointDeviceCache>();
}

QString TarnCheckPointDeviceCache::staticEntityName()
{
    return QStringLiteral("check_point_device");
}

QString TarnCheckPointDeviceCache::entityName() const
{
    return staticEntityName();
}
