// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The controller record's JSON in, the accessors, and the JSON written back.
#include <tarnosdpcontroller/osdpcardreadersettings.h>
#include <tarnosdpcontroller/osdpcontrollersettings.h>
#include <tarnosdpcontroller/osdpdevicesettings.h>
#include <tarnosdpcontroller/osdprelaysettings.h>
#include <tarnosdpcontroller/osdpsensorsettings.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

// Checks the OSDP settings classes without any bus or database: JSON literals go into the
// constructors, the accessors are compared with expected numbers, and the JSON the classes write
// is compared with what it should be. A controller object is built from a root object and hands
// out device objects by position or by id; these in turn give the relay, sensor and reader
// settings. Several tests feed the written JSON to a second object, so reading and writing are
// held to the same rules about missing keys. The tests share no state beyond the small static
// helpers, so they can run singly and in any order.
static QJsonObject json(const char *text)
{
    // Text that does not parse gives a null document, and its object() is empty. A typing slip in
    // a literal therefore shows up as missing keys, not as a parse error.
    return QJsonDocument::fromJson(text).object();
}

// Wraps one device in the array a controller record keeps its devices in, so that the device is
// found at position 0.
static QJsonObject withDevice(const QJsonObject &device)
{
    return {{QStringLiteral("complete_device_settings"), QJsonArray{device}}};
}

// The order is input type, bit number, on state, and every expected triple below follows it: {1,
// 0, 1} is input type 1, bit 0, on state 1.
static QList<int> sensorValues(const std::shared_ptr<OsdpSensorSettings> &sensor)
{
    return {sensor->inputType(), sensor->bitNumber(), sensor->onBitState()};
}

// Qt Test runs each private slot as a test of its own; a slot ending in _data supplies the rows
// that the slot of the same name fetches by column name, so column names and types must match in
// both.
class tst_OsdpSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void connectionReadsAndWritesBack_data();
    void connectionReadsAndWritesBack();
    void emptyDeviceTakesEveryDefault();
    void idsParseWithOrWithoutBracesAndZeroIsMissing();
    void sensorInUseWithoutSettingsIsUnset();
    void cardReaderDefaultsDependOnTheKey_data();
    void cardReaderDefaultsDependOnTheKey();
    void relayReading_data();
    void relayReading();
    void relayWritesOnlyWhatDiffers_data();
    void relayWritesOnlyWhatDiffers();
    void lookupsFindEveryRoleAndTheLaterDuplicate();
    void fullDeviceRoundTrip();
    void registryEntriesFollowTheUseFlags();
    void defaultsAreTheTableObjects();
    void permanentRelayCodeIsWarnedAbout_data();
    void permanentRelayCodeIsWarnedAbout();
};

// The rows separate what is read from what is written: a rate or port can be accepted by the
// accessors and still be left out of the JSON.
void tst_OsdpSettings::connectionReadsAndWritesBack_data()
{
    QTest::addColumn<QByteArray>("in");
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("baud");
    QTest::addColumn<QByteArray>("out");
    QTest::addRow("empty root") << QByteArray("{}") << QString() << 115200 << QByteArray("{}");
    QTest::addRow("port and rate")
        << QByteArray(R"({"connection":{"serial_port":"/dev/ttyS3","baudrate":9600}})")
        << "/dev/ttyS3" << 9600
        << QByteArray(R"({"connection":{"serial_port":"/dev/ttyS3","baudrate":9600}})");
    // The rate has to be a JSON number. The string "9600" is not converted: it reads as the
    // default 115200, and that default is what gets written back.
    QTest::addRow("rate as text")
        << QByteArray(R"({"connection":{"serial_port":"/dev/x","baudrate":"9600"}})") << "/dev/x"
        << 115200 << QByteArray(R"({"connection":{"serial_port":"/dev/x","baudrate":115200}})");
    // A given 0 is kept as 0 and not replaced by 115200, since the default is for a missing or
    // non-numeric rate. On writing, a zero rate is dropped while the port stays.
    QTest::addRow("rate 0 written without rate")
        << QByteArray(R"({"connection":{"serial_port":"/dev/x","baudrate":0}})") << "/dev/x" << 0
        << QByteArray(R"({"connection":{"serial_port":"/dev/x"}})");
    // Without a port the whole connection object is dropped, and the rate with it: 9600 is read
    // here, but the written {} reads as 115200, as in the first row.
    QTest::addRow("empty port written without connection")
        << QByteArray(R"({"connection":{"serial_port":"","baudrate":9600}})") << QString() << 9600
        << QByteArray("{}");
}

