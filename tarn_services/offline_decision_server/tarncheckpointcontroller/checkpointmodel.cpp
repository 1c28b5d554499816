// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "checkpointmodel.h"

#include "checkpointinfoprivate.h"
#include "logtext.h"

#include <tarncore/itarncheckpointcontrollerplugin.h>
#include <tarncore/tarnabstractcheckpointcontroller.h>
#include <tarncore/tarncheckpointcontrollersettings.h>
#include <tarncore/tarncheckpointdevice.h>
#include <tarncore/tarncheckpointdevicecache.h>
#include <tarncore/tarncontrollers.h>
#include <tarncore/tarncontrollerscache.h>

#include <krcore/pluginscollection.h>

#include <QDebug>
#include <QPointer>

// Turns a list of served device ids into tables of devices, check points, controller records and
// live controller objects, which the lookups then search. A refresh works in a fixed order:
// devices come from their cache, the check points and controllers they name are brought up to
// date, and controllers no longer named are dropped. The attach hook is called for each new
// controller object, and the detach hook when one is dropped or replaced. Check points that stay
// served keep their passage state across refreshes.
CheckPointModel::CheckPointModel(ObjectHook attach, ObjectHook detach)
    : m_attach(std::move(attach)), m_detach(std::move(detach)),
      m_settings(std::make_shared<TarnCheckPointControllerSettings>())
{
}

CheckPointModel::~CheckPointModel() = default;

void CheckPointModel::setDeviceIdList(const QList<QUuid> &ids)
{
    // The comparison includes the order of the ids. An equal list does nothing, so changes in the
    // caches have to come in through refresh() or updateController().
    if (ids == m_deviceIdList)
        return;
    m_deviceIdList = ids;
    if (!ids.isEmpty()) {
        refresh();
        return;
    }
    // Read before anything is cleared, because the message at the end is logged only if there were
    // devices.
    const bool heldDevices = !m_devices.isEmpty();
    // A controller stops its device as its object goes and relays what the device read until
    // then, cards the readers have given up: the objects go while still attached and while the
    // check points are known, so those reads are decided. Objects held elsewhere too are
    // detached after.
    auto objects = std::exchange(m_controllerObjects, {});
    // A QPointer turns null when its object is destroyed, so after the clear below only objects
    // with another owner are left to detach.
    QList<QPointer<TarnAbstractCheckPointController>> attached;
    for (const auto &object : std::as_const(objects))
        attached.append(object.get());
    objects.clear();
    for (const auto &object : std::as_const(attached)) {
        if (object && m_detach)
            m_detach(object.data());
    }
    m_devices.clear();
    m_checkPoints.clear();
    m_controllers.clear();
    if (heldDevices)
        qCInfo(lcPassage).noquote()
            << QStringLiteral("Очищен список устройств контроллера проходных");
}

// One id is tested against all the tables, so the caller can pass the id of a controller, a check
// point or a device without saying which it is.
bool CheckPointModel::concerns(const QUuid &id) const
{
    // A served device the caches learn of only now is brought in as well.
    return m_controllers.contains(id) || m_checkPoints.contains(id) || m_devices.contains(id) ||
           m_deviceIdList.contains(id);
}

void CheckPointModel::setSettings(const std::shared_ptr<TarnCheckPointControllerSettings> &settings)
{
    // The constructor supplies default settings and null is ignored here, so neither leaves
    // m_settings null.
    if (settings)
        m_settings = settings;
}

QDateTime CheckPointModel::now() const
{
    // A clock set in m_clock replaces the system time.
    return m_clock ? m_clock() : QDateTime::currentDateTime();
}

std::shared_ptr<CheckPointInfoPrivate> CheckPointModel::checkPoint(const QUuid &checkPointId) const
{
    // An unknown id gives null; the two lookups below behave the same way.
    return m_checkPoints.value(checkPointId);
}

