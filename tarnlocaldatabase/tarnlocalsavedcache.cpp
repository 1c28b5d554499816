// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnlocalsavedcache.h"

#include <QHash>
#include <QMutex>
#include <QSet>

// Keeps, for each entity, a hash set that answers membership questions and a list that remembers
// arrival order, since a set alone could not tell which id to forget. Appending fills and trims
// both under one lock, so they hold the same ids whenever the mutex is free; the queries read only
// the set.
class TarnLocalSavedCache::TarnLocalSavedCachePrivate
{
public:
    mutable QMutex mutex; // protects every member below
    QHash<QString, QSet<QUuid>> idSets;
    QHash<QString, QList<QUuid>> idOrder; // oldest first
    int limit = 1000;
};

TarnLocalSavedCache::TarnLocalSavedCache() : d(std::make_unique<TarnLocalSavedCachePrivate>()) {}

TarnLocalSavedCache::~TarnLocalSavedCache() = default;

void TarnLocalSavedCache::appendNotRemoteEditableLocalData(const QString &entityName,
                                                           const QList<QUuid> &ids)
{
    if (ids.isEmpty())
        return;
    QMutexLocker locker(&d->mutex);
    QSet<QUuid> &set = d->idSets[entityName];
    QList<QUuid> &order = d->idOrder[entityName];
    for (const QUuid &id : ids) {
        // A repeated id keeps its old place, so adding it again does not delay its removal.
        if (set.contains(id))
            continue;
        set.insert(id);
        order.append(id);
    }
    // With 998 ids held, 5 new ones make 1003 and the 3 oldest leave.
    while (order.size() > d->limit)
        set.remove(order.takeFirst());
}

bool TarnLocalSavedCache::isDataNotRemotedEditable(const QString &entityName, const QUuid &id) const
{
    QMutexLocker locker(&d->mutex);
    const auto found = d->idSets.constFind(entityName);
    return found != d->idSets.cend() && found->contains(id);
}

bool TarnLocalSavedCache::hasEntityNotEditableData(const QString &entityName) const
{
    QMutexLocker locker(&d->mutex);
    const auto found = d->idSets.constFind(entityName);
    return found != d->idSets.cend() && !found->isEmpty();
}
