// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The grabber on a local site written on the loader path, its cameras served by a small HTTP
// server, its rows queued for the local database as the decision service queues them.
#include "autonomoussite.h"
#include "fakecameraserver.h"

#include <localdbsupport/localtestdatabase.h>
#include <support/logcapture.h>

#include <offline_decision_server/cameragrabberinfo.h>
#include <offline_decision_server/tarncameragrabber.h>

#include <tarncore/tarncamera.h>
#include <tarncore/tarncameragrabbingsettings.h>

#include <tarnlocaldatabase/tarnlocaldatabasemanager.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using WorkerTest::AutonomousSite;

// Gives an id as bare text. Camera codes, check point camera lists, the settings JSON and the
// server's request counts are all keyed by this form, so a change here has to fit each of them.
static QString plain(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces);
}

// Every test gets its own grabber and cache root from init(), while the site and the camera server
// live through the whole run. Rows saved by one test stay in the site for the next, so tests keep
// apart by making new camera ids, which also start their request counts from zero.
class TestTarnCameraGrabber : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void snapshotGoesUnderBuildingFolderAndDate();
    void foreignFoldersAndTypesStayContained_data();
    void foreignFoldersAndTypesStayContained();
    void linkOutOfTheRootIsRefused();
    void windowIsOnlyExtendedAndFrequencyTakesEffect();
    void twoDueCamerasAreBothServed();
    void openWindowKeepsTakingSnapshots();
    void failingCameraIsTriedOncePerSpacing_data();
    void failingCameraIsTriedOncePerSpacing();
    void checkPointsOutsideTheSettingsAreRefused();
    void stopsWhileACameraHangs();

private:
    QUuid addCamera(const QString &imageFolder, const QUuid &building = QUuid::createUuid());
    QUuid addCheckPoint(const QList<QUuid> &cameras);
    // Duration and frequency are in milliseconds: 3000 and 500 mean a 3 s window with a snapshot
    // every half second.
    void setSettings(const QList<QUuid> &checkPoints, int duration, int frequency);
    // The rows the grabber reported, once they are in the local table.
    void verifyRowsSaved(const QSignalSpy &rows);

    PassageTest::PassageSite m_site;
    FakeCameraServer m_server;
    // Declared before the grabber, so on destruction the grabber goes first and its folder after
    // it.
    std::unique_ptr<QTemporaryDir> m_root;
    std::unique_ptr<TarnCameraGrabber> m_grabber;
};

void TestTarnCameraGrabber::initTestCase()
{
    // Has to come before init(), which connects each grabber to the site's database manager.
    m_site.initialize();
    // A failed check here makes Qt Test skip all test functions, so none runs without a camera
    // server.
    QVERIFY(m_server.listen());
}

void TestTarnCameraGrabber::cleanupTestCase()
{
    m_site.cleanup();
}

void TestTarnCameraGrabber::init()
{
    // The server is shared, so a mode such as Fail or Hang set by the previous test would
    // otherwise carry over into this one.
    m_server.setMode(FakeCameraServer::Jpeg);
    // Replacing the pointer deletes the previous test's folder with its files. The tests that
    // count files rely on starting from an empty root.
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_root->isValid());
    m_grabber = std::make_unique<TarnCameraGrabber>();
    m_grabber->setFilePath(m_root->path());
    m_grabber->setImageTimeout(1000);
    // As the decision service does: rows into the local database's save queue.
    connect(m_grabber.get(), &TarnCameraGrabber::newCamerasSavedImage, m_site.manager(),
            &TarnLocalDatabaseManager::addNewSaveData, Qt::QueuedConnection);
}

void TestTarnCameraGrabber::cleanup()
{
    // Qt Test calls this after a failed test too, so no grabber thread runs on into the next
    // init(), where the folder is deleted and the server mode changes.
    m_grabber.reset();
}

// Without a building argument the camera gets a random one, so its files share no building folder
// with another camera's.
QUuid TestTarnCameraGrabber::addCamera(const QString &imageFolder, const QUuid &building)
{
    const QUuid id = QUuid::createUuid();
    QVariantHash row = AutonomousSite::baseRow(id);
    row.insert(QStringLiteral("name"), QStringLiteral("Камера"));
    row.insert(QStringLiteral("building_id"), building);
    row.insert(QStringLiteral("image_folder"), imageFolder);
    row.insert(QStringLiteral("camera_code"), plain(id));
    // The row must be saved before a CameraGrabberInfo is made or grabbing is started for this id,
    // since the camera's building and folder are looked up from it.
    m_site.save(QStringLiteral("cameras"), {row});
    return id;
}

