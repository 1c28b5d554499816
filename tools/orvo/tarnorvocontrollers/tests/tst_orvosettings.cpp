// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The board's JSON settings: JSON in, the values read, JSON out.
#include <tarnorvocontrollers/tarnorvo5controllersettings.h>

#include <support/logcapture.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

// Feeds small JSON texts to the settings classes, flattens what they read into one line of text
// and compares it, then writes the settings out and reads them back. The describe overloads build
// those lines, so a failed comparison shows the values side by side. Data functions hold the rows,
// and the test of the same name runs once per row. Missing ids are made up at random, so tests
// strip them before comparing or store known ones first. The hash tests rely on updateHashes being
// called after construction, as the hashes are empty until then.
static QJsonObject parse(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

static QString pinText(const std::shared_ptr<TarnGpioPinSettings> &pin)
{
    return QStringLiteral("%1/%2/%3").arg(pin->pin()).arg(pin->onValue()).arg(pin->offValue());
}

// Three digits for red, green and beeper, then the duration after a comma. The default allowed
// event, green and beeper for 200 ms, becomes 011,200. The bools are cast to int to print as 0 or
// 1.
static QString eventText(const std::shared_ptr<TarnGpioIndicationEventSettings> &event)
{
    return QStringLiteral("%1%2%3,%4")
        .arg(int(event->redLedOn()))
        .arg(int(event->greenLedOn()))
        .arg(int(event->beeperOn()))
        .arg(event->duration());
}

// "number relay sensor lock | red green beeper | allowed forbidden background"
static QString describe(const TarnGpioDevicePinSettings &pins)
{
    const auto indication = pins.gpioIndicationSettings();
    // The first arg call fills %1 to %9 in one go. That overload takes only strings, hence
    // QString::number for the device number. %10 is then the lowest marker left and is filled by
    // the second call.
    return QStringLiteral("%1 %2 %3 %4 | %5 %6 %7 | %8 %9 %10")
        .arg(QString::number(pins.deviceNumber()), pinText(pins.relayPin()),
             pinText(pins.sensorPin()), pinText(pins.lockPin()), pinText(indication->ledRedPin()),
             pinText(indication->ledGreenPin()), pinText(indication->beeperPin()),
             eventText(indication->allowedEventIndication()),
             eventText(indication->forbiddenEventIndication()))
        .arg(eventText(indication->backgroundIndication()));
}

// "number used name | relayUsed timeout | sensorUsed type interval number | lockUsed ..."
static QString describe(const TarnGpioDeviceSettings &device)
{
    const auto input = [](bool used, const std::shared_ptr<TarnGpioSensorSettings> &sensor) {
        return QStringLiteral("%1 %2 %3 %4")
            .arg(int(used))
            .arg(int(sensor->sensorType()))
            .arg(sensor->checkSensorInterval())
            .arg(sensor->deviceNumber());
    };
    return QStringLiteral("%1 %2 [%3] | %4 %5 | %6 | %7")
        .arg(device.deviceNumber())
        .arg(int(device.isUsed()))
        .arg(device.name())
        .arg(int(device.isRelayUsed()))
        .arg(device.relayOpenTimeout())
        .arg(input(device.isSensorUsed(), device.sensorSettings()),
             input(device.isLockUsed(), device.lockSettings()));
}

// Slots ending in _data fill the table for the test of the same name. Qt Test finds both through
// the meta-object, so the names must match exactly, and a new test has to be a private slot.
class tst_OrvoSettings : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void pinSettings_data();
    void pinSettings();
    void defaultPinSetJson();
    void emptyEventIsDropped();
    void deviceSettings_data();
    void deviceSettings();
    void deviceIdsWithoutStoredOnes();
    void deviceSettingsArray_data();
    void deviceSettingsArray();
    void deviceNumberSetters();
    void readersSettings_data();
    void readersSettings();
    void readerHashes();
    void freshIdsAreWarnedOncePerUsedElement();
    void controllerSettingsEmptyRoot();
    void controllerPinSets();
    void controllerDevicesList();
    void controllerHashes();
};

