// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "gatesite.h"

#include <api/apiserver.h>
#include <autotrassircache.h>
#include <autotrassirserver.h>
#include <plategatecontrollersettings.h>

#include <support/logcapture.h>

#include <tarncore/tarncamera.h>
#include <tarncore/tarnskudservices.h>

#include <QTest>

// Checks how a controller record's JSON becomes settings, how service records are found in the
// cache, and how a service's configuration reaches the database and web connection parameters. All
// tests share the process-wide caches, which initTestCase() fills once with two cameras and two
// services. The lookup test counts the services and expects their order, so a record added
// elsewhere would disturb it. The ids are fixed so that the cached records and the JSON rows can
// name the same objects.
static const QUuid cameraA =
    QUuid::fromString(QStringLiteral("{5b0f3a52-1d7c-4c8e-9b1a-0a1b2c3d4e5f}"));
static const QUuid cameraB =
    QUuid::fromString(QStringLiteral("{6c1e4b63-2e8d-4d9f-8c2b-1b2c3d4e5f60}"));
// Must never be added to the cache: the tests use it for the lookup that fails.
static const QUuid unknownCamera =
    QUuid::fromString(QStringLiteral("{7d2f5c74-3f9e-4ea0-9d3c-2c3d4e5f6071}"));
// The JSON rows of controllerSettings_data() spell this id out as text, so both have to change
// together.
static const QUuid service =
    QUuid::fromString(QStringLiteral("{8e306d85-40af-4fb1-8e4d-3d4e5f607182}"));

static QJsonObject parse(const char *json)
{
    // Malformed JSON or a top-level array gives an empty object without an error, so a typing
    // mistake in a row shows up as default values.
    return QJsonDocument::fromJson(json).object();
}

// The table-driven tests cover reading, lookup and configuration one by one; the last test joins
// them, going from a service id in the settings to the parameters of the poller.
class tst_PlateGateControllerSettings : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void controllerSettings_data();
    void controllerSettings();
    void unknownCameraIsLogged();
    void serviceLookup_data();
    void serviceLookup();
    void serviceConfiguration_data();
    void serviceConfiguration();
    void settingsFromTheServiceRecord();
};

void tst_PlateGateControllerSettings::initTestCase()
{
    // Has to come first, because the cameras and services below reach the caches as notifications.
    GateSite::registerCaches();
    GateSite::addCamera(QStringLiteral("ch1"), cameraA);
    GateSite::addCamera(QStringLiteral("ch2"), cameraB);
    // The port is left out on purpose: settingsFromTheServiceRecord() expects the default 5432 for
    // this record.
    const QJsonObject config{{QStringLiteral("database"),
                              QJsonObject{{QStringLiteral("name"), QStringLiteral("trassir")},
                                          {QStringLiteral("user"), QStringLiteral("reader")},
                                          {QStringLiteral("host"), QStringLiteral("127.0.0.1")}}}};
    // Added in reverse alphabetical order, so serviceLookup() can tell a sorted list from one in
    // order of arrival.
    GateSite::addService(QStringLiteral("Б TRASSIR"), config, service);
    GateSite::addService(QStringLiteral("А другой"), config);
    // Stops here if the cameras did not arrive; otherwise the camera rows would fail later for a
    // less obvious reason.
    QCOMPARE(TarnCameraCache::globalInstance()->camerasList().size(), 2);
}

