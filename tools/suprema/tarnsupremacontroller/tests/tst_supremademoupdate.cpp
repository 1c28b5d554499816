// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The autonomous-controllers updater over the demo site's rows, saved on the loader's path,
// with the demo's Suprema check point marked autonomous and its device a simulated one: the
// device keeps user "2" and gets the demo's client who may pass there under his number, with his
// cards, his access group and its schedule of 90 days; the device's events land in the event
// file.
#include <bs2sdk.h>

#include "bs2simsync.h"

#include <bs2simprocess.h>
#include <demositerows.h>
#include <demositesupremarows.h>
#include <passagesupport/passagesite.h>
#include <tarncheckpointcontroller/tarncheckpointcontroller.h>

#include <offline_decision_server/tarnautonomouscontrollersupdater.h>
#include <tarnlocaldatabase/tarnlocaldatabasemanager.h>

#include <tarncore/tarnabstractcheckpointcontroller.h>
#include <tarncore/tarnentitydatacachecollection.h>

#include <support/testclasses.h>
#include <support/testpaths.h>

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

namespace {

constexpr uint Device = DemoSiteSupremaRows::deviceId;

// Ids of the records a Set call of the kind wrote, from the simulator's lines.
QList<uint> writtenIds(const QStringList &lines, const QString &function, const QString &kind)
{
    // Just calls accepted by this device are taken. The space after the 1 keeps out results that
    // merely begin with that digit.
    const QRegularExpression call(
        QStringLiteral("^call %1 %2 result=1 ").arg(function).arg(Device));
    // The leading space ties the match to the whole key, so a longer key that ends in the same
    // word is not taken.
    const QRegularExpression id(QStringLiteral(" %1=(\\d+)").arg(kind));
    QList<uint> ids;
    for (const QString &line : lines) {
        if (!call.match(line).hasMatch())
            continue;
        // One call can write several records, each with its own id on the same line.
        for (auto it = id.globalMatch(line); it.hasNext();)
            ids.append(it.next().captured(1).toUInt());
    }
    return ids;
}

} // namespace

// The slots run in this order: the update puts user 3 on the device, and the event test then lets
// that user in.
class tst_SupremaDemoUpdate : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void updaterFillsTheDevice();
    void deviceEventsInTheEventFile();

private:
    void saveDemoRows();

    QTemporaryDir m_cache;
    // Holds a link to the Suprema plugin and nothing else, so this is the one plugin the site
    // finds there.
    QTemporaryDir m_pluginFolder;
    PassageTest::PassageSite m_site;
    Bs2SimProcess m_sim;
    std::unique_ptr<TarnCheckPointController> m_controller;
};

void tst_SupremaDemoUpdate::initTestCase()
{
    QVERIFY(m_cache.isValid());
    // Set before the site is initialized, so that caches go to the temporary directory; the event
    // file is looked for there at the end.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(m_cache.path()));
    const QFileInfo plugin(TestSupport::buildPath(SUPREMA_PLUGIN_FILE));
    QVERIFY(QFile::link(plugin.absoluteFilePath(), m_pluginFolder.filePath(plugin.fileName())));
    m_site.initialize({m_pluginFolder.path()});
    // A failed check inside a called function leaves only that function, so the caller has to ask
    // and stop by itself. The same goes for saveDemoRows below.
    if (QTest::currentTestFailed())
        return;
    // Started before the rows are saved, because the controller's row contains the port of the
    // simulated device.
    QVERIFY2(m_sim.start({QString::number(Device)}), qPrintable(m_sim.errorString()));
    saveDemoRows();
    if (QTest::currentTestFailed())
        return;

    m_controller = std::make_unique<TarnCheckPointController>();
    m_controller->setServiceId(QUuid::createUuid());
    m_controller->setCheckPointDeviceList({DemoSiteSupremaRows::entrance});
    // Looked up afresh at each poll, since the controller object may not be there when the waiting
    // begins.
    const auto object = [&] {
        return m_controller->controllerObjectsHash().value(DemoSiteSupremaRows::controller);
    };
    QTRY_VERIFY_WITH_TIMEOUT(object() && object()->checkCheckPointControllerState().ok, 60000);
}

void tst_SupremaDemoUpdate::cleanupTestCase()
{
    // The controller goes first because it works on the site's data, which the next call takes
    // down.
    m_controller.reset();
    m_site.cleanup();
}

// The demo tool's rows, its Suprema controller record and device marked autonomous.
void tst_SupremaDemoUpdate::saveDemoRows()
{
    DemoSiteRows::Options options;
    options.serviceUuid = QUuid::createUuid();
    options.apiKey = QUuid::createUuid();
    options.serialPort = m_cache.filePath(QStringLiteral("osdp-cp"));
    options.controllerType = QStringLiteral("OsdpController");
    options.boardReaderPort = m_cache.filePath(QStringLiteral("board-reader"));
    options.firstDay = QDate::currentDate();
    QList<DemoSiteRows::EntityRows> rows = DemoSiteRows::rows(options);
    DemoSiteSupremaRows::add(&rows, options.firstDay, m_sim.port(Device));
    QJsonObject config = DemoSiteSupremaRows::controllerConfig(m_sim.port(Device));
    // value() returns a copy, so the changed settings have to be inserted into config again.
    QJsonObject device = config.value(QStringLiteral("complete_device_settings")).toObject();
    device.insert(QStringLiteral("is_autonomous"), true);
    config.insert(QStringLiteral("complete_device_settings"), device);
    for (auto &[entity, list] : rows) {
        if (entity != QLatin1String("controllers"))
            continue;
        for (QVariantHash &row : list) {
            // One row is changed, in two places: the flag in the row itself and the one in the
            // device settings inside its JSON config.
            if (row.value(QStringLiteral("id")).toUuid() != DemoSiteSupremaRows::controller)
                continue;
            row.insert(QStringLiteral("is_autonomous"), true);
            row.insert(QStringLiteral("config"),
                       QString::fromUtf8(QJsonDocument(config).toJson(QJsonDocument::Compact)));
        }
    }
    // Watches from before the first row is saved, so that no change is missed by the wait at the
    // end.
    QSignalSpy changes(TarnEntityDataCacheCollection::globalInstance(),
                       &TarnEntityDataCacheCollection::uuidItemChanged);
    for (const auto &[entity, list] : std::as_const(rows))
        QVERIFY2(m_site.manager()->saveForeignEntityDataList(entity, list, m_site.connectionName()),
                 qPrintable(entity));
    // The caches follow in the order saved: the Suprema card is among the last rows.
    QTRY_VERIFY_WITH_TIMEOUT(std::any_of(changes.cbegin(), changes.cend(),
                                         [](const QList<QVariant> &change) {
                                             return change.at(1).toUuid() ==
                                                    DemoSiteSupremaRows::card;
                                         }),
                             60000);
}

