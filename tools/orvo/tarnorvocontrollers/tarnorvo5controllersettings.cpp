// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnorvo5controllersettings.h"

#include <QCoreApplication>
#include <QDebug>
#include <QJsonArray>
#include <QMutexLocker>

// Keeps a board's readers, GPIO devices and pin sets, and converts them from and to JSON. Pin sets
// for devices 0 to 3 are built in, and the JSON overlays them. After loading or editing,
// updateHashes() has to run, because the id lookups are filled there and nowhere else. One
// non-recursive mutex covers the members, so methods that build on the locking getters must not
// hold it themselves.
static const QLatin1String debugKey("debug_mode");
static const QLatin1String readersKey("serial_port_readers");
static const QLatin1String devicesKey("gpio_devices");
static const QLatin1String pinSetsKey("gpio_pin_settings");
static const QLatin1String deviceListKey("devices");

TarnOrvo5ControllerSettings::TarnOrvo5ControllerSettings()
    : m_serialPortReadersSettings(std::make_shared<TarnSerialPortReadersSettings>())
{
    fillDefaultPinSets();
}

TarnOrvo5ControllerSettings::TarnOrvo5ControllerSettings(const QJsonObject &json)
    : TarnOrvo5ControllerSettings()
{
    // The delegated constructor has already put in the default pin sets, so a config without pin
    // sets still yields pins for devices 0 to 3.
    setControllerSettings(json);
}

void TarnOrvo5ControllerSettings::fillDefaultPinSets()
{
    // Devices are numbered 0 to 3, the same range setGpioPinSettings() accepts.
    for (int number = 0; number <= 3; ++number)
        m_gpioPinSettingsHash.insert(number, std::make_shared<TarnGpioDevicePinSettings>(number));
}

void TarnOrvo5ControllerSettings::setControllerSettings(const QJsonObject &json)
{
    QMutexLocker locker(&m_mutex);
    m_isDebugMode = json.value(debugKey).toBool(false);
    // A missing readers object gives settings built from an empty one, so the pointer is not null
    // afterwards.
    m_serialPortReadersSettings =
        std::make_shared<TarnSerialPortReadersSettings>(json.value(readersKey).toObject());
    // Devices are replaced but pin sets are not cleared: a set named in the JSON replaces the one
    // with its number, and the others stay as they were.
    m_gpioDevices.clear();
    const QJsonArray devices = json.value(devicesKey).toArray();
    for (const QJsonValue &device : devices)
        m_gpioDevices.append(std::make_shared<TarnGpioDeviceSettings>(device.toObject()));
    const QJsonArray pinSets = json.value(pinSetsKey).toArray();
    for (const QJsonValue &item : pinSets) {
        const QJsonObject object = item.toObject();
        // An empty entry, or one that is not an object, says nothing about its device and must not
        // displace a stored set.
        if (object.isEmpty())
            continue;
        auto pins = std::make_shared<TarnGpioDevicePinSettings>(object);
        // A negative number means the entry names no device. If two entries share a number, the
        // later one wins.
        if (pins->deviceNumber() >= 0)
            m_gpioPinSettingsHash.insert(pins->deviceNumber(), pins);
    }
}

QJsonObject TarnOrvo5ControllerSettings::controllerSettings() const
{
    QMutexLocker locker(&m_mutex);
    QJsonObject json;
    if (m_isDebugMode)
        json.insert(debugKey, true);
    // A flat list of readers and GPIO parts derived from the settings. It is written under
    // "devices" for others to read; setControllerSettings() ignores that key, so editing it
    // changes nothing here.
    QJsonArray deviceList;
    if (!m_serialPortReadersSettings->cardReadersSettingsList().isEmpty()) {
        json.insert(readersKey, m_serialPortReadersSettings->json());
        const QJsonArray readers = m_serialPortReadersSettings->readersSettingsArray();
        for (const QJsonValue &reader : readers)
            deviceList.append(reader);
    }
    if (!m_gpioDevices.isEmpty()) {
        QJsonArray devices;
        for (const DevicePointer &device : m_gpioDevices) {
            devices.append(device->json());
            // An unused device keeps its own entry, so its settings survive a save, but its parts
            // stay out of the flat list.
            if (!device->isUsed())
                continue;
            const QJsonArray items = device->deviceSettingsArray();
            for (const QJsonValue &item : items)
                deviceList.append(item);
        }
        json.insert(devicesKey, devices);
    }
    if (!deviceList.isEmpty())
        json.insert(deviceListKey, deviceList);
    if (!m_gpioPinSettingsHash.isEmpty()) {
        QJsonArray pinSets;
        for (const PinSetPointer &pins : m_gpioPinSettingsHash)
            pinSets.append(pins->json());
        json.insert(pinSetsKey, pinSets);
    }
    return json;
}

