// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "supremadevicesettings.h"

#include "supremalogger.h"
#include "wiegandformats.h"

#include <QCoreApplication>

namespace {

// The same keys serve setSettingsImpl() and getSettings(). Renaming one makes stored settings lose
// that element without an error, since readElement() takes a missing key to mean that the element
// is not in use.
const QString RelayKey = QStringLiteral("relay");
const QString Input0Key = QStringLiteral("input_0");
const QString Input1Key = QStringLiteral("input_1");
const QString CardReaderKey = QStringLiteral("card_reader");
const QString FingerprintReaderKey = QStringLiteral("fingerprint_reader");

constexpr bool DEFAULT_IS_ANONYMOUS_FIELD_VALUE = false;

// Hands out the held element itself, not a copy, so a change made through the returned pointer
// changes the device's settings. The element goes on existing while the flag is off.
template <typename Element>
std::shared_ptr<Element> inUse(bool use, const std::shared_ptr<Element> &element)
{
    return use ? element : nullptr;
}

// Assigns through the pointer instead of replacing it, so pointers that the getters gave out
// earlier stay valid and see the new values. A null argument changes nothing, and the use flag is
// not touched in either case.
template <typename Element>
void copyInto(const std::shared_ptr<Element> &held, const std::shared_ptr<Element> &settings)
{
    if (settings)
        *held = *settings;
}

} // namespace

// Each element is a new object built from the shared default, so editing this device does not
// alter the defaults. The use flags keep their initialisers, which means that all five elements
// are in use until JSON is read or a flag is set.
SupremaDeviceSettings::SupremaDeviceSettings()
    : m_relay(std::make_shared<SupremaRelaySettings>(defaultRelaySettings())),
      m_input0(std::make_shared<SupremaInputDeviceSettings>(defaultInput0Settings())),
      m_input1(std::make_shared<SupremaInputDeviceSettings>(defaultInput1Settings())),
      m_cardReader(std::make_shared<SupremaCardReaderSettings>(defaultCardReaderSettings())),
      m_fingerprintReader(
          std::make_shared<SupremaFingerprintReaderSettings>(defaultFingerprintReaderSettings()))
{
}

// Written by hand because a generated copy would copy the shared pointers, and both devices would
// then edit the same elements. The held pointers are read directly, not through the getters, so
// elements that are not in use are copied too. A field added to the class has to be added here as
// well.
SupremaDeviceSettings::SupremaDeviceSettings(const SupremaDeviceSettings &other)
    : SupremaDeviceMainSettings(other), m_ip(other.m_ip), m_port(other.m_port),
      m_useRelay(other.m_useRelay), m_useInput0(other.m_useInput0), m_useInput1(other.m_useInput1),
      m_useCardReader(other.m_useCardReader), m_useFingerprintReader(other.m_useFingerprintReader),
      m_isAutonomous(other.m_isAutonomous), m_isUseAsIndicator(other.m_isUseAsIndicator),
      m_relay(std::make_shared<SupremaRelaySettings>(
          std::shared_ptr<const SupremaRelaySettings>(other.m_relay))),
      m_input0(std::make_shared<SupremaInputDeviceSettings>(
          std::shared_ptr<const SupremaInputDeviceSettings>(other.m_input0))),
      m_input1(std::make_shared<SupremaInputDeviceSettings>(
          std::shared_ptr<const SupremaInputDeviceSettings>(other.m_input1))),
      m_cardReader(std::make_shared<SupremaCardReaderSettings>(
          std::shared_ptr<const SupremaCardReaderSettings>(other.m_cardReader))),
      m_fingerprintReader(std::make_shared<SupremaFingerprintReaderSettings>(
          std::shared_ptr<const SupremaFingerprintReaderSettings>(other.m_fingerprintReader)))
{
}

std::shared_ptr<SupremaRelaySettings> SupremaDeviceSettings::relaySettings() const
{
    return inUse(m_useRelay, m_relay);
}

std::shared_ptr<SupremaInputDeviceSettings> SupremaDeviceSettings::input0Settings() const
{
    return inUse(m_useInput0, m_input0);
}

