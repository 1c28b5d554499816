// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnabstractuuidentitydatacache.h"

// Only hands the parent on; the UUID signals are declared here for derived caches to emit.
TarnAbstractUuidEntityDataCache::TarnAbstractUuidEntityDataCache(QObject *parent)
    : TarnAbstractEntityDataCache(parent)
{
}

TarnAbstractUuidEntityDataCache::~TarnAbstractUuidEntityDataCache() = default;

#include "moc_tarnabstractuuidentitydatacache.cpp"
