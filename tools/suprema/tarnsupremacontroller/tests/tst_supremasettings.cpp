// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Reading and writing a Suprema controller record's settings.
#include "supremacontrollersettings.h"

#include <support/logcapture.h>
#include <support/testclasses.h>

#include <QJsonDocument>
#include <QTest>

namespace {

// Checks how Suprema settings are read from JSON, filled in where keys are missing, and written
// back. Cases either wrap a device object with controller() and go through
// SupremaControllerSettings, or hand the object straight to SupremaDeviceSettings. Each case
// builds its own settings objects, so the cases share no state and need no order. Text that is not
// valid JSON comes out of parse() as an empty object without an error, so a typing slip in a
// literal looks like missing keys.
QJsonObject parse(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// Puts the device object under the key from which SupremaControllerSettings reads it and under
// which controllerSettings() writes it back.
QJsonObject controller(const QJsonObject &device)
{
    return {{QStringLiteral("complete_device_settings"), device}};
}

} // namespace

// relayDeviceType and ids run once for each row of the slot of the same name ending in _data; the
// other cases run once.
class tst_SupremaSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void emptyDeviceObjectKeepsDefaults();
    void onlyIpUsesNoElement();
    void relayDeviceType_data();
    void relayDeviceType();
    void cardReaderWithOnlyATypeUsesNoWiegand();
    void directByteOrderRoundTrip();
    void numbersKeepTheirLowBits();
    void ids_data();
    void ids();
    void anonymousElementIsNotListed();
    void elementsWithoutIdWarnOnceEach();
    void roundTripKeepsEveryValue();
    void elementCopiesTakeNewIdsAndTheirType();
};

// An empty device object is reported as a failed read and leaves the constructed defaults
// standing, with all five elements present. This differs from an object holding just an address,
// which drops the elements.
void tst_SupremaSettings::emptyDeviceObjectKeepsDefaults()
{
    SupremaControllerSettings settings;
    QVERIFY(!settings.setControllerSettings(controller({})));
    const auto device = settings.deviceSettings();
    QVERIFY(device);
    // The default port alone is not enough to connect; onlyIpUsesNoElement shows that adding an
    // address is.
    QVERIFY(!device->canConnect());
    QCOMPARE(device->port(), quint16(51211));
    QVERIFY(device->relaySettings() && device->input0Settings() && device->input1Settings() &&
            device->cardReaderSettings() && device->fingerprintReaderSettings());
    QCOMPARE(device->relaySettings()->deviceType(), Tarn::LockDevice);
    QCOMPARE(device->relaySettings()->openTimeout(), 10u);
    QCOMPARE(device->input1Settings()->deviceType(), Tarn::DoorSensorDevice);
    QCOMPARE(device->input1Settings()->port(), uchar(1));
    QCOMPARE(device->cardReaderSettings()->wiegandFormat(), QStringLiteral("MIFARE CSN 32bit"));
    QVERIFY(device->cardReaderSettings()->useWiegandFormat());
    QCOMPARE(device->fingerprintReaderSettings()->identificationTimeout(), 3u);
    // Every settings object has element ids of its own.
    QVERIFY(device->relaySettings()->deviceId() !=
            SupremaDeviceSettings::defaultRelaySettings()->deviceId());
    // The temporary lives until the end of the full expression, so reading its relay here is
    // valid. Two default-constructed objects must not share a relay id.
    QVERIFY(device->relaySettings()->deviceId() !=
            SupremaDeviceSettings().relaySettings()->deviceId());
}

// Once the object has content, an element whose key is absent becomes a null pointer instead of
// keeping its default. Code using these getters therefore has to check for null after a read.
void tst_SupremaSettings::onlyIpUsesNoElement()
{
    SupremaControllerSettings settings;
    QVERIFY(settings.setControllerSettings(controller(parse(R"({"ip": "10.0.0.5"})"))));
    const auto device = settings.deviceSettings();
    QVERIFY(device->canConnect());
    QVERIFY(!device->relaySettings());
    QVERIFY(!device->input0Settings());
    QVERIFY(!device->input1Settings());
    QVERIFY(!device->cardReaderSettings());
    QVERIFY(!device->fingerprintReaderSettings());
    QVERIFY(device->deviceSettingsArray().isEmpty());
}

