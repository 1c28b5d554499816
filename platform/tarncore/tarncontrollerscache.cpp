// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarncontrollerscache.h"

// Binds the generic record cache to the "controllers" entity: the static name serves callers that
// have no instance yet, and the virtual entityName() returns that same string.
TarnControllersCache::TarnControllersCache(QObject *parent) : TarnRecordCache(parent) {}

TarnControllersCache::~TarnControllersCache() = default;

TarnControllersCache *TarnControllersCache::globalInstance()
{
    return tarnGlobalCacheInstance<TarnControllersCache>();
}

QString TarnControllersCache::staticEntityName()
{
    return QStringLiteral("controllers");
}

QString TarnControllersCache::entityName() const
{
    return staticEntityName();
}

#include "moc_tarncontrollerscache.cpp"
