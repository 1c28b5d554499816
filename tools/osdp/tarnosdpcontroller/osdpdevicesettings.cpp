// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "osdpdevicesettings.h"

#include "osdpcardreadersettings.h"
#include "osdprelaysettings.h"
#include "osdpsensorsettings.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMutexLocker>

#include <array>

using IdKeys = std::array<QString, OsdpDeviceSettings::IdRoleCount>;
using PartKeys = std::array<QString, OsdpDeviceSettings::PartCount>;

// Returns the JSON key of each id, indexed by IdRole, so the order here must match that enum. A
// missing entry would still compile and leave an empty key at the end of the array.
static const IdKeys &idKeys()
{
    static const IdKeys keys{QStringLiteral("device_id"),
                             QStringLiteral("reader_device_id"),
                             QStringLiteral("locking_device_id"),
                             QStringLiteral("button_device_id"),
                             QStringLiteral("evacuation_button_device_id"),
                             QStringLiteral("confirm_pass_sensor_id"),
                             QStringLiteral("door_opening_sensor_id"),
                             QStringLiteral("tamper_sensor_id")};
    return keys;
}

// Indexed by Part, in step with partKeys(): slot 1 holds "use_button" here and "button_settings"
// there.
static const PartKeys &useKeys()
{
    static const PartKeys keys{QStringLiteral("use_relay"),
                               QStringLiteral("use_button"),
                               QStringLiteral("use_evacuation_button"),
                               QStringLiteral("use_confirm_pass_sensor"),
                               QStringLiteral("use_door_sensor"),
                               QStringLiteral("use_tamper_sensor")};
    return keys;
}

// A part's settings are read under these keys only when its flag from useKeys() is true.
static const PartKeys &partKeys()
{
    static const PartKeys keys{QStringLiteral("relay_settings"),
                               QStringLiteral("button_settings"),
                               QStringLiteral("evacuation_button_settings"),
                               QStringLiteral("confirm_pass_sensor_settings"),
                               QStringLiteral("door_sensor_settings"),
                               QStringLiteral("tamper_sensor_settings")};
    return keys;
}

static const QString numberKey = QStringLiteral("device_number");
static const QString nameKey = QStringLiteral("device_name");
static const QString cardReaderKey = QStringLiteral("card_reader_settings");

// Holds the data behind OsdpDeviceSettings::d. It has no lock of its own; the mutex sits in the
// outer class.
class OsdpDeviceSettingsPrivate
{
public:
    QString deviceName;
    int deviceNumber = 0;
    // Null until JSON is loaded or setId() is called.
    std::array<QUuid, OsdpDeviceSettings::IdRoleCount> ids;
    // The empty braces matter: they start every flag as false instead of leaving it indeterminate.
    std::array<bool, OsdpDeviceSettings::PartCount> used{};
    // Created once and then only refilled, so a pointer handed out by relaySettings() keeps
    // showing the current values after a reload. The sensors and the card reader work the same
    // way.
    std::shared_ptr<OsdpRelaySettings> relay = std::make_shared<OsdpRelaySettings>();
    // Indexed by part; the relay's slot stays empty.
    std::array<std::shared_ptr<OsdpSensorSettings>, OsdpDeviceSettings::PartCount> sensors{
        nullptr,
        std::make_shared<OsdpSensorSettings>(),
        std::make_shared<OsdpSensorSettings>(),
        std::make_shared<OsdpSensorSettings>(),
        std::make_shared<OsdpSensorSettings>(),
        std::make_shared<OsdpSensorSettings>()};
    std::shared_ptr<OsdpCardReaderSettings> cardReader = std::make_shared<OsdpCardReaderSettings>();
    // Stays -1 until setDevicePosition() is called. It is neither read from JSON nor written to
    // it.
    int devicePosition = -1;
};

// Loads no JSON: ids stay null, no part is in use, and the part objects hold whatever their own
// default constructors give.
OsdpDeviceSettings::OsdpDeviceSettings() : d(std::make_unique<OsdpDeviceSettingsPrivate>()) {}

// Delegates first so that d and its part objects exist before setDeviceSettings() writes into
// them.
OsdpDeviceSettings::OsdpDeviceSettings(const QJsonObject &json) : OsdpDeviceSettings()
{
    setDeviceSettings(json);
}

// Defined here because unique_ptr needs the complete OsdpDeviceSettingsPrivate to delete it, and
// the header only declares that class.
OsdpDeviceSettings::~OsdpDeviceSettings() = default;

// Goes through a temporary sensor object so that a default has exactly the form sensorSettings()
// writes.
static QJsonObject defaultSensor(int inputType, int bitNumber, int onState)
{
    return OsdpSensorSettings(inputType, bitNumber, onState).sensorSettings();
}