void tst_OrvoSettings::pinSettings_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("values");
    QTest::addColumn<QString>("criticalText");
    QTest::addColumn<QString>("readBack"); // empty: the values read first

    // What the three events look like when the JSON says nothing of them. The same text serves
    // rows with a missing number, -5 and 4, so the event defaults do not depend on built-in pins.
    const QString defaultEvents = QStringLiteral("011,200 101,500 100,0");
    QTest::newRow("number 2 only")
        << QByteArray(R"({"number": 2})")
        << "2 4/1/0 6/0/1 2/0/1 | 26/1/0 16/1/0 14/1/0 | " + defaultEvents << QString()
        << QString();
    // A pin object replaces the built-in pin as a whole. Only pin 19 is given, so its levels are
    // the plain defaults 1/0 and the built-in 0/1 is lost. The lock pin is not mentioned and keeps
    // 25/0/1.
    QTest::newRow("sensor pin of device 0 with the pin's own levels")
        << QByteArray(R"({"number": 0, "sensor_pin": {"pin": 19}})")
        << "0 20/1/0 19/1/0 25/0/1 | 9/1/0 7/1/0 5/1/0 | " + defaultEvents << QString()
        << QString();
    // An indication object likewise drops the built-in LED and beeper pins, leaving -1 for each.
    // Events are filled in one by one: the allowed event comes from the JSON, the two missing ones
    // still get their defaults.
    QTest::newRow("indication with only the allowed event")
        << QByteArray(R"({"number": 1, "indication": {"allowed_event": {"green_led_on": true}}})")
        << QStringLiteral("1 13/1/0 15/0/1 12/0/1 | -1/1/0 -1/1/0 -1/1/0 | 010,0 101,500 100,0")
        << QString() << QString();
    // An event object is not merged with its default either: giving only the duration turns green
    // and beeper off, so 011,200 becomes 000,300.
    QTest::newRow("allowed event with only a duration")
        << QByteArray(R"({"number": 0, "indication": {"allowed_event": {"duration": 300}}})")
        << QStringLiteral("0 20/1/0 19/0/1 25/0/1 | -1/1/0 -1/1/0 -1/1/0 | 000,300 101,500 100,0")
        << QString() << QString();
    QTest::newRow("no number") << QByteArray(R"({"relay_pin": {"pin": 3}})")
                               << "-1 3/1/0 -1/1/0 -1/1/0 | -1/1/0 -1/1/0 -1/1/0 | " + defaultEvents
                               << QString() << QString();
    // The negative number is kept on reading but is not written, so the second reading finds no
    // number and arrives at -1. That is why this row fills the readBack column.
    QTest::newRow("negative number")
        << QByteArray(R"({"number": -5})")
        << "-5 -1/1/0 -1/1/0 -1/1/0 | -1/1/0 -1/1/0 -1/1/0 | " + defaultEvents << QString()
        << "-1 -1/1/0 -1/1/0 -1/1/0 | -1/1/0 -1/1/0 -1/1/0 | " + defaultEvents;
    // The on level is given as 0 and the missing off level takes its default 0, hence 7/0/0.
    // Number 4 is accepted, but a critical line names it.
    QTest::newRow("number 4 has no built-in pins")
        << QByteArray(R"({"number": 4, "lock_pin": {"pin": 7, "on": 0}})")
        << "4 -1/1/0 -1/1/0 7/0/0 | -1/1/0 -1/1/0 -1/1/0 | " + defaultEvents << QStringLiteral("№4")
        << QString();
}

void tst_OrvoSettings::pinSettings()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, values);
    QFETCH(QString, criticalText);
    QFETCH(QString, readBack);
    // Capturing has to begin before the constructor below, since the critical line is logged while
    // the JSON is read.
    TestSupport::LogCapture log;
    const TarnGpioDevicePinSettings pins(QJsonDocument::fromJson(json).object());
    QCOMPARE(describe(pins), values);
    if (!criticalText.isEmpty())
        QVERIFY(log.contains(criticalText, QtCriticalMsg));

    // Written and read back: the same settings, but for what is not written.
    const TarnGpioDevicePinSettings again(pins.json());
    // An empty readBack stands for an unchanged result, so a row spells it out only where writing
    // loses something.
    QCOMPARE(describe(again), readBack.isEmpty() ? values : readBack);
}

