// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnscheduledetailcache.h"

#include <algorithm>

// Caches the time ranges of schedules and finds those of one schedule on one day. Each row also
// yields a small data value, whose schedule id and date form the index key. Lookups turn the
// requested date into the same kind of key and collect records or data under the read lock.
TarnScheduleDetailCache::TarnScheduleDetailCache(QObject *parent) : TarnRecordCache(parent) {}

TarnScheduleDetailCache::~TarnScheduleDetailCache() = default;

TarnScheduleDetailCache *TarnScheduleDetailCache::globalInstance()
{
    return tarnGlobalCacheInstance<TarnScheduleDetailCache>();
}

QString TarnScheduleDetailCache::staticEntityName()
{
    return QStringLiteral("schedule_detail");
}

QString TarnScheduleDetailCache::entityName() const
{
    return staticEntityName();
}

TarnScheduleDetailData TarnScheduleDetailData::fromRow(const QVariantHash &row)
{
    const QDateTime begin = TarnRowValues::dateTime(row, QStringLiteral("range_begin"));
    const QDateTime end = TarnRowValues::dateTime(row, QStringLiteral("range_end"));
    QDate date = TarnRowValues::date(row, QStringLiteral("schedule_date"));
    // A row without a usable schedule_date is filed under the day its range begins, so it can
    // still be found by date.
    if (!date.isValid())
        date = begin.date();
    // Only the times of day are kept: a range that ends at 02:00 on the next day has an end
    // smaller than its beginning here.
    return {TarnRowValues::uuid(row, QStringLiteral("schedule_id")), date, begin.time(),
            end.time()};
}

void TarnScheduleDetailIndex::insert(const QUuid &key, const TarnScheduleDetailData &data)
{
    byScheduleAndDay.add({data.scheduleId, data.scheduleDate.toJulianDay()}, key);
}

void TarnScheduleDetailIndex::remove(const QUuid &key, const TarnScheduleDetailData &data)
{
    // Must build the same pair as insert, from the same data; otherwise the key stays listed under
    // its old day.
    byScheduleAndDay.remove({data.scheduleId, data.scheduleDate.toJulianDay()}, key);
}

QList<std::shared_ptr<TarnScheduleDetail>>
TarnScheduleDetailCache::scheduleDetailList(const QUuid &scheduleId, const QDate &date) const
{
    QList<std::pair<QTime, std::shared_ptr<TarnScheduleDetail>>> found;
    {
        // Held over both the index and the entries so that they match; sorting works on copies
        // after the lock is released.
        QReadLocker locker(&m_lock);
        const QList<QUuid> keys = m_index.byScheduleAndDay.keys({scheduleId, date.toJulianDay()});
        for (const QUuid &key : keys) {
            const Entry entry = m_entries.value(key);
            found.append({entry.data.rangeBegin, entry.record});
        }
    }
    // Ranges that begin at the same time come in no fixed order, as std::sort is not stable.
    std::sort(found.begin(), found.end(),
              [](const auto &left, const auto &right) { return left.first < right.first; });
    QList<std::shared_ptr<TarnScheduleDetail>> list;
    for (const auto &item : std::as_const(found))
        list.append(item.second);
    return list;
}

QList<TarnScheduleDetailData>
TarnScheduleDetailCache::scheduleDetailDataList(const QUuid &scheduleId, const QDate &date) const
{
    QReadLocker locker(&m_lock);
    return dataOfLocked(m_index.byScheduleAndDay.keys({scheduleId, date.toJulianDay()}));
}

#include "moc_tarnscheduledetailcache.cpp"
