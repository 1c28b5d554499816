// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include <tarnbaseservice/basecontrollers/servicestatecontroller.h>
#include <tarnbaseservice/basecontrollers/systemstatereader.h>

#include <support/frametesthelpers.h>

#include <accessrows.h>
#include <localfixture.h>
#include <support/logcapture.h>
#include <support/testclasses.h>
#include <support/testfiles.h>
#include <support/testpaths.h>
#include <tarncore/tarnclientpermissionscache.h>
#include <tarncore/tarnclientskudgroupscache.h>
#include <tarncore/tarnentitydatacachecollection.h>
#include <tarncore/tarnskudrulescache.h>
#include <tarncore/tarnskudservicescache.h>

#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

using Files = QMap<QString, QByteArray>;

namespace {

// Two samples are compared by the growth of their counters, where the fourth number is idle time.
// This one sums to 1000 with 800 idle. The intr line ends the CPU rows and must not be taken for a
// core.
const QByteArray statOneCore =
    "cpu  100 0 100 800 0 0 0 0 0 0\ncpu0 100 0 100 800 0 0 0 0 0 0\nintr 1\n";
// Values are in kB while the answers are in bytes: 2048 kB becomes 2097152 and 1536 kB becomes
// 1572864. The zero swap size covers a machine without swap.
const QByteArray meminfo = "MemTotal:        2048 kB\nMemFree:          1024 kB\n"
                           "MemAvailable:     1536 kB\nSwapTotal:           0 kB\nSwapFree: 0 kB\n";

// The manager may be left null for system and cache requests. The plain service state needs one
// and answers with an error otherwise, see answersServiceState().
QJsonObject stateAnswer(const QJsonObject &request, TarnAbstractServiceManager *manager = nullptr)
{
    ServiceStateController controller(QUuid::createUuid(), request, manager);
    return controller.makeResponceObject();
}

// The url parameters are placed at the top level of the request, next to params and not inside it.
// An empty string leaves its key out, so stateRequest() without arguments asks for the state of
// the service itself. The numeric id 7 is what later checks expect back.
QJsonObject stateRequest(const QString &param1 = QString(), const QString &param2 = QString(),
                         const QJsonObject &params = QJsonObject())
{
    QJsonObject request{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                        {QStringLiteral("method"), QStringLiteral("state")},
                        {QStringLiteral("id"), 7},
                        {QStringLiteral("params"), params}};
    if (!param1.isEmpty())
        request.insert(QStringLiteral("url_param1"), param1);
    if (!param2.isEmpty())
        request.insert(QStringLiteral("url_param2"), param2);
    return request;
}

// The readable text sits in error.data. An answer without an error gives an empty string, since
// the missing values convert to empty ones.
QString errorText(const QJsonObject &answer)
{
    return answer.value(QStringLiteral("error"))
        .toObject()
        .value(QStringLiteral("data"))
        .toString();
}

} // namespace

// The tests share process-wide state: the cache collection filled once in initTestCase() and the
// static system root of the controller. A test that changes the root has to put it back, or the
// tests after it read the wrong files.
class tst_ServiceStateController : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    // The root is static and outlives the controllers, so it is restored once more after the last
    // test.
    void cleanupTestCase() { ServiceStateController::setSystemRoot(QStringLiteral("/")); }
    void readsThermalZones_data();
    void readsThermalZones();
    void computesCpuUsage_data();
    void computesCpuUsage();
    void zeroCpuIntervalGivesZeroLoad();
    void readsMemory_data();
    void readsMemory();
    void answersSystemStateFromFixture();
    void rejectsUnknownParameters_data();
    void rejectsUnknownParameters();
    void answersServiceState();
    void reportsCaches();
    void reportsClientPermissions_data();
    void reportsClientPermissions();

private:
    // Holds the local database and the cache files for the whole run, so it is a member and not a
    // local of initTestCase(). The folder is removed when the test object is destroyed.
    QTemporaryDir m_dir;
};

