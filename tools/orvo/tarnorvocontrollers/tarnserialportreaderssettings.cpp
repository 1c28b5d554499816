// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnserialportreaderssettings.h"

#include <tarncore/tarn.h>

#include <QMutexLocker>

// Turns the board's JSON settings into a serial port name, a baud rate and a list of shared reader
// objects, and back again. A single mutex is taken by the loading, saving, getter and setter
// methods, so threads may share one object. The lookup hashes are a separate snapshot: loading or
// replacing the list leaves them as they were until updateHashes() is called, so call it after
// such a change and before a lookup.
static const QLatin1String connectionKey("connection");
static const QLatin1String portKey("serial_port");
static const QLatin1String baudRateKey("baudrate");
static const QLatin1String portReadersKey("complete_readers_settings");

TarnSerialPortReadersSettings::TarnSerialPortReadersSettings() = default;

TarnSerialPortReadersSettings::TarnSerialPortReadersSettings(const QJsonObject &json)
{
    loadJson(json);
}

void TarnSerialPortReadersSettings::loadJson(const QJsonObject &json)
{
    // Held to the end, so that another thread can't see the new port with the old reader list.
    QMutexLocker locker(&m_mutex);
    const QJsonObject connection = json.value(connectionKey).toObject();
    // The defaults stand in for a missing key or a value of the wrong type: a baud rate given as
    // the string "19200" loads as 9600. An empty port name that is present stays empty.
    m_serialPortName = connection.value(portKey).toString(defaultPortName());
    m_baudRate = connection.value(baudRateKey).toInt(9600);
    QList<ReaderPointer> readers;
    const QJsonArray items = json.value(portReadersKey).toArray();
    for (const QJsonValue &item : items)
        readers.append(std::make_shared<TarnSerialPortCardReaderSettings>(item.toObject()));
    m_cardReaders = readers;
}

// Leaves out what is unset. An empty port name drops the whole connection object, baud rate
// included, so loading the result gives the default port and 9600.
QJsonObject TarnSerialPortReadersSettings::json() const
{
    QMutexLocker locker(&m_mutex);
    QJsonObject json;
    if (!m_serialPortName.isEmpty()) {
        QJsonObject connection{{portKey, m_serialPortName}};
        if (m_baudRate > 0)
            connection.insert(baudRateKey, m_baudRate);
        json.insert(connectionKey, connection);
    }
    if (!m_cardReaders.isEmpty()) {
        QJsonArray readers;
        for (const ReaderPointer &reader : m_cardReaders)
            readers.append(reader->json());
        json.insert(portReadersKey, readers);
    }
    return json;
}

QJsonArray TarnSerialPortReadersSettings::readersSettingsArray() const
{
    QMutexLocker locker(&m_mutex);
    QJsonArray items;
    for (const ReaderPointer &reader : m_cardReaders) {
        if (!reader->isUsed())
            continue;
        // The name is trimmed and its inner runs of white space become single spaces.
        items.append(
            QJsonObject{{QLatin1String("name"), reader->name().simplified()},
                        {QLatin1String("id"), reader->deviceId().toString(QUuid::WithoutBraces)},
                        {QLatin1String("device_type_id"), int(Tarn::CardReaderDevice)}});
    }
    return items;
}

QString TarnSerialPortReadersSettings::serialPortName() const
{
    QMutexLocker locker(&m_mutex);
    return m_serialPortName;
}

void TarnSerialPortReadersSettings::setSerialPortName(const QString &name)
{
    QMutexLocker locker(&m_mutex);
    m_serialPortName = name.simplified();
}

int TarnSerialPortReadersSettings::baudRate() const
{
    QMutexLocker locker(&m_mutex);
    return m_baudRate;
}

void TarnSerialPortReadersSettings::setBaudRate(int baudRate)
{
    QMutexLocker locker(&m_mutex);
    m_baudRate = baudRate;
}

// The returned list is a copy, but its pointers lead to the same reader objects, which this mutex
// does not cover once the call returns.
QList<TarnSerialPortReadersSettings::ReaderPointer>
TarnSerialPortReadersSettings::cardReadersSettingsList() const
{
    QMutexLocker locker(&m_mutex);
    return m_cardReaders;
}

void TarnSerialPortReadersSettings::setCardReadersSettingsList(const QList<ReaderPointer> &readers)
{
    QMutexLocker locker(&m_mutex);
    m_cardReaders = readers;
}

TarnSerialPortReadersSettings::ReaderPointer
TarnSerialPortReadersSettings::cardReaderSettings(int gpioDeviceNumber) const
{
    QMutexLocker locker(&m_mutex);
    // Unused readers match too, unlike in the hashes.
    for (const ReaderPointer &reader : m_cardReaders) {
        if (reader->gpioDeviceNumber() == gpioDeviceNumber)
            return reader;
    }
    // The new reader is not added to m_cardReaders: a second call with the same number makes
    // another object, and json() omits it until the caller puts it in the list.
    auto reader = std::make_shared<TarnSerialPortCardReaderSettings>(QJsonObject());
    reader->setGpioDeviceNumber(gpioDeviceNumber);
    return reader;
}

// Rebuilds the three hashes from the used readers, keyed by the values they hold now; a later
// change to a reader's number, id or serial needs another call.
void TarnSerialPortReadersSettings::updateHashes()
{
    QMutexLocker locker(&m_mutex);
    m_numberHash.clear();
    m_idHash.clear();
    m_serialHash.clear();
    for (const ReaderPointer &reader : m_cardReaders) {
        if (!reader->isUsed())
            continue;
        // insert() replaces an equal key: of two used readers numbered 1, the later in the list is
        // found.
        m_numberHash.insert(reader->readerNumber(), reader);
        m_idHash.insert(reader->deviceId(), reader);
        // Without this check, readers that have no serial would displace one another under the
        // empty key.
        if (!reader->deviceSerial().isEmpty())
            m_serialHash.insert(reader->deviceSerial(), reader);
    }
}

QHash<int, TarnSerialPortReadersSettings::ReaderPointer>
TarnSerialPortReadersSettings::cardReaderNumberHash() const
{
    QMutexLocker locker(&m_mutex);
    return m_numberHash;
}

QHash<QUuid, TarnSerialPortReadersSettings::ReaderPointer>
TarnSerialPortReadersSettings::cardReaderIdHash() const
{
    QMutexLocker locker(&m_mutex);
    return m_idHash;
}

QHash<QString, TarnSerialPortReadersSettings::ReaderPointer>
TarnSerialPortReadersSettings::cardReaderSerialHash() const
{
    QMutexLocker locker(&m_mutex);
    return m_serialHash;
}

QString TarnSerialPortReadersSettings::defaultPortName()
{
    return QStringLiteral("/dev/ttyS3");
}

QStringList TarnSerialPortReadersSettings::oftenSerialPortNames()
{
    return {defaultPortName()};
}
