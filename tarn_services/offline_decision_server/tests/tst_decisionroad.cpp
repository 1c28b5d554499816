// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The decision manager started in this process on a site written the loader's way: a card
// read at a check point with a camera goes through the real finder and rule, and its journal
// row makes the manager's grabber save the camera's frame and queue its row; the manager's
// updater writes the same caches into the autonomous part of the door's controller.
#include <support/frametesthelpers.h>
#include <support/testclasses.h>

#include <autonomoussite.h>
#include <decisionsupport/decisionsite.h>
#include <fakecameraserver.h>
#include <fakecontroller/fakeautonomouscontroller.h>
#include <fakecontroller/fakecheckpointcontroller.h>
#include <localdbsupport/localtestdatabase.h>
#include <passagesupport/passagesite.h>
#include <passagesupport/serveddoor.h>

#include <offline_decision_server/tarnautonomouscontrollersupdater.h>
#include <offline_decision_server/tarndecisionmanager.h>
#include <tarncheckpointcontroller/tarncheckpointcontroller.h>

#include <krcore/configinfo.h>
#include <krcore/dataconnection.h>
#include <krcore/variantops.h>
#include <tarnbaseservice/tarnbasedaemonsettings.h>

#include <QBuffer>
#include <QCryptographicHash>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent>

#include <atomic>

using namespace DecisionTest;
using WorkerTest::AutonomousSite;

// Builds a site of camera, check point, controller, door and client rows, starts a decision
// manager on it and watches what one card read leaves behind on disk, in the database and in the
// fake device. The slots depend on their order: the first creates m_manager and fills m_door and
// m_client, and the two after it go on using that running manager. The second runs state requests
// on a worker thread against door openings on the test thread, and the third works through the
// default data connection. Cleanup stops and destroys the manager before the site is taken down.
static const QString vipScheduleUuid = QStringLiteral("1b8db904-9ef5-4a28-8fe6-6e103fdf8071");

// Gives the id without braces, the form in which the rows, the fake camera's request counter and
// the fake controller's call texts name things here.
static QString roadPlain(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces);
}

class tst_DecisionRoad : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void cardReadAtAGrabbedDoorLeavesASnapshotAndTheDeviceGetsItsUsers();
    void stateRequestsDuringOperatorOpeningsNeverBlock();
    void fileSavedThroughTheServiceIsReadOnASecondConnection();

private:
    // The snapshot files under the cache folder, relative to it.
    QStringList snapshots() const;

    PassageTest::PassageSite m_site;
    FakeCameraServer m_camera;
    QTemporaryDir m_serviceDir;
    QTemporaryDir m_cache;
    // Empty until the first case has saved its rows, since the manager is started on a finished
    // site. Reset in cleanupTestCase, while m_site is still usable.
    std::unique_ptr<TarnDecisionManager> m_manager;
    // The door of the first case, served by the started manager.
    PassageTest::ServedDoor m_door;
    quint64 m_cardNumber = 0;
    QUuid m_client;
};

void tst_DecisionRoad::initTestCase()
{
    QVERIFY(m_serviceDir.isValid());
    QVERIFY(m_cache.isValid());
    QCoreApplication::setApplicationName(QStringLiteral("TarnDecisionServer"));
    m_site.initialize();
    // A failed check inside a helper returns from that helper only, so the caller has to ask
    // whether the test has failed and leave by itself.
    if (QTest::currentTestFailed())
        return;
    // The same type name is given to the controller row in the first case.
    PassageTest::PassageSite::setPluginTypes(QStringLiteral("a"),
                                             {QStringLiteral("OsdpController")});
    // The camera must listen before the first case, which writes its URL into the camera row.
    QVERIFY(m_camera.listen());
}

void tst_DecisionRoad::cleanupTestCase()
{
    // The pointer is still null when the first case ended before creating the manager.
    if (m_manager)
        m_manager->stop();
    m_manager.reset();
    m_site.cleanup();
}

