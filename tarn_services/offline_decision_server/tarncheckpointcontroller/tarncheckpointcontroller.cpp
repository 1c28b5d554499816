// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarncheckpointcontroller.h"

#include "checkpointinfoprivate.h"
#include "logtext.h"

#include <tarnapihandler/tarnclientfinder.h>

#include <tarncore/tarnabstractcheckpointcontroller.h>
#include <tarncore/tarncheckpointcache.h>
#include <tarncore/tarncheckpointcontrollersettings.h>
#include <tarncore/tarncheckpointdevicecache.h>
#include <tarncore/tarncheckpointjournal.h>
#include <tarncore/tarncontrollers.h>
#include <tarncore/tarncontrollerscache.h>
#include <tarncore/tarndevicescache.h>

#include <QDebug>
#include <QTimer>

TarnCheckPointController::TarnCheckPointController(QObject *parent)
    : QObject(parent), m_settings(std::make_shared<TarnCheckPointControllerSettings>())
{
    // The finder's answers and the controllers' reports cross threads with these values.
    Tarn::registerMetaTypes();
    setClientFinder(TarnClientFinder::instance());

    const QList<TarnAbstractUuidEntityDataCache *> caches{
        TarnControllersCache::globalInstance(), TarnDevicesCache::globalInstance(),
        TarnCheckPointCache::globalInstance(), TarnCheckPointDeviceCache::globalInstance()};
    for (auto *cache : caches)
        connect(cache, &TarnAbstractEntityDataCache::filled, this,
                &TarnCheckPointController::refreshCheckPoints);
    for (auto *cache : caches)
        connect(cache, &TarnAbstractUuidEntityDataCache::itemAdded, this,
                &TarnCheckPointController::onCacheChanged);
    for (auto *cache : caches)
        connect(cache, &TarnAbstractUuidEntityDataCache::itemChanged, this,
                &TarnCheckPointController::onCacheChanged);
    for (auto *cache : caches)
        connect(cache, &TarnAbstractUuidEntityDataCache::itemRemoved, this,
                &TarnCheckPointController::onCacheChanged);

    m_checkTimer = new QTimer(this);
    connect(m_checkTimer, &QTimer::timeout, this, &TarnCheckPointController::onCheckTimerTimeout,
            Qt::DirectConnection);
    m_checkTimer->start(m_settings->checkTimerInterval());
}

TarnCheckPointController::~TarnCheckPointController()
{
    clear();
    dropClientFinder();
}

void TarnCheckPointController::dropClientFinder()
{
    for (const QMetaObject::Connection &connection : std::as_const(m_finderConnections))
        disconnect(connection);
    m_finderConnections.clear();
    m_findClient = {};
    m_breakClientFind = {};
}

void TarnCheckPointController::setCheckPointDeviceList(const QList<QUuid> &ids)
{
    QMutexLocker locker(&m_mutex);
    if (ids == m_checkPointDeviceIdList)
        return;
    m_checkPointDeviceIdList = ids;
    if (!ids.isEmpty()) {
        refreshCheckPoints();
        return;
    }
    const bool heldDevices = !m_checkPointDevicesHash.isEmpty();
    m_checkPointDevicesHash.clear();
    m_checkPointsHash.clear();
    m_controllersHash.clear();
    const auto objects = std::exchange(m_controllerObjectsHash, {});
    for (const auto &object : objects) {
        if (object)
            QObject::disconnect(object.get(), nullptr, this, nullptr);
    }
    if (heldDevices)
        qInfo().noquote() << QStringLiteral("Очищен список устройств контроллера проходных");
}

QList<QUuid> TarnCheckPointController::checkPointDeviceIdList() const
{
    QMutexLocker locker(&m_mutex);
    return m_checkPointDeviceIdList;
}

void TarnCheckPointController::setCheckPointControllerSettings(
    const std::shared_ptr<TarnCheckPointControllerSettings> &settings)
{
    if (!settings)
        return;
    QMutexLocker locker(&m_mutex);
    m_settings = settings;
    if (m_checkTimer->interval() != settings->checkTimerInterval())
        m_checkTimer->setInterval(settings->checkTimerInterval());
}

