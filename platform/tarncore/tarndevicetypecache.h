// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarndevicetype.h"
#include "tarnrecordcache.h"

// The device types ("device_type"), keyed by number.
class TARNCORE_EXPORT TarnDeviceTypeCache
    : public TarnRecordCache<TarnAbstractIntEntityDataCache, qint64, TarnDeviceType>
{
    Q_OBJECT
public:
    explicit TarnDeviceTypeCache(QObject *parent = nullptr);
    ~TarnDeviceTypeCache() override;

    static TarnDeviceTypeCache *globalInstance();
    static QString staticEntityName();
    QString entityName() const override;

    // Null when there is no record of the id.
    std::shared_ptr<TarnDeviceType> deviceTypeById(qint64 id) const { return recordById(id); }
    QList<std::shared_ptr<TarnDeviceType>> deviceTypeList() const { return recordList(); }
};