// The cameras are stored as a list of bare id strings, in the given order. Callers save the
// cameras themselves first.
QUuid TestTarnCameraGrabber::addCheckPoint(const QList<QUuid> &cameras)
{
    const QUuid id = QUuid::createUuid();
    QVariantHash row = AutonomousSite::baseRow(id);
    row.insert(QStringLiteral("name"), QStringLiteral("Проходная с камерами"));
    QStringList ids;
    for (const QUuid &camera : cameras)
        ids.append(plain(camera));
    row.insert(QStringLiteral("cameras_id"), QVariant(ids));
    m_site.save(QStringLiteral("check_point"), {row});
    return id;
}

// Builds a new settings object on each call instead of changing the one the grabber holds. An
// empty check point list is enough for tests that start a camera directly by its id.
void TestTarnCameraGrabber::setSettings(const QList<QUuid> &checkPoints, int duration,
                                        int frequency)
{
    QJsonArray ids;
    for (const QUuid &id : checkPoints)
        ids.append(plain(id));
    auto settings = std::make_shared<TarnCameraGrabbingSettings>();
    settings->loadJson({{QStringLiteral("check_points"), ids},
                        {QStringLiteral("duration"), duration},
                        {QStringLiteral("frequency"), frequency}});
    m_grabber->setCameraGrabbingSettings(settings);
}

// The rows travel over a queued connection, so they are not yet in the table when the spy has
// them; the wait keeps the event loop turning until each one arrives. Call it only when the
// grabber has no more rows to send, because the loop walks the live spy. An empty spy passes at
// once, so callers check the row count first.
void TestTarnCameraGrabber::verifyRowsSaved(const QSignalSpy &rows)
{
    for (const QList<QVariant> &signal : rows) {
        const QUuid id = signal.at(1).toHash().value(QStringLiteral("id")).toUuid();
        QTRY_VERIFY_WITH_TIMEOUT(
            LocalDbTest::hasLocalRow(m_site.connectionName(),
                                     QStringLiteral("services_cameras_saved_images_real"), id),
            30000);
    }
}

// The shipped example: building 0a1b2c3d-..., image folder cam1, a JPEG at 10:20:30.123.
void TestTarnCameraGrabber::snapshotGoesUnderBuildingFolderAndDate()
{
    // A fixed id instead of a random one, so that the whole expected path can be written out
    // below.
    const QUuid building(QStringLiteral("0a1b2c3d-0000-4000-8000-000000000001"));
    const QUuid camera = addCamera(QStringLiteral("cam1"), building);
    auto info = std::make_shared<CameraGrabberInfo>(camera, QDateTime::currentDateTime(), 1000);
    // Shows that the info found the saved camera row; the first folder of the path depends on it.
    QCOMPARE(info->cameraInfo()->buildingId(), building);
    QSignalSpy rows(m_grabber.get(), &TarnCameraGrabber::newCamerasSavedImage);
    QSignalSpy images(m_grabber.get(), &TarnCameraGrabber::newImage);
    const QDateTime time(QDate(2024, 5, 1), QTime(10, 20, 30, 123));

    // Called straight from the test with no grabber thread started, so both signals are already
    // counted when it returns. The type goes in as upper case, and the file is expected to end in
    // lower case.
    QVERIFY(m_grabber->saveNewImage(info, time, FakeCameraServer::jpeg(), QStringLiteral("JPEG")));
    // The dashes of the building id become underscores, and 10:20:30.123 ends up as 10_20_30_123,
    // milliseconds last.
    const QString path = QStringLiteral(
        "0a1b2c3d_0000_4000_8000_000000000001/cam1/2024_05_01/2024_05_01_10_20_30_123.jpeg");
    QFile file(m_root->filePath(path));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), FakeCameraServer::jpeg());
    // Only the finished file is left in the folder.
    QCOMPARE(QDir(QFileInfo(file).path()).entryList(QDir::Files).size(), 1);
    QCOMPARE(images.size(), 1);
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().at(0).toString(), QStringLiteral("cameras_saved_images"));
    const QVariantHash row = rows.first().at(1).toHash();
    // The row holds the path relative to the cache root, not the absolute one.
    QCOMPARE(row.value(QStringLiteral("image_path")).toString(), path);
    QCOMPARE(row.value(QStringLiteral("cameras_id")).toUuid(), camera);
    // The saved date is the time handed in, to the millisecond, not the moment of writing.
    QCOMPARE(row.value(QStringLiteral("image_save_date")).toDateTime(), time);
    QVERIFY(!row.value(QStringLiteral("id")).toUuid().isNull());
    verifyRowsSaved(rows);
}

