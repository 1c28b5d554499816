// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnabstractentitydatacache.h"

#include <QUuid>

// Base of the caches whose records are keyed by a UUID.
class TARNCORE_EXPORT TarnAbstractUuidEntityDataCache : public TarnAbstractEntityDataCache
{
    Q_OBJECT
public:
    explicit TarnAbstractUuidEntityDataCache(QObject *parent = nullptr);
    ~TarnAbstractUuidEntityDataCache() override;

    // Reads the one row again from the local database (or drops it when it is gone); with
    // isNotify the item signals follow as for a notification. Runs in the cache's thread.
    virtual void reloadItem(const QUuid &id, bool isNotify) = 0;

Q_SIGNALS:
    void itemAdded(const QUuid &id);
    void itemChanged(const QUuid &id);
    void itemRemoved(const QUuid &id);
};