// Output 0, control code 5 (TemporaryOn in OsdpOutputCommand) and timer 50, which is 5 s in 100 ms
// units. The three flags are true, so relaySettings() leaves them out and loading restores them as
// true.
QJsonObject OsdpDeviceSettings::defaultRelaySettings()
{
    static const QJsonObject json =
        OsdpRelaySettings(
            0, 5, 50, true, true,
            std::make_shared<OsdpSensorSettings>(OsdpRelaySettings::defaultLockSensorSettings()),
            true)
            .relaySettings();
    return json;
}

// The defaults with input type 0 each take their own bit: evacuation button 0, button 1, pass
// sensor 2, door sensor 3. Keep them distinct when changing one, or two parts would follow the
// same input.
QJsonObject OsdpDeviceSettings::defaultButtonSettings()
{
    static const QJsonObject json = defaultSensor(0, 1, 1);
    return json;
}

QJsonObject OsdpDeviceSettings::defaultEvacuationButtonSettings()
{
    static const QJsonObject json = defaultSensor(0, 0, 1);
    return json;
}

QJsonObject OsdpDeviceSettings::defaultConfirmPassSensorSettings()
{
    static const QJsonObject json = defaultSensor(0, 2, 1);
    return json;
}

// The on state is 0 here, while the other sensor defaults use 1.
QJsonObject OsdpDeviceSettings::defaultDoorSensorSettings()
{
    static const QJsonObject json = defaultSensor(0, 3, 0);
    return json;
}

// Bit 1 is also the exit button's bit, but the input type is 2 instead of 0, so the two do not
// coincide.
QJsonObject OsdpDeviceSettings::defaultTamperSensorSettings()
{
    static const QJsonObject json = defaultSensor(2, 1, 1);
    return json;
}

QJsonObject OsdpDeviceSettings::defaultCardReaderSettings()
{
    static const QJsonObject json = OsdpCardReaderSettings(false, false, 0).cardReaderSettings();
    return json;
}

// There is no default label, so a compiler that checks enum switches can point out a new Part
// without a case.
static QJsonObject defaultPartSettings(OsdpDeviceSettings::Part part)
{
    switch (part) {
    case OsdpDeviceSettings::RelayPart:
        return OsdpDeviceSettings::defaultRelaySettings();
    case OsdpDeviceSettings::ButtonPart:
        return OsdpDeviceSettings::defaultButtonSettings();
    case OsdpDeviceSettings::EvacuationButtonPart:
        return OsdpDeviceSettings::defaultEvacuationButtonSettings();
    case OsdpDeviceSettings::ConfirmPassSensorPart:
        return OsdpDeviceSettings::defaultConfirmPassSensorSettings();
    case OsdpDeviceSettings::DoorSensorPart:
        return OsdpDeviceSettings::defaultDoorSensorSettings();
    case OsdpDeviceSettings::TamperSensorPart:
        return OsdpDeviceSettings::defaultTamperSensorSettings();
    case OsdpDeviceSettings::PartCount:
        break;
    }
    return {};
}

// Replaces the whole state except the position: a missing key resets its value instead of keeping
// the old one. QMutex is not recursive, so nothing called from here may use the locking setters or
// deviceSettings().
void OsdpDeviceSettings::setDeviceSettings(const QJsonObject &json)
{
    QMutexLocker locker(&m_mutex);
    d->deviceNumber = json.value(numberKey).toInt(0);
    d->deviceName = json.value(nameKey).toString();
    // A missing id gets a fresh random one, so loading the same JSON twice gives different ids. To
    // keep them, save what deviceSettings() returns after the load.
    for (int role = 0; role < IdRoleCount; ++role) {
        // The all-zero id counts as missing, like text that does not parse.
        const QUuid id = QUuid::fromString(json.value(idKeys()[role]).toString());
        d->ids[role] = id.isNull() ? QUuid::createUuid() : id;
    }
    // All flags are read before any part, and the name and number before them, because readRelay()
    // uses all three for its warning.
    for (int part = 0; part < PartCount; ++part)
        d->used[part] = json.value(useKeys()[part]).toBool(false);
    for (int part = 0; part < PartCount; ++part) {
        const Part which = static_cast<Part>(part);
        // Settings of an unused part are ignored even if present. A used part without a settings
        // object gets an empty one, not the defaults: such a relay ends up with control code 0.
        const QJsonObject settings =
            d->used[part] ? json.value(partKeys()[part]).toObject() : defaultPartSettings(which);
        if (which == RelayPart)
            readRelay(settings);
        else
            d->sensors[part]->setSensorSettings(settings);
    }
    d->cardReader->setCardReaderSettings(json.contains(cardReaderKey)
                                             ? json.value(cardReaderKey).toObject()
                                             : defaultCardReaderSettings());
}