void tst_OsdpSettings::connectionReadsAndWritesBack()
{
    QFETCH(QByteArray, in);
    QFETCH(QString, port);
    QFETCH(int, baud);
    QFETCH(QByteArray, out);
    const OsdpControllerSettings settings(json(in.constData()));
    QCOMPARE(settings.serialPortName(), port);
    QCOMPARE(settings.baudRate(), baud);
    QCOMPARE(settings.deviceCount(), 0);
    // Both sides are parsed objects, so key order and spacing in the row's text do not matter.
    QCOMPARE(settings.controllerSettings(), json(out.constData()));
}

// A device object with no keys at all still counts as a device and must come out complete:
// distinct ids, no part in use, and the default settings for each part.
void tst_OsdpSettings::emptyDeviceTakesEveryDefault()
{
    const QJsonObject root = withDevice(QJsonObject());
    const OsdpControllerSettings settings(root);
    QCOMPARE(settings.deviceCount(), 1);
    const auto device = settings.deviceSettingsAt(0);
    QCOMPARE(device->deviceNumber(), 0);
    QCOMPARE(device->deviceName(), QString());
    QCOMPARE(device->devicePosition(), 0);
    // A set drops equal ids, so its size shows that the roles did not end up sharing one generated
    // id.
    QSet<QUuid> ids;
    for (int role = 0; role < OsdpDeviceSettings::IdRoleCount; ++role)
        ids.insert(device->id(OsdpDeviceSettings::IdRole(role)));
    QCOMPARE(ids.size(), 8);
    // A null id would count as one of the eight distinct ones above, so it is ruled out
    // separately.
    QVERIFY(!ids.contains(QUuid()));
    for (int part = 0; part < OsdpDeviceSettings::PartCount; ++part)
        QVERIFY(!device->isUsed(OsdpDeviceSettings::Part(part)));
    // Settings objects exist for parts not in use as well, so callers can read them without a null
    // check; here they carry the defaults.
    const auto relay = device->relaySettings();
    QCOMPARE(QList<int>({relay->outputNo(), relay->controlCode(), relay->timerCount()}),
             QList<int>({0, 5, 50}));
    QVERIFY(relay->isAutoClose());
    QVERIFY(relay->isUseLockSensor());
    QVERIFY(relay->isOpenRelayByEvacuationDown());
    // The lock sensor is the one default with input type 1; it belongs to the relay settings, not
    // directly to the device.
    QCOMPARE(sensorValues(relay->lockSensorSettings()), QList<int>({1, 0, 1}));
    QCOMPARE(sensorValues(device->buttonSettings()), QList<int>({0, 1, 1}));
    QCOMPARE(sensorValues(device->evacuationButtonSettings()), QList<int>({0, 0, 1}));
    QCOMPARE(sensorValues(device->confirmPassSensorSettings()), QList<int>({0, 2, 1}));
    // The door sensor is the one default whose on state is 0.
    QCOMPARE(sensorValues(device->doorSensorSettings()), QList<int>({0, 3, 0}));
    QCOMPARE(sensorValues(device->tamperSensorSettings()), QList<int>({2, 1, 1}));
    // These two flags are false because the card reader key is missing; an empty object under that
    // key would make them true.
    const auto reader = device->cardReaderSettings();
    QVERIFY(!reader->isNeedMove());
    QVERIFY(!reader->isNeedReverce());
    QCOMPARE(reader->trimLength(), 0);

    // Fresh random ids at every reading.
    const OsdpControllerSettings again(root);
    QVERIFY(again.deviceSettingsAt(0)->deviceId() != device->deviceId());
    QVERIFY(again.deviceSettingsAt(0)->readerDeviceId() != device->readerDeviceId());
}

