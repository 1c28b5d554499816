// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarngpiodevicesettings.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMutexLocker>

// Keeps the settings of one GPIO device, a relay and two inputs, converts them to and from JSON
// and lists the used elements as device items. Loading first resets everything through
// clearToDefault, which gives the relay and both inputs random ids, and then lets the JSON
// override the result. Both inputs hold their own copy of the device number, so loading, resetting
// and setDeviceNumber pass it on to them. The mutex is recursive, so a method that holds it may
// call another that locks it.
static const QLatin1String numberKey("number");
static const QLatin1String usedKey("is_used");
static const QLatin1String nameKey("name");
static const QLatin1String relayUsedKey("is_relay_used");
static const QLatin1String relayKey("relay");
static const QLatin1String relayIdKey("relay_id");
static const QLatin1String timeoutKey("relay_open_timeout");
static const QLatin1String sensorUsedKey("is_sensor_used");
static const QLatin1String sensorKey("sensor");
static const QLatin1String lockUsedKey("is_lock_used");
static const QLatin1String lockKey("lock");
// json leaves out a timeout equal to this, so changing the value also changes what already stored
// settings without a timeout mean.
static constexpr int defaultTimeout = 10000;
static constexpr int defaultInterval = 100;

static QJsonObject deviceItem(const QString &name, const QUuid &id, int type)
{
    return {{QLatin1String("name"), name},
            {QLatin1String("id"), id.toString(QUuid::WithoutBraces)},
            {QLatin1String("device_type_id"), type}};
}

TarnGpioDeviceSettings::TarnGpioDeviceSettings()
{
    clearToDefault(-1);
}

TarnGpioDeviceSettings::TarnGpioDeviceSettings(const QJsonObject &json)
{
    // No reset is needed before this, since loadJson starts with clearToDefault, which creates the
    // input objects that it later dereferences.
    loadJson(json);
}

void TarnGpioDeviceSettings::setName(const QString &name)
{
    QMutexLocker locker(&m_mutex);
    m_name = name;
}

void TarnGpioDeviceSettings::setIsUsed(bool used)
{
    QMutexLocker locker(&m_mutex);
    m_isUsed = used;
}

void TarnGpioDeviceSettings::setIsRelayUsed(bool used)
{
    QMutexLocker locker(&m_mutex);
    m_isRelayUsed = used;
}

void TarnGpioDeviceSettings::setRelayId(const QUuid &id)
{
    QMutexLocker locker(&m_mutex);
    m_relayId = id;
}

void TarnGpioDeviceSettings::setRelayOpenTimeout(int timeout)
{
    QMutexLocker locker(&m_mutex);
    m_relayOpenTimeout = timeout;
}

void TarnGpioDeviceSettings::setIsSensorUsed(bool used)
{
    QMutexLocker locker(&m_mutex);
    m_isSensorUsed = used;
}

void TarnGpioDeviceSettings::setIsLockUsed(bool used)
{
    QMutexLocker locker(&m_mutex);
    m_isLockUsed = used;
}

void TarnGpioDeviceSettings::setSensorSettings(
    const std::shared_ptr<TarnGpioSensorSettings> &settings)
{
    // Null is ignored because the naming, numbering and JSON methods dereference the pointer
    // without a check.
    if (!settings)
        return;
    QMutexLocker locker(&m_mutex);
    m_sensorSettings = settings;
}

void TarnGpioDeviceSettings::setLockSettings(
    const std::shared_ptr<TarnGpioSensorSettings> &settings)
{
    if (!settings)
        return;
    QMutexLocker locker(&m_mutex);
    m_lockSettings = settings;
}

void TarnGpioDeviceSettings::setDeviceNumber(int deviceNumber)
{
    QMutexLocker locker(&m_mutex);
    m_deviceNumber = deviceNumber;
    // The input objects are changed in place, so whoever holds a pointer to one sees the new
    // number too.
    m_sensorSettings->setDeviceNumber(deviceNumber);
    m_lockSettings->setDeviceNumber(deviceNumber);
}