std::shared_ptr<TarnCheckPointDevice> CheckPointModel::device(const QUuid &checkPointDeviceId) const
{
    return m_devices.value(checkPointDeviceId);
}

std::shared_ptr<TarnAbstractCheckPointController>
CheckPointModel::controllerObject(const QUuid &controllerId) const
{
    return m_controllerObjects.value(controllerId);
}

// The first served device, in the table's order, whose field has the id.
static std::shared_ptr<TarnCheckPointDevice> findDevice(const CheckPointModel::Devices &devices,
                                                        QUuid (TarnCheckPointDevice::*field)()
                                                            const,
                                                        const QUuid &id)
{
    for (const auto &device : devices) {
        if (device && ((*device).*field)() == id)
            return device;
    }
    return nullptr;
}

std::shared_ptr<TarnCheckPointDevice> CheckPointModel::deviceByDeviceId(const QUuid &deviceId) const
{
    return findDevice(m_devices, &TarnCheckPointDevice::deviceId, deviceId);
}

std::shared_ptr<TarnCheckPointDevice>
CheckPointModel::deviceByLockingDeviceId(const QUuid &deviceId) const
{
    return findDevice(m_devices, &TarnCheckPointDevice::lockingDeviceId, deviceId);
}

std::shared_ptr<TarnCheckPointDevice>
CheckPointModel::deviceByConfirmPassSensorId(const QUuid &sensorId) const
{
    // Several devices can share one sensor. The one last used at its check point wins, since the
    // sensor most likely reports that passage; otherwise the first match is returned. If A and B
    // share a sensor and B was used last, the result is B even when A comes first.
    std::shared_ptr<TarnCheckPointDevice> first;
    for (const auto &device : m_devices) {
        if (!device || device->confirmPassSensorId() != sensorId)
            continue;
        if (!first)
            first = device;
        const auto checkPoint = m_checkPoints.value(device->checkPointId());
        if (checkPoint && checkPoint->lastCheckPointDeviceId() == device->id())
            return device;
    }
    return first;
}

std::shared_ptr<TarnCheckPointDevice>
CheckPointModel::deviceForDirection(const QUuid &checkPointId, Tarn::DirectionType direction) const
{
    // Only devices with a locking controller are considered, so a device that merely reads in this
    // direction is not returned.
    for (const auto &device : lockedDevices(checkPointId)) {
        if (device->deviceDirectionId() == direction)
            return device;
    }
    return nullptr;
}

QList<std::shared_ptr<TarnCheckPointDevice>>
CheckPointModel::lockedDevices(const QUuid &checkPointId) const
{
    QList<std::shared_ptr<TarnCheckPointDevice>> list;
    for (const auto &device : m_devices) {
        if (device && device->checkPointId() == checkPointId &&
            !device->lockingControllerId().isNull())
            list.append(device);
    }
    return list;
}

void CheckPointModel::refresh()
{
    // Devices go first, because the check points and controllers to keep are derived from them.
    refreshDevices();
    if (m_devices.isEmpty()) {
        if (!m_checkPoints.isEmpty()) {
            m_checkPoints.clear();
            qCInfo(lcPassage).noquote() << QStringLiteral("Очищен список проходных");
        }
        return;
    }
    const QSet<QUuid> namedControllers = refreshCheckPointsAndControllers();
    // The keys are copied because dropController removes from m_controllers during the loop.
    const QList<QUuid> controllerIds = m_controllers.keys();
    for (const QUuid &id : controllerIds) {
        if (namedControllers.contains(id))
            continue;
        dropController(id);
        qCInfo(lcPassage).noquote() << QStringLiteral("Удален контроллер %1").arg(idText(id));
    }
}