void tst_OsdpSettings::idsParseWithOrWithoutBracesAndZeroIsMissing()
{
    // One id is given in both spellings, so both accessors must return the same value.
    const QUuid id = QUuid::createUuid();
    const QJsonObject device{
        {QStringLiteral("device_id"), id.toString(QUuid::WithBraces)},
        {QStringLiteral("reader_device_id"), id.toString(QUuid::WithoutBraces)},
        {QStringLiteral("locking_device_id"), QUuid().toString()},
        {QStringLiteral("button_device_id"), QStringLiteral("not an id")}};
    const OsdpDeviceSettings settings(device);
    QCOMPARE(settings.deviceId(), id);
    QCOMPARE(settings.readerDeviceId(), id);
    // An all-zero id counts as missing and is replaced by a generated one, so it can neither stay
    // null nor equal the id given to the other roles.
    QVERIFY(!settings.lockingDeviceId().isNull());
    QVERIFY(settings.lockingDeviceId() != id);
    // Text that is no id is treated like a missing one: a generated id takes its place and the
    // record is still read.
    QVERIFY(!settings.buttonDeviceId().isNull());
}

// The use flag changes what missing settings mean. A button not in use takes the default {0, 1,
// 1}, whereas one in use without settings gets bit and state -1, so that no input is silently
// assumed for it.
void tst_OsdpSettings::sensorInUseWithoutSettingsIsUnset()
{
    const OsdpDeviceSettings settings(json(R"({"use_button": true})"));
    QVERIFY(settings.isUseButton());
    QCOMPARE(sensorValues(settings.buttonSettings()), QList<int>({0, -1, -1}));
    // An unset sensor writes an empty object, and the device then leaves the key out altogether.
    // The flag is still written, so the record reads back as in use but unset.
    QCOMPARE(settings.buttonSettings()->sensorSettings(), QJsonObject());
    QVERIFY(!settings.deviceSettings().contains(QStringLiteral("button_settings")));
    QCOMPARE(settings.deviceSettings().value(QStringLiteral("use_button")), QJsonValue(true));
}

// The reader has no use flag, so the presence of its key decides: missing gives both flags false,
// present but without the fields gives both true. A value of another type, such as 5, acts like an
// empty object.
void tst_OsdpSettings::cardReaderDefaultsDependOnTheKey_data()
{
    QTest::addColumn<QByteArray>("device");
    QTest::addColumn<bool>("move");
    QTest::addColumn<bool>("reverse");
    QTest::addColumn<int>("trim");
    QTest::addRow("key missing") << QByteArray("{}") << false << false << 0;
    QTest::addRow("empty object") << QByteArray(R"({"card_reader_settings": {}})") << true << true
                                  << 0;
    QTest::addRow("not an object")
        << QByteArray(R"({"card_reader_settings": 5})") << true << true << 0;
    QTest::addRow("given")
        << QByteArray(
               R"({"card_reader_settings": {"is_need_move": false, "is_need_reverce": true, "trim_length": 16}})")
        << false << true << 16;
}

void tst_OsdpSettings::cardReaderDefaultsDependOnTheKey()
{
    QFETCH(QByteArray, device);
    QFETCH(bool, move);
    QFETCH(bool, reverse);
    QFETCH(int, trim);
    const OsdpDeviceSettings settings(json(device.constData()));
    const auto reader = settings.cardReaderSettings();
    QCOMPARE(reader->isNeedMove(), move);
    QCOMPARE(reader->isNeedReverce(), reverse);
    QCOMPARE(reader->trimLength(), trim);
    // The device must write the reader's own JSON unchanged under its key.
    QCOMPARE(settings.deviceSettings().value(QStringLiteral("card_reader_settings")).toObject(),
             reader->cardReaderSettings());
}

