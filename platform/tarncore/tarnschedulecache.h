// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnrecordcache.h"
#include "tarnschedule.h"

// The schedules ("schedule"); their days are in TarnScheduleDetailCache.
class TARNCORE_EXPORT TarnScheduleCache
    : public TarnRecordCache<TarnAbstractUuidEntityDataCache, QUuid, TarnSchedule>
{
    Q_OBJECT
public:
    explicit TarnScheduleCache(QObject *parent = nullptr);
    ~TarnScheduleCache() override;

    static TarnScheduleCache *globalInstance();
    static QString staticEntityName();
    QString entityName() const override;

    // Null when there is no record of the id.
    std::shared_ptr<TarnSchedule> scheduleById(const QUuid &id) const { return recordById(id); }
    QList<std::shared_ptr<TarnSchedule>> scheduleList() const { return recordList(); }
};
