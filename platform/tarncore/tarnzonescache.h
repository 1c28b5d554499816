// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnmultiindex.h"
#include "tarnrecordcache.h"
#include "tarnzones.h"

struct TARNCORE_EXPORT TarnZoneData
{
    QUuid parentId;
    static TarnZoneData fromRow(const QVariantHash &row)
    {
        return {TarnRowValues::uuid(row, QStringLiteral("parent_id"))};
    }
};

using TarnZoneIndex = TarnFieldIndex<TarnZoneData, &TarnZoneData::parentId>;

// The zones and buildings ("zones").
class TARNCORE_EXPORT TarnZonesCache
    : public TarnRecordCache<TarnAbstractUuidEntityDataCache, QUuid, TarnZones, TarnZoneData,
                             TarnZoneIndex>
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
    // The zones below a zone: its children, or with recursive every zone below it.
    QList<std::shared_ptr<TarnZones>> childZoneList(const QUuid &zoneId, bool recursive) const;
};