// For a relay in use, missing numbers read as 0, not as the table's default: without timer_count
// the timer is 0, while a relay not in use has 50.
void tst_OsdpSettings::relayReading_data()
{
    QTest::addColumn<QByteArray>("relay");
    QTest::addColumn<QList<int>>("values"); // output, code, timer
    QTest::addColumn<QList<int>>("lockSensor");
    // A missing lock sensor key gives the default {1, 0, 1}, but an empty object, as in the next
    // row, gives the unset {0, -1, -1}.
    QTest::addRow("no lock sensor key") << QByteArray(R"({"output_no": 2, "control_code": 6})")
                                        << QList<int>{2, 6, 0} << QList<int>{1, 0, 1};
    QTest::addRow("empty lock sensor")
        << QByteArray(R"({"control_code": 5, "lock_sensor_settings": {}})") << QList<int>{0, 5, 0}
        << QList<int>{0, -1, -1};
    // The output keeps its low 8 bits and the timer its low 16: 257 is 256 + 1 and becomes 1,
    // 65536 is one past the largest 16-bit value and becomes 0.
    QTest::addRow("cut to 8 and 16 bits")
        << QByteArray(R"({"output_no": 257, "control_code": 5, "timer_count": 65536})")
        << QList<int>{1, 5, 0} << QList<int>{1, 0, 1};
    // The text null is a mark for the test itself, not relay JSON: it leaves both the use flag and
    // the settings out of the device.
    QTest::addRow("relay not in use takes the default")
        << QByteArray("null") << QList<int>{0, 5, 50} << QList<int>{1, 0, 1};
}

void tst_OsdpSettings::relayReading()
{
    QFETCH(QByteArray, relay);
    QFETCH(QList<int>, values);
    QFETCH(QList<int>, lockSensor);
    QJsonObject device;
    if (relay != "null") {
        device.insert(QStringLiteral("use_relay"), true);
        device.insert(QStringLiteral("relay_settings"), json(relay.constData()));
    }
    const OsdpDeviceSettings settings(device);
    const auto r = settings.relaySettings();
    QCOMPARE(QList<int>({r->outputNo(), r->controlCode(), r->timerCount()}), values);
    QCOMPARE(sensorValues(r->lockSensorSettings()), lockSensor);
}

// Flags that are true and a lock sensor equal to {1, 0, 1} are left out, because reading a record
// without them gives the same values.
void tst_OsdpSettings::relayWritesOnlyWhatDiffers_data()
{
    QTest::addColumn<QByteArray>("relay");
    QTest::addColumn<QByteArray>("written");
    // Code 0 empties the whole relay object: output 3 and timer 9 are not written either.
    QTest::addRow("code 0 is empty")
        << QByteArray(R"({"output_no": 3, "control_code": 0, "timer_count": 9})")
        << QByteArray("{}");
    QTest::addRow("defaults")
        << QByteArray(R"({"output_no": 1, "control_code": 5, "timer_count": 30})")
        << QByteArray(R"({"output_no": 1, "control_code": 5, "timer_count": 30})");
    // With the lock sensor switched off its settings are not written, though {0, 4, 1} differs
    // from the default. The timer, read as 0 because it was not given, is left out too, while
    // output 0 is written.
    QTest::addRow("no lock sensor")
        << QByteArray(
               R"({"control_code": 1, "is_use_lock_sensor": false, "lock_sensor_settings": {"input_type": 0, "bit_number": 4, "on_state": 1}})")
        << QByteArray(R"({"output_no": 0, "control_code": 1, "is_use_lock_sensor": false})");
    // Each false flag is written out, since a missing one would read as true, and so is the
    // sensor, which differs from {1, 0, 1}.
    QTest::addRow("other lock sensor, no auto close, no evacuation")
        << QByteArray(
               R"({"control_code": 6, "is_auto_close": false, "is_open_relay_by_evacuation_down": false, "lock_sensor_settings": {"input_type": 0, "bit_number": 4, "on_state": 0}})")
        << QByteArray(
               R"({"output_no": 0, "control_code": 6, "is_auto_close": false, "is_open_relay_by_evacuation_down": false, "lock_sensor_settings": {"input_type": 0, "bit_number": 4, "on_state": 0}})");
}