// Fixes the written form of a built-in set: values equal to the plain defaults are left out. Relay
// pin 13 has levels 1/0 and shows none, while the inputs show their 0/1. A lamp that is off and a
// duration of 0 are missing as well.
void tst_OrvoSettings::defaultPinSetJson()
{
    const QJsonObject expected = parse(R"({
        "number": 1,
        "relay_pin": {"pin": 13},
        "sensor_pin": {"pin": 15, "on": 0, "off": 1},
        "lock_pin": {"pin": 12, "on": 0, "off": 1},
        "indication": {
            "led_red_pin": {"pin": 11},
            "led_green_pin": {"pin": 10},
            "beeper_pin": {"pin": 8},
            "allowed_event": {"green_led_on": true, "beeper_on": true, "duration": 200},
            "forbidden_event": {"red_led_on": true, "beeper_on": true, "duration": 500},
            "background_event": {"red_led_on": true}}})");
    QCOMPARE(TarnGpioDevicePinSettings(1).json(), expected);
}

// An event with nothing switched on and no duration cannot be told from a missing one once it is
// written, so reading brings back the default 101,500.
void tst_OrvoSettings::emptyEventIsDropped()
{
    TarnGpioIndicationSettings indication;
    indication.setForbiddenEventIndication(std::make_shared<TarnGpioIndicationEventSettings>());
    const QJsonObject json = indication.json();
    // toObject gives an empty object for a missing key too, so this holds whether the key is
    // absent or its object is empty.
    QCOMPARE(json.value(QLatin1String("forbidden_event")).toObject(), QJsonObject());
    const TarnGpioIndicationSettings back(json);
    QCOMPARE(eventText(back.forbiddenEventIndication()), QStringLiteral("101,500"));
}

void tst_OrvoSettings::deviceSettings_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("values");
    QTest::addColumn<QByteArray>("written"); // without the random ids
    QTest::addColumn<QString>("readBack");

    // Shows the defaults: relay time-out 10000, interval 100, type 10 for the sensor and 7 for the
    // lock, with both inputs carrying the device number 1. Unused parts get only their false flag
    // in the written JSON, no object.
    QTest::newRow("number and use only")
        << QByteArray(R"({"number": 1, "is_used": true})")
        << QStringLiteral("1 1 [] | 0 10000 | 0 10 100 1 | 0 7 100 1")
        << QByteArray(R"({"number": 1, "is_used": true, "is_relay_used": false,
                          "is_sensor_used": false, "is_lock_used": false})")
        << QStringLiteral("1 1 [] | 0 10000 | 0 10 100 1 | 0 7 100 1");
    // A text that is no UUID counts as no id, so a new one is made. The test strips it before
    // comparing, which leaves relay as an empty object; the default time-out of 10000 is not
    // written.
    QTest::newRow("relay id that is no UUID")
        << QByteArray(R"({"number": 0, "is_used": true, "is_relay_used": true,
                          "relay": {"relay_id": "abc"}})")
        << QStringLiteral("0 1 [] | 1 10000 | 0 10 100 0 | 0 7 100 0")
        << QByteArray(R"({"number": 0, "is_used": true, "is_relay_used": true, "relay": {},
                          "is_sensor_used": false, "is_lock_used": false})")
        << QStringLiteral("0 1 [] | 1 10000 | 0 10 100 0 | 0 7 100 0");
    // Zero is taken as given on reading, but it is not written. The next reading therefore finds
    // no key and puts in 10000 for the relay and 100 for the sensor.
    QTest::newRow("time-out and interval 0 read back as defaults")
        << QByteArray(R"({"number": 2, "is_relay_used": true, "relay": {"relay_open_timeout": 0},
                          "is_sensor_used": true, "sensor": {"check_sensor_interval": 0}})")
        << QStringLiteral("2 0 [] | 1 0 | 1 10 0 2 | 0 7 100 2")
        << QByteArray(R"({"number": 2, "is_used": false, "is_relay_used": true, "relay": {},
                          "is_sensor_used": true, "sensor": {"sensor_type": 10},
                          "is_lock_used": false})")
        << QStringLiteral("2 0 [] | 1 10000 | 1 10 100 2 | 0 7 100 2");
    // The default type depends on whether the lock object exists: without one the lock has type 7,
    // with one that names no type it gets 10. The type is written although the input lacked it, so
    // the second reading does not depend on that rule.
    QTest::newRow("lock object without a type is a pass sensor")
        << QByteArray(R"({"number": 3, "is_lock_used": true,
                          "lock": {"check_sensor_interval": 500}})")
        << QStringLiteral("3 0 [] | 0 10000 | 0 10 100 3 | 1 10 500 3")
        << QByteArray(R"({"number": 3, "is_used": false, "is_relay_used": false,
                          "is_sensor_used": false, "is_lock_used": true,
                          "lock": {"sensor_type": 10, "check_sensor_interval": 500}})")
        << QStringLiteral("3 0 [] | 0 10000 | 0 10 100 3 | 1 10 500 3");
    // Blanks are kept in memory, but a name made only of blanks is not written, and neither is the
    // negative number. Both inputs follow the device from -5 to -1.
    QTest::newRow("negative number, blank name")
        << QByteArray(R"({"number": -5, "name": "   "})")
        << QStringLiteral("-5 0 [   ] | 0 10000 | 0 10 100 -5 | 0 7 100 -5")
        << QByteArray(R"({"is_used": false, "is_relay_used": false, "is_sensor_used": false,
                          "is_lock_used": false})")
        << QStringLiteral("-1 0 [] | 0 10000 | 0 10 100 -1 | 0 7 100 -1");
    QTest::newRow("name with blanks around it")
        << QByteArray(R"({"number": 0, "name": " Door  1 "})")
        << QStringLiteral("0 0 [ Door  1 ] | 0 10000 | 0 10 100 0 | 0 7 100 0")
        << QByteArray(R"({"number": 0, "name": " Door  1 ", "is_used": false,
                          "is_relay_used": false, "is_sensor_used": false, "is_lock_used": false})")
        << QStringLiteral("0 0 [ Door  1 ] | 0 10000 | 0 10 100 0 | 0 7 100 0");
}

