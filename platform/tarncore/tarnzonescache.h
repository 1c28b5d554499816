// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnrecordcache.h"
#include "tarnzones.h"

// The zones and buildings ("zones").
class TARNCORE_EXPORT TarnZonesCache
    : public TarnRecordCache<TarnAbstractUuidEntityDataCache, QUuid, TarnZones>
{
    Q_OBJECT
public:
    explicit TarnZonesCache(QObject *parent = nullptr);
    ~TarnZonesCache() override;

    static TarnZonesCache *globalInstance();
    static QString staticEntityName();
    QString entityName() const override;

    // Null when there is no record of the id.
    std::shared_ptr<TarnZones> zoneById(const QUuid &id) const { return recordById(id); }
    QList<std::shared_ptr<TarnZones>> zonesList() const { return recordList(); }
};