void tst_PlateGateControllerSettings::controllerSettings_data()
{
    QTest::addColumn<QJsonObject>("json");
    QTest::addColumn<QUuid>("serviceId");
    QTest::addColumn<QString>("gateId");
    QTest::addColumn<QStringList>("cameras"); // "code:role"

    // One camera id is written without braces and the other with them, so the camera rows cover
    // both spellings.
    const QByteArray a = cameraA.toString(QUuid::WithoutBraces).toLatin1();
    const QByteArray b = cameraB.toString().toLatin1();
    const QByteArray unknown = unknownCamera.toString().toLatin1();
    QTest::newRow("service id with braces")
        << parse(R"({"connection": {"service_id": "{8e306d85-40af-4fb1-8e4d-3d4e5f607182}"}})")
        << service << QString() << QStringList();
    QTest::newRow("service id without braces")
        << parse(
               R"({"connection": {"service_id": "8e306d85-40af-4fb1-8e4d-3d4e5f607182"}, "gate_id": "g1"})")
        << service << QStringLiteral("g1") << QStringList();
    QTest::newRow("gate id inside connection is not read")
        << parse(R"({"connection": {"gate_id": "g1"}})") << QUuid() << QString() << QStringList();
    // A string read as an object is empty, so the service id is null, and the number 5 read as a
    // string gives an empty gate id.
    QTest::newRow("connection as a string")
        << parse(R"({"connection": "8e306d85-40af-4fb1-8e4d-3d4e5f607182", "gate_id": 5})")
        << QUuid() << QString() << QStringList();
    // Six entries give four cameras. The unknown id is dropped, and so is the 7, which reads as an
    // empty object with a null id. The missing role and the role 1.5 both become 0, and the
    // repeated ids stay as separate entries in their JSON order.
    QTest::newRow("cameras: unknown, duplicated, without role, fractional role")
        << parse("{\"complete_device_settings\": [{\"id\": \"" + a +
                 "\", \"role\": 1}, {\"id\": \"" + unknown + "\", \"role\": 1}, {\"id\": \"" + b +
                 "\"}, {\"id\": \"" + a + "\", \"role\": 2}, {\"id\": \"" + b +
                 "\", \"role\": 1.5}, 7]}")
        << QUuid() << QString()
        << QStringList{QStringLiteral("ch1:1"), QStringLiteral("ch2:0"), QStringLiteral("ch1:2"),
                       QStringLiteral("ch2:0")};
    // An object is not taken as a list of one: toArray() gives an empty array and no camera is
    // read.
    QTest::newRow("cameras as an object")
        << parse("{\"complete_device_settings\": {\"id\": \"" + a + "\", \"role\": 1}}") << QUuid()
        << QString() << QStringList();
}

void tst_PlateGateControllerSettings::controllerSettings()
{
    QFETCH(QJsonObject, json);
    QFETCH(QUuid, serviceId);
    QFETCH(QString, gateId);
    QFETCH(QStringList, cameras);
    PlateGateControllerSettings settings;
    QVERIFY(settings.setControllerSettings(json));
    QCOMPARE(settings.serviceId(), serviceId);
    QCOMPARE(settings.gateId(), gateId);
    QStringList read;
    QStringList codes;
    const QList<AutoTrassirCameraInfo> entries = settings.cameras();
    for (const AutoTrassirCameraInfo &entry : entries) {
        // Joining code and role into one string lets a single comparison check cameras, roles and
        // order.
        read.append(entry.camera->cameraCode() + QLatin1Char(':') + QString::number(entry.role));
        codes.append(entry.camera->cameraCode());
    }
    QCOMPARE(read, cameras);
    QCOMPARE(settings.gateInfo().gateId, gateId);
    // The codes include those of role 0 entries, because gateInfo() does not filter by role.
    QCOMPARE(QStringList(settings.gateInfo().channels), codes);
}

void tst_PlateGateControllerSettings::unknownCameraIsLogged()
{
    // Created before the settings are read, so that the message is written while the capture is in
    // place.
    TestSupport::LogCapture log;
    PlateGateControllerSettings settings;
    settings.setControllerSettings(parse("{\"complete_device_settings\": [{\"id\": \"" +
                                         unknownCamera.toString().toLatin1() + "\"}]}"));
    QVERIFY(log.contains(QStringLiteral("Unknown camera with id:"), QtCriticalMsg));
    // Searching for the bare id keeps the check independent of the braces and quotes that QDebug
    // puts around a QUuid.
    QVERIFY(log.allText().contains(unknownCamera.toString(QUuid::WithoutBraces)));
}

void tst_PlateGateControllerSettings::serviceLookup_data()
{
    QTest::addColumn<QUuid>("id");
    QTest::addColumn<bool>("found");
    QTest::newRow("known") << service << true;
    QTest::newRow("null") << QUuid() << false;
    QTest::newRow("unknown") << QUuid::createUuid() << false;
}

void tst_PlateGateControllerSettings::serviceLookup()
{
    QFETCH(QUuid, id);
    QFETCH(bool, found);
    reloadServicesCache(); // registered already: nothing changes
    const auto record = getService(id);
    QCOMPARE(bool(record), found);
    // A failed lookup gives an empty record, so it may be dereferenced only when one was expected.
    if (found)
        QCOMPARE(record->id(), id);
    const auto list = getServicesList();
    QCOMPARE(list.size(), 2);
    QCOMPARE(list.first()->name(), QStringLiteral("А другой")); // sorted by name
}