void CheckPointModel::refreshDevices()
{
    if (m_deviceIdList.isEmpty()) {
        if (!m_devices.isEmpty()) {
            m_devices.clear();
            qCInfo(lcPassage).noquote() << QStringLiteral("Очищен список устройств для проходных");
        }
        return;
    }
    const QSet<QUuid> served(m_deviceIdList.cbegin(), m_deviceIdList.cend());
    auto *cache = TarnCheckPointDeviceCache::globalInstance();
    for (const QUuid &id : std::as_const(m_deviceIdList)) {
        const auto record = cache->checkPointDeviceById(id);
        // A device missing from the cache keeps the record it had. The comparison is by pointer,
        // so an update is seen when the cache hands out another object, not when the same one
        // changes inside. Null records are never inserted, which later code relies on when it uses
        // devices unchecked.
        if (!record || m_devices.value(id) == record)
            continue;
        m_devices.insert(id, record);
        qCInfo(lcPassage).noquote() << QStringLiteral("Обновлена информация об устройстве на "
                                                      "проходной %1 (%2, %3)")
                                           .arg(record->checkPointName(), record->deviceName(),
                                                record->lockingDeviceName());
    }
    // erase() returns the next element, so the iterator is advanced only when the entry stays.
    for (auto it = m_devices.begin(); it != m_devices.end();) {
        if (served.contains(it.key())) {
            ++it;
            continue;
        }
        // This copy keeps the record alive for the message after its entry is erased.
        const auto record = it.value();
        it = m_devices.erase(it);
        qCInfo(lcPassage).noquote() << QStringLiteral("Удалено из списка устройство на проходной "
                                                      "%1 (%2, %3)")
                                           .arg(record->checkPointName(), record->deviceName(),
                                                record->lockingDeviceName());
    }
}

// Step two of the rebuild; returns the controllers the served devices name.
QSet<QUuid> CheckPointModel::refreshCheckPointsAndControllers()
{
    QSet<QUuid> liveCheckPoints;
    QSet<QUuid> namedControllers;
    // updateController runs hooks and plug-in code. Walking a copy keeps the loop valid even if
    // that code leads back to a change of m_devices.
    const auto devices = m_devices;
    for (const auto &device : devices) {
        const QUuid checkPointId = device->checkPointId();
        liveCheckPoints.insert(checkPointId);
        // A known check point is refreshed in place so its last state, device and journal record
        // survive. A new one loads its record in its constructor.
        if (const auto info = m_checkPoints.value(checkPointId)) {
            info->refreshCheckPointInfo();
        } else {
            m_checkPoints.insert(checkPointId,
                                 std::make_shared<CheckPointInfoPrivate>(checkPointId));
            qCInfo(lcPassage).noquote()
                << QStringLiteral("Добавлена проходная %1").arg(device->checkPointName());
        }
        // A device may name one controller for reading and another for locking, or the same for
        // both. The set lets each be updated once per rebuild: two devices sharing a single
        // controller cause one call, not four.
        for (const QUuid &controllerId : {device->controllerId(), device->lockingControllerId()}) {
            if (controllerId.isNull() || namedControllers.contains(controllerId))
                continue;
            namedControllers.insert(controllerId);
            updateController(controllerId);
        }
    }
    // Removing a check point discards its passage state; if it is served again later, it starts
    // from the initial state.
    for (auto it = m_checkPoints.begin(); it != m_checkPoints.end();) {
        if (liveCheckPoints.contains(it.key())) {
            ++it;
            continue;
        }
        const QUuid id = it.key();
        it = m_checkPoints.erase(it);
        qCInfo(lcPassage).noquote() << QStringLiteral("Удалена проходная %1").arg(idText(id));
    }
    return namedControllers;
}

// Drops the record and the object of a controller; the object no longer reaches any slot.
void CheckPointModel::dropController(const QUuid &controllerId)
{
    m_controllers.remove(controllerId);
    // The object leaves the table before the hook runs, and this local pointer keeps it alive
    // until the hook has returned.
    const auto object = m_controllerObjects.take(controllerId);
    if (object && m_detach)
        m_detach(object.get());
}