void tst_OsdpSettings::relayWritesOnlyWhatDiffers()
{
    QFETCH(QByteArray, relay);
    QFETCH(QByteArray, written);
    const OsdpRelaySettings settings(json(relay.constData()));
    QCOMPARE(settings.relaySettings(), json(written.constData()));
    // What was written reads back to the same settings.
    const OsdpRelaySettings back(settings.relaySettings());
    // The comparison is between written forms, so values dropped on the first writing, such as the
    // timer of the code 0 row, do not count as a difference.
    QCOMPARE(back.relaySettings(), settings.relaySettings());
    // For code 0 the written object is {}, so this also pins what an empty relay object reads as:
    // all three flags true and the default lock sensor.
    if (settings.controlCode() == 0) {
        QVERIFY(back.isAutoClose() && back.isUseLockSensor() && back.isOpenRelayByEvacuationDown());
        QCOMPARE(sensorValues(back.lockSensorSettings()), QList<int>({1, 0, 1}));
    }
}

// Ids are looked up in a separate table per role. Two devices with one reader id show which of
// them wins, and their other ids, not given here, are generated.
void tst_OsdpSettings::lookupsFindEveryRoleAndTheLaterDuplicate()
{
    const QUuid sharedReader = QUuid::createUuid();
    QJsonArray devices;
    for (int i = 0; i < 2; ++i)
        devices.append(QJsonObject{{QStringLiteral("device_number"), i + 1},
                                   {QStringLiteral("reader_device_id"), sharedReader.toString()}});
    const OsdpControllerSettings settings(
        QJsonObject{{QStringLiteral("complete_device_settings"), devices}});
    const auto first = settings.deviceSettingsAt(0);
    const auto second = settings.deviceSettingsAt(1);
    // The position is the zero-based index in the array, independent of device_number, which is 2
    // for this device.
    QCOMPARE(second->devicePosition(), 1);
    // Both devices enter the reader table under the same id and the later one replaces the
    // earlier; the first device stays reachable by position and by its other ids.
    QCOMPARE(settings.readerDeviceSettings(sharedReader), second);
    // Every role enters its table, in use or not.
    QCOMPARE(settings.deviceSettings(first->deviceId()), first);
    QCOMPARE(settings.lockingDeviceSettings(first->lockingDeviceId()), first);
    QCOMPARE(settings.buttonDeviceSettings(first->buttonDeviceId()), first);
    QCOMPARE(settings.evacuationButtonDeviceSettings(first->evacuationButtonDeviceId()), first);
    QCOMPARE(settings.confirmPassSensorSettings(first->confirmPassSensorId()), first);
    QCOMPARE(settings.doorOpeningSensorSettings(first->doorOpeningSensorId()), first);
    QCOMPARE(settings.tamperSensorSettings(first->tamperSensorId()), first);
    QVERIFY(!settings.deviceSettings(QUuid::createUuid()));
    // The device's own id exists, but under another role, so a lookup among the locks must return
    // null.
    QVERIFY(!settings.lockingDeviceSettings(first->deviceId()));
}

