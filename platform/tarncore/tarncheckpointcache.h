// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarncheckpoint.h"
#include "tarnrecordcache.h"

// The check points ("check_point").
class TARNCORE_EXPORT TarnCheckPointCache
    : public TarnRecordCache<TarnAbstractUuidEntityDataCache, QUuid, TarnCheckPoint>
{
    Q_OBJECT
public:
    explicit TarnCheckPointCache(QObject *parent = nullptr);
    ~TarnCheckPointCache() override;

    static TarnCheckPointCache *globalInstance();
    static QString staticEntityName();
    QString entityName() const override;

    // Null when there is no record of the id.
    std::shared_ptr<TarnCheckPoint> checkPointById(const QUuid &id) const { return recordById(id); }
    QList<std::shared_ptr<TarnCheckPoint>> checkPointList() const { return recordList(); }
};