// Removes the random ids so that written JSON can be compared with fixed text. The parameter is a
// copy, so the caller's JSON keeps its ids for the second reading. Missing parts stay missing, as
// an added empty object would look like a written part.
static QJsonObject withoutIds(QJsonObject json)
{
    for (const char *key : {"relay", "sensor", "lock"}) {
        if (!json.contains(QLatin1String(key)))
            continue;
        QJsonObject part = json.value(QLatin1String(key)).toObject();
        part.remove(QLatin1String("relay_id"));
        part.remove(QLatin1String("sensor_id"));
        json.insert(QLatin1String(key), part);
    }
    return json;
}

void tst_OrvoSettings::deviceSettings()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, values);
    QFETCH(QByteArray, written);
    QFETCH(QString, readBack);
    const TarnGpioDeviceSettings device(QJsonDocument::fromJson(json).object());
    QCOMPARE(describe(device), values);
    const QJsonObject out = device.json();
    QCOMPARE(withoutIds(out), QJsonDocument::fromJson(written).object());
    // Here out still holds its ids, so the JSON is read exactly as it was written. describe does
    // not show ids; deviceIdsWithoutStoredOnes checks those.
    QCOMPARE(describe(TarnGpioDeviceSettings(out)), readBack);
}

// Two readings of the same JSON give different ids for relay, sensor and lock, though none of them
// is marked as used. Keeping an id therefore depends on writing the settings and reading that
// output.
void tst_OrvoSettings::deviceIdsWithoutStoredOnes()
{
    const QJsonObject json = parse(R"({"number": 0, "is_used": true})");
    const TarnGpioDeviceSettings first(json);
    const TarnGpioDeviceSettings second(json);
    QVERIFY(!first.relayId().isNull());
    QVERIFY(first.relayId() != second.relayId());
    QVERIFY(first.sensorSettings()->sensorId() != second.sensorSettings()->sensorId());
    QVERIFY(first.lockSettings()->sensorId() != second.lockSettings()->sensorId());

    // A relay that is not used is written without its id and gets a new one when read back.
    QVERIFY(!first.json().contains(QLatin1String("relay")));
    QVERIFY(TarnGpioDeviceSettings(first.json()).relayId() != first.relayId());

    // Stored ids are kept, with or without braces.
    const QUuid relay = QUuid::createUuid();
    const QUuid sensor = QUuid::createUuid();
    QJsonObject stored = json;
    // The flag is set along with the object, because an unused relay is written without its
    // object. The last comparison reads device.json() and would then meet a new relay id.
    stored.insert(QLatin1String("is_relay_used"), true);
    stored.insert(QLatin1String("relay"),
                  QJsonObject{{QLatin1String("relay_id"), relay.toString()}});
    stored.insert(QLatin1String("is_sensor_used"), true);
    stored.insert(QLatin1String("sensor"),
                  QJsonObject{{QLatin1String("sensor_id"), sensor.toString(QUuid::WithoutBraces)}});
    const TarnGpioDeviceSettings device(stored);
    QCOMPARE(device.relayId(), relay);
    QCOMPARE(device.sensorSettings()->sensorId(), sensor);
    QCOMPARE(TarnGpioDeviceSettings(device.json()).relayId(), relay);
}