void tst_SupremaSettings::relayDeviceType_data()
{
    QTest::addColumn<int>("deviceType");
    QTest::addColumn<bool>("result");
    QTest::newRow("lock") << 4 << true;
    QTest::newRow("no such type") << 4000 << false;
}

// An unknown type makes setSettings() return false, yet the relay is still read: it keeps the lock
// type and takes the id and time-out from the JSON. A false result therefore does not mean that
// the settings are unchanged.
void tst_SupremaSettings::relayDeviceType()
{
    QFETCH(int, deviceType);
    QFETCH(bool, result);
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    QJsonObject relay{{QStringLiteral("id"), id}, {QStringLiteral("device_type_id"), deviceType}};
    // Only the failing row carries a time-out. Its 25 proves that the remaining keys are read
    // despite the bad type, while the good row, without the key, shows the default of 10.
    if (!result)
        relay.insert(QStringLiteral("open_timeout"), 25);
    SupremaDeviceSettings device;
    QCOMPARE(device.setSettings({{QStringLiteral("ip"), QStringLiteral("10.0.0.5")},
                                 {QStringLiteral("relay"), relay}}),
             result);
    const auto element = device.relaySettings();
    QVERIFY(element);
    QCOMPARE(element->deviceType(), Tarn::LockDevice);
    QVERIFY(!element->isAnonymous());
    QCOMPARE(element->deviceIdStringWithoutBraces(), id);
    QCOMPARE(element->openTimeout(), result ? 10u : 25u);
}

// For a reader that is present in the JSON, missing Wiegand keys mean "off" and an empty format.
// The constructed default is the opposite, Wiegand on with a named format, as
// emptyDeviceObjectKeepsDefaults shows.
void tst_SupremaSettings::cardReaderWithOnlyATypeUsesNoWiegand()
{
    SupremaDeviceSettings device;
    QVERIFY(device.setSettings(parse(R"({"card_reader": {"device_type_id": 1}})")));
    const auto reader = device.cardReaderSettings();
    QVERIFY(reader);
    QVERIFY(!reader->useWiegandFormat());
    QVERIFY(reader->wiegandFormat().isEmpty());
    QCOMPARE(reader->byteOrder(), SupremaCardReaderSettings::ReverseByteOrder);
    QCOMPARE(reader->verificationTimeout(), 1u);
}

void tst_SupremaSettings::directByteOrderRoundTrip()
{
    SupremaDeviceSettings device;
    QVERIFY(device.setSettings(
        parse(R"({"card_reader": {"device_type_id": 1, "direct_byte_order": true}})")));
    QCOMPARE(device.cardReaderSettings()->byteOrder(), SupremaCardReaderSettings::DirectByteOrder);
    const QJsonObject written = device.settings().value(QStringLiteral("card_reader")).toObject();
    // A missing key would give an undefined value and a number would not compare equal, so this
    // also checks that a JSON boolean is written.
    QCOMPARE(written.value(QStringLiteral("direct_byte_order")), QJsonValue(true));
}

// Numbers too large for their field are neither rejected nor clamped: the read succeeds and the
// high bits are lost. Port 70000 becomes 70000 - 65536 = 4464 in 16 bits, and input port 257
// becomes 257 - 256 = 1 in 8 bits.
void tst_SupremaSettings::numbersKeepTheirLowBits()
{
    SupremaDeviceSettings device;
    QVERIFY(device.setSettings(
        parse(R"({"port": 70000, "input_0": {"device_type_id": 7, "port": 257}})")));
    QCOMPARE(device.port(), quint16(4464));
    QCOMPARE(device.input0Settings()->port(), uchar(1));
}

