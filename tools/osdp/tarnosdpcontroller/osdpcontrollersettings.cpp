// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "osdpcontrollersettings.h"

#include "osdpdevicesettings.h"

#include <QJsonArray>
#include <QMutexLocker>

// Holds a serial port's settings and the list of its peripherals, converts both to and from JSON,
// and finds a peripheral by any of its role ids. The list keeps the order, while m_byRole has one
// table per role pointing to the same shared objects. Both are filled together when a list is set
// or a peripheral is appended. The tables are keyed by the ids at that moment, so after changing
// an id call refreshSettingsHashes() to make the new one findable. enterLocked() takes no lock
// itself and expects its caller to hold m_mutex.
static_assert(OsdpDeviceSettings::IdRoleCount == 8, "one lookup table per id role");

static const QString connectionKey = QStringLiteral("connection");
static const QString portKey = QStringLiteral("serial_port");
static const QString baudKey = QStringLiteral("baudrate");
static const QString devicesKey = QStringLiteral("complete_device_settings");
// Written by controllerSettings() but not read by setControllerSettings(), which rebuilds the
// peripherals from the complete settings alone.
static const QString registryKey = QStringLiteral("devices");

OsdpControllerSettings::OsdpControllerSettings(const QJsonObject &json)
{
    setControllerSettings(json);
}

void OsdpControllerSettings::setControllerSettings(const QJsonObject &json)
{
    const QJsonObject connection = json.value(connectionKey).toObject();
    m_serialPortName = connection.value(portKey).toString();
    // A missing or non-numeric rate gives 115200, and a missing connection object also leaves the
    // port name empty.
    m_baudRate = connection.value(baudKey).toInt(115200);
    QList<DeviceSettingsPtr> devices;
    const QJsonArray array = json.value(devicesKey).toArray();
    // An element that is not an object becomes an empty one, so it still yields a peripheral and
    // the positions match the array.
    for (const QJsonValue &element : array)
        devices.append(std::make_shared<OsdpDeviceSettings>(element.toObject()));
    setDeviceSettingsList(devices);
}

QJsonObject OsdpControllerSettings::controllerSettings() const
{
    QMutexLocker locker(&m_mutex);
    QJsonObject json;
    // Without a port name the whole connection object is left out, the baud rate included, so
    // reading the result back gives the default rate.
    if (!m_serialPortName.isEmpty()) {
        QJsonObject connection{{portKey, m_serialPortName}};
        // A rate of 0 or less is not written and so turns into the default when read back.
        if (m_baudRate > 0)
            connection.insert(baudKey, m_baudRate);
        json.insert(connectionKey, connection);
    }
    if (!m_devices.isEmpty()) {
        QJsonArray devices;
        QJsonArray registry;
        for (const DeviceSettingsPtr &device : m_devices) {
            devices.append(device->deviceSettings());
            // One peripheral can supply several registry entries; they are joined into one flat
            // array, while the complete settings keep one element per peripheral.
            const QJsonArray entries = device->deviceSettingsArray();
            for (const QJsonValue &entry : entries)
                registry.append(entry);
        }
        json.insert(registryKey, registry);
        json.insert(devicesKey, devices);
    }
    return json;
}

void OsdpControllerSettings::setDeviceSettingsList(const QList<DeviceSettingsPtr> &list)
{
    // Must come before the lock below, because clearDeviceList() locks m_mutex itself and a
    // non-recursive mutex would deadlock.
    clearDeviceList();
    QMutexLocker locker(&m_mutex);
    m_devices = list;
    for (int i = 0; i < m_devices.size(); ++i) {
        // A null entry keeps its place, so positions stay equal to list indexes: in a list of A,
        // null, B the last one gets position 2.
        if (!m_devices.at(i))
            continue;
        m_devices.at(i)->setDevicePosition(i);
        enterLocked(m_devices.at(i));
    }
}