std::shared_ptr<TarnCheckPointControllerSettings>
TarnCheckPointController::checkPointControllerSettings() const
{
    QMutexLocker locker(&m_mutex);
    return m_settings;
}

void TarnCheckPointController::setServiceId(const QUuid &id)
{
    QMutexLocker locker(&m_mutex);
    m_serviceId = id;
}

QUuid TarnCheckPointController::serviceId() const
{
    QMutexLocker locker(&m_mutex);
    return m_serviceId;
}

QHash<QUuid, std::shared_ptr<TarnAbstractCheckPointController>>
TarnCheckPointController::controllerObjectsHash() const
{
    QMutexLocker locker(&m_mutex);
    return m_controllerObjectsHash;
}

QList<QUuid> TarnCheckPointController::controllersIdList() const
{
    QMutexLocker locker(&m_mutex);
    return m_controllersHash.keys();
}

QList<std::shared_ptr<TarnCheckPointJournal>> TarnCheckPointController::journalEventList() const
{
    QMutexLocker locker(&m_mutex);
    QList<std::shared_ptr<TarnCheckPointJournal>> list;
    list.reserve(m_queryJournalHash.size());
    for (const auto &record : m_queryJournalHash) {
        if (!record)
            continue;
        auto copy = std::make_shared<TarnCheckPointJournal>(record->id());
        copy->setIdentityTypeId(record->identityTypeId());
        copy->setClientId(record->clientId());
        copy->setEventDate(record->eventDate());
        copy->setAdditionData(record->additionData());
        list.append(copy);
    }
    return list;
}

bool TarnCheckPointController::hasCheckPoint(const QUuid &checkPointId) const
{
    QMutexLocker locker(&m_mutex);
    return m_checkPointsHash.contains(checkPointId);
}

std::shared_ptr<CheckPointInfoPrivate>
TarnCheckPointController::checkPointInfo(const QUuid &checkPointId) const
{
    QMutexLocker locker(&m_mutex);
    return m_checkPointsHash.value(checkPointId);
}

// The first served device, in the table's order, whose field has the id.
static std::shared_ptr<TarnCheckPointDevice>
findDevice(const QHash<QUuid, std::shared_ptr<TarnCheckPointDevice>> &devices,
           QUuid (TarnCheckPointDevice::*field)() const, const QUuid &id)
{
    for (const auto &device : devices) {
        if (device && ((*device).*field)() == id)
            return device;
    }
    return nullptr;
}

std::shared_ptr<TarnCheckPointDevice>
TarnCheckPointController::checkPointDeviceByDeviceId(const QUuid &deviceId) const
{
    QMutexLocker locker(&m_mutex);
    return findDevice(m_checkPointDevicesHash, &TarnCheckPointDevice::deviceId, deviceId);
}

std::shared_ptr<TarnCheckPointDevice>
TarnCheckPointController::checkPointDeviceByLockingDeviceId(const QUuid &deviceId) const
{
    QMutexLocker locker(&m_mutex);
    return findDevice(m_checkPointDevicesHash, &TarnCheckPointDevice::lockingDeviceId, deviceId);
}

std::shared_ptr<TarnCheckPointDevice>
TarnCheckPointController::checkPointDeviceByConfirmPassSensorId(const QUuid &sensorId) const
{
    QMutexLocker locker(&m_mutex);
    std::shared_ptr<TarnCheckPointDevice> first;
    for (const auto &device : m_checkPointDevicesHash) {
        if (!device || device->confirmPassSensorId() != sensorId)
            continue;
        if (!first)
            first = device;
        const auto checkPoint = m_checkPointsHash.value(device->checkPointId());
        if (checkPoint && checkPoint->lastCheckPointDeviceId() == device->id())
            return device;
    }
    return first;
}

void TarnCheckPointController::clear()
{
    setCheckPointDeviceList({});
}

void TarnCheckPointController::onCacheChanged(const QUuid &id)
{
    QMutexLocker locker(&m_mutex);
    // A served device the caches learn of only now is brought in as well.
    if (m_controllersHash.contains(id) || m_checkPointsHash.contains(id) ||
        m_checkPointDevicesHash.contains(id) || m_checkPointDeviceIdList.contains(id))
        refreshCheckPoints();
}

