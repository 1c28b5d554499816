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

Q_SIGNALS:
    void itemAdded(const QUuid &id);
    void itemChanged(const QUuid &id);
    void itemRemoved(const QUuid &id);
};
