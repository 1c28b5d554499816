// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnskudservicescache.h"

#include "tarncheckpointcache.h"

#include <algorithm>

// Caches the service records and answers two questions: which record stands for a service uuid,
// and which services act for a check point. The first goes through the index and breaks ties by
// change time and id. The second scans the records and also asks TarnCheckPointCache for the check
// point's building and zone.
TarnSkudServicesCache::TarnSkudServicesCache(QObject *parent) : TarnRecordCache(parent) {}

TarnSkudServicesCache::~TarnSkudServicesCache() = default;

TarnSkudServicesCache *TarnSkudServicesCache::globalInstance()
{
    return tarnGlobalCacheInstance<TarnSkudServicesCache>();
}

QString TarnSkudServicesCache::staticEntityName()
{
    return QStringLiteral("skud_services");
}

QString TarnSkudServicesCache::entityName() const
{
    return staticEntityName();
}

bool TarnSkudServicesCache::isLaterRow(const QDateTime &time, const QUuid &id,
                                       const QDateTime &otherTime, const QUuid &otherId)
{
    if (time != otherTime)
        return time > otherTime;
    // The ids are compared as text because QUuid's own ordering can differ from that of the text.
    // With equal times, an id starting "b1" is later than one starting "0a".
    return id.toString(QUuid::WithoutBraces) > otherId.toString(QUuid::WithoutBraces);
}

std::shared_ptr<TarnSkudServices>
TarnSkudServicesCache::serviceByUuid(const QUuid &serviceUuid) const
{
    // A null uuid names no service, so it must not match records whose service uuid is unset.
    if (serviceUuid.isNull())
        return {};
    QReadLocker locker(&m_lock);
    const QList<RecordPtr> found = recordsOfLocked(m_index.by.keys(serviceUuid));
    // Several central rows may name one service: the one changed last (equal times: the
    // greater id) stands for it, whatever the order of the cache.
    const auto older = [](const RecordPtr &left, const RecordPtr &right) {
        // The arguments are swapped on purpose: left counts as older when right is the later row,
        // which is the "less than" that max_element needs.
        return isLaterRow(right->dateTimeMod(), right->id(), left->dateTimeMod(), left->id());
    };
    const auto newest = std::max_element(found.cbegin(), found.cend(), older);
    // For an empty list max_element returns the end, which must not be dereferenced.
    return newest == found.cend() ? RecordPtr() : *newest;
}

QList<std::shared_ptr<TarnSkudServices>>
TarnSkudServicesCache::servicesManageCheckPoint(const QUuid &checkPointId) const
{
    QList<std::shared_ptr<TarnSkudServices>> result;
    if (checkPointId.isNull())
        return result;
    QSet<QUuid> checkPointZones;
    // A check point that is not in its cache leaves the zone set empty, so only the managed lists
    // can match.
    if (const auto checkPoint = TarnCheckPointCache::globalInstance()->checkPointById(checkPointId))
        checkPointZones = {checkPoint->buildingId(), checkPoint->zoneId()};
    // A check point without a building or zone adds a null id, which would match a service that
    // has a null id among its zones.
    checkPointZones.remove(QUuid());
    const QList<RecordPtr> services = recordList();
    for (const RecordPtr &service : services) {
        if (service->managedCheckPointIds().contains(checkPointId) ||
            service->zoneIdSet().intersects(checkPointZones))
            result.append(service);
    }
    // std::sort is not stable, so services with equal names come in no fixed order.
    std::sort(result.begin(), result.end(),
              [](const auto &left, const auto &right) { return left->name() < right->name(); });
    return result;
}

void TarnSkudServicesCache::insertService(const std::shared_ptr<TarnSkudServices> &service)
{
    if (!service || service->id().isNull())
        return;
    // The service uuid is copied into the index data here; after setServiceUuid() on the object,
    // insert it again to have the index follow.
    putEntry(service->id(), Entry{service, {service->serviceUuid()}, 0}, true);
}

#include "moc_tarnskudservicescache.cpp"
