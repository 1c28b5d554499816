// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "supremadeviceelementsettings.h"

#include "wiegandformats.h"

#include <QJsonValue>
#include <QMetaEnum>

namespace {

// Reads and writes the settings of a device's elements (relay, contact inputs, card and
// fingerprint readers) as JSON. setSettings takes the id and the name, then hands the object to
// setSettingsImpl, where a derived class lets its parent read first and then reads its own keys.
// settings builds the object the same way through getSettings, so a new value needs its key in
// both directions. Constructors that take another object copy its values but give the new one an
// id of its own.
const QString IdKey = QStringLiteral("id");
const QString NameKey = QStringLiteral("name");
const QString DeviceTypeKey = QStringLiteral("device_type_id");
const QString AnonymousKey = QStringLiteral("is_anonymous");
const QString OpenTimeoutKey = QStringLiteral("open_timeout");
const QString PortKey = QStringLiteral("port");
const QString NormalStateKey = QStringLiteral("normal_state_is_closed");
const QString DirectByteOrderKey = QStringLiteral("direct_byte_order");
// Shared by both readers, with different fallbacks: 1 for the card reader, 3 for the fingerprint
// reader.
const QString CheckTimeoutKey = QStringLiteral("check_timeout");
const QString UseWiegandKey = QStringLiteral("use_wiegand_format");
const QString WiegandFormatKey = QStringLiteral("wiegand_format");
const QString RotationKey = QStringLiteral("rotation_is_needed");

// The fallback applies when the key is missing, is not a number or has a fraction. A negative
// number wraps in the cast: -1 becomes 4294967295.
unsigned int readUnsigned(const QJsonObject &json, const QString &key, unsigned int fallback)
{
    return static_cast<unsigned int>(json.value(key).toInteger(fallback));
}

} // namespace

SupremaDeviceMainSettings::SupremaDeviceMainSettings() : m_id(QUuid::createUuid()) {}

// Takes the name but not the id, so that the copy and its source stay distinct elements. A null
// other gives an empty name.
SupremaDeviceMainSettings::SupremaDeviceMainSettings(
    const std::shared_ptr<const SupremaDeviceMainSettings> &other)
    : m_id(QUuid::createUuid()), m_name(other ? other->m_name : QString())
{
}

// Takes the id as given, even a null one.
SupremaDeviceMainSettings::SupremaDeviceMainSettings(const QUuid &id, const QString &name)
    : m_id(id), m_name(name)
{
}

SupremaDeviceMainSettings::~SupremaDeviceMainSettings() = default;

QString SupremaDeviceMainSettings::deviceIdStringWithoutBraces() const
{
    return m_id.toString(QUuid::WithoutBraces);
}

// Text that is missing, malformed or the null UUID gives a new random id, so loading the same JSON
// without an id twice yields two different ids.
QUuid SupremaDeviceMainSettings::parseUuid(const QString &text)
{
    const QUuid id = QUuid::fromString(text);
    return id.isNull() ? QUuid::createUuid() : id;
}

// An empty object is refused before anything changes. A false from setSettingsImpl comes later,
// when the id and the name are already replaced, so false does not mean that the object is
// unchanged.
bool SupremaDeviceMainSettings::setSettings(const QJsonObject &json)
{
    if (json.isEmpty())
        return false;
    m_id = parseUuid(json.value(IdKey).toString());
    m_name = json.value(NameKey).toString();
    return setSettingsImpl(json);
}

QJsonObject SupremaDeviceMainSettings::settings() const
{
    QJsonObject json = mainSettings();
    getSettings(json);
    return json;
}

// Accepts the object, since the id and the name are all this class has and setSettings has read
// them.
bool SupremaDeviceMainSettings::setSettingsImpl(const QJsonObject &)
{
    return true;
}

void SupremaDeviceMainSettings::getSettings(QJsonObject &) const {}

// A null id is written as empty text, which parseUuid replaces with a random id when it is read
// back.
QJsonObject SupremaDeviceMainSettings::mainSettings() const
{
    return {{IdKey, m_id.isNull() ? QString() : deviceIdStringWithoutBraces()}, {NameKey, m_name}};
}

// With a null other the type and the anonymity keep their member defaults.
SupremaDeviceElementSettings::SupremaDeviceElementSettings(
    const std::shared_ptr<const SupremaDeviceElementSettings> &other)
    : SupremaDeviceMainSettings(other)
{
    if (other) {
        m_deviceType = other->m_deviceType;
        m_isAnonymous = other->m_isAnonymous;
    }
}

SupremaDeviceElementSettings::SupremaDeviceElementSettings(const QUuid &id, const QString &name,
                                                           Tarn::DeviceType type, bool isAnonymous)
    : SupremaDeviceMainSettings(id, name), m_deviceType(type), m_isAnonymous(isAnonymous)
{
}

