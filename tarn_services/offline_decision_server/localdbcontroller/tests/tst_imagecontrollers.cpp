// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Camera archive frames and check-point photos made on demand in the cache folder of a
// service manager, the cameras and check points written on the loader path of a local site and
// the frames served by the archive simulator.
#include "testimages.h"
#include <support/frametesthelpers.h>

#include <autonomoussite.h>
#include <camera-archive-sim/cameraarchivesimprocess.h>
#include <offline_decision_server/localdbcontroller/cameraarchiveimagecontroller.h>
#include <offline_decision_server/localdbcontroller/cameraimageloaderthread.h>
#include <offline_decision_server/localdbcontroller/checkpointimagecontroller.h>
#include <passagesupport/passagesite.h>
#include <support/logcapture.h>
#include <support/testclasses.h>
#include <tarnbaseservice/basehandlers/tarnbaserequestmapper.h>
#include <tarnbaseservice/tarnbasedaemonsettings.h>

#include <QDirIterator>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>
#include <QtConcurrent>

using WorkerTest::AutonomousSite;

// Drives the archive frame and check-point photo controllers against a simulator process, a local
// site database and a real cache folder. The cameras, check points and service manager are set up
// once and shared, while init gives every test and data row an empty cache folder and puts the
// simulator back to prompt frames. Some tests place a frame in the cache first, so a photo can be
// cut without the archive; others let the shared loader fetch it over HTTP. The refusal tests
// check that neither a file nor a queued loader request came out of a bad path.
class TestImageControllers : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void archiveFrameIsFetchedAndWaitedFor();
    void lateFrameIsWrittenAfterTheWait();
    void nonCanonicalArchivePathsMakeNothing_data();
    void nonCanonicalArchivePathsMakeNothing();
    void photoIsTheRectangleOfTheFrame_data();
    void photoIsTheRectangleOfTheFrame();
    void photoWaitsForItsArchiveFrame();
    void invalidPhotoPathsMakeNothing_data();
    void invalidPhotoPathsMakeNothing();
    void concurrentRequestsShareOnePhoto();
    void undecodableFrameMakesNoPhoto();

private:
    QUuid addCamera(bool hasArchive);
    QString frameFile(const QUuid &camera, const QDateTime &time) const;
    void placeFrame(const QUuid &camera, const QDateTime &time, const QByteArray &bytes);
    QString photoPath(const QString &kind, const QUuid &checkPoint, const QUuid &camera,
                      const QString &direction, const QDateTime &time,
                      const QString &suffix = QStringLiteral("jpeg")) const;
    QStringList cacheFiles() const;

    PassageTest::PassageSite m_site;
    CameraArchiveSimProcess m_archive;
    // Holds the service configuration only. It is kept apart from the cache folder so that
    // cacheFiles() counts nothing but what the image code and placeFrame() wrote.
    QTemporaryDir m_dir;
    // Replaced by init(); assigning a new folder destroys the old one, which deletes its files, so
    // no image carries over from one data row to the next.
    std::unique_ptr<QTemporaryDir> m_cache;
    std::unique_ptr<FrameTest::TestServiceManager> m_manager;
    QUuid m_camera;
    // Has an archive and belongs to m_checkPoint, but as the exit camera. That makes it a valid
    // camera which must still be refused in a path with direction 1.
    QUuid m_exitCamera;
    QUuid m_noArchiveCamera;
    QUuid m_checkPoint;
    QUuid m_noArchivePoint;
};

// Paths carry the time to the second, so the base is a fixed whole second. An offset gives a test
// its own frame: 1 yields 2026_05_17_14_03_10.
static QDateTime imageSecond(int offset = 0)
{
    return QDateTime(QDate(2026, 5, 17), QTime(14, 3, 9)).addSecs(offset);
}

// Paths and camera codes use the lower-case form without braces. The "braces" and "capitals" rows
// are built as departures from this form.
static QString imagePlain(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces);
}