void TarnOrvo5ControllerSettings::setIsDebugMode(bool debug)
{
    QMutexLocker locker(&m_mutex);
    m_isDebugMode = debug;
}

std::shared_ptr<TarnSerialPortReadersSettings>
TarnOrvo5ControllerSettings::serialPortReadersSettings() const
{
    QMutexLocker locker(&m_mutex);
    return m_serialPortReadersSettings;
}

void TarnOrvo5ControllerSettings::setSerialPortReadersSettings(
    const std::shared_ptr<TarnSerialPortReadersSettings> &settings)
{
    QMutexLocker locker(&m_mutex);
    // Null is swapped for empty settings because the other methods dereference this pointer
    // without a check.
    m_serialPortReadersSettings =
        settings ? settings : std::make_shared<TarnSerialPortReadersSettings>();
}

QList<TarnOrvo5ControllerSettings::DevicePointer>
TarnOrvo5ControllerSettings::gpioDeviceSettingsList() const
{
    QMutexLocker locker(&m_mutex);
    return m_gpioDevices;
}

void TarnOrvo5ControllerSettings::setGpioDeviceSettingsList(const QList<DevicePointer> &devices)
{
    QMutexLocker locker(&m_mutex);
    m_gpioDevices = devices;
}

TarnOrvo5ControllerSettings::DevicePointer
TarnOrvo5ControllerSettings::gpioDeviceSettings(int deviceNumber) const
{
    QMutexLocker locker(&m_mutex);
    for (const DevicePointer &device : m_gpioDevices) {
        if (device->deviceNumber() == deviceNumber)
            return device;
    }
    // An unknown number gets a fresh object that is not added to the list. Changes to it reach the
    // configuration only if the caller puts it into a list for setGpioDeviceSettingsList().
    auto device = std::make_shared<TarnGpioDeviceSettings>(QJsonObject());
    device->setDeviceNumber(deviceNumber);
    return device;
}

TarnOrvo5ControllerSettings::PinSetPointer
TarnOrvo5ControllerSettings::gpioPinSettings(int deviceNumber) const
{
    QMutexLocker locker(&m_mutex);
    const PinSetPointer pins = m_gpioPinSettingsHash.value(deviceNumber);
    return pins ? pins : std::make_shared<TarnGpioDevicePinSettings>(deviceNumber);
}

void TarnOrvo5ControllerSettings::setGpioPinSettings(int deviceNumber, const PinSetPointer &pins)
{
    if (deviceNumber < 0 || deviceNumber > 3) {
        qCritical().noquote() << QCoreApplication::translate(
                                     "TarnOrvo5ControllerSettings",
                                     "Не корректный номер устройства GPIO: %1")
                                     .arg(deviceNumber);
        return;
    }
    // Stored sets are non-null: controllerSettings() calls json() on each without testing it.
    if (!pins)
        return;
    QMutexLocker locker(&m_mutex);
    m_gpioPinSettingsHash.insert(deviceNumber, pins);
}

bool TarnOrvo5ControllerSettings::hasReaders() const
{
    // The getter locks and releases the mutex by itself. Holding m_mutex around it would deadlock,
    // as the mutex is not recursive.
    const QList<TarnSerialPortReadersSettings::ReaderPointer> readers =
        serialPortReadersSettings()->cardReadersSettingsList();
    return std::any_of(readers.cbegin(), readers.cend(),
                       [](const auto &reader) { return reader->isUsed(); });
}

