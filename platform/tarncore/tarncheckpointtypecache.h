// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarncheckpointtype.h"
#include "tarnrecordcache.h"

// The check-point types ("check_point_type"), keyed by number.
class TARNCORE_EXPORT TarnCheckPointTypeCache
    : public TarnRecordCache<TarnAbstractIntEntityDataCache, qint64, TarnCheckPointType>
{
    Q_OBJECT
public:
    explicit TarnCheckPointTypeCache(QObject *parent = nullptr);
    ~TarnCheckPointTypeCache() override;

    static TarnCheckPointTypeCache *globalInstance();
    static QString staticEntityName();
    QString entityName() const override;

    // Null when there is no record of the id.
    std::shared_ptr<TarnCheckPointType> checkPointTypeById(qint64 id) const
    {
        return recordById(id);
    }
    QList<std::shared_ptr<TarnCheckPointType>> checkPointTypeList() const { return recordList(); }
};