// Walks the cache folder with its subfolders and lists files only. The iterator promises no order,
// so a caller may take the first entry as some snapshot but not as the oldest one.
QStringList tst_DecisionRoad::snapshots() const
{
    QStringList files;
    QDirIterator it(m_cache.path(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(m_cache.path()).relativeFilePath(it.next()));
    return files;
}

// Saves all rows first, then the config, and only then starts the manager. After the card read it
// follows the result outward: the file, the camera's request count, the database row, the opened
// lock and at last the users written into the device.
void tst_DecisionRoad::cardReadAtAGrabbedDoorLeavesASnapshotAndTheDeviceGetsItsUsers()
{
    const QUuid building = QUuid::createUuid();
    const QUuid camera = QUuid::createUuid();
    QVariantHash cameraRow = AutonomousSite::baseRow(camera);
    cameraRow.insert(QStringLiteral("name"), QStringLiteral("Камера у входа"));
    cameraRow.insert(QStringLiteral("building_id"), building);
    cameraRow.insert(QStringLiteral("image_folder"), m_camera.url().toString());
    // The same plain id is used further down to ask the fake camera how often it was requested.
    cameraRow.insert(QStringLiteral("camera_code"), roadPlain(camera));
    m_site.save(QStringLiteral("cameras"), {cameraRow});

    const QUuid checkPoint = QUuid::createUuid();
    QVariantHash pointRow = AutonomousSite::baseRow(checkPoint);
    pointRow.insert(QStringLiteral("name"), QStringLiteral("Вход с камерой"));
    // This list ties the check point to the camera; the door added below is tied to the check
    // point through its options.
    pointRow.insert(QStringLiteral("cameras_id"), QVariant(QStringList{roadPlain(camera)}));
    m_site.save(QStringLiteral("check_point"), {pointRow});

    const QUuid controller = QUuid::createUuid();
    QVariantHash controllerRow = PassageTest::PassageSite::controllerRow(
        controller, QStringLiteral("Контроллер входа"), QStringLiteral("OsdpController"));
    controllerRow.insert(QStringLiteral("is_autonomous"), true);
    m_site.save(QStringLiteral("controllers"), {controllerRow});
    PassageTest::DoorOptions options;
    options.controller = controller;
    options.checkPoint = checkPoint;
    const PassageTest::Door door = m_site.addDoor(options);

    AutonomousSite writer(&m_site);
    WorkerTest::ClientOptions clientOptions;
    // The number comes back twice: as the user id expected in the device, 42, and inside the card
    // number, 42 + 0x10000 = 65578.
    clientOptions.numericId = 42;
    clientOptions.ruleCheckPoint = checkPoint;
    const WorkerTest::SiteClient client = writer.addClient(clientOptions);
    if (QTest::currentTestFailed())
        return;

    // The service's row names the door's device, the grabbed check point and the cache folder.
    const ServiceIdentity identity;
    saveCentralRows(
        m_site.manager(), m_site.connectionName(), QStringLiteral("skud_services"),
        {serviceRow(
            identity,
            {{QStringLiteral("check_point_device"), QJsonArray{roadPlain(door.checkPointDevice)}},
             {QStringLiteral("local_cash_dir"), m_cache.path()},
             {QStringLiteral("camera_grabbing_settings"),
              QJsonObject{{QStringLiteral("check_points"), QJsonArray{roadPlain(checkPoint)}},
                          {QStringLiteral("duration"), 1000},
                          {QStringLiteral("frequency"), 500}}}})});
    // The config carries the same identity as the service row saved above, which links the started
    // manager to that row. It is written into m_serviceDir, the folder the daemon settings are
    // filled from next.
    QVERIFY(FrameTest::writeConfig(m_serviceDir.path(),
                                   serverConfig(identity, FrameTest::freePort(),
                                                FrameTest::freePort(), kr::config::Info::path())));
    auto daemonSettings = std::make_shared<TarnBaseDaemonSettings>();
    QVERIFY(daemonSettings->fillFromConfigIni(m_serviceDir.path()));
    m_manager = std::make_unique<TarnDecisionManager>(QDateTime::currentDateTime());
    m_manager->setBaseDaemonSettings(daemonSettings);
    m_manager->start();
    // Startup has to be complete when start() returns, because the controller objects are looked
    // up right after it without waiting.
    QVERIFY(!m_manager->isStarting());

    // An unknown id yields an empty pointer and a controller of another class fails the cast, so
    // the check below covers both. The test only borrows the object, which belongs to the
    // manager's side.
    auto *fake = qobject_cast<FakeCheckPointController *>(
        m_manager->checkPointController()->controllerObjectsHash().value(controller).get());
    QVERIFY(fake);
    // With the folder empty beforehand, any file found later was made after the card read.
    QVERIFY(snapshots().isEmpty());
    // Kept in the members because the operator opening case uses the same door and client.
    m_door = {door, fake};
    m_cardNumber = quint64(clientOptions.numericId + 0x10000);
    m_client = client.client;
    PassageTest::readCard(m_door, m_cardNumber);

    // The frame is saved some time after the read, so the folder is polled while events keep being
    // processed.
    QTRY_VERIFY_WITH_TIMEOUT(!snapshots().isEmpty(), 60000);
    const QString path = snapshots().constFirst();
    // The snapshot path begins with the building id in which each dash is an underscore: an id
    // starting 1b8db904-9ef5 gives a path starting 1b8db904_9ef5.
    QVERIFY2(
        path.startsWith(
            building.toString(QUuid::WithoutBraces).replace(QLatin1Char('-'), QLatin1Char('_'))),
        qPrintable(path));
    QFile file(m_cache.filePath(path));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), FakeCameraServer::jpeg());
    // At least one, not exactly one, since the grabber may ask for several frames.
    QVERIFY(m_camera.requestCount(roadPlain(camera).toUtf8()) >= 1);
    // The row reaches the local database through the manager's save queue.
    const QString sql = QStringLiteral("SELECT count(*) FROM services_cameras_saved_images_real "
                                       "WHERE cameras_id = %1 AND image_path = '%2'")
                            .arg(kr::variantops::variantToSqliteSql(camera), path);
    QTRY_VERIFY_WITH_TIMEOUT(LocalDbTest::localValue(m_site.connectionName(), sql).toInt() >= 1,
                             30000);
    // The card read was allowed: the fake opened the door.
    QVERIFY(fake->callTexts().contains(QStringLiteral("openPassage ") + roadPlain(door.lock)));

    // The same caches written into the door's device by the manager's updater.
    const auto result = m_manager->autonomousControllersUpdater()->runUpdate(QUuid());
    QVERIFY2(result.ok, qPrintable(result.messages.join(QLatin1Char('\n'))));
    FakeAutonomousController *device = fake->autonomous();
    const auto users = device->writtenUsers();
    // The site has a single client, so one user with one card is expected, and its role id must
    // appear among the groups.
    QCOMPARE(users.size(), 1);
    QCOMPARE(users.constFirst()->id, quint32(clientOptions.numericId));
    QCOMPARE(users.constFirst()->cards.size(), 1);
    QVERIFY(device->groups().contains(roadPlain(client.role)));
    // The rule has no schedule: the group passes by the VIP schedule.
    QVERIFY(device->schedules().contains(vipScheduleUuid));
    QCOMPARE(device->schedules().value(vipScheduleUuid)->days.size(), 365);
}