// Runs with the mutex already held by setDeviceSettings(). It only warns about a permanent code;
// the settings stay as loaded.
void OsdpDeviceSettings::readRelay(const QJsonObject &json)
{
    d->relay->setRelaySettings(json);
    // Codes 2 and 4 are PermanentOnAbortTimed and PermanentOnAllowTimed. The value is read back
    // after it was cut to 8 bits, so 258 in the JSON arrives here as 2 and also warns.
    const int code = d->relay->controlCode();
    // Permanent ON: the timer of an opening never brings the lock back.
    if (d->used[RelayPart] && (code == 2 || code == 4)) {
        qWarning().noquote()
            << QCoreApplication::translate(
                   "OsdpDeviceSettings",
                   "Реле устройства \"%1\" (адрес %2) открывается постоянным кодом управления "
                   "%3: после прохода, открытия оператором и открытия кнопкой выхода замок "
                   "никто не закроет")
                   .arg(d->deviceName)
                   .arg(d->deviceNumber)
                   .arg(code);
    }
}

// The caller holds the mutex. The relay must be handled first, since its slot in sensors is null.
QJsonObject OsdpDeviceSettings::partJson(Part part) const
{
    if (part == RelayPart)
        return d->relay->relaySettings();
    return d->sensors[part]->sensorSettings();
}

// Writes the form setDeviceSettings() reads. Settings of an unused part are not saved, so after a
// save and load that part is back at its defaults.
QJsonObject OsdpDeviceSettings::deviceSettings() const
{
    QMutexLocker locker(&m_mutex);
    QJsonObject json{{numberKey, d->deviceNumber}, {nameKey, d->deviceName}};
    for (int role = 0; role < IdRoleCount; ++role)
        json.insert(idKeys()[role], d->ids[role].toString(QUuid::WithoutBraces));
    for (int part = 0; part < PartCount; ++part) {
        // A missing flag reads back as false, so nothing needs to be written.
        if (!d->used[part])
            continue;
        json.insert(useKeys()[part], true);
        const QJsonObject settings = partJson(static_cast<Part>(part));
        // An empty object can be left out because a used part without the key is loaded from an
        // empty object anyway. A relay with control code 0 is such a case.
        if (!settings.isEmpty())
            json.insert(partKeys()[part], settings);
    }
    const QJsonObject cardReader = d->cardReader->cardReaderSettings();
    if (!cardReader.isEmpty())
        json.insert(cardReaderKey, cardReader);
    return json;
}

// Lists the reader, then the lock, then the other used parts in Part order. With only the relay
// and the button in use, the result has three entries, of types 1, 4 and 7. The peripheral's own
// DeviceIdRole id is not listed.
QJsonArray OsdpDeviceSettings::deviceSettingsArray() const
{
    QMutexLocker locker(&m_mutex);
    // Trims the name and collapses inner whitespace for the entries only; the stored name keeps
    // its spacing.
    const QString name = d->deviceName.simplified();
    const auto entry = [](const QString &text, const QUuid &id, int type) {
        return QJsonObject{{QStringLiteral("name"), text},
                           {QStringLiteral("id"), id.toString(QUuid::WithoutBraces)},
                           {QStringLiteral("device_type_id"), type}};
    };
    // The two-argument arg() fills both places in one pass, so a "%2" inside the device name is
    // not taken for a placeholder.
    const auto role = [&](const char *word) {
        return QCoreApplication::translate("OsdpDeviceSettings", "%1 (%2)")
            .arg(name, QCoreApplication::translate("OsdpDeviceSettings", word));
    };
    QJsonArray array;
    // Added unconditionally, as the reader has no Part flag.
    array.append(
        entry(QCoreApplication::translate("OsdpDeviceSettings", "%1 (считыватель)").arg(name),
              d->ids[ReaderIdRole], 1));
    if (d->used[RelayPart])
        array.append(
            entry(QCoreApplication::translate("OsdpDeviceSettings", "%1 (замок)").arg(name),
                  d->ids[LockingIdRole], 4));
    struct RoleEntry
    {
        Part part;
        IdRole id;
        const char *word;
        int type;
    };
    // Holds source texts that are only marked for translation. role() translates them on each
    // call, so this static table does not freeze a language.
    static const RoleEntry roles[] = {
        {ButtonPart, ButtonIdRole, QT_TRANSLATE_NOOP("OsdpDeviceSettings", "кнопка выход"), 7},
        {EvacuationButtonPart, EvacuationButtonIdRole,
         QT_TRANSLATE_NOOP("OsdpDeviceSettings", "кнопка эвакуации"), 8},
        {ConfirmPassSensorPart, ConfirmPassSensorIdRole,
         QT_TRANSLATE_NOOP("OsdpDeviceSettings", "подтверждение прохода"), 10},
        {DoorSensorPart, DoorOpeningSensorIdRole,
         QT_TRANSLATE_NOOP("OsdpDeviceSettings", "открытие двери"), 9},
        {TamperSensorPart, TamperSensorIdRole, QT_TRANSLATE_NOOP("OsdpDeviceSettings", "тревога"),
         11}};
    for (const RoleEntry &r : roles) {
        if (d->used[r.part])
            array.append(entry(role(r.word), d->ids[r.id], r.type));
    }
    return array;
}