// The order matters: the simulator must be running before addCamera(), which stores its address in
// the camera row, and the camera ids must exist before the check points that refer to them are
// saved.
void TestImageControllers::initTestCase()
{
    m_site.initialize();
    QVERIFY2(m_archive.start(), qPrintable(m_archive.errorString()));
    // Frames from the simulator are 320x240 while the placed ones are 640x480, so the size of a
    // frame tells where it came from.
    QVERIFY(m_archive.command(QStringLiteral("size 320 240")));
    m_camera = addCamera(true);
    m_exitCamera = addCamera(true);
    m_noArchiveCamera = addCamera(false);
    m_checkPoint = QUuid::createUuid();
    m_noArchivePoint = QUuid::createUuid();
    QVariantHash point = AutonomousSite::baseRow(m_checkPoint);
    point.insert(QStringLiteral("name"), QStringLiteral("Проходная с камерами"));
    point.insert(QStringLiteral("enter_camera_id"), m_camera);
    // The last two numbers are the width and height that the photo tests expect: 100x50 for the
    // enter camera, and 30x40 for the exit camera below. The sizes differ so that a photo shows
    // which rectangle was used.
    point.insert(QStringLiteral("enter_camera_rect"), QStringLiteral("10,20,100,50"));
    point.insert(QStringLiteral("exit_camera_id"), m_exitCamera);
    point.insert(QStringLiteral("exit_camera_rect"), QStringLiteral("0,0,30,40"));
    QVariantHash other = AutonomousSite::baseRow(m_noArchivePoint);
    other.insert(QStringLiteral("name"), QStringLiteral("Проходная без архива"));
    other.insert(QStringLiteral("enter_camera_id"), m_noArchiveCamera);
    other.insert(QStringLiteral("enter_camera_rect"), QStringLiteral("0,0,10,10"));
    m_site.save(QStringLiteral("check_point"), {point, other});

    // Set before the settings are read. The HTTP keys in the configuration below sit in a group
    // whose name is "Http" followed by this name.
    QCoreApplication::setApplicationName(QStringLiteral("ImageSvc"));
    QVERIFY(FrameTest::writeConfig(
        m_dir.path(), {{QStringLiteral("service/service_uuid"), QUuid::createUuid().toString()},
                       {QStringLiteral("service/api_key"), QUuid::createUuid().toString()},
                       {QStringLiteral("HttpImageSvc/host"), QStringLiteral("127.0.0.1")},
                       {QStringLiteral("HttpImageSvc/port"), FrameTest::freePort()}}));
    auto settings = std::make_shared<TarnBaseDaemonSettings>();
    QVERIFY(settings->fillFromConfigIni(m_dir.path()));
    m_manager = std::make_unique<FrameTest::TestServiceManager>(QDateTime::currentDateTime());
    m_manager->setBaseDaemonSettings(settings);
    m_manager->start();
    // init() calls the mapper without a check to point it at each new cache folder, so a manager
    // that started without one has to stop the run here.
    QVERIFY(m_manager->mapper());
}

void TestImageControllers::cleanupTestCase()
{
    // Qt Test calls this slot even when initTestCase() failed, possibly before the manager was
    // created. The manager is stopped and destroyed ahead of the site cleanup, as it works on that
    // site's data.
    if (m_manager)
        m_manager->stop();
    m_manager.reset();
    m_site.cleanup();
}

// Qt Test runs this before every data row, not just once for a test function. It also undoes the
// 2000 ms delay that lateFrameIsWrittenAfterTheWait() leaves in the simulator.
void TestImageControllers::init()
{
    QVERIFY(m_archive.command(QStringLiteral("mode frame")));
    QVERIFY(m_archive.command(QStringLiteral("delay 0")));
    m_cache = std::make_unique<QTemporaryDir>();
    // The manager outlives the cache folders, so it must be told of each new one; otherwise it
    // would keep the path of a folder that has just been deleted.
    m_manager->mapper()->setStaticFilePath(m_cache->path());
}

// Both kinds of camera get the same reachable address and a code made from their own id. They
// differ in has_archive_data alone, so a refusal of the camera without an archive can't come from
// a bad address.
QUuid TestImageControllers::addCamera(bool hasArchive)
{
    const QUuid id = QUuid::createUuid();
    QVariantHash row = AutonomousSite::baseRow(id);
    row.insert(QStringLiteral("name"), QStringLiteral("Камера проходной"));
    row.insert(QStringLiteral("image_folder"), m_archive.httpUrl().toString());
    row.insert(QStringLiteral("camera_code"), imagePlain(id));
    row.insert(QStringLiteral("has_archive_data"), hasArchive);
    m_site.save(QStringLiteral("cameras"), {row});
    return id;
}

// The layout comes from the controller itself, so a placed frame lands exactly where the photo
// code looks for it. The local path starts with a slash and can be appended as it is.
QString TestImageControllers::frameFile(const QUuid &camera, const QDateTime &time) const
{
    return m_cache->path() + CameraArchiveImageController::makeCameraArchiveLocalPath(camera, time);
}

