// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarncheckpointdevicecache.h"

#include <algorithm>

// Answers which check points a controller serves and which check-point device belongs to a reader,
// without scanning the records. fromRow picks the four ids out of a row, the index files the
// record's key under them, and the lookups go from index key to cached entry. Index and entries
// are read together under m_lock, so a lookup that needs both must hold the lock across both
// steps.
TarnCheckPointDeviceCache::TarnCheckPointDeviceCache(QObject *parent) : TarnRecordCache(parent) {}

TarnCheckPointDeviceCache::~TarnCheckPointDeviceCache() = default;

TarnCheckPointDeviceCache *TarnCheckPointDeviceCache::globalInstance()
{
    return tarnGlobalCacheInstance<TarnCheckPointDeviceCache>();
}

QString TarnCheckPointDeviceCache::staticEntityName()
{
    return QStringLiteral("check_point_device");
}

QString TarnCheckPointDeviceCache::entityName() const
{
    return staticEntityName();
}

TarnCheckPointDeviceData TarnCheckPointDeviceData::fromRow(const QVariantHash &row)
{
    return {TarnRowValues::uuid(row, QStringLiteral("check_point_id")),
            TarnRowValues::uuid(row, QStringLiteral("device_id")),
            TarnRowValues::uuid(row, QStringLiteral("controller_id")),
            TarnRowValues::uuid(row, QStringLiteral("locking_controller_id"))};
}

// A device read by one controller and locked by another is filed under both, so either controller
// id finds it.
void TarnCheckPointDeviceIndex::insert(const QUuid &key, const TarnCheckPointDeviceData &data)
{
    byController.add(data.controllerId, key);
    byController.add(data.lockingControllerId, key);
    byDevice.add(data.deviceId, key);
}

// Mirrors insert and needs the same data the key was inserted with; given changed ids it would
// look in the wrong places and leave the old links behind.
void TarnCheckPointDeviceIndex::remove(const QUuid &key, const TarnCheckPointDeviceData &data)
{
    byController.remove(data.controllerId, key);
    byController.remove(data.lockingControllerId, key);
    byDevice.remove(data.deviceId, key);
}

QSet<QUuid>
TarnCheckPointDeviceCache::checkPointIdSetByControllerId(const QUuid &controllerId) const
{
    QSet<QUuid> checkPoints;
    if (controllerId.isNull())
        return checkPoints;
    QReadLocker locker(&m_lock);
    const QList<TarnCheckPointDeviceData> devices =
        dataOfLocked(m_index.byController.keys(controllerId));
    for (const TarnCheckPointDeviceData &device : devices) {
        // Devices without a check point are skipped, and being a set the result holds a check
        // point once: three devices at two points give two ids.
        if (!device.checkPointId.isNull())
            checkPoints.insert(device.checkPointId);
    }
    return checkPoints;
}

std::shared_ptr<TarnCheckPointDevice>
TarnCheckPointDeviceCache::checkPointDeviceByDeviceId(const QUuid &deviceId,
                                                      const QUuid &checkPointId) const
{
    if (deviceId.isNull())
        return nullptr;
    QReadLocker locker(&m_lock);
    QList<QUuid> keys = m_index.byDevice.keys(deviceId);
    std::sort(keys.begin(), keys.end());
    for (const QUuid &key : std::as_const(keys)) {
        // A key that has no entry is passed over and the search goes on with the next one.
        const auto it = m_entries.constFind(key);
        if (it != m_entries.cend() &&
            (checkPointId.isNull() || it->data.checkPointId == checkPointId))
            return it->record;
    }
    return nullptr;
}

#include "moc_tarncheckpointdevicecache.cpp"