bool TarnOrvo5ControllerSettings::hasGpioDevices() const
{
    // Works on a copy of the list, so the mutex is free while the devices are queried. A device
    // marked used counts only if it has a relay, a sensor or a lock in use.
    const QList<DevicePointer> devices = gpioDeviceSettingsList();
    return std::any_of(devices.cbegin(), devices.cend(), [](const DevicePointer &device) {
        return device->isUsed() &&
               (device->isRelayUsed() || device->isSensorUsed() || device->isLockUsed());
    });
}

void TarnOrvo5ControllerSettings::updateHashes()
{
    QMutexLocker locker(&m_mutex);
    // The readers keep their own lookup hashes, refreshed here so that one call brings the whole
    // configuration up to date.
    m_serialPortReadersSettings->updateHashes();
    // Emptied first, so ids of removed or disabled parts don't linger from an earlier run.
    m_relaySettingsHash.clear();
    m_sensorSettingsHash.clear();
    m_lockSettingsHash.clear();
    m_allSensorsSettingsHash.clear();
    m_allPinSettingsHash.clear();
    for (const DevicePointer &device : std::as_const(m_gpioDevices)) {
        if (!device->isUsed())
            continue;
        const PinSetPointer pins = m_gpioPinSettingsHash.value(device->deviceNumber());
        // A part without pins can't be driven or read, so the whole device stays out of the
        // lookups. This happens for a number with neither a built-in nor a loaded set.
        if (!pins)
            continue;
        if (device->isRelayUsed()) {
            // The hashes hold the same shared objects as the list, not copies. If two parts carry
            // the same id, the one inserted later replaces the earlier.
            m_relaySettingsHash.insert(device->relayId(), device);
            m_allPinSettingsHash.insert(device->relayId(), pins->relayPin());
        }
        if (device->isSensorUsed()) {
            const SensorPointer sensor = device->sensorSettings();
            m_sensorSettingsHash.insert(sensor->sensorId(), sensor);
            m_allSensorsSettingsHash.insert(sensor->sensorId(), sensor);
            m_allPinSettingsHash.insert(sensor->sensorId(), pins->sensorPin());
        }
        if (device->isLockUsed()) {
            // A lock is handled like a sensor with its own id and pin. It joins the combined
            // sensor hash, so its state changes are resolved the same way.
            const SensorPointer lock = device->lockSettings();
            m_lockSettingsHash.insert(lock->sensorId(), lock);
            m_allSensorsSettingsHash.insert(lock->sensorId(), lock);
            m_allPinSettingsHash.insert(lock->sensorId(), pins->lockPin());
        }
    }
}

// Takes the hash by reference so that the copy is made under the lock: the return value is built
// before the locker is destroyed. Qt containers share their data until one side changes, so the
// copy is cheap and the caller can iterate it without locking.
template <typename Hash> static Hash copyOf(QMutex *mutex, const Hash &hash)
{
    QMutexLocker locker(mutex);
    return hash;
}

QHash<QUuid, TarnOrvo5ControllerSettings::DevicePointer>
TarnOrvo5ControllerSettings::relaySettingsHash() const
{
    return copyOf(&m_mutex, m_relaySettingsHash);
}

QHash<QUuid, TarnOrvo5ControllerSettings::SensorPointer>
TarnOrvo5ControllerSettings::sensorSettingsHash() const
{
    return copyOf(&m_mutex, m_sensorSettingsHash);
}

QHash<QUuid, TarnOrvo5ControllerSettings::SensorPointer>
TarnOrvo5ControllerSettings::lockSettingsHash() const
{
    return copyOf(&m_mutex, m_lockSettingsHash);
}

QHash<int, TarnOrvo5ControllerSettings::PinSetPointer>
TarnOrvo5ControllerSettings::gpioPinSettingsHash() const
{
    return copyOf(&m_mutex, m_gpioPinSettingsHash);
}

QHash<QUuid, TarnOrvo5ControllerSettings::SensorPointer>
TarnOrvo5ControllerSettings::allSensorsSettingsHash() const
{
    return copyOf(&m_mutex, m_allSensorsSettingsHash);
}

QHash<QUuid, TarnOrvo5ControllerSettings::PinPointer>
TarnOrvo5ControllerSettings::allPinSettingsHash() const
{
    return copyOf(&m_mutex, m_allPinSettingsHash);
}
