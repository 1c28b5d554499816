// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarncheckpointjournaleventtypecache.h"

// Supplies the shared instance and the entity name for the cache of journal event types, while
// storage and lookup come from TarnRecordCache. The static name serves callers without an
// instance, and the virtual one returns the same text.
TarnCheckPointJournalEventTypeCache::TarnCheckPointJournalEventTypeCache(QObject *parent)
    : TarnRecordCache(parent)
{
}

TarnCheckPointJournalEventTypeCache::~TarnCheckPointJournalEventTypeCache() = default;

TarnCheckPointJournalEventTypeCache *TarnCheckPointJournalEventTypeCache::globalInstance()
{
    return tarnGlobalCacheInstance<TarnCheckPointJournalEventTypeCache>();
}

QString TarnCheckPointJournalEventTypeCache::staticEntityName()
{
    return QStringLiteral("check_point_journal_event_type");
}

QString TarnCheckPointJournalEventTypeCache::entityName() const
{
    return staticEntityName();
}

#include "moc_tarncheckpointjournaleventtypecache.cpp"
