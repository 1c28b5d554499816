// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnskudrolescache.h"

// Defines the cache of the "skud_roles" records. Both the static and the virtual name getter end
// in staticEntityName(), so the name is kept in one place.
TarnSkudRolesCache::TarnSkudRolesCache(QObject *parent) : TarnRecordCache(parent) {}

TarnSkudRolesCache::~TarnSkudRolesCache() = default;

TarnSkudRolesCache *TarnSkudRolesCache::globalInstance()
{
    return tarnGlobalCacheInstance<TarnSkudRolesCache>();
}

QString TarnSkudRolesCache::staticEntityName()
{
    return QStringLiteral("skud_roles");
}

QString TarnSkudRolesCache::entityName() const
{
    return staticEntityName();
}

#include "moc_tarnskudrolescache.cpp"