// API threads ask for the state while the passage controller, holding its own lock, hands
// journal rows to the manager: here the rows of an operator opening the door again and again.
void tst_DecisionRoad::stateRequestsDuringOperatorOpeningsNeverBlock()
{
    // Set by the first case; without it there is no served door to open.
    QVERIFY(m_door.fake);
    constexpr int openings = 200;
    // Both atomics are shared between the test thread and the worker, which holds references to
    // them.
    std::atomic<bool> opening{true};
    std::atomic<int> reports{0};
    TarnDecisionManager *manager = m_manager.get();
    QFuture<void> worker = QtConcurrent::run([manager, &opening, &reports] {
        while (opening.load()) {
            if (manager->makeControllerStateObject().contains(QStringLiteral("success")))
                ++reports;
        }
    });
    // Runs on each way out, including a failed check, which returns at once. The guard is declared
    // after the atomics and so is destroyed before them: the worker has finished by the time the
    // variables it refers to go away.
    const auto stop = qScopeGuard([&] {
        opening = false;
        worker.waitForFinished();
    });
    // Waiting for the first report makes sure that the worker is already asking when the openings
    // begin, so the two really overlap.
    QTRY_VERIFY_WITH_TIMEOUT(reports.load() > 0, 30000);
    TarnCheckPointController *controller = m_manager->checkPointController();
    QSignalSpy journal(controller, &TarnCheckPointController::newCheckPointJournalEvent);
    int opened = 0;
    // If the two threads blocked each other, this loop would not come to its end.
    for (int i = 0; i < openings; ++i) {
        opened += controller->openCheckPoint(m_door.door.checkPoint, m_client, Tarn::EnterDirection,
                                             QUuid())
                      ? 1
                      : 0;
    }
    QCOMPARE(opened, openings);
    // One journal signal per opening, 200 in all. The spy is read without waiting, so the signals
    // must have been emitted by the end of the loop.
    QCOMPARE(journal.size(), openings);
}

