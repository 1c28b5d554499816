// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarn.h"
#include "tarnabstractuuiddataobject.h"

#include <memory>

class TarnDevices;

class TarnCheckPoint;

template <class Record> class TarnRowColumns;

// One check-point device (entity "check_point_device"): the reader of a check point for one
// direction, the lock it opens and the pass sensor that confirms a passage.
class TARNCORE_EXPORT TarnCheckPointDevice : public TarnAbstractUuidDataObject
{
    Q_OBJECT
public:
    explicit TarnCheckPointDevice(const QUuid &id = QUuid(), QObject *parent = nullptr);
    ~TarnCheckPointDevice() override;

    // Null when the row's "id" is no UUID.
    static std::shared_ptr<TarnCheckPointDevice> fromRow(const QVariantHash &row)
    {
        return makeFromRow<TarnCheckPointDevice>(row);
    }
    QString entityName() const override;

    QUuid checkPointId() const { return read(m_checkPointId); }
    void setCheckPointId(const QUuid &id) { write(m_checkPointId, id); }
    QUuid deviceId() const { return read(m_deviceId); }
    void setDeviceId(const QUuid &id) { write(m_deviceId, id); }
    QUuid controllerId() const { return read(m_controllerId); }
    void setControllerId(const QUuid &id) { write(m_controllerId, id); }
    QUuid lockingDeviceId() const { return read(m_lockingDeviceId); }
    void setLockingDeviceId(const QUuid &id) { write(m_lockingDeviceId, id); }
    QUuid lockingControllerId() const { return read(m_lockingControllerId); }
    void setLockingControllerId(const QUuid &id) { write(m_lockingControllerId, id); }
    QUuid confirmPassSensorId() const { return read(m_confirmPassSensorId); }
    void setConfirmPassSensorId(const QUuid &id) { write(m_confirmPassSensorId, id); }
    Tarn::DirectionType deviceDirectionId() const
    {
        return Tarn::DirectionType(read(m_deviceDirectionId));
    }
    void setDeviceDirectionId(Tarn::DirectionType direction)
    {
        write(m_deviceDirectionId, int(direction));
    }
    bool getIsConfirmPass() const { return read(m_isConfirmPass); }
    void setIsConfirmPass(bool value) { write(m_isConfirmPass, value); }

    // The linked records, looked up in their caches when asked (null when not there), and
    // their names (empty then).
    std::shared_ptr<TarnCheckPoint> checkPoint() const;
    std::shared_ptr<TarnDevices> device() const;
    std::shared_ptr<TarnDevices> lockingDevice() const;
    std::shared_ptr<TarnDevices> confirmPassSensor() const;
    QString checkPointName() const;
    QString deviceName() const;
    QString lockingDeviceName() const;
    QString confirmPassSensorName() const;
    // Names of the controller records of the reader and of the lock, from the controllers
    // cache; empty when the cache has no record.
    QString controllerName() const;
    QString lockingControllerName() const;

protected:
    void readColumns(const QVariantHash &row) override;
    void writeColumns(QVariantHash &row) const override;

private:
    using Columns = TarnRowColumns<TarnCheckPointDevice>;
    static const Columns &columns();

    QUuid m_checkPointId;
    QUuid m_deviceId;
    QUuid m_controllerId;
    QUuid m_lockingDeviceId;
    QUuid m_lockingControllerId;
    QUuid m_confirmPassSensorId;
    int m_deviceDirectionId = 0;
    bool m_isConfirmPass = false;
};
