// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "autotrassircache.h"

#include <tarncore/tarnentitydatacachecollection.h>
#include <tarncore/tarnpgsqlnotifier.h>
#include <tarncore/tarnskudservicescache.h>

#include <algorithm>

// Gives access to the service records held in the process-wide cache collection.
// reloadServicesCache registers the cache, subscribes to its notifications and loads it;
// getServicesList copies and sorts its records, and getService searches that copy. The two readers
// do not register the cache themselves, so it must be in the collection before they can find
// anything.
static const QString servicesEntity = QStringLiteral("skud_services");

void reloadServicesCache()
{
    TarnEntityDataCacheCollection *collection = TarnEntityDataCacheCollection::globalInstance();
    // A cache that is already registered is left as it is, without another load.
    if (!collection || collection->cacheMap().contains(servicesEntity))
        return;
    collection->appendCache<TarnSkudServicesCache>();
    const QPointer<TarnAbstractEntityDataCache> cache =
        collection->cacheMap().value(servicesEntity);
    if (!cache)
        return;
    // Subscribing comes before loading, so a change made during the load is still announced.
    if (TarnPgsqlNotifier *notifier = TarnPgsqlNotifier::globalInstance()) {
        const QStringList names = cache->notificationNames();
        for (const QString &name : names)
            notifier->appendNotify(name);
    }
    TarnSkudServicesCache::globalInstance()->reloadData(false);
}

QList<std::shared_ptr<TarnSkudServices>> getServicesList()
{
    TarnEntityDataCacheCollection *collection = TarnEntityDataCacheCollection::globalInstance();
    if (!collection)
        return {};
    // The cast gives null both for an absent entry and for a cache of another type.
    const auto *cache =
        qobject_cast<TarnSkudServicesCache *>(collection->cacheMap().value(servicesEntity).data());
    if (!cache)
        return {};
    QList<std::shared_ptr<TarnSkudServices>> services = cache->servicesList();
    std::sort(services.begin(), services.end(),
              [](const std::shared_ptr<TarnSkudServices> &a,
                 const std::shared_ptr<TarnSkudServices> &b) { return a->name() < b->name(); });
    return services;
}

std::shared_ptr<TarnSkudServices> getService(const QUuid &id)
{
    // Each lookup copies and sorts the whole list, so its cost grows with the number of services.
    const QList<std::shared_ptr<TarnSkudServices>> services = getServicesList();
    for (const std::shared_ptr<TarnSkudServices> &service : services) {
        if (service->id() == id)
            return service;
    }
    return nullptr;
}
