// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnabstractintentitydatacache.h"

// Adds no state or logic of its own; loading, locking and the worker come from the base class.
TarnAbstractIntEntityDataCache::TarnAbstractIntEntityDataCache(QObject *parent)
    : TarnAbstractEntityDataCache(parent)
{
}

TarnAbstractIntEntityDataCache::~TarnAbstractIntEntityDataCache() = default;

#include "moc_tarnabstractintentitydatacache.cpp"