QString
TarnGpioDeviceSettings::inputName(const std::shared_ptr<TarnGpioSensorSettings> &input) const
{
    // Both values go into one arg call, so a device name that itself contains "%2" is not
    // substituted again. With the name "Door" and a type name "Button" the result is "Door
    // (button)".
    return QCoreApplication::translate("TarnGpioDeviceSettings", "%1 (%2)")
        .arg(m_name, Tarn::deviceTypeName(input->sensorType()).toLower());
}

QString TarnGpioDeviceSettings::sensorName() const
{
    return inputName(m_sensorSettings);
}

QString TarnGpioDeviceSettings::lockName() const
{
    return inputName(m_lockSettings);
}

void TarnGpioDeviceSettings::clearToDefault(int deviceNumber)
{
    QMutexLocker locker(&m_mutex);
    m_name.clear();
    m_deviceNumber = deviceNumber;
    m_isUsed = false;
    m_isRelayUsed = false;
    // Each reset draws new ids, so two cleared objects can be told apart, but an id read before a
    // reset no longer matches.
    m_relayId = QUuid::createUuid();
    m_relayOpenTimeout = defaultTimeout;
    m_isSensorUsed = false;
    // The inputs differ in their default type: the sensor starts as a passage sensor and the lock
    // input as an exit button.
    m_sensorSettings = std::make_shared<TarnGpioSensorSettings>(
        QUuid::createUuid(), Tarn::PassSensorDevice, defaultInterval);
    m_sensorSettings->setDeviceNumber(deviceNumber);
    m_isLockUsed = false;
    m_lockSettings = std::make_shared<TarnGpioSensorSettings>(
        QUuid::createUuid(), Tarn::ExitButtonDevice, defaultInterval);
    m_lockSettings->setDeviceNumber(deviceNumber);
}

// A used element without a stored id gets a fresh one on every reading, so nothing that refers
// to it finds it again: the configuration tool writes the ids.
void TarnGpioDeviceSettings::warnFreshId(const char *element, const QUuid &id) const
{
    qWarning().noquote() << QCoreApplication::translate(
                                "TarnGpioDeviceSettings",
                                "Не указан идентификатор элемента \"%1\" устройства GPIO \"%2\" "
                                "(№%3), назначен новый: %4")
                                .arg(QLatin1String(element), m_name)
                                .arg(m_deviceNumber)
                                .arg(id.toString(QUuid::WithoutBraces));
}

void TarnGpioDeviceSettings::loadJson(const QJsonObject &json)
{
    // Resetting first means that keys absent from the JSON end at their defaults, not at values
    // from an earlier load.
    clearToDefault(json.value(numberKey).toInt(-1));
    QMutexLocker locker(&m_mutex);
    m_isUsed = json.value(usedKey).toBool(false);
    m_name = json.value(nameKey).toString();
    m_deviceNumber = json.value(numberKey).toInt(-1);
    m_isRelayUsed = json.value(relayUsedKey).toBool(false);
    const QJsonObject relay = json.value(relayKey).toObject();
    // Without a relay object, the random id and the default timeout from clearToDefault stay.
    if (!relay.isEmpty()) {
        m_relayId = QUuid::fromString(relay.value(relayIdKey).toString());
        // A missing or malformed id string parses to a null id, which is replaced so that the
        // relay has a usable one.
        if (m_relayId.isNull())
            m_relayId = QUuid::createUuid();
        m_relayOpenTimeout = relay.value(timeoutKey).toInt(defaultTimeout);
    }
    // The JSON is parsed again because m_relayId is no longer null by now and cannot show whether
    // an id was stored. An absent relay object also gives a null id here, so it is reported as
    // well. Nothing is logged while the device or its relay is unused.
    if (m_isUsed && m_isRelayUsed && QUuid::fromString(relay.value(relayIdKey).toString()).isNull())
        warnFreshId("relay", m_relayId);

    // The table holds pointers to the members, so one loop loads both inputs by the same steps.
    const std::tuple<QLatin1String, QLatin1String, bool *,
                     std::shared_ptr<TarnGpioSensorSettings> *, const char *>
        inputs[] = {{sensorUsedKey, sensorKey, &m_isSensorUsed, &m_sensorSettings, "sensor"},
                    {lockUsedKey, lockKey, &m_isLockUsed, &m_lockSettings, "lock"}};
    for (const auto &[inputUsedKey, key, used, input, element] : inputs) {
        *used = json.value(inputUsedKey).toBool(false);
        const QJsonObject object = json.value(key).toObject();
        // A new input object replaces the default one, so the device number has to be set after
        // this step. An input without an object keeps its default type and interval.
        if (!object.isEmpty())
            *input = std::make_shared<TarnGpioSensorSettings>(object);
        (*input)->setDeviceNumber(m_deviceNumber);
        // The stored object is asked, not the loaded settings, because those may already carry a
        // generated id.
        if (m_isUsed && *used && !TarnGpioSensorSettings::hasId(object))
            warnFreshId(element, (*input)->sensorId());
    }
}