// The service points the framework's file store at its cache folder when it starts; a file
// saved through its local connection is read back byte-equal on another one.
void tst_DecisionRoad::fileSavedThroughTheServiceIsReadOnASecondConnection()
{
    QVERIFY(m_manager);
    const kr::DataConnection service = kr::DataConnection::defaultConnection();
    QVERIFY(service.isOpen());
    // Two separate clones, so the bytes can't come back merely from the state of the connection
    // that saved them.
    kr::DataConnection saving = kr::DataConnection::cloneConnection(service, QString());
    kr::DataConnection reading = kr::DataConnection::cloneConnection(service, QString());
    // Drops both connections by name even when a check returns early; the guard runs before the
    // two objects it names are destroyed.
    const auto drop = qScopeGuard([&] {
        kr::DataConnection::removeDatabase(saving.connectionName());
        kr::DataConnection::removeDatabase(reading.connectionName());
    });
    QVERIFY(saving.isOpen() && reading.isOpen());
    QByteArray bytes(70000, Qt::Uninitialized);
    // As 7 is odd, i * 7 passes through all 256 byte values in each run of 256 bytes: 0, 7, 14 and
    // so on, with i = 37 giving 259, stored as 3. Zero bytes are thus included, and a text-like
    // treatment of the data would show.
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 7);
    QBuffer source;
    source.setData(bytes);
    const QString path = saving.driver()->saveFile(
        QStringLiteral("documents"), QStringLiteral(".bin"),
        QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex()),
        &source);
    QVERIFY2(!path.isEmpty(), qPrintable(saving.driver()->lastError().toString()));
    // The two parts are joined without a separator, so the returned path has to bring its own
    // leading slash.
    QVERIFY(QFile::exists(m_cache.path() + path));
    QBuffer target;
    QVERIFY2(reading.driver()->getFile(path, &target),
             qPrintable(reading.driver()->lastError().toString()));
    QCOMPARE(target.data(), bytes);
    QBuffer refused;
    // A path that climbs out with two dots must be turned down, and the target buffer must stay
    // empty.
    QVERIFY(!reading.driver()->getFile(QStringLiteral("..") + path, &refused));
    QCOMPARE(refused.data(), QByteArray());
}

TARN_TEST_GUILESS_MAIN(tst_DecisionRoad)
#include "tst_decisionroad.moc"