void tst_OrvoSettings::deviceSettingsArray_data()
{
    QTest::addColumn<bool>("sensorUsed");
    QTest::addColumn<QList<int>>("types");
    // The relay comes first, and its type depends on the sensor: 5 when the sensor is used, 4 when
    // it is not. Without the sensor its own entry, 10, goes too, leaving the relay and the lock's
    // 7.
    QTest::newRow("pass sensor used") << true << QList<int>{5, 10, 7};
    QTest::newRow("sensor not used") << false << QList<int>{4, 7};
}

void tst_OrvoSettings::deviceSettingsArray()
{
    QFETCH(bool, sensorUsed);
    QFETCH(QList<int>, types);
    QJsonObject json = parse(R"({"number": 0, "is_used": true, "name": "Gate",
                                 "is_relay_used": true, "is_lock_used": true})");
    json.insert(QLatin1String("is_sensor_used"), sensorUsed);
    const TarnGpioDeviceSettings device(json);
    const QJsonArray items = device.deviceSettingsArray();
    QList<int> actual;
    for (const QJsonValue &item : items)
        actual.append(item.toObject().value(QLatin1String("device_type_id")).toInt());
    QCOMPARE(actual, types);
    QCOMPARE(items.at(0).toObject().value(QLatin1String("id")).toString(),
             device.relayId().toString(QUuid::WithoutBraces));
    QCOMPARE(items.last().toObject().value(QLatin1String("name")).toString(), device.lockName());
    QVERIFY(device.lockName().startsWith(QLatin1String("Gate (")));
}

// Setting the number passes it on to both inputs. It is not applied to a sensor that is set
// afterwards, which keeps its own -1, so the order of the two calls matters when the numbers must
// agree. A null sensor is ignored and the earlier one stays.
void tst_OrvoSettings::deviceNumberSetters()
{
    TarnGpioDeviceSettings device;
    device.setDeviceNumber(2);
    QCOMPARE(device.sensorSettings()->deviceNumber(), 2);
    QCOMPARE(device.lockSettings()->deviceNumber(), 2);
    auto input =
        std::make_shared<TarnGpioSensorSettings>(QUuid::createUuid(), Tarn::DoorSensorDevice, 50);
    device.setSensorSettings(input);
    QCOMPARE(device.sensorSettings(), input);
    QCOMPARE(input->deviceNumber(), -1);
    device.setSensorSettings(nullptr);
    QCOMPARE(device.sensorSettings(), input);
}

void tst_OrvoSettings::readersSettings_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("port");
    QTest::addColumn<int>("baudRate");
    QTest::addColumn<int>("readers");
    QTest::addColumn<QByteArray>("written"); // readers without their ids

    QTest::newRow("empty object")
        << QByteArray("{}") << QStringLiteral("/dev/ttyS3") << 9600 << 0
        << QByteArray(R"({"connection": {"serial_port": "/dev/ttyS3", "baudrate": 9600}})");
    // Keys that are present win over the defaults even when empty or 0. Such values are not
    // written, so the result is an empty object, the very input for which the row above yields
    // /dev/ttyS3 and 9600.
    QTest::newRow("empty port name, baud rate 0")
        << QByteArray(R"({"connection": {"serial_port": "", "baudrate": 0}})") << QString() << 0
        << 0 << QByteArray("{}");
    // 9600.5 gives 9600, which is also the default rate, so this row does not show whether the
    // fraction is cut off or the default steps in.
    QTest::newRow("baud rate that is no whole number")
        << QByteArray(R"({"connection": {"serial_port": "/dev/ttyUSB0", "baudrate": 9600.5}})")
        << QStringLiteral("/dev/ttyUSB0") << 9600 << 0
        << QByteArray(R"({"connection": {"serial_port": "/dev/ttyUSB0", "baudrate": 9600}})");
    // Three array items give three readers: the bare 7 becomes an unused reader without a number.
    // Missing is_used_gpio_indication and is_reverce_uid read as true, as the first and third
    // readers show. Device 0 is a real number and is written. On writing, the blank name
    // disappears and the serial shrinks to "AB 12".
    QTest::newRow("blank name, serial with blanks, unused reader, item that is no object")
        << QByteArray(R"({"connection": {"serial_port": "/dev/ttyS1", "baudrate": 19200},
                          "complete_readers_settings": [
                              {"is_used": true, "number": 1, "name": "   ",
                               "serial": "  AB   12 ", "gpio_device": 0},
                              {"is_used": false, "number": 2, "is_reverce_uid": false,
                               "is_used_gpio_indication": false},
                              7]})")
        << QStringLiteral("/dev/ttyS1") << 19200 << 3
        << QByteArray(R"({"connection": {"serial_port": "/dev/ttyS1", "baudrate": 19200},
                          "complete_readers_settings": [
                              {"is_used": true, "number": 1, "serial": "AB 12", "gpio_device": 0,
                               "is_used_gpio_indication": true, "is_reverce_uid": true},
                              {"is_used": false, "number": 2, "is_reverce_uid": false,
                               "is_used_gpio_indication": false},
                              {"is_used": false, "is_used_gpio_indication": true,
                               "is_reverce_uid": true}]})");
}