QJsonObject TarnGpioDeviceSettings::json() const
{
    QMutexLocker locker(&m_mutex);
    QJsonObject json{{usedKey, m_isUsed},
                     {relayUsedKey, m_isRelayUsed},
                     {sensorUsedKey, m_isSensorUsed},
                     {lockUsedKey, m_isLockUsed}};
    // A negative number is left out and reads back as -1.
    if (m_deviceNumber >= 0)
        json.insert(numberKey, m_deviceNumber);
    // A name of nothing but whitespace is left out; any other name is written with its spaces
    // unchanged.
    if (!m_name.simplified().isEmpty())
        json.insert(nameKey, m_name);
    // Details of unused elements are not written. A relay switched off, saved and loaded again
    // therefore returns with a new id and the default timeout.
    if (m_isRelayUsed) {
        QJsonObject relay{{relayIdKey, m_relayId.toString(QUuid::WithoutBraces)}};
        // A timeout of 5000 is written, while 10000, 0 and negative values are omitted and read
        // back as 10000.
        if (m_relayOpenTimeout > 0 && m_relayOpenTimeout != defaultTimeout)
            relay.insert(timeoutKey, m_relayOpenTimeout);
        json.insert(relayKey, relay);
    }
    if (m_isSensorUsed)
        json.insert(sensorKey, m_sensorSettings->json());
    if (m_isLockUsed)
        json.insert(lockKey, m_lockSettings->json());
    return json;
}

// Looks only at the flags of the elements and not at m_isUsed, so a caller that cares whether the
// device is used must check that itself.
QJsonArray TarnGpioDeviceSettings::deviceSettingsArray() const
{
    QMutexLocker locker(&m_mutex);
    QJsonArray items;
    if (m_isRelayUsed) {
        // The relay's type depends on the sensor: with a used passage sensor it is listed as
        // RelayEntryDevice, and with an unused sensor or one of another type as LockDevice.
        const bool confirmsPassage =
            m_isSensorUsed && m_sensorSettings->sensorType() == Tarn::PassSensorDevice;
        // The relay carries the plain device name, while the inputs add their type in brackets,
        // which tells the items of one device apart.
        items.append(deviceItem(m_name, m_relayId,
                                confirmsPassage ? Tarn::RelayEntryDevice : Tarn::LockDevice));
    }
    if (m_isSensorUsed)
        items.append(
            deviceItem(sensorName(), m_sensorSettings->sensorId(), m_sensorSettings->sensorType()));
    if (m_isLockUsed)
        items.append(
            deviceItem(lockName(), m_lockSettings->sensorId(), m_lockSettings->sensorType()));
    return items;
}
