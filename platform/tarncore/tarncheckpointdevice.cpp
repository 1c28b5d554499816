// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarncheckpointdevice.h"

#include "tarncheckpointcache.h"
#include "tarncontrollerscache.h"
#include "tarndevicescache.h"
#include "tarnrowcolumns.h"

// Maps the rows that link a check point to its reader, lock and pass sensor, and resolves those
// links. The record stores ids only; each accessor for a linked record or name asks the global
// cache at the time of the call. Nothing found is kept, so a later call can give another result
// once a cache has changed. Null ids and absent records end as a null pointer or an empty name.
TarnCheckPointDevice::TarnCheckPointDevice(const QUuid &id, QObject *parent)
    : TarnAbstractUuidDataObject(id, parent)
{
}

TarnCheckPointDevice::~TarnCheckPointDevice() = default;

QString TarnCheckPointDevice::entityName() const
{
    return QStringLiteral("check_point_device");
}

const TarnCheckPointDevice::Columns &TarnCheckPointDevice::columns()
{
    // Built on the first call and shared by all records of this class. The direction is mapped
    // through its int member; the conversion to Tarn::DirectionType happens in the accessors.
    static const Columns table = [] {
        Columns columns;
        columns.add("check_point_id", &TarnCheckPointDevice::m_checkPointId)
            .add("device_id", &TarnCheckPointDevice::m_deviceId)
            .add("controller_id", &TarnCheckPointDevice::m_controllerId)
            .add("locking_device_id", &TarnCheckPointDevice::m_lockingDeviceId)
            .add("locking_controller_id", &TarnCheckPointDevice::m_lockingControllerId)
            .add("confirm_pass_sensor_id", &TarnCheckPointDevice::m_confirmPassSensorId)
            .add("device_direction_id", &TarnCheckPointDevice::m_deviceDirectionId,
                 Columns::NullWhenZero)
            .add("is_confirm_pass", &TarnCheckPointDevice::m_isConfirmPass);
        return columns;
    }();
    return table;
}

void TarnCheckPointDevice::readColumns(const QVariantHash &row)
{
    TarnAbstractUuidDataObject::readColumns(row);
    columns().read(*this, row);
}

void TarnCheckPointDevice::writeColumns(QVariantHash &row) const
{
    TarnAbstractUuidDataObject::writeColumns(row);
    columns().write(*this, row);
}

static std::shared_ptr<TarnDevices> deviceOf(const QUuid &id)
{
    // A null id means that no device is linked, so the cache is not asked.
    return id.isNull() ? nullptr : TarnDevicesCache::globalInstance()->deviceById(id);
}

static QString deviceNameOf(const QUuid &id)
{
    // The shared pointer keeps the device alive while its name is read, even if the cache drops
    // the record meanwhile.
    const auto device = deviceOf(id);
    return device ? device->deviceName() : QString();
}

std::shared_ptr<TarnCheckPoint> TarnCheckPointDevice::checkPoint() const
{
    // The id is copied once, so the null test and the look-up use the same value even if a setter
    // runs in between.
    const QUuid id = checkPointId();
    return id.isNull() ? nullptr : TarnCheckPointCache::globalInstance()->checkPointById(id);
}

std::shared_ptr<TarnDevices> TarnCheckPointDevice::device() const
{
    return deviceOf(deviceId());
}

std::shared_ptr<TarnDevices> TarnCheckPointDevice::lockingDevice() const
{
    return deviceOf(lockingDeviceId());
}

std::shared_ptr<TarnDevices> TarnCheckPointDevice::confirmPassSensor() const
{
    // Depends on the sensor id alone; the is_confirm_pass flag is not consulted here.
    return deviceOf(confirmPassSensorId());
}

QString TarnCheckPointDevice::checkPointName() const
{
    // Looked up once and held, so the null test and the name concern the same record.
    const auto point = checkPoint();
    return point ? point->name() : QString();
}

QString TarnCheckPointDevice::deviceName() const
{
    return deviceNameOf(deviceId());
}

QString TarnCheckPointDevice::lockingDeviceName() const
{
    return deviceNameOf(lockingDeviceId());
}

QString TarnCheckPointDevice::confirmPassSensorName() const
{
    return deviceNameOf(confirmPassSensorId());
}

// Shared by the reader's and the lock's controller. An empty result can mean no controller id, no
// record in the cache or a record with an empty name, so it does not prove that the link is unset.
static QString controllerNameOf(const QUuid &id)
{
    const auto controller =
        id.isNull() ? nullptr : TarnControllersCache::globalInstance()->controllerById(id);
    return controller ? controller->name() : QString();
}

QString TarnCheckPointDevice::controllerName() const
{
    // Uses the controller id stored in this row, not one derived from the reader device.
    return controllerNameOf(controllerId());
}

QString TarnCheckPointDevice::lockingControllerName() const
{
    // The lock has its own controller id, so this name can differ from controllerName.
    return controllerNameOf(lockingControllerId());
}

#include "moc_tarncheckpointdevice.cpp"