SupremaDeviceElementSettings::SupremaDeviceElementSettings(Tarn::DeviceType type, bool isAnonymous)
    : m_deviceType(type), m_isAnonymous(isAnonymous)
{
}

// The qualified call bypasses the derived classes' getSettings, so even a relay or a reader gives
// just the id, name, type and anonymity here.
QJsonObject SupremaDeviceElementSettings::deviceElementSettings() const
{
    QJsonObject json = mainSettings();
    SupremaDeviceElementSettings::getSettings(json);
    return json;
}

bool SupremaDeviceElementSettings::setSettingsImpl(const QJsonObject &json)
{
    if (json.isEmpty())
        return false;
    // A missing type reads as 0 and passes if the enumeration has an entry with that value.
    const int type = json.value(DeviceTypeKey).toInt(0);
    // valueToKey gives null for a number without an enumerator. Checking before the assignments
    // keeps such a number out of m_deviceType and leaves the old type and anonymity in place.
    if (!QMetaEnum::fromType<Tarn::DeviceType>().valueToKey(type))
        return false;
    m_deviceType = static_cast<Tarn::DeviceType>(type);
    m_isAnonymous = json.value(AnonymousKey).toBool(false);
    return true;
}

void SupremaDeviceElementSettings::getSettings(QJsonObject &json) const
{
    json.insert(DeviceTypeKey, int(m_deviceType));
    json.insert(AnonymousKey, m_isAnonymous);
}

SupremaRelaySettings::SupremaRelaySettings() : SupremaDeviceElementSettings(Tarn::LockDevice, false)
{
}

SupremaRelaySettings::SupremaRelaySettings(const std::shared_ptr<const SupremaRelaySettings> &other)
    : SupremaDeviceElementSettings(other)
{
    if (other)
        m_openTimeout = other->m_openTimeout;
    // The base constructor copied the other's type, which setSettingsImpl may have replaced with
    // any known type from JSON; this sets it back to a lock.
    setDeviceType(Tarn::LockDevice);
}

SupremaRelaySettings::SupremaRelaySettings(const QUuid &id, const QString &name, bool isAnonymous,
                                           unsigned int openTimeout)
    : SupremaDeviceElementSettings(id, name, Tarn::LockDevice, isAnonymous),
      m_openTimeout(openTimeout)
{
}

// The timeout is read even when the element part was refused, so after false the object may hold a
// new timeout beside its old type.
bool SupremaRelaySettings::setSettingsImpl(const QJsonObject &json)
{
    if (json.isEmpty())
        return false;
    const bool result = SupremaDeviceElementSettings::setSettingsImpl(json);
    // The fallback equals the default relayOpenTimeout of SupremaDeviceConfiguration.
    m_openTimeout = readUnsigned(json, OpenTimeoutKey, 10);
    return result;
}

void SupremaRelaySettings::getSettings(QJsonObject &json) const
{
    SupremaDeviceElementSettings::getSettings(json);
    // QJsonValue has no unsigned constructor; qint64 holds the whole unsigned range without a
    // change of sign.
    json.insert(OpenTimeoutKey, qint64(m_openTimeout));
}

// Keeps the other's type, unlike the relay and the readers: an input can be a sensor or a button,
// and the type decides which element of the configuration it fills.
SupremaInputDeviceSettings::SupremaInputDeviceSettings(
    const std::shared_ptr<const SupremaInputDeviceSettings> &other)
    : SupremaDeviceElementSettings(other)
{
    if (other) {
        m_port = other->m_port;
        m_normalStateIsClosed = other->m_normalStateIsClosed;
    }
}

SupremaInputDeviceSettings::SupremaInputDeviceSettings(const QUuid &id, const QString &name,
                                                       Tarn::DeviceType type, bool isAnonymous,
                                                       unsigned char port, bool normalStateIsClosed)
    : SupremaDeviceElementSettings(id, name, type, isAnonymous), m_port(port),
      m_normalStateIsClosed(normalStateIsClosed)
{
}

bool SupremaInputDeviceSettings::setSettingsImpl(const QJsonObject &json)
{
    if (json.isEmpty())
        return false;
    const bool result = SupremaDeviceElementSettings::setSettingsImpl(json);
    // Keeps the low eight bits: 255 stays 255, 256 becomes 0. A missing port reads as 0.
    m_port = static_cast<unsigned char>(json.value(PortKey).toInteger(0));
    // An input without a stated normal state counts as normally closed.
    m_normalStateIsClosed = json.value(NormalStateKey).toBool(true);
    return result;
}

void SupremaInputDeviceSettings::getSettings(QJsonObject &json) const
{
    SupremaDeviceElementSettings::getSettings(json);
    json.insert(PortKey, int(m_port));
    json.insert(NormalStateKey, m_normalStateIsClosed);
}

