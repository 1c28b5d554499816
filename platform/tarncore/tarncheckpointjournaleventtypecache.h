// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarncheckpointjournaleventtype.h"
#include "tarnrecordcache.h"

// The journal event types ("check_point_journal_event_type"), keyed by number.
class TARNCORE_EXPORT TarnCheckPointJournalEventTypeCache
    : public TarnRecordCache<TarnAbstractIntEntityDataCache, qint64, TarnCheckPointJournalEventType>
{
    Q_OBJECT
public:
    explicit TarnCheckPointJournalEventTypeCache(QObject *parent = nullptr);
    ~TarnCheckPointJournalEventTypeCache() override;

    static TarnCheckPointJournalEventTypeCache *globalInstance();
    static QString staticEntityName();
    QString entityName() const override;

    // Null when there is no record of the id.
    std::shared_ptr<TarnCheckPointJournalEventType> eventTypeById(qint64 id) const
    {
        return recordById(id);
    }
    QList<std::shared_ptr<TarnCheckPointJournalEventType>> eventTypeList() const
    {
        return recordList();
    }
};
