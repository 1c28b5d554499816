// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarndevices.h"
#include "tarnrecordcache.h"

// The devices ("devices").
class TARNCORE_EXPORT TarnDevicesCache
    : public TarnRecordCache<TarnAbstractUuidEntityDataCache, QUuid, TarnDevices>
{
    Q_OBJECT
public:
    explicit TarnDevicesCache(QObject *parent = nullptr);
    ~TarnDevicesCache() override;

    static TarnDevicesCache *globalInstance();
    static QString staticEntityName();
    QString entityName() const override;

    // Null when there is no record of the id.
    std::shared_ptr<TarnDevices> deviceById(const QUuid &id) const { return recordById(id); }
    QList<std::shared_ptr<TarnDevices>> devicesList() const { return recordList(); }
};