void TarnCheckPointController::refreshCheckPoints()
{
    QMutexLocker locker(&m_mutex);
    refreshDevices();
    if (m_checkPointDevicesHash.isEmpty()) {
        if (!m_checkPointsHash.isEmpty()) {
            m_checkPointsHash.clear();
            qInfo().noquote() << QStringLiteral("Очищен список проходных");
        }
        return;
    }
    const QSet<QUuid> namedControllers = refreshCheckPointsAndControllers();
    const QList<QUuid> controllerIds = m_controllersHash.keys();
    for (const QUuid &id : controllerIds) {
        if (namedControllers.contains(id))
            continue;
        dropController(id);
        qInfo().noquote() << QStringLiteral("Удален контроллер %1").arg(idText(id));
    }
}

void TarnCheckPointController::refreshDevices()
{
    if (m_checkPointDeviceIdList.isEmpty()) {
        if (!m_checkPointDevicesHash.isEmpty()) {
            m_checkPointDevicesHash.clear();
            qInfo().noquote() << QStringLiteral("Очищен список устройств для проходных");
        }
        return;
    }
    const QSet<QUuid> served(m_checkPointDeviceIdList.cbegin(), m_checkPointDeviceIdList.cend());
    auto *cache = TarnCheckPointDeviceCache::globalInstance();
    for (const QUuid &id : std::as_const(m_checkPointDeviceIdList)) {
        const auto record = cache->checkPointDeviceById(id);
        if (!record || m_checkPointDevicesHash.value(id) == record)
            continue;
        m_checkPointDevicesHash.insert(id, record);
        qInfo().noquote() << QStringLiteral("Обновлена информация об устройстве на проходной %1 "
                                            "(%2, %3)")
                                 .arg(record->checkPointName(), record->deviceName(),
                                      record->lockingDeviceName());
    }
    for (auto it = m_checkPointDevicesHash.begin(); it != m_checkPointDevicesHash.end();) {
        if (served.contains(it.key())) {
            ++it;
            continue;
        }
        const auto record = it.value();
        it = m_checkPointDevicesHash.erase(it);
        qInfo().noquote() << QStringLiteral("Удалено из списка устройство на проходной %1 (%2, %3)")
                                 .arg(record->checkPointName(), record->deviceName(),
                                      record->lockingDeviceName());
    }
}

// Step two of the rebuild; returns the controllers the served devices name.
QSet<QUuid> TarnCheckPointController::refreshCheckPointsAndControllers()
{
    QSet<QUuid> liveCheckPoints;
    QSet<QUuid> namedControllers;
    const auto devices = m_checkPointDevicesHash;
    for (const auto &device : devices) {
        const QUuid checkPointId = device->checkPointId();
        liveCheckPoints.insert(checkPointId);
        if (const auto info = m_checkPointsHash.value(checkPointId)) {
            info->refreshCheckPointInfo();
        } else {
            m_checkPointsHash.insert(checkPointId,
                                     std::make_shared<CheckPointInfoPrivate>(checkPointId));
            qInfo().noquote()
                << QStringLiteral("Добавлена проходная %1").arg(device->checkPointName());
        }
        for (const QUuid &controllerId : {device->controllerId(), device->lockingControllerId()}) {
            if (controllerId.isNull() || namedControllers.contains(controllerId))
                continue;
            namedControllers.insert(controllerId);
            updateController(controllerId);
        }
    }
    for (auto it = m_checkPointsHash.begin(); it != m_checkPointsHash.end();) {
        if (liveCheckPoints.contains(it.key())) {
            ++it;
            continue;
        }
        const QUuid id = it.key();
        it = m_checkPointsHash.erase(it);
        qInfo().noquote() << QStringLiteral("Удалена проходная %1").arg(idText(id));
    }
    return namedControllers;
}

// Drops the record and the object of a controller; the object no longer reaches any slot.
void TarnCheckPointController::dropController(const QUuid &controllerId)
{
    m_controllersHash.remove(controllerId);
    const auto object = m_controllerObjectsHash.take(controllerId);
    if (object)
        QObject::disconnect(object.get(), nullptr, this, nullptr);
}

#include "moc_tarncheckpointcontroller.cpp"
