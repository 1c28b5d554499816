// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnserialportcardreadersettings.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMutexLocker>

// Stores the settings of one serial card reader and converts them from and to JSON. Setters,
// loading and saving take the same non-recursive mutex, the setters through one small template.
// Loading fills each absent value with a default and makes up an id where none can be read; saving
// leaves out the values that mean unset, so they load as the same defaults.
static const QLatin1String readerUsedKey("is_used");
static const QLatin1String readerIdKey("id");
static const QLatin1String readerNumberKey("number");
static const QLatin1String readerNameKey("name");
static const QLatin1String readerIndicationKey("is_used_gpio_indication");
static const QLatin1String gpioDeviceKey("gpio_device");
static const QLatin1String serialKey("serial");
static const QLatin1String reverseKey("is_reverce_uid");

TarnSerialPortCardReaderSettings::TarnSerialPortCardReaderSettings() = default;

TarnSerialPortCardReaderSettings::TarnSerialPortCardReaderSettings(const QJsonObject &json)
{
    loadJson(json);
}

// T is deduced from both the member and the value, so a setter whose parameter type differs from
// its member fails to compile instead of converting silently.
template <typename T> static void store(QMutex *mutex, T *member, const T &value)
{
    QMutexLocker locker(mutex);
    *member = value;
}

void TarnSerialPortCardReaderSettings::setDeviceId(const QUuid &id)
{
    store(&m_mutex, &m_deviceId, id);
}

void TarnSerialPortCardReaderSettings::setIsUsed(bool used)
{
    store(&m_mutex, &m_isUsed, used);
}

void TarnSerialPortCardReaderSettings::setReaderNumber(int number)
{
    store(&m_mutex, &m_readerNumber, number);
}

void TarnSerialPortCardReaderSettings::setName(const QString &name)
{
    store(&m_mutex, &m_name, name);
}

void TarnSerialPortCardReaderSettings::setIsUsedGpioIndication(bool used)
{
    store(&m_mutex, &m_isUsedGpioIndication, used);
}

void TarnSerialPortCardReaderSettings::setGpioDeviceNumber(int number)
{
    store(&m_mutex, &m_gpioDeviceNumber, number);
}

void TarnSerialPortCardReaderSettings::setDeviceSerial(const QString &serial)
{
    store(&m_mutex, &m_deviceSerial, serial);
}

void TarnSerialPortCardReaderSettings::setIsNeedReverceUid(bool reverse)
{
    store(&m_mutex, &m_isNeedReverceUid, reverse);
}

void TarnSerialPortCardReaderSettings::loadJson(const QJsonObject &json)
{
    // Held for the whole load, so json() can't see a half-filled reader. The members are assigned
    // directly because a setter would lock the same mutex again and deadlock.
    QMutexLocker locker(&m_mutex);
    m_isUsed = json.value(readerUsedKey).toBool(false);
    m_deviceId = QUuid::fromString(json.value(readerIdKey).toString());
    // Remembered before the id is replaced, as the warning below needs to know whether the JSON
    // supplied one. Unused readers get a new id without a warning.
    const bool hadId = !m_deviceId.isNull();
    if (!hadId)
        m_deviceId = QUuid::createUuid();
    // -1 stands for no number. It is also what a value that is not a number becomes, and json()
    // leaves negatives out.
    m_readerNumber = json.value(readerNumberKey).toInt(-1);
    m_name = json.value(readerNameKey).toString();
    // Indication and number reversal default to on, so a config has to say false to turn them off.
    m_isUsedGpioIndication = json.value(readerIndicationKey).toBool(true);
    m_gpioDeviceNumber = json.value(gpioDeviceKey).toInt(-1);
    m_deviceSerial = json.value(serialKey).toString();
    m_isNeedReverceUid = json.value(reverseKey).toBool(true);
    // Card reads carry this id to the passage controller; a fresh one each reading matches no
    // device record, so the configuration tool writes it.
    if (m_isUsed && !hadId)
        qWarning().noquote() << QCoreApplication::translate(
                                    "TarnSerialPortCardReaderSettings",
                                    "Не указан идентификатор считывателя карт \"%1\" (№%2), "
                                    "назначен новый: %3")
                                    .arg(m_name)
                                    .arg(m_readerNumber)
                                    .arg(m_deviceId.toString(QUuid::WithoutBraces));
}

QJsonObject TarnSerialPortCardReaderSettings::json() const
{
    QMutexLocker locker(&m_mutex);
    // The three flags are written whatever their value, since two of them default to true and
    // leaving out a false would turn it back on.
    QJsonObject json{{readerUsedKey, m_isUsed},
                     {readerIndicationKey, m_isUsedGpioIndication},
                     {reverseKey, m_isNeedReverceUid}};
    // The id is nil only in an object that was not loaded from JSON, or was given a nil id by the
    // setter.
    if (!m_deviceId.isNull())
        json.insert(readerIdKey, m_deviceId.toString(QUuid::WithoutBraces));
    if (m_readerNumber >= 0)
        json.insert(readerNumberKey, m_readerNumber);
    // A name of blanks alone counts as empty, but any other name is written with its spacing
    // untouched.
    if (!m_name.simplified().isEmpty())
        json.insert(readerNameKey, m_name);
    if (m_gpioDeviceNumber >= 0)
        json.insert(gpioDeviceKey, m_gpioDeviceNumber);
    // The serial, unlike the name, is written cleaned up: "  A   1 " is saved as "A 1".
    const QString serial = m_deviceSerial.simplified();
    if (!serial.isEmpty())
        json.insert(serialKey, serial);
    return json;
}
