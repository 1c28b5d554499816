// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnservicecontrollerscache.h"

#include "tarncheckpointdevicecache.h"
#include "tarncontrollerscache.h"
#include "tarnrecordcache.h"

#include <QSet>

// Keeps the list of check-point device ids under a mutex and resolves it to controller records on
// demand. Setters replace the whole list and signal only a real change. Resolving copies the ids
// first, then goes through the device cache to the controller cache, so no records are stored
// here.
TarnServiceControllersCache::TarnServiceControllersCache(QObject *parent) : QObject(parent) {}

TarnServiceControllersCache::~TarnServiceControllersCache() = default;

TarnServiceControllersCache *TarnServiceControllersCache::globalInstance()
{
    return tarnGlobalCacheInstance<TarnServiceControllersCache>();
}

QList<QUuid> TarnServiceControllersCache::checkPointDeviceIdList() const
{
    QMutexLocker locker(&m_mutex);
    return m_deviceIds;
}

void TarnServiceControllersCache::setCheckPointDeviceIdList(const QList<QUuid> &ids)
{
    {
        QMutexLocker locker(&m_mutex);
        // The comparison includes order, so the same ids in another order count as a change; this
        // order decides that of controllersList.
        if (m_deviceIds == ids)
            return;
        m_deviceIds = ids;
    }
    // Emitted after the mutex is released: a directly connected slot that calls
    // checkPointDeviceIdList would otherwise deadlock, since QMutex is not recursive.
    Q_EMIT checkPointDeviceIdListChanged();
}

void TarnServiceControllersCache::setCheckPointDeviceIdList(const QVariantList &ids)
{
    QList<QUuid> list;
    list.reserve(ids.size());
    for (const QVariant &value : ids) {
        // Ids may arrive as QUuid values or as text; text that does not parse becomes a null UUID
        // and is dropped below.
        const QUuid id = value.typeId() == QMetaType::QUuid ? value.toUuid()
                                                            : QUuid::fromString(value.toString());
        if (!id.isNull())
            list.append(id);
    }
    setCheckPointDeviceIdList(list);
}

QList<std::shared_ptr<TarnControllers>> TarnServiceControllersCache::controllersList() const
{
    const QList<QUuid> deviceIds = checkPointDeviceIdList();
    TarnCheckPointDeviceCache *devices = TarnCheckPointDeviceCache::globalInstance();
    TarnControllersCache *controllers = TarnControllersCache::globalInstance();
    QList<std::shared_ptr<TarnControllers>> list;
    if (!devices || !controllers)
        return list;
    QSet<QUuid> seen;
    for (const QUuid &deviceId : deviceIds) {
        const auto device = devices->checkPointDeviceById(deviceId);
        if (!device)
            continue;
        // A device can name two controllers, the reader's before the lock's. Devices naming (A, B)
        // and (A, C) give A, B, C.
        for (const QUuid &controllerId : {device->controllerId(), device->lockingControllerId()}) {
            if (controllerId.isNull() || seen.contains(controllerId))
                continue;
            if (const auto controller = controllers->controllerById(controllerId)) {
                seen.insert(controllerId);
                list.append(controller);
            }
        }
    }
    return list;
}

#include "moc_tarnservicecontrollerscache.cpp"
