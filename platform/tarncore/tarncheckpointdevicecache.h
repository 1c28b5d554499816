// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarncheckpointdevice.h"
#include "tarnmultiindex.h"
#include "tarnrecordcache.h"

#include <QSet>

struct TARNCORE_EXPORT TarnCheckPointDeviceData
{
    QUuid checkPointId;
    QUuid deviceId;
    QUuid controllerId;
    QUuid lockingControllerId;
    static TarnCheckPointDeviceData fromRow(const QVariantHash &row);
};

struct TARNCORE_EXPORT TarnCheckPointDeviceIndex
{
    void insert(const QUuid &key, const TarnCheckPointDeviceData &data);
    void remove(const QUuid &key, const TarnCheckPointDeviceData &data);
    TarnMultiIndex<QUuid> byController; // "controller_id" and "locking_controller_id"
    TarnMultiIndex<QUuid> byDevice;     // "device_id", the reader
};

// The devices of the check points ("check_point_device").
class TARNCORE_EXPORT TarnCheckPointDeviceCache
    : public TarnRecordCache<TarnAbstractUuidEntityDataCache, QUuid, TarnCheckPointDevice,
                             TarnCheckPointDeviceData, TarnCheckPointDeviceIndex>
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
    // The check-point device of the reader at the check point (a null check point: any);
    // null when there is none. Several matches: the one of the smallest id, so the answer
    // does not depend on the hash order.
    std::shared_ptr<TarnCheckPointDevice>
    checkPointDeviceByDeviceId(const QUuid &deviceId, const QUuid &checkPointId) const;
    // The check points of the devices read or locked by the controller.
    QSet<QUuid> checkPointIdSetByControllerId(const QUuid &controllerId) const;
};
