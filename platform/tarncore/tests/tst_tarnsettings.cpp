// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include <tarncore/tarncameragrabbingsettings.h>
#include <tarncore/tarncheckpointcontrollersettings.h>
#include <tarncore/tarnclientfindsettings.h>
#include <tarncore/tarndecisionservicesettings.h>
#include <tarncore/tarnlocaldatabasesettings.h>
#include <tarncore/tarntemplatefindsettings.h>

#include <krcore/settingshandler.h>
#include <support/logcapture.h>
#include <support/testclasses.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>

class tst_TarnSettings : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void decisionDefaults();
    void decisionLoadsEveryPart();
    void unusableValuesGiveDefaults_data();
    void unusableValuesGiveDefaults();
    void unreadableDocumentGivesDefaults();
    void partsAreReplacedNotChanged();
    void globalSettingsFromFrameworkFile();
};

// Malformed text yields a null document, whose object() is empty, so a syntax error reaches
// loadJson as if no key had been given.
static QJsonObject parse(const char *text)
{
    return QJsonDocument::fromJson(text).object();
}

void tst_TarnSettings::decisionDefaults()
{
    TarnDecisionServiceSettings settings;
    // The client find part is optional and stays null until it is configured, so callers must
    // check it. The two parts tested below exist even in a fresh object.
    QVERIFY(!settings.clientFindSettings());
    QVERIFY(settings.localCacheDir().endsWith("/cache"));
    QVERIFY(settings.checkPointControllerSettings());
    QVERIFY(settings.cameraGrabbingSettings());
    QVERIFY(settings.useSchedule());
    // Comparing the JSON forms covers every value toJson writes without listing them here.
    QCOMPARE(settings.checkPointControllerSettings()->toJson(),
             TarnCheckPointControllerSettings().toJson());
    TarnLocalDatabaseSettings local;
    QCOMPARE(local.maintenanceTime(), QTime(3, 0));
    QCOMPARE(local.maxInsertInPocket(), 1000);
}

void tst_TarnSettings::decisionLoadsEveryPart()
{
    const QUuid device = QUuid::createUuid();
    const QUuid building = QUuid::createUuid();
    const QUuid point = QUuid::createUuid();
    TarnDecisionServiceSettings settings;
    // Each value differs from what the other tests show as its default, or is a fresh uuid, so a
    // skipped key would be noticed. The device id is written without braces and the building id
    // with them, as both forms must be read.
    settings.loadJson(QJsonObject{
        {"local_cash_dir", "/var/cache/tarn"},
        {"use_schedule", false},
        {"check_point_device", QJsonArray{device.toString(QUuid::WithoutBraces)}},
        {"buildings", QJsonArray{building.toString()}},
        {"client_find_settings",
         QJsonObject{{"use_template_find", true}, {"long_queue_length", 7}}},
        {"check_point_controller_settings",
         QJsonObject{{"check_timer_interval", 250}, {"max_client_find_interval", 4000}}},
        {"camera_grabbing_settings", QJsonObject{{"check_points", QJsonArray{point.toString()}},
                                                 {"duration", 2000},
                                                 {"frequency", 200}}}});
    QCOMPARE(settings.localCacheDir(), "/var/cache/tarn");
    QVERIFY(!settings.useSchedule());
    QCOMPARE(settings.checkPointDeviceIdList(), QList<QUuid>{device});
    QCOMPARE(settings.buildingIdList(), QList<QUuid>{building});
    QVERIFY(settings.clientFindSettings());
    QVERIFY(settings.clientFindSettings()->useTemplateFind());
    QCOMPARE(settings.clientFindSettings()->longQueueLength(), 7);
    QCOMPARE(settings.checkPointControllerSettings()->checkTimerInterval(), 250);
    QCOMPARE(settings.checkPointControllerSettings()->maxClientFindInterval(), 4000);
    // This key was left out of the part's object above, so a partly filled object must keep the
    // default for whatever it does not mention.
    QCOMPARE(settings.checkPointControllerSettings()->minConfirmedInterval(),
             TarnCheckPointControllerSettings().minConfirmedInterval());
    QCOMPARE(settings.cameraGrabbingSettings()->checkPointIdList(), QList<QUuid>{point});
    QCOMPARE(settings.cameraGrabbingSettings()->duration(), 2000);
    QCOMPARE(settings.cameraGrabbingSettings()->frequency(), 200);

    // The JSON form reads back to the same values.
    TarnCameraGrabbingSettings again;
    again.loadJson(settings.cameraGrabbingSettings()->toJson());
    QCOMPARE(again.toJson(), settings.cameraGrabbingSettings()->toJson());
}

// Each row holds a single bad value for the same key, together with the key name that the warning
// has to contain.
void tst_TarnSettings::unusableValuesGiveDefaults_data()
{
    QTest::addColumn<QJsonObject>("json");
    QTest::addColumn<QString>("warnedKey");
    // Numeric text is not converted: "250" is refused although the number 250 is accepted in
    // decisionLoadsEveryPart.
    QTest::newRow("number as text")
        << parse(R"({"check_timer_interval": "250"})") << "check_timer_interval";
    // Zero is refused along with negative numbers, so the smallest interval that could be accepted
    // is 1.
    QTest::newRow("zero interval")
        << parse(R"({"check_timer_interval": 0})") << "check_timer_interval";
    QTest::newRow("negative interval")
        << parse(R"({"check_timer_interval": -5})") << "check_timer_interval";
    QTest::newRow("fraction") << parse(R"({"check_timer_interval": 2.5})")
                              << "check_timer_interval";
    // 1e12 is a whole number but lies above 2147483647, the largest 32-bit int, so it must be
    // refused rather than wrapped or truncated.
    QTest::newRow("beyond int") << parse(R"({"check_timer_interval": 1e12})")
                                << "check_timer_interval";
}