void tst_ServiceStateController::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // The caches read a local database folder made through the "local" driver, as a service's.
    QString error;
    // A failure returns from initTestCase() here, before any cache is registered against a
    // database that was not made.
    QVERIFY2(
        LocalFixture::create(m_dir.path(), TestSupport::buildPath(TRANSPORT_PLUGIN_DIR), &error),
        qPrintable(error));
    // Set before the caches are appended, so that none of them is registered while another
    // directory is in force.
    TarnAbstractEntityDataCache::setCacheFileDirectory(m_dir.filePath(QStringLiteral("cache")));
    TarnEntityDataCacheCollection *caches = TarnEntityDataCacheCollection::globalInstance();
    // These four caches are the ones named in the "unknown cache" row of
    // rejectsUnknownParameters_data(). Adding or removing one here changes that expected text,
    // which lists them by name and not in the order of these calls.
    caches->appendCache<TarnSkudServicesCache>();
    caches->appendCache<TarnClientPermissionsCache>();
    caches->appendCache<TarnClientSkudGroupsCache>();
    caches->appendCache<TarnSkudRulesCache>();
}

void tst_ServiceStateController::readsThermalZones_data()
{
    QTest::addColumn<Files>("files");
    QTest::addColumn<bool>("hasThermal");
    QTest::addColumn<int>("zones"); // 0: no "temperature_zones"
    // The first placeholder takes the zone number, the second the file name, relative to the fake
    // root: zone 0 with "temp" gives sys/devices/virtual/thermal/thermal_zone0/temp.
    const QString zone = QStringLiteral("sys/devices/virtual/thermal/thermal_zone%1/%2");
    QTest::addRow("no zones") << Files() << false << 0;
    // One zone expects 0 because the temperature_zones list appears just when there is more than
    // one zone. A single reading is reported under "cpu" alone.
    QTest::addRow("one zone") << Files{{zone.arg(0).arg(u"temp"), "45500\n"},
                                       {zone.arg(0).arg(u"type"), "x86_pkg_temp\n"}}
                              << true << 0;
    // The unreadable second zone still counts, so the list has two entries.
    QTest::addRow("two zones") << Files{{zone.arg(0).arg(u"temp"), "45500\n"},
                                        {zone.arg(1).arg(u"temp"), "garbage"}}
                               << true << 2;
}

// Writes the zone files into a temporary root and reads them through SystemStateReader. The kernel
// gives temperatures in thousandths of a degree, so 45500 must come out as the string "45.5".
void tst_ServiceStateController::readsThermalZones()
{
    QFETCH(Files, files);
    QFETCH(bool, hasThermal);
    QFETCH(int, zones);
    QTemporaryDir root;
    QVERIFY(TestSupport::writeFiles(root.path(), files));
    const QJsonObject thermal = SystemStateReader(root.path()).thermalStateObject();
    // Without zones the whole object must be empty, not filled with zero readings.
    QCOMPARE(!thermal.isEmpty(), hasThermal);
    if (!hasThermal)
        return;
    const QJsonObject cpu = thermal.value(QStringLiteral("cpu")).toObject();
    QCOMPARE(cpu.value(QStringLiteral("temperature")).toString(), QStringLiteral("45.5"));
    // A missing key converts to an empty array, so the expected size 0 also covers the list being
    // left out.
    QCOMPARE(thermal.value(QStringLiteral("temperature_zones")).toArray().size(), zones);
    if (zones == 2) {
        const QJsonObject second =
            thermal.value(QStringLiteral("temperature_zones")).toArray().at(1).toObject();
        // Text that is not a number gives "0" and keeps the zone in its place, so positions in the
        // list still match the zones.
        QCOMPARE(second.value(QStringLiteral("temperature")).toString(), QStringLiteral("0"));
    }
}