void tst_OrvoSettings::readersSettings()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, port);
    QFETCH(int, baudRate);
    QFETCH(int, readers);
    QFETCH(QByteArray, written);
    const TarnSerialPortReadersSettings settings(QJsonDocument::fromJson(json).object());
    QCOMPARE(settings.serialPortName(), port);
    QCOMPARE(settings.baudRate(), baudRate);
    QCOMPARE(settings.cardReadersSettingsList().size(), readers);
    QJsonObject out = settings.json();
    QJsonArray items = out.value(QLatin1String("complete_readers_settings")).toArray();
    for (int i = 0; i < items.size(); ++i) {
        QJsonObject item = items.at(i).toObject();
        // Even the unused reader and the one made from 7 must have a valid id. take removes the id
        // as it reads it, so the rest can be compared with fixed text.
        QVERIFY(!QUuid::fromString(item.take(QLatin1String("id")).toString()).isNull());
        items.replace(i, item);
    }
    // Without this condition the rows without readers would gain an empty list, a key their
    // expected JSON does not have.
    if (!items.isEmpty())
        out.insert(QLatin1String("complete_readers_settings"), items);
    QCOMPARE(out, QJsonDocument::fromJson(written).object());
}

// Two used readers share number 1. The later one takes the number, while both stay reachable by
// id; the unused reader is in neither hash.
void tst_OrvoSettings::readerHashes()
{
    const QUuid first = QUuid::createUuid();
    const QUuid second = QUuid::createUuid();
    const QUuid unused = QUuid::createUuid();
    QJsonArray readers{
        QJsonObject{{"is_used", true},
                    {"number", 1},
                    {"id", first.toString()},
                    {"name", " A  b "},
                    {"serial", " S 1 "}},
        QJsonObject{{"is_used", true}, {"number", 1}, {"id", second.toString()}, {"name", "B"}},
        QJsonObject{{"is_used", false}, {"number", 3}, {"id", unused.toString()}}};
    TarnSerialPortReadersSettings settings(QJsonObject{{"complete_readers_settings", readers}});
    QVERIFY(settings.cardReaderNumberHash().isEmpty());
    settings.updateHashes();
    QCOMPARE(settings.cardReaderNumberHash().value(1)->deviceId(), second);
    QCOMPARE(settings.cardReaderNumberHash().size(), 1);
    QCOMPARE(settings.cardReaderIdHash().size(), 2);
    QVERIFY(!settings.cardReaderIdHash().contains(unused));
    // The key is the serial as read, blanks included, so a lookup with the tidied "S 1" would miss
    // it. Reader B has no serial and adds no key.
    QCOMPARE(settings.cardReaderSerialHash().keys(), QList<QString>{QStringLiteral(" S 1 ")});

    const QJsonArray devices = settings.readersSettingsArray();
    QCOMPARE(devices.size(), 2);
    QCOMPARE(devices.at(0).toObject(), (QJsonObject{{"name", "A b"},
                                                    {"id", first.toString(QUuid::WithoutBraces)},
                                                    {"device_type_id", 1}}));
    // An unknown number yields settings whose GPIO device number equals the number asked for, here
    // 5. The list still has three readers afterwards, so the lookup does not store what it
    // returns.
    QCOMPARE(settings.cardReaderSettings(5)->gpioDeviceNumber(), 5);
    QCOMPARE(settings.cardReadersSettingsList().size(), 3);
}

