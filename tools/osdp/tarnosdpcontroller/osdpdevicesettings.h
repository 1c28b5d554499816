// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnosdpcontroller_export.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QMutex>
#include <QString>
#include <QUuid>

#include <memory>

// Models one peripheral as a set of ids and parts addressed by two enums, IdRole and Part. JSON
// goes in through the constructor or setDeviceSettings() and comes out through deviceSettings(),
// while deviceSettingsArray() derives one registry entry for the reader and one for each part in
// use. The named accessors are thin wrappers that pass a fixed enum value to id(), setId(),
// isUsed(), setUsed(), sensorSettings() or setSensorSettings(). The relay and the card reader have
// accessors of their own because their settings types differ from the sensors'.
class OsdpCardReaderSettings;
class OsdpDeviceSettingsPrivate;
class OsdpRelaySettings;
class OsdpSensorSettings;

// One OSDP peripheral: its bus address and name, the ids of the access-control devices it
// embodies (reader, lock, buttons, sensors), which of them are in use and their settings.
// A part that is not in use still carries complete settings: its defaults.
class TARNOSDPCONTROLLER_EXPORT OsdpDeviceSettings
{
public:
    // The ids in their JSON order.
    enum IdRole {
        // The values index the id array and the key list in the .cpp file, and
        // OsdpControllerSettings keeps one lookup table per role. A new role has to be added in
        // all of these, before IdRoleCount.
        DeviceIdRole,
        ReaderIdRole,
        LockingIdRole,
        ButtonIdRole,
        EvacuationButtonIdRole,
        ConfirmPassSensorIdRole,
        DoorOpeningSensorIdRole,
        TamperSensorIdRole,
        // Gives the array sizes and loop bounds, so it must stay last.
        IdRoleCount
    };
    // The parts that can be in use, in their JSON order.
    enum Part {
        // Must stay first: the sensor accessors accept a part only if it is greater than
        // RelayPart.
        RelayPart,
        ButtonPart,
        EvacuationButtonPart,
        ConfirmPassSensorPart,
        DoorSensorPart,
        TamperSensorPart,
        // Not a part, only the count; isUsed() returns false for it.
        PartCount
    };

    OsdpDeviceSettings();
    // Ids missing from the JSON are generated, so the object has a complete set of ids afterwards.
    explicit OsdpDeviceSettings(const QJsonObject &json);
    ~OsdpDeviceSettings();
    // Copying is ruled out by the mutex and the unique_ptr; share the object through a shared_ptr
    // instead, as OsdpControllerSettings does.
    OsdpDeviceSettings(const OsdpDeviceSettings &) = delete;
    OsdpDeviceSettings &operator=(const OsdpDeviceSettings &) = delete;

    void setDeviceSettings(const QJsonObject &json);
    QJsonObject deviceSettings() const;
    // The entries of the access-control devices this peripheral provides, for the registry.
    QJsonArray deviceSettingsArray() const;

    // Each default is built on the first call and kept in a function-local static. Loading uses
    // these for parts that are not in use.
    static QJsonObject defaultRelaySettings();
    static QJsonObject defaultButtonSettings();
    static QJsonObject defaultEvacuationButtonSettings();
    static QJsonObject defaultConfirmPassSensorSettings();
    static QJsonObject defaultDoorSensorSettings();
    static QJsonObject defaultTamperSensorSettings();
    // Used when the JSON has no card reader key, since the card reader has no flag to switch it
    // off.
    static QJsonObject defaultCardReaderSettings();

    QString deviceName() const;
    void setDeviceName(const QString &name);
    int deviceNumber() const;
    void setDeviceNumber(int number);
    int devicePosition() const;
    // Kept only in memory, so it has to be set again on an object rebuilt from JSON.
    void setDevicePosition(int position);

    QUuid id(IdRole role) const;
    void setId(IdRole role, const QUuid &id);
    QUuid deviceId() const { return id(DeviceIdRole); }
    void setDeviceId(const QUuid &value) { setId(DeviceIdRole, value); }
    QUuid readerDeviceId() const { return id(ReaderIdRole); }
    void setReaderDeviceId(const QUuid &value) { setId(ReaderIdRole, value); }
    QUuid lockingDeviceId() const { return id(LockingIdRole); }
    void setLockingDeviceId(const QUuid &value) { setId(LockingIdRole, value); }
    QUuid buttonDeviceId() const { return id(ButtonIdRole); }
    void setButtonDeviceId(const QUuid &value) { setId(ButtonIdRole, value); }
    QUuid evacuationButtonDeviceId() const { return id(EvacuationButtonIdRole); }
    void setEvacuationButtonDeviceId(const QUuid &value) { setId(EvacuationButtonIdRole, value); }
    QUuid confirmPassSensorId() const { return id(ConfirmPassSensorIdRole); }
    void setConfirmPassSensorId(const QUuid &value) { setId(ConfirmPassSensorIdRole, value); }
    QUuid doorOpeningSensorId() const { return id(DoorOpeningSensorIdRole); }
    void setDoorOpeningSensorId(const QUuid &value) { setId(DoorOpeningSensorIdRole, value); }
    QUuid tamperSensorId() const { return id(TamperSensorIdRole); }
    void setTamperSensorId(const QUuid &value) { setId(TamperSensorIdRole, value); }