// Every value here is chosen so that writing gives back the identical object: ids without braces,
// the relay's false flag given, its true ones left out. A value the writer drops or changes would
// break the round trip test.
static QJsonObject fullDevice()
{
    // The doubled and the trailing space are deliberate: the device writes the name back as given,
    // while the registry names have the spaces collapsed and trimmed.
    QJsonObject device{{QStringLiteral("device_number"), 7},
                       {QStringLiteral("device_name"), QStringLiteral("Вход  главный ")}};
    const QStringList idKeys{"device_id",
                             "reader_device_id",
                             "locking_device_id",
                             "button_device_id",
                             "evacuation_button_device_id",
                             "confirm_pass_sensor_id",
                             "door_opening_sensor_id",
                             "tamper_sensor_id"};
    for (const QString &key : idKeys)
        device.insert(key, QUuid::createUuid().toString(QUuid::WithoutBraces));
    const QStringList parts{
        "relay",       "button",       "evacuation_button", "confirm_pass_sensor",
        "door_sensor", "tamper_sensor"};
    for (const QString &part : parts)
        device.insert(QStringLiteral("use_") + part, true);
    device.insert(
        QStringLiteral("relay_settings"),
        json(R"({"output_no": 1, "control_code": 5, "timer_count": 30, "is_auto_close": false})"));
    device.insert(QStringLiteral("button_settings"),
                  json(R"({"input_type": 0, "bit_number": 5, "on_state": 1})"));
    device.insert(QStringLiteral("evacuation_button_settings"),
                  json(R"({"input_type": 0, "bit_number": 6, "on_state": 1})"));
    device.insert(QStringLiteral("confirm_pass_sensor_settings"),
                  json(R"({"input_type": 0, "bit_number": 2, "on_state": 0})"));
    device.insert(QStringLiteral("door_sensor_settings"),
                  json(R"({"input_type": 0, "bit_number": 3, "on_state": 0})"));
    device.insert(QStringLiteral("tamper_sensor_settings"),
                  json(R"({"input_type": 2, "bit_number": 0, "on_state": 1})"));
    device.insert(QStringLiteral("card_reader_settings"),
                  json(R"({"is_need_move": true, "is_need_reverce": false, "trim_length": 24})"));
    return device;
}

void tst_OsdpSettings::fullDeviceRoundTrip()
{
    const QJsonObject device = fullDevice();
    const QJsonObject root{
        {QStringLiteral("connection"), json(R"({"serial_port": "/dev/ttyS2", "baudrate": 9600})")},
        {QStringLiteral("complete_device_settings"), QJsonArray{device}}};
    const OsdpControllerSettings settings(root);
    const QJsonObject written = settings.controllerSettings();
    // The whole device object is compared, so a lost key fails the test and so does an added one.
    QCOMPARE(written.value(QStringLiteral("complete_device_settings")).toArray(),
             QJsonArray{device});
    QCOMPARE(written.value(QStringLiteral("connection")), root.value(QStringLiteral("connection")));
    // The written root also has a registry list: one entry for the reader and one for each of the
    // six parts in use.
    QCOMPARE(written.value(QStringLiteral("devices")).toArray().size(), 7);
    // And the written JSON reads to the same settings.
    const OsdpControllerSettings back(written);
    QCOMPARE(back.controllerSettings(), written);
}

// Switching off one of the six parts leaves six entries of seven. Its ids and settings are still
// in the record, so it is the use flag alone that removes the entry.
void tst_OsdpSettings::registryEntriesFollowTheUseFlags()
{
    QJsonObject device = fullDevice();
    device.insert(QStringLiteral("use_evacuation_button"), false);
    const OsdpDeviceSettings settings(device);
    const QJsonArray entries = settings.deviceSettingsArray();
    QStringList names;
    QList<int> types;
    for (const QJsonValue &entry : entries) {
        names << entry[QStringLiteral("name")].toString();
        types << entry[QStringLiteral("device_type_id")].toInt();
    }
    // The order of entries is part of the check: the reader comes first, and the pass confirmation
    // precedes the door sensor although its type number, 10, is higher than 9.
    QCOMPARE(names,
             QStringList({"Вход главный (считыватель)", "Вход главный (замок)",
                          "Вход главный (кнопка выход)", "Вход главный (подтверждение прохода)",
                          "Вход главный (открытие двери)", "Вход главный (тревога)"}));
    QCOMPARE(types, QList<int>({1, 4, 7, 10, 9, 11}));
    // An entry carries the id of its role, here the reader's, and not the id of the device as a
    // whole; it is written without braces.
    QCOMPARE(entries.at(0)[QStringLiteral("id")].toString(),
             settings.readerDeviceId().toString(QUuid::WithoutBraces));
}