// Ids of used elements are written by the configuration tool; a missing one is made up and
// reported once for each reading of the settings.
void tst_OrvoSettings::freshIdsAreWarnedOncePerUsedElement()
{
    TestSupport::LogCapture log;
    // Four used parts appear here: reader Entry and Gate's relay, sensor and lock. Only the sensor
    // has an id, which leaves three warnings. Reader 2 is unused, and the relay of device 1 does
    // not count because its device is off.
    const TarnOrvo5ControllerSettings settings(parse(R"({
        "serial_port_readers": {"complete_readers_settings": [
            {"is_used": true, "number": 1, "name": "Entry"},
            {"is_used": false, "number": 2}]},
        "gpio_devices": [
            {"number": 0, "is_used": true, "name": "Gate", "is_relay_used": true,
             "is_sensor_used": true, "sensor": {"sensor_id": "1b7d3c1e-60f4-4f38-8e7b-6c5a0a0a0a01"},
             "is_lock_used": true},
            {"number": 1, "is_used": false, "is_relay_used": true}]})"));
    QStringList warnings;
    const auto records = log.records();
    for (const auto &record : records) {
        if (record.type == QtWarningMsg)
            warnings.append(record.text);
    }
    QCOMPARE(warnings.size(), 3);
    QVERIFY(warnings.at(0).contains(QLatin1String("\"Entry\"")));
    QVERIFY(warnings.at(1).contains(QLatin1String("\"relay\"")));
    QVERIFY(warnings.at(2).contains(QLatin1String("\"lock\"")));
}

void tst_OrvoSettings::controllerSettingsEmptyRoot()
{
    // The braces matter: with round brackets this line would declare a function instead of an
    // object.
    const TarnOrvo5ControllerSettings settings{QJsonObject()};
    QVERIFY(!settings.isDebugMode());
    QCOMPARE(settings.serialPortReadersSettings()->serialPortName(), QStringLiteral("/dev/ttyS3"));
    QVERIFY(!settings.hasReaders());
    QVERIFY(!settings.hasGpioDevices());
    const QJsonObject json = settings.controllerSettings();
    QCOMPARE(json.keys(), QStringList{QStringLiteral("gpio_pin_settings")});
    QCOMPARE(json.value(QLatin1String("gpio_pin_settings")).toArray().size(), 4);
    // Serialised form in, the same form out: an unchanged configuration.
    QCOMPARE(TarnOrvo5ControllerSettings(json).controllerSettings(), json);
}

void tst_OrvoSettings::controllerPinSets()
{
    TestSupport::LogCapture log;
    // Stored sets are laid over the four built-in ones: 2 is replaced, 5 is added, and the three
    // entries with no number or -1 are dropped. That leaves 0, 1, 2, 3 and 5, hence the size of 5.
    TarnOrvo5ControllerSettings settings(parse(R"({"gpio_pin_settings": [
        {"number": 2, "relay_pin": {"pin": 30}},
        {"relay_pin": {"pin": 31}},
        {"number": -1, "relay_pin": {"pin": 32}},
        {},
        {"number": 5, "relay_pin": {"pin": 33}}]})"));
    const auto pinSets = settings.gpioPinSettingsHash();
    QCOMPARE(pinSets.size(), 5);
    QCOMPARE(pinSets.value(2)->relayPin()->pin(), 30);
    QCOMPARE(pinSets.value(5)->relayPin()->pin(), 33);
    QCOMPARE(pinSets.value(0)->relayPin()->pin(), 20);
    QCOMPARE(pinSets.value(3)->relayPin()->pin(), 3);

    const auto replacement = std::make_shared<TarnGpioDevicePinSettings>(1);
    // Number 4 has no stored set, and the call leaves it so with a critical line. Number 0 has one
    // and takes the replacement, even though that set was built for number 1.
    settings.setGpioPinSettings(4, replacement);
    QVERIFY(!settings.gpioPinSettingsHash().contains(4));
    QVERIFY(log.contains(QStringLiteral("4"), QtCriticalMsg));
    settings.setGpioPinSettings(0, replacement);
    QCOMPARE(settings.gpioPinSettings(0), replacement);
    // A number without a stored set gets the built-in pins, not stored.
    QCOMPARE(settings.gpioPinSettings(7)->relayPin()->pin(), -1);
    QVERIFY(!settings.gpioPinSettingsHash().contains(7));
}