std::shared_ptr<SupremaInputDeviceSettings> SupremaDeviceSettings::input1Settings() const
{
    return inUse(m_useInput1, m_input1);
}

std::shared_ptr<SupremaCardReaderSettings> SupremaDeviceSettings::cardReaderSettings() const
{
    return inUse(m_useCardReader, m_cardReader);
}

std::shared_ptr<SupremaFingerprintReaderSettings>
SupremaDeviceSettings::fingerprintReaderSettings() const
{
    return inUse(m_useFingerprintReader, m_fingerprintReader);
}

void SupremaDeviceSettings::setRelaySettings(const std::shared_ptr<SupremaRelaySettings> &settings)
{
    copyInto(m_relay, settings);
}

void SupremaDeviceSettings::setInput0Settings(
    const std::shared_ptr<SupremaInputDeviceSettings> &settings)
{
    copyInto(m_input0, settings);
}

void SupremaDeviceSettings::setInput1Settings(
    const std::shared_ptr<SupremaInputDeviceSettings> &settings)
{
    copyInto(m_input1, settings);
}

void SupremaDeviceSettings::setCardReaderSettings(
    const std::shared_ptr<SupremaCardReaderSettings> &settings)
{
    copyInto(m_cardReader, settings);
}

void SupremaDeviceSettings::setFingerprintReaderSettings(
    const std::shared_ptr<SupremaFingerprintReaderSettings> &settings)
{
    copyInto(m_fingerprintReader, settings);
}

// Goes through the getters, which give null for elements not in use. The order is fixed: relay,
// input 0, input 1, card reader, fingerprint reader.
QJsonArray SupremaDeviceSettings::deviceSettingsArray() const
{
    QJsonArray devices;
    const std::shared_ptr<SupremaDeviceElementSettings> elements[] = {
        relaySettings(), input0Settings(), input1Settings(), cardReaderSettings(),
        fingerprintReaderSettings()};
    for (const auto &element : elements) {
        if (element && !element->isAnonymous())
            devices.append(element->deviceElementSettings());
    }
    return devices;
}

// The static is built on the first call, so its random id stays the same for the life of the
// process and differs in the next run. The object is const and shared by all callers. The other
// default functions below work the same way.
std::shared_ptr<const SupremaRelaySettings> SupremaDeviceSettings::defaultRelaySettings()
{
    static const auto settings = std::make_shared<const SupremaRelaySettings>(
        QUuid::createUuid(), QString(), DEFAULT_IS_ANONYMOUS_FIELD_VALUE, 10);
    return settings;
}

// Input 0 is an exit button on port 0, closed at rest.
std::shared_ptr<const SupremaInputDeviceSettings> SupremaDeviceSettings::defaultInput0Settings()
{
    static const auto settings = std::make_shared<const SupremaInputDeviceSettings>(
        QUuid::createUuid(), QString(), Tarn::ExitButtonDevice, DEFAULT_IS_ANONYMOUS_FIELD_VALUE, 0,
        true);
    return settings;
}

// Input 1 differs from input 0 in its type, a door sensor, and in its port, 1.
std::shared_ptr<const SupremaInputDeviceSettings> SupremaDeviceSettings::defaultInput1Settings()
{
    static const auto settings = std::make_shared<const SupremaInputDeviceSettings>(
        QUuid::createUuid(), QString(), Tarn::DoorSensorDevice, DEFAULT_IS_ANONYMOUS_FIELD_VALUE, 1,
        true);
    return settings;
}

std::shared_ptr<const SupremaCardReaderSettings> SupremaDeviceSettings::defaultCardReaderSettings()
{
    static const auto settings = std::make_shared<const SupremaCardReaderSettings>(
        QUuid::createUuid(), QString(), DEFAULT_IS_ANONYMOUS_FIELD_VALUE,
        SupremaCardReaderSettings::ReverseByteOrder, 1, true,
        QString::fromUtf8(DEFAULT_WIEGAND_FORMAT_NAME));
    return settings;
}