// These objects hold the same numbers that emptyDeviceTakesEveryDefault reads through the
// accessors, so a changed default has to be changed in both tests.
void tst_OsdpSettings::defaultsAreTheTableObjects()
{
    // The true flags and the default lock sensor are absent, in line with how relay settings are
    // written.
    QCOMPARE(OsdpDeviceSettings::defaultRelaySettings(),
             json(R"({"output_no": 0, "control_code": 5, "timer_count": 50})"));
    QCOMPARE(OsdpDeviceSettings::defaultButtonSettings(),
             json(R"({"input_type": 0, "bit_number": 1, "on_state": 1})"));
    QCOMPARE(OsdpDeviceSettings::defaultEvacuationButtonSettings(),
             json(R"({"input_type": 0, "bit_number": 0, "on_state": 1})"));
    QCOMPARE(OsdpDeviceSettings::defaultConfirmPassSensorSettings(),
             json(R"({"input_type": 0, "bit_number": 2, "on_state": 1})"));
    QCOMPARE(OsdpDeviceSettings::defaultDoorSensorSettings(),
             json(R"({"input_type": 0, "bit_number": 3, "on_state": 0})"));
    QCOMPARE(OsdpDeviceSettings::defaultTamperSensorSettings(),
             json(R"({"input_type": 2, "bit_number": 1, "on_state": 1})"));
    QCOMPARE(OsdpDeviceSettings::defaultCardReaderSettings(),
             json(R"({"is_need_move": false, "is_need_reverce": false, "trim_length": 0})"));
    QCOMPARE(OsdpRelaySettings::defaultLockSensorSettings(),
             json(R"({"input_type": 1, "bit_number": 0, "on_state": 1})"));
    QCOMPARE(OsdpControllerSettings::oftenSerialPortNames(),
             QStringList({"/dev/ttyS2", "/dev/ttyS3", "/dev/ttyS7", "/dev/ttyS9"}));
}

// Codes 2 and 4 must warn and 5 must not. The last row repeats code 2 with the relay not in use,
// where the code has no effect and no warning is due.
void tst_OsdpSettings::permanentRelayCodeIsWarnedAbout_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("inUse");
    QTest::addColumn<bool>("warned");
    QTest::addRow("permanent ON, no timed op") << 2 << true << true;
    QTest::addRow("permanent ON, timed op allowed") << 4 << true << true;
    QTest::addRow("temporary ON") << 5 << true << false;
    QTest::addRow("relay not in use") << 2 << false << false;
}

// Nothing closes such a lock after a passage, an operator's or the exit button's opening.
void tst_OsdpSettings::permanentRelayCodeIsWarnedAbout()
{
    QFETCH(int, code);
    QFETCH(bool, inUse);
    QFETCH(bool, warned);
    const QJsonObject device{
        {QStringLiteral("device_name"), QStringLiteral("Ворота")},
        {QStringLiteral("use_relay"), inUse},
        {QStringLiteral("relay_settings"), QJsonObject{{QStringLiteral("control_code"), code}}}};
    // The expectation has to be in place before the settings are built, as it acts on later
    // messages only. ignoreMessage also fails the test if the warning never comes; failOnWarning
    // with "." fails it on any non-empty warning.
    if (warned)
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("\"Ворота\".*постоянным кодом "
                                                               "управления %1")
                                                    .arg(code)));
    else
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".")));
    const OsdpDeviceSettings settings(device);
    // A relay not in use ignores the code in its record: 2 is given in the last row, yet the
    // default 5 is returned.
    QCOMPARE(int(settings.relaySettings()->controlCode()), inUse ? code : 5);
}

// The settings need no window system, so the test runs on a plain core application. The moc
// include below is needed because the Q_OBJECT class is declared in this source file and not in a
// header.
QTEST_GUILESS_MAIN(tst_OsdpSettings)
#include "tst_osdpsettings.moc"