void tst_SupremaSettings::ids_data()
{
    QTest::addColumn<QJsonValue>("id");
    // True when the id from the JSON is used as given, false when a fresh one is generated in its
    // place.
    QTest::addColumn<bool>("kept");
    const QUuid uuid = QUuid::createUuid();
    QTest::newRow("plain") << QJsonValue(uuid.toString(QUuid::WithoutBraces)) << true;
    QTest::newRow("braces") << QJsonValue(uuid.toString(QUuid::WithBraces)) << true;
    QTest::newRow("empty") << QJsonValue(QString()) << false;
    QTest::newRow("unparsable") << QJsonValue(QStringLiteral("door-1")) << false;
    // This text parses as a well-formed UUID, but a null one, so it is replaced just like
    // unreadable text.
    QTest::newRow("null id") << QJsonValue(QUuid().toString()) << false;
    QTest::newRow("number") << QJsonValue(12) << false;
}

// The same JSON is read into two objects. A usable id comes out equal in both, while a replaced
// one is generated separately for each and so differs; this reveals generation without knowing the
// new value. The device and its relay are checked alike, and neither may end up with a null id.
void tst_SupremaSettings::ids()
{
    QFETCH(QJsonValue, id);
    QFETCH(bool, kept);
    const QJsonObject json{
        {QStringLiteral("id"), id},
        {QStringLiteral("relay"),
         QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("device_type_id"), 4}}}};
    SupremaDeviceSettings first;
    SupremaDeviceSettings second;
    QVERIFY(first.setSettings(json));
    QVERIFY(second.setSettings(json));
    QVERIFY(!first.deviceId().isNull());
    QVERIFY(!first.relaySettings()->deviceId().isNull());
    QCOMPARE(first.deviceId() == second.deviceId(), kept);
    QCOMPARE(first.relaySettings()->deviceId() == second.relaySettings()->deviceId(), kept);
    // Rows whose id is replaced have no expected value to compare with. fromString() accepts the
    // text with or without braces, so one check serves both kept rows.
    if (kept)
        QCOMPARE(first.deviceId(), QUuid::fromString(id.toString()));
}

// An anonymous element stays in the device's own object but is left out of the "devices" list. Of
// the relay and input_0 read here, only the relay is listed; input_1, absent from the source, is
// not written at all.
void tst_SupremaSettings::anonymousElementIsNotListed()
{
    SupremaControllerSettings settings;
    QVERIFY(settings.setControllerSettings(controller(parse(
        R"({"relay": {"device_type_id": 4}, "input_0": {"device_type_id": 8, "is_anonymous": true}})"))));
    const QJsonObject written = settings.controllerSettings();
    const QJsonObject device = written.value(QStringLiteral("complete_device_settings")).toObject();
    QVERIFY(device.contains(QStringLiteral("input_0")));
    QVERIFY(!device.contains(QStringLiteral("input_1")));
    const QJsonArray devices = written.value(QStringLiteral("devices")).toArray();
    QCOMPARE(devices.size(), 1);
    // keys() returns the names sorted, so the expected list is in alphabetical order. The exact
    // match also shows that element-specific values such as the open time-out stay out of the
    // list.
    QCOMPARE(devices[0].toObject().keys(),
             QStringList({QStringLiteral("device_type_id"), QStringLiteral("id"),
                          QStringLiteral("is_anonymous"), QStringLiteral("name")}));
    QCOMPARE(devices[0].toObject().value(QStringLiteral("device_type_id")).toInt(), 4);
}