void TestTarnCameraGrabber::foreignFoldersAndTypesStayContained_data()
{
    QTest::addColumn<QString>("imageFolder");
    QTest::addColumn<QString>("type");
    QTest::addColumn<bool>("written");
    // Joined as it stands, this name would climb two levels up from the building folder.
    QTest::newRow("parent folders") << "../../x"
                                    << "jpeg" << true;
    QTest::newRow("address") << "http://h/x"
                             << "png" << true;
    QTest::newRow("backslash") << "a\\..\\..\\b"
                               << "bmp" << true;
    QTest::newRow("drive") << "c:x"
                           << "jpg" << true;
    QTest::newRow("empty") << ""
                           << "jpeg" << true;
    // The folder is a good one here, so the refusal can only come from the type.
    QTest::newRow("shell script type") << "cam1"
                                       << "sh" << false;
    // Starts with an allowed type, so comparing only the beginning of the text would let it
    // through.
    QTest::newRow("type with a path") << "cam1"
                                      << "jpeg/../../x" << false;
}

// A folder that is no plain name becomes the camera's id; a type that is no image type writes
// nothing at all.
void TestTarnCameraGrabber::foreignFoldersAndTypesStayContained()
{
    QFETCH(QString, imageFolder);
    QFETCH(QString, type);
    QFETCH(bool, written);
    const QUuid camera = addCamera(imageFolder);
    auto info = std::make_shared<CameraGrabberInfo>(camera, QDateTime::currentDateTime(), 1000);
    QSignalSpy rows(m_grabber.get(), &TarnCameraGrabber::newCamerasSavedImage);
    QSignalSpy images(m_grabber.get(), &TarnCameraGrabber::newImage);

    QCOMPARE(
        m_grabber->saveNewImage(info, QDateTime::currentDateTime(), FakeCameraServer::jpeg(), type),
        written);
    // The flag becomes the expected count, 1 or 0: a refused image sends neither signal.
    QCOMPARE(rows.size(), int(written));
    QCOMPARE(images.size(), int(written));
    // The one file written lies under the root, in the camera id's folder.
    QStringList files;
    // Searches all levels below the root. A file written elsewhere would make the count 0 instead
    // of 1, and a leftover unfinished file would make it 2.
    QDirIterator found(m_root->path(), QDir::Files, QDirIterator::Subdirectories);
    while (found.hasNext())
        files.append(found.next());
    QCOMPARE(files.size(), int(written));
    if (written) {
        const QString path =
            rows.first().at(1).toHash().value(QStringLiteral("image_path")).toString();
        // In building/folder/date/file, section 1 is the folder. The camera id keeps its dashes
        // there, unlike the building id, whose dashes turn into underscores.
        QCOMPARE(path.section(QLatin1Char('/'), 1, 1), plain(camera));
        // Both sides are resolved to canonical paths, so a temporary directory that is itself
        // reached through a link still compares equal.
        QCOMPARE(QFileInfo(files.first()).canonicalFilePath(),
                 QFileInfo(m_root->filePath(path)).canonicalFilePath());
    }
}