// Runs one update and checks the result on the device itself through the SDK; the simulator's
// lines supply the ids of the groups and schedules written in this run.
void tst_SupremaDemoUpdate::updaterFillsTheDevice()
{
    TarnAutonomousControllersUpdater updater;
    // The updater uses the controller objects that initTestCase waited for, so the device is
    // already connected.
    updater.setControllerObjectsHash(m_controller->controllerObjectsHash());
    const int from = int(m_sim.lines().size());
    const TarnAutonomousControllersUpdater::RunResult result = updater.runUpdate(QUuid());
    QVERIFY2(result.ok, qPrintable(result.messages.join(QLatin1Char('\n'))));
    // Every call of the run is on the simulator's output before this one's line.
    QVERIFY(syncedSimLine(&m_sim, Device) > from);
    const QStringList lines = m_sim.lines().mid(from);

    // Петров Пётр (number 3) may pass check point 4; Сидорова Анна (4) only check point 1 and
    // Козлов Олег (5) is blocked.
    char *ids = nullptr;
    uint32_t count = 0;
    QCOMPARE(BS2_GetUserList(bs2::getContext(), Device, &ids, &count, nullptr), BS_SDK_SUCCESS);
    QStringList users;
    for (uint32_t i = 0; i < count; ++i)
        users.append(QString::fromLatin1(ids + i * BS2_USER_ID_SIZE));
    // The SDK's list is one block with an entry every BS2_USER_ID_SIZE bytes. The ids have been
    // copied out by now, so it can be released before a check that may leave the function.
    BS2_ReleaseObject(ids);
    users.sort();
    QCOMPARE(users, (QStringList{QStringLiteral("2"), QStringLiteral("3")}));

    BS2UserSmallBlob user{};
    // The array has the full size of an id, and the bytes after "3" are zero.
    char id[BS2_USER_ID_SIZE] = "3";
    QCOMPARE(BS2_GetUserSmallInfos(bs2::getContext(), Device, id, 1, &user), BS_SDK_SUCCESS);
    // What is needed is copied out first: the three releases come before the checks, as a failed
    // QCOMPARE would return without them.
    const int cards = user.user.numCards;
    const uint group = user.accessGroupId[0];
    BS2_ReleaseObject(user.cardObjs);
    BS2_ReleaseObject(user.fingerObjs);
    BS2_ReleaseObject(user.faceObjs);
    // Cards 1000001, D4C3B2A1 and C0FFEE.
    QCOMPARE(cards, 3);
    const QList<uint> groups =
        writtenIds(lines, QStringLiteral("SetAccessGroup"), QStringLiteral("group"));
    // The user's group has to be one that this run wrote, not one that happened to be on the
    // device.
    QVERIFY(groups.contains(group));

    const QList<uint> schedules =
        writtenIds(lines, QStringLiteral("SetAccessSchedule"), QStringLiteral("schedule"));
    QVERIFY(!schedules.isEmpty());
    for (uint schedule : schedules) {
        BS2Schedule *found = nullptr;
        uint32_t foundCount = 0;
        QCOMPARE(
            BS2_GetAccessSchedule(bs2::getContext(), Device, &schedule, 1, &found, &foundCount),
            BS_SDK_SUCCESS);
        // Checked before the first entry is read, which exists only if the schedule was found.
        QCOMPARE(foundCount, 1u);
        // Taken out before the release, after which found must not be read.
        const int days = found[0].daily.numDays;
        BS2_ReleaseObject(found);
        QCOMPARE(days, 90);
    }
}

void tst_SupremaDemoUpdate::deviceEventsInTheEventFile()
{
    // User 3 let in by the device itself.
    m_sim.send(QStringLiteral("event %1 0x10 0 3 0 0").arg(Device));
    // A line in the file begins with the device id and the event type; code 0x10 is written as
    // type 10.
    const QByteArray prefix =
        DemoSiteSupremaRows::device.toString(QUuid::WithoutBraces).toLatin1() + ";10;";
    // Searches from scratch at each poll, since the file or the line may not be there yet, and
    // goes through subdirectories because the exact folder is not fixed here.
    const auto written = [&] {
        QDirIterator files(m_cache.path(), {QStringLiteral("suprema_device_events_log.txt")},
                           QDir::Files, QDirIterator::Subdirectories);
        while (files.hasNext()) {
            QFile file(files.next());
            if (file.open(QIODevice::ReadOnly) && file.readAll().contains(prefix))
                return true;
        }
        return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(written(), 30000);
}

TARN_TEST_GUILESS_MAIN(tst_SupremaDemoUpdate)
#include "tst_supremademoupdate.moc"