void tst_PlateGateControllerSettings::serviceConfiguration_data()
{
    QTest::addColumn<QJsonObject>("config");
    QTest::addColumn<bool>("applied");
    QTest::addColumn<QStringList>("database"); // host, port, user, password, name
    QTest::addColumn<QStringList>("web");      // host, port, password

    // Shows the defaults: database port 5432, web port 8070 and empty strings for the rest.
    QTest::newRow("database with name, user, host only")
        << parse(R"({"database": {"name": "t", "user": "u", "host": "h"}})") << true
        << QStringList{"h", "5432", "u", "", "t"} << QStringList{"", "8070", ""};
    QTest::newRow("everything")
        << parse(
               R"({"database": {"name": "t", "user": "u", "host": "h", "password": "p", "port": 6543},
                     "host": "w", "port": 9443, "password": "wp"})")
        << true << QStringList{"h", "6543", "u", "p", "t"} << QStringList{"w", "9443", "wp"};
    // A port given as text is not converted: "6543" and "9443" fall back to 5432 and 8070.
    QTest::newRow("ports as strings")
        << parse(R"({"database": {"host": "h", "port": "6543"}, "host": "w", "port": "9443"})")
        << true << QStringList{"h", "5432", "", "", ""} << QStringList{"w", "8070", ""};
    // 70000 does not fit the 16-bit port, whose largest value is 65535, and 1.5 is no whole
    // number, so both ports take their defaults.
    QTest::newRow("ports out of range or fractional")
        << parse(R"({"database": {"port": 70000}, "port": 1.5})") << true
        << QStringList{"", "5432", "", "", ""} << QStringList{"", "8070", ""};
    // Without a database object the whole configuration is refused, including the web host and
    // port, which would be valid by themselves.
    QTest::newRow("database as a string")
        << parse(R"({"database": "host=h", "host": "w", "port": 9443})") << false << QStringList()
        << QStringList();
    QTest::newRow("no database") << parse(R"({"host": "w", "port": 9443})") << false
                                 << QStringList() << QStringList();
}

void tst_PlateGateControllerSettings::serviceConfiguration()
{
    QFETCH(QJsonObject, config);
    QFETCH(bool, applied);
    QFETCH(QStringList, database);
    QFETCH(QStringList, web);
    AutoTrassirServer poller(false);
    poller.setSettings(config);
    const ConnectionParameters db = poller.databaseParameters();
    const ConnectionParameters api = poller.apiServer()->connectionParameters();
    if (!applied) {
        // 0 is the initial port of ConnectionParameters. Seeing it instead of 5432 or 8070 shows
        // that not even the defaults were applied.
        QCOMPARE(db.port, quint16(0));
        QCOMPARE(api.port, quint16(0));
        return;
    }
    // The extra parentheses keep the commas inside the braces from being read as separate macro
    // arguments.
    QCOMPARE(
        (QStringList{db.host, QString::number(db.port), db.user, db.password, db.databaseName}),
        database);
    QCOMPARE((QStringList{api.host, QString::number(api.port), api.password}), web);
    QVERIFY(api.user.isEmpty());
    QVERIFY(api.databaseName.isEmpty());
}

// The controller's settings name the service record whose configuration the sources get.
void tst_PlateGateControllerSettings::settingsFromTheServiceRecord()
{
    AutoTrassirServer poller(false);
    auto settings = std::make_shared<PlateGateControllerSettings>();
    settings->setServiceId(service);
    poller.setSettings(settings);
    // Compares the pointers, so the poller must hold the very object it was given and not a copy.
    QCOMPARE(poller.settings(), settings);
    QCOMPARE(poller.databaseParameters().databaseName, QStringLiteral("trassir"));
    QCOMPARE(poller.databaseParameters().port, quint16(5432));

    // An unknown service changes nothing of the sources.
    auto other = std::make_shared<PlateGateControllerSettings>();
    // A fresh random id matches neither of the two cached services.
    other->setServiceId(QUuid::createUuid());
    poller.setSettings(other);
    // The poller takes the new settings object even though its service is unknown, while the
    // parameters from the earlier service stay in force.
    QCOMPARE(poller.settings(), other);
    QCOMPARE(poller.databaseParameters().databaseName, QStringLiteral("trassir"));
}

// A core application is enough here, so the tests run without a display.
QTEST_GUILESS_MAIN(tst_PlateGateControllerSettings)
#include "tst_plategatecontrollersettings.moc"