void tst_TarnSettings::unusableValuesGiveDefaults()
{
    QFETCH(QJsonObject, json);
    QFETCH(QString, warnedKey);
    // The capture has to exist before loadJson runs, since the warning is issued during that call.
    TestSupport::LogCapture log;
    TarnCheckPointControllerSettings settings;
    settings.loadJson(json);
    // The whole object is compared, so a bad value must neither be stored nor disturb the other
    // settings.
    QCOMPARE(settings.toJson(), TarnCheckPointControllerSettings().toJson());
    QVERIFY(log.contains(warnedKey, QtWarningMsg));
}

void tst_TarnSettings::unreadableDocumentGivesDefaults()
{
    TestSupport::LogCapture log;
    TarnDecisionServiceSettings settings;
    // The closing brace is missing, so parse returns an empty object. Even the well-formed
    // use_schedule value before the break is lost, and the default true remains.
    settings.loadJson(parse(R"({"use_schedule": false, "local_cash_dir": "/x")")); // cut short
    QVERIFY(settings.useSchedule());
    QCOMPARE(settings.localCacheDir(), TarnDecisionServiceSettings::defaultLocalCacheDir());

    // This document is valid JSON, but its values have the wrong type or content: text for a bool
    // and for an object, an array for an object, list entries that are no uuids, and a directory
    // made only of spaces.
    settings.loadJson(parse(R"({"use_schedule": "no", "buildings": ["nonsense", 5],
        "client_find_settings": "yes", "camera_grabbing_settings": [1],
        "local_cash_dir": "  "})"));
    QVERIFY(settings.useSchedule());
    QVERIFY(settings.buildingIdList().isEmpty());
    // An unusable value leaves the optional part null instead of creating one filled with
    // defaults.
    QVERIFY(!settings.clientFindSettings());
    QCOMPARE(settings.cameraGrabbingSettings()->toJson(), TarnCameraGrabbingSettings().toJson());
    QCOMPARE(settings.localCacheDir(), TarnDecisionServiceSettings::defaultLocalCacheDir());
    QVERIFY(log.contains("use_schedule", QtWarningMsg));
    // For a bad list entry the warning quotes the entry itself, which lets a reader of the log
    // find it among the others.
    QVERIFY(log.contains("nonsense", QtWarningMsg));

    TarnLocalDatabaseSettings local;
    // "25:99" has the shape of a time, but neither its hour nor its minute is in range, so it is
    // treated like any other unusable value.
    local.loadJson(parse(R"({"maintenance_time": "25:99", "max_insert_in_pocket": "many"})"));
    QCOMPARE(local.maintenanceTime(), QTime(3, 0));
    QCOMPARE(local.maxInsertInPocket(), 1000);
}

void tst_TarnSettings::partsAreReplacedNotChanged()
{
    TarnDecisionServiceSettings settings;
    settings.loadJson(
        parse(R"({"check_point_controller_settings": {"check_timer_interval": 300}})"));
    // A reader may hold on to a part while settings are loaded again. The second load must install
    // a new object, so held still reads 300 while settings returns 900; changing the part in place
    // would alter values under its holder.
    const auto held = settings.checkPointControllerSettings();
    settings.loadJson(
        parse(R"({"check_point_controller_settings": {"check_timer_interval": 900}})"));
    QCOMPARE(held->checkTimerInterval(), 300);
    QCOMPARE(settings.checkPointControllerSettings()->checkTimerInterval(), 900);
    QVERIFY(held->toJson() != settings.checkPointControllerSettings()->toJson());
}

void tst_TarnSettings::globalSettingsFromFrameworkFile()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The settings live in the temporary directory, which is deleted when dir goes out of scope,
    // so dir must outlast every load in this test.
    SettingsHandler::initialize(dir.path());
    SettingsHandler *handler = SettingsHandler::getInstance();
    handler->setValue("local_database_manager", "maintenance_time", "04:30");
    handler->setValue("local_database_manager", "max_insert_in_pocket", 250);
    handler->setValue("template_find", "min_template_quality", "abc");
    handler->clearCash();

    // The stored time is already 04:30, yet 03:00 is expected: globalSettings() does not pick up
    // stored values until loadGlobalSettings has run. This holds only while nothing earlier in the
    // process has loaded them.
    const auto before = TarnLocalDatabaseSettings::globalSettings();
    QCOMPARE(before->maintenanceTime(), QTime(3, 0));
    QVERIFY(TarnLocalDatabaseSettings::loadGlobalSettings(QString()));
    // The global object has to be fetched again after a load, because the pointer in before still
    // leads to the earlier values.
    const auto after = TarnLocalDatabaseSettings::globalSettings();
    QCOMPARE(after->maintenanceTime(), QTime(4, 30));
    QCOMPARE(after->maxInsertInPocket(), 250);
    QCOMPARE(before->maintenanceTime(), QTime(3, 0)); // a held copy never changes

    // Capturing starts only now, so the warning checked below cannot come from loading the
    // database settings.
    TestSupport::LogCapture log;
    // One unusable value does not make the load fail: it still returns true, "abc" is replaced by
    // the default quality, and the warning is the only sign of it.
    QVERIFY(TarnTemplateFindSettings::loadGlobalSettings(QString()));
    QCOMPARE(TarnTemplateFindSettings::globalSettings()->minTemplateQuality(),
             TarnTemplateFindSettings().minTemplateQuality());
    QVERIFY(log.contains("min_template_quality", QtWarningMsg));
}

TARN_TEST_GUILESS_MAIN(tst_TarnSettings)
#include "tst_tarnsettings.moc"