    // Tells only whether the part is switched on; its settings object exists either way.
    bool isUsed(Part part) const;
    void setUsed(Part part, bool used);
    bool isUseRelay() const { return isUsed(RelayPart); }
    void setIsUseRelay(bool value) { setUsed(RelayPart, value); }
    bool isUseButton() const { return isUsed(ButtonPart); }
    void setIsUseButton(bool value) { setUsed(ButtonPart, value); }
    bool isUseEvacuationButton() const { return isUsed(EvacuationButtonPart); }
    void setIsUseEvacuationButton(bool value) { setUsed(EvacuationButtonPart, value); }
    bool isUseConfirmPassSensor() const { return isUsed(ConfirmPassSensorPart); }
    void setIsUseConfirmPassSensor(bool value) { setUsed(ConfirmPassSensorPart, value); }
    bool isUseDoorSensor() const { return isUsed(DoorSensorPart); }
    void setIsUseDoorSensor(bool value) { setUsed(DoorSensorPart, value); }
    bool isUseTamperSensor() const { return isUsed(TamperSensorPart); }
    void setIsUseTamperSensor(bool value) { setUsed(TamperSensorPart, value); }

    // The pointer shares ownership, so it stays valid even after this peripheral is destroyed.
    std::shared_ptr<OsdpRelaySettings> relaySettings() const;
    void setRelaySettings(const std::shared_ptr<OsdpRelaySettings> &settings);
    // The sensor of a part other than the relay.
    std::shared_ptr<OsdpSensorSettings> sensorSettings(Part part) const;
    // The argument is only read; later changes to it do not reach this peripheral.
    void setSensorSettings(Part part, const std::shared_ptr<OsdpSensorSettings> &settings);
    std::shared_ptr<OsdpSensorSettings> buttonSettings() const
    {
        return sensorSettings(ButtonPart);
    }
    void setButtonSettings(const std::shared_ptr<OsdpSensorSettings> &value)
    {
        setSensorSettings(ButtonPart, value);
    }
    std::shared_ptr<OsdpSensorSettings> evacuationButtonSettings() const
    {
        return sensorSettings(EvacuationButtonPart);
    }
    void setEvacuationButtonSettings(const std::shared_ptr<OsdpSensorSettings> &value)
    {
        setSensorSettings(EvacuationButtonPart, value);
    }
    std::shared_ptr<OsdpSensorSettings> confirmPassSensorSettings() const
    {
        return sensorSettings(ConfirmPassSensorPart);
    }
    void setConfirmPassSensorSettings(const std::shared_ptr<OsdpSensorSettings> &value)
    {
        setSensorSettings(ConfirmPassSensorPart, value);
    }
    std::shared_ptr<OsdpSensorSettings> doorSensorSettings() const
    {
        return sensorSettings(DoorSensorPart);
    }
    void setDoorSensorSettings(const std::shared_ptr<OsdpSensorSettings> &value)
    {
        setSensorSettings(DoorSensorPart, value);
    }
    std::shared_ptr<OsdpSensorSettings> tamperSensorSettings() const
    {
        return sensorSettings(TamperSensorPart);
    }
    void setTamperSensorSettings(const std::shared_ptr<OsdpSensorSettings> &value)
    {
        setSensorSettings(TamperSensorPart, value);
    }
    std::shared_ptr<OsdpCardReaderSettings> cardReaderSettings() const;
    void setCardReaderSettings(const std::shared_ptr<OsdpCardReaderSettings> &settings);

private:
    // Both private helpers expect the caller to hold m_mutex and do not lock it themselves;
    // locking again would deadlock.
    void readRelay(const QJsonObject &json);
    QJsonObject partJson(Part part) const;

    // Mutable so that the const exports deviceSettings() and deviceSettingsArray() can lock it.
    mutable QMutex m_mutex;
    // Set by every constructor and never reset, so methods use it without a null check.
    std::unique_ptr<OsdpDeviceSettingsPrivate> d;
};
