// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarncheckpointcontroller_export.h"

#include <tarncore/tarn.h>

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QUuid>

#include <functional>
#include <memory>

class CheckPointInfoPrivate;
class TarnAbstractCheckPointController;
class TarnCheckPointControllerSettings;
class TarnCheckPointDevice;
class TarnControllers;

// The live model of the passage controller: the served check-point devices as the caches
// describe them, their check points, the controllers they name with one device-controller
// object each (made by the controller plug-ins), the settings and the clock every step reads.
// No lock of its own: whoever owns it serialises the calls.
class TARNCHECKPOINTCONTROLLER_EXPORT CheckPointModel
{
public:
    using Devices = QHash<QUuid, std::shared_ptr<TarnCheckPointDevice>>;
    using CheckPoints = QHash<QUuid, std::shared_ptr<CheckPointInfoPrivate>>;
    using Controllers = QHash<QUuid, std::shared_ptr<TarnControllers>>;
    using ControllerObjects = QHash<QUuid, std::shared_ptr<TarnAbstractCheckPointController>>;
    using ObjectHook = std::function<void(TarnAbstractCheckPointController *)>;
    using Clock = std::function<QDateTime()>;

    // attach runs for every object made, detach for every object dropped.
    CheckPointModel(ObjectHook attach, ObjectHook detach);
    ~CheckPointModel();

    // The same list again does nothing, another order rebuilds, an empty list empties the model.
    void setDeviceIdList(const QList<QUuid> &ids);
    QList<QUuid> deviceIdList() const { return m_deviceIdList; }
    // Re-reads the served devices, their check points and controllers from the caches.
    void refresh();
    // Whether a change of the cache item with the id touches the model.
    bool concerns(const QUuid &id) const;

    // Never null.
    std::shared_ptr<TarnCheckPointControllerSettings> settings() const { return m_settings; }
    void setSettings(const std::shared_ptr<TarnCheckPointControllerSettings> &settings);
    // Null: the system clock.
    void setClock(const Clock &clock) { m_clock = clock; }
    bool hasClock() const { return bool(m_clock); }
    QDateTime now() const;

    const Devices &devices() const { return m_devices; }
    const CheckPoints &checkPoints() const { return m_checkPoints; }
    const Controllers &controllers() const { return m_controllers; }
    const ControllerObjects &controllerObjects() const { return m_controllerObjects; }
    std::shared_ptr<CheckPointInfoPrivate> checkPoint(const QUuid &checkPointId) const;
    std::shared_ptr<TarnCheckPointDevice> device(const QUuid &checkPointDeviceId) const;
    std::shared_ptr<TarnAbstractCheckPointController>
    controllerObject(const QUuid &controllerId) const;

    std::shared_ptr<TarnCheckPointDevice> deviceByDeviceId(const QUuid &deviceId) const;
    std::shared_ptr<TarnCheckPointDevice> deviceByLockingDeviceId(const QUuid &deviceId) const;
    // Among devices sharing the sensor, the one that set its check point's state wins.
    std::shared_ptr<TarnCheckPointDevice> deviceByConfirmPassSensorId(const QUuid &sensorId) const;
    // The first device of the check point with a locking controller and the direction.
    std::shared_ptr<TarnCheckPointDevice> deviceForDirection(const QUuid &checkPointId,
                                                             Tarn::DirectionType direction) const;
    // The check point's devices that have a locking controller.
    QList<std::shared_ptr<TarnCheckPointDevice>> lockedDevices(const QUuid &checkPointId) const;

    void updateController(const QUuid &controllerId);
    std::shared_ptr<TarnAbstractCheckPointController>
    makeControllerObject(Tarn::ControllerType type) const;
    // The controller id of an object of the table; compared by address only, so an object that
    // is gone is never touched.
    QUuid controllerIdOfObject(const QObject *object) const;

private:
    void refreshDevices();
    QSet<QUuid> refreshCheckPointsAndControllers();
    void dropController(const QUuid &controllerId);

    const ObjectHook m_attach;
    const ObjectHook m_detach;
    std::shared_ptr<TarnCheckPointControllerSettings> m_settings;
    Clock m_clock;
    QList<QUuid> m_deviceIdList;
    Devices m_devices;
    CheckPoints m_checkPoints;
    Controllers m_controllers;
    ControllerObjects m_controllerObjects;
};
