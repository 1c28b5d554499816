// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarncheckpointdevice.h"
#include "tarnrecordcache.h"

// The devices of the check points ("check_point_device").
class TARNCORE_EXPORT TarnCheckPointDeviceCache
    : public TarnRecordCache<TarnAbstractUuidEntityDataCache, QUuid, TarnCheckPointDevice>
{
    Q_OBJECT
public:
    explicit TarnCheckPointDeviceCache(QObject *parent = nullptr);
    ~TarnCheckPointDeviceCache() override;

    static TarnCheckPointDeviceCache *globalInstance();
    static QString staticEntityName();
    QString entityName() const override;

    // Null when there is no record of the id.
    std::shared_ptr<TarnCheckPointDevice> checkPointDeviceById(const QUuid &id) const
    {
        return recordById(id);
    }
    QList<std::shared_ptr<TarnCheckPointDevice>> checkPointDeviceList() const
    {
        return recordList();
    }
};