// The file is closed when the helper returns, so its bytes are on disk before a controller is
// asked to read them.
void TestImageControllers::placeFrame(const QUuid &camera, const QDateTime &time,
                                      const QByteArray &bytes)
{
    const QString file = frameFile(camera, time);
    QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    QCOMPARE(out.write(bytes), bytes.size());
}

// Put together by hand rather than by the controller, so that a test can pass a wrong kind,
// direction or suffix. A good path looks like
// /check_point_photo/point/camera/1/2026_05_17/2026_05_17_14_03_09.jpeg, which makes six parts.
QString TestImageControllers::photoPath(const QString &kind, const QUuid &checkPoint,
                                        const QUuid &camera, const QString &direction,
                                        const QDateTime &time, const QString &suffix) const
{
    return QStringLiteral("/%1/%2/%3/%4/%5/%6.%7")
        .arg(kind, imagePlain(checkPoint), imagePlain(camera), direction,
             time.toString(QStringLiteral("yyyy_MM_dd")),
             time.toString(QStringLiteral("yyyy_MM_dd_hh_mm_ss")), suffix);
}

// Searches all subfolders but lists files only, so an empty result still allows empty folders.
// Part files left behind by a write would be counted too.
QStringList TestImageControllers::cacheFiles() const
{
    QStringList files;
    QDirIterator it(m_cache->path(), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next());
    return files;
}

static QByteArray frameBytes(const QSize &size)
{
    return encodedImage(size, "JPEG");
}

// With true the call returns after the loader has written the frame, so the file can be opened at
// once. Nothing was placed in the cache, and 320x240 confirms that the simulator supplied the
// picture.
void TestImageControllers::archiveFrameIsFetchedAndWaitedFor()
{
    const QString path =
        CameraArchiveImageController::makeCameraArchiveLocalPath(m_camera, imageSecond());
    CameraArchiveImageController controller(path, m_manager.get());
    QVERIFY(controller.checkCameraArchiveImage(true));
    QFile file(frameFile(m_camera, imageSecond()));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(QImage::fromData(file.readAll()).size(), QSize(320, 240));
}

// The controller gives up after 300 ms while the simulator answers after 2000 ms. Giving up must
// not cancel the request: the frame still arrives in the cache, ready for a later caller. The log
// capture has to exist before the call to see the timeout message.
void TestImageControllers::lateFrameIsWrittenAfterTheWait()
{
    QVERIFY(m_archive.command(QStringLiteral("delay 2000")));
    const QString path =
        CameraArchiveImageController::makeCameraArchiveLocalPath(m_camera, imageSecond(1));
    CameraArchiveImageController controller(path, m_manager.get());
    controller.setWaitInterval(300);
    TestSupport::LogCapture log;
    QVERIFY(!controller.checkCameraArchiveImage(true));
    QVERIFY(log.contains(QStringLiteral("Истекло время ожидания ответа 300 мс")));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(frameFile(m_camera, imageSecond(1))), 60000);
}

// Each row breaks the form /camera_archive_image/id/date/date_time.jpeg in one way. One frame must
// have one spelling of its path, so even a harmless variant such as capitals or braces is refused.
void TestImageControllers::nonCanonicalArchivePathsMakeNothing_data()
{
    QTest::addColumn<QString>("path");
    const QString date = imageSecond().toString(QStringLiteral("yyyy_MM_dd"));
    const QString name = imageSecond().toString(QStringLiteral("yyyy_MM_dd_hh_mm_ss"));
    const QString id = imagePlain(QUuid::createUuid());
    QTest::newRow("three parts")
        << QStringLiteral("/camera_archive_image/%1/%2.jpeg").arg(id, name);
    QTest::newRow("braces")
        << QStringLiteral("/camera_archive_image/{%1}/%2/%3.jpeg").arg(id, date, name);
    QTest::newRow("capitals")
        << QStringLiteral("/camera_archive_image/%1/%2/%3.jpeg").arg(id.toUpper(), date, name);
    QTest::newRow("other date")
        << QStringLiteral("/camera_archive_image/%1/2020_01_01/%2.jpeg").arg(id, name);
    QTest::newRow("png suffix")
        << QStringLiteral("/camera_archive_image/%1/%2/%3.png").arg(id, date, name);
    QTest::newRow("dots") << QStringLiteral("/camera_archive_image/%1/../%2.jpeg").arg(id, name);
    QTest::newRow("no time") << QStringLiteral("/camera_archive_image/%1/%2/x.jpeg").arg(id, date);
}

