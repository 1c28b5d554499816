// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnabstractentitydatacache.h"

// Base of the caches whose records are keyed by an integer (the type tables).
class TARNCORE_EXPORT TarnAbstractIntEntityDataCache : public TarnAbstractEntityDataCache
{
    Q_OBJECT
public:
    explicit TarnAbstractIntEntityDataCache(QObject *parent = nullptr);
    ~TarnAbstractIntEntityDataCache() override;

    // As TarnAbstractUuidEntityDataCache::reloadItem, for an integer key.
    virtual void reloadItem(qint64 id, bool isNotify) = 0;

Q_SIGNALS:
    void itemAdded(qint64 id);
    void itemChanged(qint64 id);
    void itemRemoved(qint64 id);
};