void tst_ServiceStateController::computesCpuUsage_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("second");
    QTest::addColumn<double>("usage"); // negative: no CPU object
    QTest::addColumn<QList<double>>("cores");
    // The total grows from 1000 to 1200 and idle from 800 to 900. Of 200 new ticks 100 were idle,
    // which gives 50 percent. With one core no per-core list is expected.
    QTest::addRow("one core") << QString::fromLatin1(statOneCore)
                              << "cpu  150 0 150 900\ncpu0 150 0 150 900" << 50.0
                              << QList<double>();
    // Overall 100 new ticks with 40 idle give 60 percent. The first core gains 60 ticks and none
    // idle, so 100; the second gains 40, all idle, so 0.
    QTest::addRow("two cores") << "cpu 10 0 10 80\ncpu0 5 0 5 40\ncpu1 5 0 5 40"
                               << "cpu 40 0 40 120\ncpu0 35 0 35 40\ncpu1 5 0 5 80" << 60.0
                               << QList<double>{100.0, 0.0};
    // A first sample that adds up to zero gives no CPU object, although the second one has grown.
    QTest::addRow("no load in first sample") << "cpu 0 0 0 0"
                                             << "cpu 1 1 1 1" << -1.0 << QList<double>();
    // Two counters are too few to hold the idle time, so the line is rejected and no object is
    // made.
    QTest::addRow("short line") << "cpu 1 2"
                                << "cpu 1 2" << -1.0 << QList<double>();
}

void tst_ServiceStateController::computesCpuUsage()
{
    QFETCH(QString, first);
    QFETCH(QString, second);
    QFETCH(double, usage);
    QFETCH(QList<double>, cores);
    // The static function takes both samples as lists of lines, so the arithmetic is tested
    // without files or waiting.
    const QJsonObject cpu = SystemStateReader::cpuUsageFromSamples(first.split(QLatin1Char('\n')),
                                                                   second.split(QLatin1Char('\n')));
    if (usage < 0) {
        QVERIFY(cpu.isEmpty());
        return;
    }
    QCOMPARE(cpu.value(QStringLiteral("cpu_usage")).toDouble(), usage);
    const QJsonArray coreArray = cpu.value(QStringLiteral("cpu_cores_usage")).toArray();
    QCOMPARE(coreArray.size(), cores.size());
    // Order matters: entry 0 belongs to cpu0, entry 1 to cpu1.
    for (int i = 0; i < cores.size(); ++i)
        QCOMPARE(coreArray.at(i).toDouble(), cores.at(i));
}

void tst_ServiceStateController::zeroCpuIntervalGivesZeroLoad()
{
    // The same sample twice: nothing happened between the reads.
    QTemporaryDir root;
    QVERIFY(TestSupport::writeFiles(root.path(), {{QStringLiteral("proc/stat"), statOneCore}}));
    // The zero interval removes the wait between the two reads. The unchanged file gives a total
    // difference of 0, which must end as a load of 0 and not as a division by zero.
    const QJsonObject cpu =
        SystemStateReader(root.path(), std::chrono::milliseconds(0)).cpuUsageStateObject();
    QCOMPARE(cpu.value(QStringLiteral("cpu_usage")), QJsonValue(0.0));
    QVERIFY(!cpu.contains(QStringLiteral("cpu_cores_usage")));
}

void tst_ServiceStateController::readsMemory_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<qint64>("total"); // 0: no memory object
    QTest::addRow("kB") << meminfo << qint64(2048) * 1024;
    // MemTotal without its kB unit is not accepted, and that drops the whole object even though
    // the MemFree line is well formed.
    QTest::addRow("no unit") << QByteArray("MemTotal: 2048\nMemFree: 1 kB\n") << qint64(0);
    QTest::addRow("empty file") << QByteArray() << qint64(0);
}

// Covers both outcomes of the memory file: byte values when it can be parsed, and an empty object
// plus a log record when it cannot.
void tst_ServiceStateController::readsMemory()
{
    QFETCH(QByteArray, content);
    QFETCH(qint64, total);
    QTemporaryDir root;
    QVERIFY(TestSupport::writeFiles(root.path(), {{QStringLiteral("proc/meminfo"), content}}));
    // Must exist before the read, or the messages written during it would be missed.
    TestSupport::LogCapture log;
    const QJsonObject memory = SystemStateReader(root.path()).memoryUsageStateObject();
    if (total == 0) {
        QVERIFY(memory.isEmpty());
        QVERIFY(!log.records().isEmpty());
        return;
    }
    QCOMPARE(memory.value(QStringLiteral("memory_total")).toInteger(), total);
    QCOMPARE(memory.value(QStringLiteral("memory_available")).toInteger(), qint64(1536) * 1024);
    // The readable form is checked just for being present, so its wording and rounding can change
    // without breaking this test.
    QVERIFY(!memory.value(QStringLiteral("memory_usage_pretty"))
                 .toObject()
                 .value(QStringLiteral("memory_total_pretty"))
                 .toString()
                 .isEmpty());
}