void CheckPointModel::updateController(const QUuid &controllerId)
{
    if (controllerId.isNull())
        return;
    const auto record = TarnControllersCache::globalInstance()->controllerById(controllerId);
    if (!record) {
        qCCritical(lcPassage).noquote()
            << QStringLiteral("Контроллер %1 не найден").arg(idText(controllerId));
        // Without a record the object cannot be configured, so it goes together with the old
        // record.
        dropController(controllerId);
        return;
    }
    // Read before the new record is stored, because the type check below compares the two.
    const auto previous = m_controllers.value(controllerId);
    if (previous != record)
        m_controllers.insert(controllerId, record);

    auto object = m_controllerObjects.value(controllerId);
    // An object is made for one controller type, so a changed type means a new object. The old one
    // is detached and released here, and the branch below makes its replacement.
    if (object && previous && previous->controllerTypeId() != record->controllerTypeId()) {
        if (m_detach)
            m_detach(object.get());
        m_controllerObjects.remove(controllerId);
        object.reset();
        qCInfo(lcPassage).noquote() << QStringLiteral("Контроллер %1 %2 убран из списка")
                                           .arg(previous->name(), idText(controllerId));
    }
    // This also covers an earlier failure to make the object: the record stays in m_controllers,
    // and each later update tries again.
    if (!object) {
        object = makeControllerObject(record->controllerTypeId());
        if (!object) {
            qCCritical(lcPassage).noquote()
                << QStringLiteral("Не удалось создать контроллер для %1")
                       .arg(Tarn::controllerTypeName(record->controllerTypeId()));
            return;
        }
        object->setControllerConfig(record->config());
        object->processCheckPointControllerSettings(record->config());
        // The config is already set when the hook runs, but the object is not yet in the table, so
        // controllerIdOfObject does not find it from inside the hook.
        if (m_attach)
            m_attach(object.get());
        m_controllerObjects.insert(controllerId, object);
    }
    // When only the config differs, the existing object takes the new one in place and stays
    // attached.
    if (object->controllerConfig() != record->config()) {
        object->setControllerConfig(record->config());
        object->processCheckPointControllerSettings(record->config());
        qCInfo(lcPassage).noquote()
            << QStringLiteral("Изменены настройки контроллера %1 - %2 %3")
                   .arg(record->name(), idText(controllerId),
                        Tarn::controllerTypeName(record->controllerTypeId()));
    }
}

// The last plug-in's object for the type wins; a later plug-in that makes none keeps the one
// made before.
std::shared_ptr<TarnAbstractCheckPointController>
CheckPointModel::makeControllerObject(Tarn::ControllerType type) const
{
    std::shared_ptr<TarnAbstractCheckPointController> result;
    const QList<ITarnCheckPointControllerPlugin *> plugins =
        kr::PluginsCollection::instance()->getPluginList<ITarnCheckPointControllerPlugin>();
    // The search does not stop at the first match. If two plug-ins both make an object for the
    // type, the second reset() deletes the first object.
    for (ITarnCheckPointControllerPlugin *plugin : plugins) {
        const QStringList names = plugin->listCheckPointControllerTypeNames();
        for (const QString &name : names) {
            if (Tarn::controllerTypeNameToType(name) != type)
                continue;
            // The null parent leaves the shared pointer as the owner of the new object.
            if (TarnAbstractCheckPointController *object =
                    plugin->getCheckPointController(name, nullptr))
                result.reset(object);
        }
    }
    return result;
}

QUuid CheckPointModel::controllerIdOfObject(const QObject *object) const
{
    if (!object)
        return {};
    // The pointer is only compared, never followed, so any address may be passed; an object not in
    // the table gives a null id.
    for (auto it = m_controllerObjects.cbegin(); it != m_controllerObjects.cend(); ++it) {
        if (it.value().get() == object)
            return it.key();
    }
    return {};
}