// A new reader starts with the default format name, while loading JSON replaces it with whatever
// the object holds.
SupremaCardReaderSettings::SupremaCardReaderSettings()
    : SupremaDeviceElementSettings(Tarn::CardReaderDevice, false),
      m_wiegandFormat(QString::fromUtf8(DEFAULT_WIEGAND_FORMAT_NAME))
{
}

SupremaCardReaderSettings::SupremaCardReaderSettings(
    const std::shared_ptr<const SupremaCardReaderSettings> &other)
    : SupremaDeviceElementSettings(other)
{
    if (other) {
        m_byteOrder = other->m_byteOrder;
        m_verificationTimeout = other->m_verificationTimeout;
        m_useWiegandFormat = other->m_useWiegandFormat;
        m_wiegandFormat = other->m_wiegandFormat;
    }
    // Undoes a type the other reader may have taken from JSON, as in the relay's constructor.
    setDeviceType(Tarn::CardReaderDevice);
}

SupremaCardReaderSettings::SupremaCardReaderSettings(const QUuid &id, const QString &name,
                                                     bool isAnonymous, ByteOrder byteOrder,
                                                     unsigned int verificationTimeout,
                                                     bool useWiegandFormat, QString wiegandFormat)
    : SupremaDeviceElementSettings(id, name, Tarn::CardReaderDevice, isAnonymous),
      m_byteOrder(byteOrder), m_verificationTimeout(verificationTimeout),
      m_useWiegandFormat(useWiegandFormat), m_wiegandFormat(std::move(wiegandFormat))
{
}

// As with the relay, the reader's own values are replaced even when the result is false.
bool SupremaCardReaderSettings::setSettingsImpl(const QJsonObject &json)
{
    if (json.isEmpty())
        return false;
    const bool result = SupremaDeviceElementSettings::setSettingsImpl(json);
    // The JSON holds the order as a flag, and a missing one means reverse. getSettings writes true
    // for the direct order, so the value survives a round trip.
    m_byteOrder = json.value(DirectByteOrderKey).toBool(false) ? DirectByteOrder : ReverseByteOrder;
    m_verificationTimeout = readUnsigned(json, CheckTimeoutKey, 1);
    m_useWiegandFormat = json.value(UseWiegandKey).toBool(false);
    // A missing key clears the format name instead of keeping the earlier one.
    m_wiegandFormat = json.value(WiegandFormatKey).toString();
    return result;
}

void SupremaCardReaderSettings::getSettings(QJsonObject &json) const
{
    SupremaDeviceElementSettings::getSettings(json);
    json.insert(DirectByteOrderKey, m_byteOrder == DirectByteOrder);
    json.insert(CheckTimeoutKey, qint64(m_verificationTimeout));
    json.insert(UseWiegandKey, m_useWiegandFormat);
    json.insert(WiegandFormatKey, m_wiegandFormat);
}

SupremaFingerprintReaderSettings::SupremaFingerprintReaderSettings()
    : SupremaDeviceElementSettings(Tarn::FingerprintReaderDevice, false)
{
}

// With a null other the rotation and the timeout keep their member defaults; the type is set below
// in either case.
SupremaFingerprintReaderSettings::SupremaFingerprintReaderSettings(
    const std::shared_ptr<const SupremaFingerprintReaderSettings> &other)
    : SupremaDeviceElementSettings(other)
{
    if (other) {
        m_rotationIsNeeded = other->m_rotationIsNeeded;
        m_identificationTimeout = other->m_identificationTimeout;
    }
    setDeviceType(Tarn::FingerprintReaderDevice);
}

SupremaFingerprintReaderSettings::SupremaFingerprintReaderSettings(
    const QUuid &id, const QString &name, bool isAnonymous, bool rotationIsNeeded,
    unsigned int identificationTimeout)
    : SupremaDeviceElementSettings(id, name, Tarn::FingerprintReaderDevice, isAnonymous),
      m_rotationIsNeeded(rotationIsNeeded), m_identificationTimeout(identificationTimeout)
{
}

// A missing rotation flag counts as true and a missing timeout as 3. Both are read even when the
// element part returned false.
bool SupremaFingerprintReaderSettings::setSettingsImpl(const QJsonObject &json)
{
    if (json.isEmpty())
        return false;
    const bool result = SupremaDeviceElementSettings::setSettingsImpl(json);
    m_rotationIsNeeded = json.value(RotationKey).toBool(true);
    m_identificationTimeout = readUnsigned(json, CheckTimeoutKey, 3);
    return result;
}

void SupremaFingerprintReaderSettings::getSettings(QJsonObject &json) const
{
    SupremaDeviceElementSettings::getSettings(json);
    json.insert(RotationKey, m_rotationIsNeeded);
    // Written under the key the card reader uses too; the two do not clash because each reader is
    // written into an object of its own.
    json.insert(CheckTimeoutKey, qint64(m_identificationTimeout));
}