// A building folder that is a link leading out of the cache root gets no file.
void TestTarnCameraGrabber::linkOutOfTheRootIsRefused()
{
    QTemporaryDir elsewhere;
    QVERIFY(elsewhere.isValid());
    const QUuid building = QUuid::createUuid();
    const QUuid camera = addCamera(QStringLiteral("cam1"), building);
    // The link must carry exactly the name the grabber gives the building folder. With any other
    // name the grabber would make a real folder beside it and save the image.
    const QString buildingFolder = plain(building).replace(QLatin1Char('-'), QLatin1Char('_'));
    QVERIFY(QFile::link(elsewhere.path(), m_root->filePath(buildingFolder)));
    auto info = std::make_shared<CameraGrabberInfo>(camera, QDateTime::currentDateTime(), 1000);
    QSignalSpy rows(m_grabber.get(), &TarnCameraGrabber::newCamerasSavedImage);

    QVERIFY(!m_grabber->saveNewImage(info, QDateTime::currentDateTime(), FakeCameraServer::jpeg(),
                                     QStringLiteral("jpeg")));
    QCOMPARE(rows.size(), 0);
    // Not even a folder is made there.
    QVERIFY(QDir(elsewhere.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

void TestTarnCameraGrabber::windowIsOnlyExtendedAndFrequencyTakesEffect()
{
    // Failing answers are enough here, since only the times are checked and a failed try is dated
    // too.
    m_server.setMode(FakeCameraServer::Fail);
    const QUuid camera = addCamera(m_server.url().toString());
    setSettings({}, 60000, 30000);
    m_grabber->startGrabbingImageByCamera(camera);
    // This must keep the old end time while the grabber goes on. If it were the live object, the
    // check for a later end below could not hold.
    const auto first = m_grabber->grabbingInfo(camera);
    QVERIFY(first);

    // A window of 1 s from now would close long before the 60 s one already open, so the earlier
    // end has to stay.
    setSettings({}, 1000, 30000);
    m_grabber->startGrabbingImageByCamera(camera);
    QCOMPARE(m_grabber->grabbingInfo(camera)->endGrabbingTime(), first->endGrabbingTime());

    // 120 s from now ends about 60 s after the first window; asking for 30 s leaves room for a
    // slow run.
    setSettings({}, 120000, 30000);
    m_grabber->startGrabbingImageByCamera(camera);
    QVERIFY(m_grabber->grabbingInfo(camera)->endGrabbingTime() >
            first->endGrabbingTime().addSecs(30));

    // After the first (failed) try, the next one follows the last by the new spacing.
    QTRY_VERIFY_WITH_TIMEOUT(
        m_grabber->grabbingInfo(camera)->lastImageGetDate().date().year() > 2000, 30000);
    // A try at 10:00:00 was to be followed at 10:00:30 and now has to be followed at 10:00:45. The
    // old spacing of 30 s also keeps a second try from moving the last date in between.
    setSettings({}, 120000, 45000);
    m_grabber->startGrabbingImageByCamera(camera);
    const auto changed = m_grabber->grabbingInfo(camera);
    QCOMPARE(changed->frequency(), 45000);
    QCOMPARE(changed->nextImageTime(), changed->lastImageGetDate().addMSecs(45000));
}

// Both cameras of a check point get their first snapshot at once; a long spacing keeps it at one.
void TestTarnCameraGrabber::twoDueCamerasAreBothServed()
{
    const QUuid first = addCamera(m_server.url().toString());
    const QUuid second = addCamera(m_server.url().toString());
    const QUuid checkPoint = addCheckPoint({first, second});
    // The second round would be due after 60 s, when the 20 s window is already closed.
    setSettings({checkPoint}, 20000, 60000);
    QSignalSpy rows(m_grabber.get(), &TarnCameraGrabber::newCamerasSavedImage);
    QVERIFY(m_grabber->containsCheckPoint(checkPoint));

    m_grabber->startGrabbingImageByCheckPoint(checkPoint);
    QTRY_COMPARE_WITH_TIMEOUT(rows.size(), 2, 30000);
    // Two rows could also come from one camera served twice, so the requests are counted for each
    // camera.
    QCOMPARE(m_server.requestCount(plain(first).toLatin1()), 1);
    QCOMPARE(m_server.requestCount(plain(second).toLatin1()), 1);
    verifyRowsSaved(rows);
    QTest::qWait(300); // time for a wrong third snapshot
    QCOMPARE(rows.size(), 2);
}

// A 3 s window at 500 ms: the thread waits for each next snapshot instead of ending.
void TestTarnCameraGrabber::openWindowKeepsTakingSnapshots()
{
    const QUuid camera = addCamera(m_server.url().toString());
    const QUuid checkPoint = addCheckPoint({camera});
    // Snapshots at 0, 500 and so on up to 2500 ms make six. The check allows one more at the
    // closing edge or one fewer on a slow machine.
    setSettings({checkPoint}, 3000, 500);
    QSignalSpy rows(m_grabber.get(), &TarnCameraGrabber::newCamerasSavedImage);

    m_grabber->startGrabbingImageByCheckPoint(checkPoint);
    // Not true before the thread has started, so this waits for the start as well as for the end
    // of the window.
    QTRY_VERIFY_WITH_TIMEOUT(m_grabber->isFinished(), 30000);
    QVERIFY2(rows.size() >= 5 && rows.size() <= 7, qPrintable(QString::number(rows.size())));
    QCOMPARE(m_server.requestCount(plain(camera).toLatin1()), int(rows.size()));
    verifyRowsSaved(rows);
}

void TestTarnCameraGrabber::failingCameraIsTriedOncePerSpacing_data()
{
    QTest::addColumn<int>("mode");
    QTest::newRow("error status") << int(FakeCameraServer::Fail);
    QTest::newRow("html page") << int(FakeCameraServer::Html);
    // Only the image timeout ends such a try.
    QTest::newRow("no answer") << int(FakeCameraServer::Hang);
    QTest::newRow("body cut short") << int(FakeCameraServer::Partial);
}

// A failed snapshot waits for the camera's spacing like a good one, and leaves no file or row.
void TestTarnCameraGrabber::failingCameraIsTriedOncePerSpacing()
{
    QFETCH(int, mode);
    m_server.setMode(FakeCameraServer::Mode(mode));
    // Well below the spacing of 1000, so a silent camera's try is over before the next one is due.
    m_grabber->setImageTimeout(300);
    const QUuid camera = addCamera(m_server.url().toString());
    setSettings({}, 3000, 1000);
    QSignalSpy rows(m_grabber.get(), &TarnCameraGrabber::newCamerasSavedImage);

    m_grabber->startGrabbingImageByCamera(camera);
    QTRY_VERIFY_WITH_TIMEOUT(m_grabber->isFinished(), 30000);
    const int tries = m_server.requestCount(plain(camera).toLatin1());
    // Tries at 0, 1 and 2 s make three at most in a 3 s window. A grabber that retried straight
    // after a failure would go far beyond that.
    QVERIFY2(tries >= 1 && tries <= 3, qPrintable(QString::number(tries)));
    QCOMPARE(rows.size(), 0);
    QDirIterator files(m_root->path(), QDir::Files, QDirIterator::Subdirectories);
    QVERIFY(!files.hasNext());
}

void TestTarnCameraGrabber::checkPointsOutsideTheSettingsAreRefused()
{
    const QUuid camera = addCamera(m_server.url().toString());
    const QUuid named = addCheckPoint({camera});
    // Shares the camera with the named check point, so one look at that camera's info below covers
    // a wrong start.
    const QUuid other = addCheckPoint({camera});
    const QUuid missing = QUuid::createUuid();
    // The second id is in the settings but has no row in the site, which leads to the other
    // refusal.
    setSettings({named, missing}, 3000, 500);
    TestSupport::LogCapture log;

    m_grabber->startGrabbingImageByCheckPoint(other);
    QVERIFY(
        log.contains(QStringLiteral("Проходная %1 не указана").arg(plain(other)), QtCriticalMsg));
    m_grabber->startGrabbingImageByCheckPoint(missing);
    QVERIFY(
        log.contains(QStringLiteral("Проходной %1 нет в кэше").arg(plain(missing)), QtCriticalMsg));
    // Neither call may leave anything behind: the camera has no grabbing info, and no thread was
    // started.
    QVERIFY(!m_grabber->grabbingInfo(camera));
    QVERIFY(!m_grabber->isRunning());
}

// The object goes while its thread waits for a silent camera: the thread ends first.
void TestTarnCameraGrabber::stopsWhileACameraHangs()
{
    m_server.setMode(FakeCameraServer::Hang);
    m_grabber->setImageTimeout(2000);
    const QUuid camera = addCamera(m_server.url().toString());
    setSettings({}, 60000, 500);
    m_grabber->startGrabbingImageByCamera(camera);
    // Waits until the request has reached the server, so the thread is really inside its wait when
    // the grabber is destroyed.
    QTRY_COMPARE_WITH_TIMEOUT(m_server.requestCount(plain(camera).toLatin1()), 1, 30000);
    // With a 60 s window the thread would not end by itself for a long time, so the destructor has
    // to end it. The reset in cleanup() then finds an empty pointer.
    m_grabber.reset();
}

QTEST_GUILESS_MAIN(TestTarnCameraGrabber)
#include "tst_tarncameragrabber.moc"
