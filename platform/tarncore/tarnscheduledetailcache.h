// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnmultiindex.h"
#include "tarnrecordcache.h"
#include "tarnscheduledetail.h"

#include <QDate>
#include <QPair>
#include <QTime>

// What the access rule reads of a schedule day.
struct TARNCORE_EXPORT TarnScheduleDetailData
{
    QUuid scheduleId;
    QDate scheduleDate;
    QTime rangeBegin;
    QTime rangeEnd;
    static TarnScheduleDetailData fromRow(const QVariantHash &row);
};

struct TARNCORE_EXPORT TarnScheduleDetailIndex
{
    void insert(const QUuid &key, const TarnScheduleDetailData &data);
    void remove(const QUuid &key, const TarnScheduleDetailData &data);
    TarnMultiIndex<QPair<QUuid, qint64>> byScheduleAndDay;
};

// The days of the schedules ("schedule_detail"): time ranges of one schedule on one date.
class TARNCORE_EXPORT TarnScheduleDetailCache
    : public TarnRecordCache<TarnAbstractUuidEntityDataCache, QUuid, TarnScheduleDetail,
                             TarnScheduleDetailData, TarnScheduleDetailIndex>
{
    Q_OBJECT
public:
    explicit TarnScheduleDetailCache(QObject *parent = nullptr);
    ~TarnScheduleDetailCache() override;

    static TarnScheduleDetailCache *globalInstance();
    static QString staticEntityName();
    QString entityName() const override;

    // Null when there is no record of the id.
    std::shared_ptr<TarnScheduleDetail> scheduleDetailById(const QUuid &id) const
    {
        return recordById(id);
    }
    QList<std::shared_ptr<TarnScheduleDetail>> scheduleDetailsList() const { return recordList(); }
    // The ranges of a schedule on a date, ordered by their beginning.
    QList<std::shared_ptr<TarnScheduleDetail>> scheduleDetailList(const QUuid &scheduleId,
                                                                  const QDate &date) const;
    QList<TarnScheduleDetailData> scheduleDetailDataList(const QUuid &scheduleId,
                                                         const QDate &date) const;
};
