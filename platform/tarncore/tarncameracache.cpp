// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarncameracache.h"

// Ties the shared camera cache to the entity name "cameras", which the virtual entityName takes
// from the static one so that both agree.
TarnCameraCache::TarnCameraCache(QObject *parent) : TarnRecordCache(parent) {}

TarnCameraCache::~TarnCameraCache() = default;

TarnCameraCache *TarnCameraCache::globalInstance()
{
    return tarnGlobalCacheInstance<TarnCameraCache>();
}

QString TarnCameraCache::staticEntityName()
{
    return QStringLiteral("cameras");
}

QString TarnCameraCache::entityName() const
{
    return staticEntityName();
}

#include "moc_tarncameracache.cpp"