// Takes the path of a real "system" request, from the controller through the reader to the JSON
// answer, with the fixture folder standing in for the root of the file system.
void tst_ServiceStateController::answersSystemStateFromFixture()
{
    QTemporaryDir root;
    QVERIFY(TestSupport::writeFiles(root.path(), {{QStringLiteral("proc/stat"), statOneCore},
                                                  {QStringLiteral("proc/meminfo"), meminfo}}));
    ServiceStateController::setSystemRoot(root.path());
    const QJsonObject answer = stateAnswer(stateRequest(QStringLiteral("system")));
    // Restored before the first check, because a failing QCOMPARE returns at once and would leave
    // the root pointing at a folder that is about to be deleted.
    ServiceStateController::setSystemRoot(QStringLiteral("/"));
    QCOMPARE(answer.value(QStringLiteral("id")), QJsonValue(7));
    const QJsonObject result = answer.value(QStringLiteral("result")).toObject();
    // The fixture has no thermal files, and the key is then left out instead of being sent as an
    // empty object.
    QVERIFY(!result.contains(QStringLiteral("thermal")));
    // The stat file does not change between the two reads, so the load is 0 whatever interval the
    // controller waits.
    QCOMPARE(
        result.value(QStringLiteral("cpu_usage")).toObject().value(QStringLiteral("cpu_usage")),
        QJsonValue(0.0));
    QCOMPARE(result.value(QStringLiteral("memory_usage"))
                 .toObject()
                 .value(QStringLiteral("memory_total"))
                 .toInteger(),
             qint64(2048) * 1024);
}

void tst_ServiceStateController::rejectsUnknownParameters_data()
{
    QTest::addColumn<QString>("param1");
    QTest::addColumn<QString>("param2");
    QTest::addColumn<QString>("text");
    // Parameter names are case sensitive: "Cache" is unknown although "cache" is valid.
    QTest::addRow("cache in capitals") << "Cache"
                                       << ""
                                       << "Не известный параметр Cache";
    // Two unknown names switch the message to its plural form and both are quoted.
    QTest::addRow("two unknown") << "a"
                                 << "b"
                                 << "Не известные параметры a и b";
    // Here the first parameter is valid, so the error concerns the cache name and lists the names
    // that can be used.
    QTest::addRow("unknown cache") << "cache"
                                   << "nosuch"
                                   << "Не найден кэш nosuch, доступны: client_permissions, "
                                      "client_skud_groups, skud_rules, skud_services";
}

// Unknown parameters give code -32602 with the text in error.data, and the request id is returned
// as it is on success.
void tst_ServiceStateController::rejectsUnknownParameters()
{
    QFETCH(QString, param1);
    QFETCH(QString, param2);
    QFETCH(QString, text);
    const QJsonObject answer = stateAnswer(stateRequest(param1, param2));
    QCOMPARE(answer.value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toInt(),
             -32602);
    QCOMPARE(errorText(answer), text);
    QCOMPARE(answer.value(QStringLiteral("id")), QJsonValue(7));
}

void tst_ServiceStateController::answersServiceState()
{
    // Without a manager there is nothing to take the service state from, and the answer is the
    // JSON-RPC internal error -32603.
    QCOMPARE(stateAnswer(stateRequest())
                 .value(QStringLiteral("error"))
                 .toObject()
                 .value(QStringLiteral("code"))
                 .toInt(),
             -32603);
    // The start time is set five seconds back, so uptime has a known lower bound without waiting.
    // The check uses >= because more time may pass before the request.
    FrameTest::TestServiceManager manager(QDateTime::currentDateTime().addSecs(-5));
    const QJsonObject result =
        stateAnswer(stateRequest(), &manager).value(QStringLiteral("result")).toObject();
    QVERIFY(result.value(QStringLiteral("uptime")).toInteger() >= 5);
    QCOMPARE(result.value(QStringLiteral("is_server_connected")), QJsonValue(false));
    const QJsonObject info = result.value(QStringLiteral("service_info")).toObject();
    QVERIFY(info.contains(QStringLiteral("compile_time")));
    // The manager here has not registered anywhere, and service_id must then be absent, not empty.
    QVERIFY(!info.contains(QStringLiteral("service_id")));
}