void tst_OrvoSettings::controllerDevicesList()
{
    const QUuid readerA = QUuid::createUuid();
    const QUuid readerB = QUuid::createUuid();
    QJsonObject json{
        {"debug_mode", true},
        {"serial_port_readers",
         QJsonObject{
             {"complete_readers_settings",
              QJsonArray{
                  QJsonObject{{"is_used", true}, {"number", 1}, {"id", readerA.toString()}},
                  QJsonObject{{"is_used", true}, {"number", 2}, {"id", readerB.toString()}}}}}},
        {"gpio_devices",
         QJsonArray{QJsonObject{{"number", 0}, {"is_used", true}, {"is_relay_used", true}},
                    QJsonObject{{"number", 1}, {"is_used", false}, {"is_relay_used", true}},
                    QJsonObject()}}};
    const TarnOrvo5ControllerSettings settings(json);
    QVERIFY(settings.isDebugMode());
    QCOMPARE(settings.gpioDeviceSettingsList().size(), 3);
    QVERIFY(settings.hasReaders());
    QVERIFY(settings.hasGpioDevices());
    const QJsonObject out = settings.controllerSettings();
    QCOMPARE(out.value(QLatin1String("gpio_devices")).toArray().size(), 3);
    const QJsonArray devices = out.value(QLatin1String("devices")).toArray();
    // Two readers and the relay of device 0 make three entries, readers first. Device 1 has its
    // relay flag set but is not used, so it adds nothing.
    QCOMPARE(devices.size(), 3);
    QCOMPARE(devices.at(0).toObject().value(QLatin1String("id")).toString(),
             readerA.toString(QUuid::WithoutBraces));
    QCOMPARE(devices.at(1).toObject().value(QLatin1String("id")).toString(),
             readerB.toString(QUuid::WithoutBraces));
    QCOMPARE(devices.at(2).toObject().value(QLatin1String("device_type_id")).toInt(), 4);
    // The relay id made up in the first reading is part of out, so the second reading finds it and
    // both outputs agree.
    QCOMPARE(TarnOrvo5ControllerSettings(out).controllerSettings(), out);
}

void tst_OrvoSettings::controllerHashes()
{
    const QUuid relay = QUuid::createUuid();
    const QUuid sensor = QUuid::createUuid();
    // All devices built here share one relay id and one sensor id, so each hash has to settle a
    // clash.
    const auto device = [&](int number, const QString &name) {
        return QJsonObject{
            {"number", number},
            {"name", name},
            {"is_used", true},
            {"is_relay_used", true},
            {"relay", QJsonObject{{"relay_id", relay.toString()}}},
            {"is_sensor_used", true},
            {"sensor", QJsonObject{{"sensor_id", sensor.toString()}, {"sensor_type", 9}}}};
    };
    // Device 4 comes last, so if it were not skipped for its missing pin set, the name "none"
    // would win over "second".
    TarnOrvo5ControllerSettings settings(QJsonObject{
        {"gpio_devices", QJsonArray{device(0, "first"), device(1, "second"), device(4, "none")}}});
    QVERIFY(settings.relaySettingsHash().isEmpty());
    settings.updateHashes();
    // The later device wins; the device without a pin set is in no hash.
    QCOMPARE(settings.relaySettingsHash().value(relay)->name(), QStringLiteral("second"));
    // 13 and 15 are the relay and sensor pins of built-in set 1, so the pin hash settles on the
    // same device as the relay hash.
    QCOMPARE(settings.allPinSettingsHash().value(relay)->pin(), 13);
    QCOMPARE(settings.allPinSettingsHash().value(sensor)->pin(), 15);
    QCOMPARE(settings.sensorSettingsHash().value(sensor)->sensorType(), Tarn::DoorSensorDevice);
    QCOMPARE(settings.allSensorsSettingsHash().size(), 1);
    QVERIFY(settings.lockSettingsHash().isEmpty());
}

QTEST_GUILESS_MAIN(tst_OrvoSettings)
#include "tst_orvosettings.moc"