void TestImageControllers::nonCanonicalArchivePathsMakeNothing()
{
    QFETCH(QString, path);
    CameraArchiveImageController controller(path, m_manager.get());
    // The loader is shared by the tests of this process, so its queue is compared with its length
    // just before the call and not with zero.
    const int queued = CameraArchiveImageController::globalCameraImageLoader()->queuedRequests();
    QVERIFY(!controller.checkCameraArchiveImage(false));
    QCOMPARE(CameraArchiveImageController::globalCameraImageLoader()->queuedRequests(), queued);
    QCOMPARE(cacheFiles(), QStringList());
}

// The size shows which rectangle was cut and the magic bytes show that the encoding follows the
// suffix: FF D8 FF opens a JPEG, 89 and "PNG" a PNG file.
void TestImageControllers::photoIsTheRectangleOfTheFrame_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("direction");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QByteArray>("magic");
    QTest::newRow("enter jpeg") << "check_point_photo"
                                << "1"
                                << "jpeg" << QSize(100, 50) << QByteArray("\xFF\xD8\xFF");
    QTest::newRow("enter png") << "check_point_photo"
                               << "1"
                               << "png" << QSize(100, 50) << QByteArray("\x89PNG");
    QTest::newRow("cropped exit") << "camera_cropped_photo"
                                  << "2"
                                  << "jpg" << QSize(30, 40) << QByteArray("\xFF\xD8\xFF");
    // A number other than 1 selects the exit camera and its rectangle, here 7. The directions 0,
    // 01 and x are refused, as invalidPhotoPathsMakeNothing_data() lists.
    QTest::newRow("other number is exit") << "check_point_photo"
                                          << "7"
                                          << "jpeg" << QSize(30, 40) << QByteArray("\xFF\xD8\xFF");
}