void OsdpControllerSettings::clearDeviceList()
{
    QMutexLocker locker(&m_mutex);
    m_devices.clear();
    // The tables hold shared pointers too; if they were not emptied, lookups would still find the
    // removed peripherals and keep them alive.
    for (auto &table : m_byRole)
        table.clear();
}

void OsdpControllerSettings::appendDeviceSettings(const DeviceSettingsPtr &settings)
{
    if (!settings)
        return;
    QMutexLocker locker(&m_mutex);
    m_devices.append(settings);
    // Taken after the append, so the size less one is the new entry's index: 0 for the first, 1
    // for the second.
    settings->setDevicePosition(int(m_devices.size()) - 1);
    enterLocked(settings);
}

void OsdpControllerSettings::refreshSettingsHashes(const DeviceSettingsPtr &settings)
{
    QMutexLocker locker(&m_mutex);
    enterLocked(settings);
}

// Every role id enters its table, in use or not; a later peripheral with the same id wins.
void OsdpControllerSettings::enterLocked(const DeviceSettingsPtr &settings)
{
    if (!settings)
        return;
    // The role number is the table index, which is why the number of tables has to match
    // IdRoleCount.
    for (int role = 0; role < OsdpDeviceSettings::IdRoleCount; ++role)
        m_byRole[role].insert(settings->id(static_cast<OsdpDeviceSettings::IdRole>(role)),
                              settings);
}

OsdpControllerSettings::DeviceSettingsPtr OsdpControllerSettings::lookup(int role,
                                                                         const QUuid &id) const
{
    // An id that is not in the table gives a null pointer, so callers of all the finders below
    // must check the result.
    return m_byRole[role].value(id);
}

OsdpControllerSettings::DeviceSettingsPtr
OsdpControllerSettings::deviceSettings(const QUuid &id) const
{
    return lookup(OsdpDeviceSettings::DeviceIdRole, id);
}

OsdpControllerSettings::DeviceSettingsPtr
OsdpControllerSettings::readerDeviceSettings(const QUuid &id) const
{
    // Searches the reader ids only; the id of the device itself is found here only if it is also a
    // reader id.
    return lookup(OsdpDeviceSettings::ReaderIdRole, id);
}

OsdpControllerSettings::DeviceSettingsPtr
OsdpControllerSettings::lockingDeviceSettings(const QUuid &id) const
{
    return lookup(OsdpDeviceSettings::LockingIdRole, id);
}

OsdpControllerSettings::DeviceSettingsPtr
OsdpControllerSettings::buttonDeviceSettings(const QUuid &id) const
{
    return lookup(OsdpDeviceSettings::ButtonIdRole, id);
}

OsdpControllerSettings::DeviceSettingsPtr
OsdpControllerSettings::evacuationButtonDeviceSettings(const QUuid &id) const
{
    return lookup(OsdpDeviceSettings::EvacuationButtonIdRole, id);
}

OsdpControllerSettings::DeviceSettingsPtr
OsdpControllerSettings::confirmPassSensorSettings(const QUuid &id) const
{
    return lookup(OsdpDeviceSettings::ConfirmPassSensorIdRole, id);
}

OsdpControllerSettings::DeviceSettingsPtr
OsdpControllerSettings::doorOpeningSensorSettings(const QUuid &id) const
{
    return lookup(OsdpDeviceSettings::DoorOpeningSensorIdRole, id);
}

OsdpControllerSettings::DeviceSettingsPtr
OsdpControllerSettings::tamperSensorSettings(const QUuid &id) const
{
    return lookup(OsdpDeviceSettings::TamperSensorIdRole, id);
}

void OsdpControllerSettings::setSerialPortName(const QString &name)
{
    QMutexLocker locker(&m_mutex);
    m_serialPortName = name;
}

QStringList OsdpControllerSettings::oftenSerialPortNames()
{
    // A fixed list of suggestions; the system is not asked whether these ports exist.
    return {QStringLiteral("/dev/ttyS2"), QStringLiteral("/dev/ttyS3"),
            QStringLiteral("/dev/ttyS7"), QStringLiteral("/dev/ttyS9")};
}