// Cache answers carry their data at the top level, not under "result". Without a cache name the
// answer is keyed by cache name; with one it is the state of that cache itself.
void tst_ServiceStateController::reportsCaches()
{
    // reload_all asks for a reload, and refresh_started in the entry of a cache shows that it was
    // begun.
    const QJsonObject all = stateAnswer(
        stateRequest(QStringLiteral("cache"), QString(), {{QStringLiteral("reload_all"), true}}));
    QVERIFY(all.value(QStringLiteral("skud_services"))
                .toObject()
                .contains(QStringLiteral("refresh_started")));
    const QJsonObject one =
        stateAnswer(stateRequest(QStringLiteral("cache"), QStringLiteral("skud_services")));
    QVERIFY(!one.isEmpty());
    // A plain query must not start a reload as a side effect.
    QVERIFY(!one.contains(QStringLiteral("refresh_started")));
    QVERIFY(!one.contains(QStringLiteral("error")));
}

void tst_ServiceStateController::reportsClientPermissions_data()
{
    QTest::addColumn<QString>("cache");
    QTest::addColumn<QString>("client"); // "allowed", "blocked", "unknown" or none
    QTest::addColumn<QString>("info");   // "found", "not found" or none
    QTest::addRow("allowed client") << "client_permissions"
                                    << "allowed"
                                    << "found";
    // Blocked does not mean missing: the client is found and reported with is_blocked set.
    QTest::addRow("blocked client") << "client_permissions"
                                    << "blocked"
                                    << "found";
    QTest::addRow("unknown client") << "client_permissions"
                                    << "unknown"
                                    << "not found";
    QTest::addRow("no client id") << "client_permissions" << QString() << QString();
    // Client details belong to client_permissions. With another cache the client id is accepted
    // but adds nothing.
    QTest::addRow("other cache") << "skud_services"
                                 << "allowed" << QString();
}

