// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnzonescache.h"

// Serves the zone records from one process-wide cache and answers questions about the zone tree.
// The tree is stored only as a parent id in the data of each zone, so the children are found by
// asking the index which zones name a given parent.
TarnZonesCache::TarnZonesCache(QObject *parent) : TarnRecordCache(parent) {}

TarnZonesCache::~TarnZonesCache() = default;

TarnZonesCache *TarnZonesCache::globalInstance()
{
    return tarnGlobalCacheInstance<TarnZonesCache>();
}

QString TarnZonesCache::staticEntityName()
{
    return QStringLiteral("zones");
}

QString TarnZonesCache::entityName() const
{
    return staticEntityName();
}

QList<std::shared_ptr<TarnZones>> TarnZonesCache::childZoneList(const QUuid &zoneId,
                                                                bool recursive) const
{
    // Held until the records are fetched, so the ids and the records belong to the same state of
    // the cache.
    QReadLocker locker(&m_lock);
    // Starts with the zone itself, so a loop leading back to it does not list it as its own
    // descendant.
    QSet<QUuid> seen{zoneId};
    QList<QUuid> pending{zoneId};
    QList<QUuid> children;
    while (!pending.isEmpty()) {
        // Taking from the front and appending at the back walks the tree level by level: children
        // first, then grandchildren.
        const QList<QUuid> next = m_index.by.keys(pending.takeFirst());
        for (const QUuid &child : next) {
            if (seen.contains(child))
                continue; // a loop in the tree
            seen.insert(child);
            children.append(child);
            if (recursive)
                pending.append(child);
        }
    }
    return recordsOfLocked(children);
}

#include "moc_tarnzonescache.cpp"
