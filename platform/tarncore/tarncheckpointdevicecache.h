// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarncheckpointdevice.h"
#include "tarnmultiindex.h"
#include "tarnrecordcache.h"

#include <QSet>

struct TARNCORE_EXPORT TarnCheckPointDeviceData
{
    QUuid checkPointId;
    QUuid controllerId;
    QUuid lockingControllerId;
    static TarnCheckPointDeviceData fromRow(const QVariantHash &row);
};

struct TARNCORE_EXPORT TarnCheckPointDeviceIndex
{
    void insert(const QUuid &key, const TarnCheckPointDeviceData &data);
    void remove(const QUuid &key, const TarnCheckPointDeviceData &data);
    TarnMultiIndex<QUuid> byController; // "controller_id" and "locking_controller_id"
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
    // The check points of the devices read or locked by the controller.
    QSet<QUuid> checkPointIdSetByControllerId(const QUuid &controllerId) const;
};