// Builds one allowed and one blocked client, a group, a rule and a check point in the local
// database, reloads the caches and asks for the cache state with a client id. New ids are made for
// each data row, so rows left in the tables by earlier ones do not match.
void tst_ServiceStateController::reportsClientPermissions()
{
    QFETCH(QString, cache);
    QFETCH(QString, client);
    QFETCH(QString, info);
    using namespace AccessRows;
    const QUuid allowed = QUuid::createUuid();
    const QUuid blocked = QUuid::createUuid();
    const QUuid group = QUuid::createUuid();
    const QUuid role = QUuid::createUuid();
    const QUuid checkPoint = QUuid::createUuid();
    const QUuid device = QUuid::createUuid();
    // Clients are stored in the client table, where the loader writes them.
    QString error;
    QVERIFY2(LocalFixture::insertRows(
                 QStringLiteral("client"),
                 {AccessRows::client(allowed), AccessRows::client(blocked, true)}, &error),
             qPrintable(error));
    // Just the allowed client is linked to the group, which is why the blocked one is expected to
    // have no groups below.
    QVERIFY2(LocalFixture::insertRows(QStringLiteral("client_skud_groups"),
                                      {link(QUuid::createUuid(), allowed, group)}, &error),
             qPrintable(error));
    // Completes the chain that the answer must follow: client to group, group to role at this
    // check point.
    QVERIFY2(LocalFixture::insertRows(QStringLiteral("skud_rules"),
                                      {rule(QUuid::createUuid(), group, role, checkPoint)}, &error),
             qPrintable(error));
    TarnClientPermissionsCache *permissions = TarnClientPermissionsCache::globalInstance();
    // The rows went straight into the tables, so the caches know nothing of them until they are
    // reloaded.
    permissions->reloadData(true);
    TarnClientSkudGroupsCache::globalInstance()->reloadData(true);
    TarnSkudRulesCache::globalInstance()->reloadData(true);
    // Confirms that the load worked before the controller is asked; otherwise a failed load would
    // look like a wrong "not found" answer.
    QVERIFY2(permissions->clientPermissionsById(allowed), qPrintable(permissions->lastError()));

    // The check point is sent with braces and the device without, so both spellings of an id must
    // be understood. The answer is expected without braces for both.
    QJsonObject params{{QStringLiteral("check_point_id"), checkPoint.toString()},
                       {QStringLiteral("device_id"), device.toString(QUuid::WithoutBraces)},
                       {QStringLiteral("check_time"), QStringLiteral("2026-03-04T10:15:00")}};
    // "unknown" becomes a new id that was never inserted, while an empty string becomes a null id,
    // for which client_id is not sent at all.
    const QUuid clientId = client == QLatin1String("allowed")   ? allowed
                           : client == QLatin1String("blocked") ? blocked
                           : client.isEmpty()                   ? QUuid()
                                                                : QUuid::createUuid();
    if (!clientId.isNull())
        params.insert(QStringLiteral("client_id"), clientId.toString(QUuid::WithoutBraces));
    const QJsonObject answer = stateAnswer(stateRequest(QStringLiteral("cache"), cache, params));

    // The cache's own state comes first, whatever is added.
    QCOMPARE(answer.value(QStringLiteral("entity_name")).toString(), cache);
    if (info.isEmpty()) {
        QVERIFY(!answer.contains(QStringLiteral("client_info")));
        QVERIFY(!answer.contains(QStringLiteral("client_check_point_info")));
        return;
    }
    if (info == QLatin1String("not found")) {
        // For an unknown client client_info is a plain string, not an object, so a reader of this
        // answer must check its type first.
        QCOMPARE(answer.value(QStringLiteral("client_info")), QJsonValue(info));
        QVERIFY(!answer.contains(QStringLiteral("client_check_point_info")));
        return;
    }
    const QString id = clientId.toString(QUuid::WithoutBraces);
    const QJsonObject clientInfo = answer.value(QStringLiteral("client_info")).toObject();
    QCOMPARE(clientInfo.value(QStringLiteral("client_id")).toString(), id);
    QVERIFY2(clientInfo.value(QStringLiteral("fio")).toString().contains(QStringLiteral("Иванов")),
             qPrintable(clientInfo.value(QStringLiteral("fio")).toString()));
    QCOMPARE(clientInfo.value(QStringLiteral("is_blocked")).toBool(), clientId == blocked);

    const QJsonObject pointInfo =
        answer.value(QStringLiteral("client_check_point_info")).toObject();
    QCOMPARE(pointInfo.value(QStringLiteral("client_id")).toString(), id);
    QCOMPARE(pointInfo.value(QStringLiteral("check_point_id")).toString(),
             checkPoint.toString(QUuid::WithoutBraces));
    QCOMPARE(pointInfo.value(QStringLiteral("device_id")).toString(),
             device.toString(QUuid::WithoutBraces));
    // Just the day of check_time is returned; the time of day is dropped.
    QCOMPARE(pointInfo.value(QStringLiteral("date")).toString(), QStringLiteral("2026-03-04"));
    QCOMPARE(pointInfo.value(QStringLiteral("is_found")), QJsonValue(true));
    QCOMPARE(pointInfo.value(QStringLiteral("is_blocked")).toBool(), clientId == blocked);
    const QJsonArray groups = pointInfo.value(QStringLiteral("groups")).toArray();
    if (clientId == blocked) {
        QVERIFY(groups.isEmpty());
        return;
    }
    // The tables may also hold groups from earlier data rows, so exactly one group shows that the
    // answer is limited to this client.
    QCOMPARE(groups.size(), 1);
    const QJsonObject groupInfo = groups.first().toObject();
    QCOMPARE(groupInfo.value(QStringLiteral("group_id")).toString(),
             group.toString(QUuid::WithoutBraces));
    const QJsonArray rules = groupInfo.value(QStringLiteral("rules")).toArray();
    QCOMPARE(rules.size(), 1);
    QCOMPARE(rules.first().toObject().value(QStringLiteral("role_id")).toString(),
             role.toString(QUuid::WithoutBraces));
}

TARN_TEST_GUILESS_MAIN(tst_ServiceStateController)
#include "tst_servicestatecontroller.moc"