std::shared_ptr<const SupremaFingerprintReaderSettings>
SupremaDeviceSettings::defaultFingerprintReaderSettings()
{
    static const auto settings = std::make_shared<const SupremaFingerprintReaderSettings>(
        QUuid::createUuid(), QString(), DEFAULT_IS_ANONYMOUS_FIELD_VALUE, true, 3);
    return settings;
}

// Reads one element and sets its use flag. The result is false only when the element's own
// setSettings() fails; an element that is absent counts as success.
template <typename Element>
bool SupremaDeviceSettings::readElement(const QJsonObject &json, const QString &key,
                                        const std::shared_ptr<const Element> &defaults,
                                        const std::shared_ptr<Element> &element, bool *use)
{
    // toObject() gives an empty object for a missing key, for null and for a value of another
    // type, so "relay": 5 and "relay": {} both mean that the relay is not in use.
    const QJsonObject object = json.value(key).toObject();
    *use = !object.isEmpty();
    // The held element keeps its old values here; only the flag hides it from the getters.
    if (!*use)
        return true;
    *element = *defaults;
    // Applied on top of the defaults just assigned, so that nothing from an earlier reading is
    // left in the element when the new record is read.
    const bool result = element->setSettings(object);
    // A record without element ids gives new ids at every reading, which the passage
    // controller's ids then never match: say so once per element.
    if (QUuid::fromString(object.value(QStringLiteral("id")).toString()).isNull()) {
        // Without a logger only the message is dropped; the element has been read and its result
        // still counts.
        if (SupremaLogger *logger = SupremaLogger::getInstance()) {
            logger->warning(QCoreApplication::translate(
                                "SupremaDeviceSettings",
                                "Элемент \"%1\" устройства \"%2\" без id, назначен новый id %3")
                                .arg(key, name(), element->deviceIdStringWithoutBraces()));
        }
    }
    return result;
}

bool SupremaDeviceSettings::setSettingsImpl(const QJsonObject &json)
{
    // Refused before anything is assigned, so an empty object leaves the current settings as they
    // were.
    if (json.isEmpty())
        return false;
    m_ip = json.value(QStringLiteral("ip")).toString();
    // 51211 applies when the key is missing or does not hold a whole number; it is also the
    // initial value of m_port.
    m_port = static_cast<quint16>(json.value(QStringLiteral("port")).toInteger(51211));
    m_isAutonomous = json.value(QStringLiteral("is_autonomous")).toBool(false);
    m_isUseAsIndicator = json.value(QStringLiteral("is_use_as_indicator")).toBool(false);
    bool result = readElement(json, RelayKey, defaultRelaySettings(), m_relay, &m_useRelay);
    // &= and not &&: every element must be read even after one has failed, since && would skip the
    // rest and leave their flags and values from before. One failure still makes the whole result
    // false.
    result &= readElement(json, Input0Key, defaultInput0Settings(), m_input0, &m_useInput0);
    result &= readElement(json, Input1Key, defaultInput1Settings(), m_input1, &m_useInput1);
    result &= readElement(json, CardReaderKey, defaultCardReaderSettings(), m_cardReader,
                          &m_useCardReader);
    result &= readElement(json, FingerprintReaderKey, defaultFingerprintReaderSettings(),
                          m_fingerprintReader, &m_useFingerprintReader);
    return result;
}

void SupremaDeviceSettings::getSettings(QJsonObject &json) const
{
    json.insert(QStringLiteral("ip"), m_ip);
    json.insert(QStringLiteral("port"), int(m_port));
    json.insert(QStringLiteral("is_autonomous"), m_isAutonomous);
    json.insert(QStringLiteral("is_use_as_indicator"), m_isUseAsIndicator);
    // Only elements in use get a key. That is how the use flags are stored: there is no separate
    // flag in the JSON, and readElement() turns the missing key back into "not in use".
    if (const auto element = relaySettings())
        json.insert(RelayKey, element->settings());
    if (const auto element = input0Settings())
        json.insert(Input0Key, element->settings());
    if (const auto element = input1Settings())
        json.insert(Input1Key, element->settings());
    if (const auto element = cardReaderSettings())
        json.insert(CardReaderKey, element->settings());
    if (const auto element = fingerprintReaderSettings())
        json.insert(FingerprintReaderKey, element->settings());
}
