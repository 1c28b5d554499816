// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarntemporarycardscache.h"

// Caches the temporary cards and finds one by its card uid through an index, under the read lock.
TarnTemporaryCardsCache::TarnTemporaryCardsCache(QObject *parent) : TarnRecordCache(parent) {}

TarnTemporaryCardsCache::~TarnTemporaryCardsCache() = default;

TarnTemporaryCardsCache *TarnTemporaryCardsCache::globalInstance()
{
    return tarnGlobalCacheInstance<TarnTemporaryCardsCache>();
}

QString TarnTemporaryCardsCache::staticEntityName()
{
    return QStringLiteral("temporary_cards");
}

QString TarnTemporaryCardsCache::entityName() const
{
    return staticEntityName();
}

std::shared_ptr<TarnTemporaryCards>
TarnTemporaryCardsCache::temporaryCardByUid(qint64 cardUid) const
{
    QReadLocker locker(&m_lock);
    const QList<RecordPtr> found = recordsOfLocked(m_index.by.keys(cardUid));
    // Nothing here requires uids to be unique: if several records share one, the first that the
    // index lookup yields is returned, with no further rule for the choice.
    return found.isEmpty() ? RecordPtr() : found.constFirst();
}

#include "moc_tarntemporarycardscache.cpp"