// The relay has no id and the card reader an unreadable one, giving one warning each. The input
// with a valid id and the elements absent from the JSON give none, and neither does the device,
// which has no id itself.
void tst_SupremaSettings::elementsWithoutIdWarnOnceEach()
{
    TestSupport::LogCapture capture;
    SupremaDeviceSettings device;
    QVERIFY(device.setSettings(parse(R"({"name": "gate",
        "relay": {"device_type_id": 4},
        "input_0": {"id": "22222222-2222-4222-8222-222222222222", "device_type_id": 7},
        "card_reader": {"id": "bad", "device_type_id": 1}})")));
    QStringList warnings;
    // Only warnings of this category count, so messages from elsewhere cannot upset the total.
    for (const TestSupport::LogRecord &record : capture.records()) {
        if (record.type == QtWarningMsg && record.category == QLatin1String("devices.suprema"))
            warnings << record.text;
    }
    QCOMPARE(warnings.size(), 2);
    QVERIFY(warnings[0].contains(QLatin1String("\"relay\"")));
    // The warning must carry the id that was generated, the one the element now has.
    QVERIFY(warnings[0].contains(device.relaySettings()->deviceIdStringWithoutBraces()));
    QVERIFY(warnings[1].contains(QLatin1String("\"card_reader\"")));
}

// The source spells out every key of each element it contains, because a missing one would be
// written back with a default and break the exact comparison. A key added to the written settings
// has to be added here too. input_1 is left out, so its absence must survive as well.
void tst_SupremaSettings::roundTripKeepsEveryValue()
{
    const QJsonObject source = parse(R"({
        "id": "6f1c2d3e-4a5b-4c6d-8e7f-901a2b3c4d5e", "name": "Турникет", "ip": "10.1.2.3",
        "port": 51212, "is_autonomous": true, "is_use_as_indicator": true,
        "relay": {"id": "11111111-1111-4111-8111-111111111111", "name": "r", "device_type_id": 4,
                  "is_anonymous": false, "open_timeout": 7},
        "input_0": {"id": "22222222-2222-4222-8222-222222222222", "name": "", "device_type_id": 8,
                    "is_anonymous": true, "port": 3, "normal_state_is_closed": false},
        "card_reader": {"id": "33333333-3333-4333-8333-333333333333", "name": "c",
                        "device_type_id": 1, "is_anonymous": false, "direct_byte_order": false,
                        "check_timeout": 4, "use_wiegand_format": true,
                        "wiegand_format": "HID 37 bit-H10304"},
        "fingerprint_reader": {"id": "44444444-4444-4444-8444-444444444444", "name": "f",
                               "device_type_id": 2, "is_anonymous": false,
                               "rotation_is_needed": false, "check_timeout": 9}})");
    SupremaControllerSettings first;
    QVERIFY(first.setControllerSettings(controller(source)));
    const QJsonObject written = first.controllerSettings();
    QCOMPARE(written.value(QStringLiteral("complete_device_settings")).toObject(), source);
    SupremaControllerSettings second;
    QVERIFY(second.setControllerSettings(written));
    // Compares the whole record, including the "devices" list, which the comparison with the
    // source does not cover.
    QCOMPARE(second.controllerSettings(), written);
}

// Copy construction makes a new element: the name, time-out and anonymous flag carry over, but the
// id is new and the type returns to the class's own, here from exit button to lock. Assignment, in
// contrast, keeps the source's id.
void tst_SupremaSettings::elementCopiesTakeNewIdsAndTheirType()
{
    auto source =
        std::make_shared<SupremaRelaySettings>(QUuid::createUuid(), QStringLiteral("r"), true, 12);
    source->setDeviceType(Tarn::ExitButtonDevice);
    // The braces matter: with parentheses this line would declare a function taking a parameter
    // named source.
    const SupremaRelaySettings copy{std::shared_ptr<const SupremaRelaySettings>(source)};
    QVERIFY(copy.deviceId() != source->deviceId());
    QCOMPARE(copy.deviceType(), Tarn::LockDevice);
    QCOMPARE(copy.name(), QStringLiteral("r"));
    QCOMPARE(copy.openTimeout(), 12u);
    QVERIFY(copy.isAnonymous());

    SupremaRelaySettings assigned;
    assigned = *source;
    QCOMPARE(assigned.deviceId(), source->deviceId());

    const SupremaDeviceSettings original;
    // Copying the device settings copies the elements too, each object holding its own relay; a
    // shared pointer would show the same id on both sides.
    const SupremaDeviceSettings copied(original);
    QVERIFY(copied.relaySettings()->deviceId() != original.relaySettings()->deviceId());
    QCOMPARE(copied.relaySettings()->openTimeout(), original.relaySettings()->openTimeout());
}

TARN_TEST_GUILESS_MAIN(tst_SupremaSettings)
#include "tst_supremasettings.moc"