void TestImageControllers::photoIsTheRectangleOfTheFrame()
{
    QFETCH(QString, kind);
    QFETCH(QString, direction);
    QFETCH(QString, suffix);
    QFETCH(QSize, size);
    QFETCH(QByteArray, magic);
    const QUuid camera = direction == QLatin1String("1") ? m_camera : m_exitCamera;
    // With the frame already in the cache the photo can be made during the call, which is why
    // false, meaning no waiting, is enough below.
    placeFrame(camera, imageSecond(), frameBytes(QSize(640, 480)));
    const QString path = photoPath(kind, m_checkPoint, camera, direction, imageSecond(), suffix);
    // The leading slash makes the first element of the split list empty, so a path of six parts
    // reaches the controller as seven elements.
    CheckPointImageController controller(path.toUtf8().split('/'), m_manager.get());
    QVERIFY(controller.checkCheckPointImage(false));
    QFile file(m_cache->path() + path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QVERIFY(bytes.startsWith(magic));
    QCOMPARE(QImage::fromData(bytes).size(), size);
}

// No frame is placed, so the photo request has to have its frame fetched first and then cut 100x50
// out of the 320x240 picture. The fetched frame stays in the cache beside the photo.
void TestImageControllers::photoWaitsForItsArchiveFrame()
{
    // The arguments name no camera; the function finds the enter camera through the check point,
    // and the comparison below proves it.
    const QString path = CheckPointImageController::makeCheckPointImagePath(
        m_checkPoint, Tarn::EnterDirection, imageSecond(5));
    QCOMPARE(path, photoPath(QStringLiteral("check_point_photo"), m_checkPoint, m_camera,
                             QStringLiteral("1"), imageSecond(5)));
    CheckPointImageController controller(path.toUtf8().split('/'), m_manager.get());
    QVERIFY(controller.checkCheckPointImage(true));
    QCOMPARE(QImage(m_cache->path() + path).size(), QSize(100, 50));
    QVERIFY(QFile::exists(frameFile(m_camera, imageSecond(5))));
}

void TestImageControllers::invalidPhotoPathsMakeNothing_data()
{
    QTest::addColumn<QString>("path");
    const QString kind = QStringLiteral("check_point_photo");
    const QDateTime t = imageSecond();
    const QString good = photoPath(kind, m_checkPoint, m_camera, QStringLiteral("1"), t);
    QTest::newRow("two parts") << QStringLiteral("/check_point_photo/x.jpeg");
    // Section 0 is the empty text before the leading slash, so sections 0 to 4 keep the kind,
    // check point, camera and direction. The added name makes five parts.
    QTest::newRow("five parts") << good.section(QLatin1Char('/'), 0, 4) + QStringLiteral("/x.jpeg");
    QTest::newRow("seven parts") << good + QStringLiteral("/x.jpeg");
    QTest::newRow("direction 0") << photoPath(kind, m_checkPoint, m_camera, QStringLiteral("0"), t);
    QTest::newRow("direction x") << photoPath(kind, m_checkPoint, m_camera, QStringLiteral("x"), t);
    QTest::newRow("direction 01") << photoPath(kind, m_checkPoint, m_camera, QStringLiteral("01"),
                                               t);
    QTest::newRow("null check point") << photoPath(kind, QUuid(), m_camera, QStringLiteral("1"), t);
    QTest::newRow("null camera") << photoPath(kind, m_checkPoint, QUuid(), QStringLiteral("1"), t);
    QTest::newRow("not the configured camera")
        << photoPath(kind, m_checkPoint, m_exitCamera, QStringLiteral("1"), t);
    QTest::newRow("unknown check point")
        << photoPath(kind, QUuid::createUuid(), m_camera, QStringLiteral("1"), t);
    QTest::newRow("camera without archive")
        << photoPath(kind, m_noArchivePoint, m_noArchiveCamera, QStringLiteral("1"), t);
    QTest::newRow("braces") << QString(good).replace(imagePlain(m_checkPoint),
                                                     m_checkPoint.toString());
    QTest::newRow("capitals") << QString(good).replace(imagePlain(m_camera),
                                                       imagePlain(m_camera).toUpper());
    QTest::newRow("html suffix") << photoPath(kind, m_checkPoint, m_camera, QStringLiteral("1"), t,
                                              QStringLiteral("html"));
    // The slashes on both sides limit the replacement to the date folder. In the file name the
    // same date is followed by an underscore, so it stays and the two dates disagree.
    QTest::newRow("other date") << QString(good).replace(
        QLatin1Char('/') + t.toString(QStringLiteral("yyyy_MM_dd")) + QLatin1Char('/'),
        QStringLiteral("/2020_01_01/"));
    QTest::newRow("other kind") << QString(good).replace(kind, QStringLiteral("Check_Point_Photo"));
}

// No frame is in the cache here, so a false result alone would prove little. The unchanged queue
// shows that the path was refused before a frame was asked for.
void TestImageControllers::invalidPhotoPathsMakeNothing()
{
    QFETCH(QString, path);
    CheckPointImageController controller(path.toUtf8().split('/'), m_manager.get());
    const int queued = CameraArchiveImageController::globalCameraImageLoader()->queuedRequests();
    QVERIFY(!controller.checkCheckPointImage(false));
    QCOMPARE(CameraArchiveImageController::globalCameraImageLoader()->queuedRequests(), queued);
    QCOMPARE(cacheFiles(), QStringList());
}

// Eight pool threads ask for the same photo, each with its own controller. All must succeed,
// whichever of them writes the file, and the file count proves that no temporary copies remain.
void TestImageControllers::concurrentRequestsShareOnePhoto()
{
    placeFrame(m_camera, imageSecond(), frameBytes(QSize(640, 480)));
    const QString path = photoPath(QStringLiteral("check_point_photo"), m_checkPoint, m_camera,
                                   QStringLiteral("1"), imageSecond());
    TestSupport::LogCapture log;
    QList<QFuture<bool>> calls;
    for (int i = 0; i < 8; ++i)
        calls.append(QtConcurrent::run([this, path] {
            CheckPointImageController controller(path.toUtf8().split('/'), m_manager.get());
            return controller.checkCheckPointImage(false);
        }));
    for (QFuture<bool> &call : calls)
        QVERIFY(call.result());
    QCOMPARE(QImage(m_cache->path() + path).size(), QSize(100, 50));
    QCOMPARE(cacheFiles().size(), 2); // the frame and the one photo
}

// The placed file has a frame's name but holds HTML text, so it is found and then fails to decode.
// The one file left in the cache is that frame; no empty or partial photo may appear next to it.
void TestImageControllers::undecodableFrameMakesNoPhoto()
{
    placeFrame(m_camera, imageSecond(), QByteArray("<html>no frame</html>"));
    const QString path = photoPath(QStringLiteral("check_point_photo"), m_checkPoint, m_camera,
                                   QStringLiteral("1"), imageSecond());
    CheckPointImageController controller(path.toUtf8().split('/'), m_manager.get());
    QVERIFY(!controller.checkCheckPointImage(false));
    QVERIFY(!QFile::exists(m_cache->path() + path));
    QCOMPARE(cacheFiles().size(), 1);
}

TARN_TEST_GUI_MAIN(TestImageControllers)
#include "tst_imagecontrollers.moc"