QString OsdpDeviceSettings::deviceName() const
{
    return d->deviceName;
}

void OsdpDeviceSettings::setDeviceName(const QString &name)
{
    QMutexLocker locker(&m_mutex);
    d->deviceName = name;
}

int OsdpDeviceSettings::deviceNumber() const
{
    return d->deviceNumber;
}

void OsdpDeviceSettings::setDeviceNumber(int number)
{
    QMutexLocker locker(&m_mutex);
    d->deviceNumber = number;
}

int OsdpDeviceSettings::devicePosition() const
{
    return d->devicePosition;
}

// The position survives setDeviceSettings(), which does not touch it.
void OsdpDeviceSettings::setDevicePosition(int position)
{
    QMutexLocker locker(&m_mutex);
    d->devicePosition = position;
}

// A role out of range, IdRoleCount included, gives a null id.
QUuid OsdpDeviceSettings::id(IdRole role) const
{
    return role >= 0 && role < IdRoleCount ? d->ids[role] : QUuid();
}

// Stores a null id as it is, unlike loading, which replaces it. The lookup tables of
// OsdpControllerSettings are not told about the change.
void OsdpDeviceSettings::setId(IdRole role, const QUuid &id)
{
    QMutexLocker locker(&m_mutex);
    if (role >= 0 && role < IdRoleCount)
        d->ids[role] = id;
}

bool OsdpDeviceSettings::isUsed(Part part) const
{
    return part >= 0 && part < PartCount && d->used[part];
}

// Switches only the flag; the part keeps its settings until the next load or setter call.
void OsdpDeviceSettings::setUsed(Part part, bool used)
{
    QMutexLocker locker(&m_mutex);
    if (part >= 0 && part < PartCount)
        d->used[part] = used;
}

// Returns the live object, not a copy, so a change made through it changes this peripheral.
std::shared_ptr<OsdpRelaySettings> OsdpDeviceSettings::relaySettings() const
{
    return d->relay;
}

// Copies the values through JSON and does not keep the given pointer. Null counts as empty JSON,
// which gives control code 0. A source with code 0 also exports empty JSON, so its output number
// and timer are not carried over. The permanent-code warning of readRelay() is not issued here.
void OsdpDeviceSettings::setRelaySettings(const std::shared_ptr<OsdpRelaySettings> &settings)
{
    QMutexLocker locker(&m_mutex);
    d->relay->setRelaySettings(settings ? settings->relaySettings() : QJsonObject());
}

// Gives null for the relay and for values out of range, so callers with a variable part must check
// the result.
std::shared_ptr<OsdpSensorSettings> OsdpDeviceSettings::sensorSettings(Part part) const
{
    return part > RelayPart && part < PartCount ? d->sensors[part] : nullptr;
}

// Copies values into the existing sensor, with null read as empty JSON. A call for the relay or an
// invalid part is ignored.
void OsdpDeviceSettings::setSensorSettings(Part part,
                                           const std::shared_ptr<OsdpSensorSettings> &settings)
{
    QMutexLocker locker(&m_mutex);
    if (part > RelayPart && part < PartCount)
        d->sensors[part]->setSensorSettings(settings ? settings->sensorSettings() : QJsonObject());
}

std::shared_ptr<OsdpCardReaderSettings> OsdpDeviceSettings::cardReaderSettings() const
{
    return d->cardReader;
}

// Refills the existing card reader object, so pointers obtained earlier stay connected to this
// peripheral.
void OsdpDeviceSettings::setCardReaderSettings(
    const std::shared_ptr<OsdpCardReaderSettings> &settings)
{
    QMutexLocker locker(&m_mutex);
    d->cardReader->setCardReaderSettings(settings ? settings->cardReaderSettings() : QJsonObject());
}
