// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The camera archive loader against the archive simulator, its cameras written on the loader
// path of a local site.
#include <autonomoussite.h>
#include <camera-archive-sim/cameraarchivesimprocess.h>
#include <offline_decision_server/localdbcontroller/cameraarchiveimagecontroller.h>
#include <offline_decision_server/localdbcontroller/cameraimageloaderthread.h>
#include <passagesupport/passagesite.h>
#include <support/logcapture.h>
#include <support/testclasses.h>
#include <tarncore/tarncamera.h>
#include <tarncore/tarncameracache.h>
#include <trassir-sim/testcertificates.h>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using WorkerTest::AutonomousSite;

// Runs the image loader against an archive simulator whose answers are switched by text commands,
// and checks both the outcome signals and the files left in a cache folder. One site and two
// simulators, plain and TLS, live for the whole run, while init() gives each test a new cache
// folder and loader. Tests save a camera row with addCamera(), then either wait for a single
// outcome through load() or call startLoadImage() themselves to control the queue. Where queue
// state matters, a slow or hung download must first be taken by the loader's thread, so that later
// requests stay queued.
class TestCameraImageLoaderThread : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void frameIsWrittenUnchanged();
    void duplicateSecondIsRefused();
    void newestRequestFirst();
    void badAnswerIsNoFrame_data();
    void badAnswerIsNoFrame();
    void frameSizeIsCheckedWhenTheCameraGivesIt_data();
    void frameSizeIsCheckedWhenTheCameraGivesIt();
    void fullQueueDropsTheOldestRequest();
    void hungArchiveEndsAtTheTimeout();
    void selfSignedArchiveNeedsItsCa();
    void requestsRacingTheIdleThreadAreAllAnswered();
    void pathOutsideTheCacheIsRefused();
    void controllerWithoutManagerRefuses();

private:
    QUuid addCamera(const QUrl &archive, bool hasArchive = true);
    QString fileFor(const QUuid &camera, const QDateTime &time) const;
    // Queues the frame and waits for its outcome; the error text, empty when it loaded.
    QString load(const QUuid &camera, const QDateTime &time);

    PassageTest::PassageSite m_site;
    // Shared by the tests, so a command sent by one stays in force until init() or a later command
    // replaces it.
    CameraArchiveSimProcess m_archive;
    // Holds the certificate files for the whole run; the folder goes when the test object does.
    QTemporaryDir m_certificatesDir;
    TestCertificates m_certificates;
    CameraArchiveSimProcess m_tlsArchive;
    std::unique_ptr<QTemporaryDir> m_cache;
    // Declared after m_cache, so that it is destroyed first and no loader outlives the folder it
    // writes to.
    std::unique_ptr<CameraImageLoaderThread> m_loader;
};

// A failure here stops the run before the first test. The certificates are made before the TLS
// simulator starts, because it takes their file names.
void TestCameraImageLoaderThread::initTestCase()
{
    m_site.initialize();
    QVERIFY2(m_archive.start(), qPrintable(m_archive.errorString()));
    QString error;
    QVERIFY2(m_certificates.make(m_certificatesDir.path(), &error), qPrintable(error));
    QVERIFY2(m_tlsArchive.start(m_certificates.certificateFile, m_certificates.keyFile),
             qPrintable(m_tlsArchive.errorString()));
}

void TestCameraImageLoaderThread::cleanupTestCase()
{
    m_site.cleanup();
}

// Runs before each test and each data row. Mode and delay go back to plain frames at once; the
// frame size does not, so a test that depends on it sends its own "size" command.
void TestCameraImageLoaderThread::init()
{
    QVERIFY(m_archive.command(QStringLiteral("mode frame")));
    QVERIFY(m_archive.command(QStringLiteral("delay 0")));
    m_cache = std::make_unique<QTemporaryDir>();
    m_loader = std::make_unique<CameraImageLoaderThread>();
    m_loader->setLocalCashPath(m_cache->path());
}

// Ends the loader while its cache folder still exists; init() replaces the folder only afterwards.
void TestCameraImageLoaderThread::cleanup()
{
    m_loader.reset();
}

// Saves a camera whose image_folder holds the simulator's address. The new UUID on each call keeps
// the requests and files of different tests apart even though they ask for the same seconds. The
// camera can be looked up in TarnCameraCache as soon as this returns, which the frame size test
// relies on.
QUuid TestCameraImageLoaderThread::addCamera(const QUrl &archive, bool hasArchive)
{
    const QUuid id = QUuid::createUuid();
    QVariantHash row = AutonomousSite::baseRow(id);
    row.insert(QStringLiteral("name"), QStringLiteral("Камера архива"));
    row.insert(QStringLiteral("image_folder"), archive.toString());
    row.insert(QStringLiteral("camera_code"), QStringLiteral("ch7"));
    row.insert(QStringLiteral("has_archive_data"), hasArchive);
    m_site.save(QStringLiteral("cameras"), {row});
    return id;
}

// The folder and the local path are joined without a separator, so the local path has to bring its
// own leading slash, as the literal "/a.jpeg" paths do.
QString TestCameraImageLoaderThread::fileFor(const QUuid &camera, const QDateTime &time) const
{
    return m_cache->path() + CameraArchiveImageController::makeCameraArchiveLocalPath(camera, time);
}

// Turns the two asynchronous signals into one return value. Because the receiver lives in the
// test's thread, signals emitted in the loader's thread are queued to it and handled inside
// qWaitFor(). The handlers take whichever outcome comes, without comparing camera or time, so no
// other request may be pending on this loader.
QString TestCameraImageLoaderThread::load(const QUuid &camera, const QDateTime &time)
{
    // The outcome is taken in this thread: a spy called in the loader's could still be
    // recording when this returns and destroys it.
    QObject receiver;
    bool done = false;
    QString error;
    // Both connections are made before the request is started, or a quick outcome could be missed.
    connect(m_loader.get(), &CameraImageLoaderThread::imageLoaded, &receiver,
            [&done] { done = true; });
    connect(m_loader.get(), &CameraImageLoaderThread::imageError, &receiver,
            [&done, &error](const QUuid &, const QDateTime &, const QString &text) {
                // Only the first outcome counts; an error that comes after it does not change the
                // result.
                if (!done)
                    error = text;
                done = true;
            });
    m_loader->startLoadImage(
        camera, time, CameraArchiveImageController::makeCameraArchiveLocalPath(camera, time));
    // With no signal within a minute the returned text is not empty, so callers that expect
    // success fail instead of hanging.
    if (!QTest::qWaitFor([&done] { return done; }, 60000))
        return QStringLiteral("no outcome");
    return error;
}

// A fixed local time with no milliseconds, moved by whole seconds: someSecond(2) is 09:26:55.
// Different offsets therefore stand for different frames of one camera.
static QDateTime someSecond(int offset = 0)
{
    return QDateTime(QDate(2026, 3, 14), QTime(9, 26, 53)).addSecs(offset);
}

void TestCameraImageLoaderThread::frameIsWrittenUnchanged()
{
    QVERIFY(m_archive.command(QStringLiteral("size 320 200")));
    const QUuid camera = addCamera(m_archive.httpUrl());
    QCOMPARE(load(camera, someSecond()), QString());
    QFile file(fileFor(camera, someSecond()));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    QVERIFY(bytes.startsWith("\xFF\xD8\xFF"));
    QCOMPARE(QImage::fromData(bytes).size(), QSize(320, 200));
    // From here the archive would give a smaller picture, so a second download written over the
    // file would show up as different bytes.
    QVERIFY(m_archive.command(QStringLiteral("size 64 48")));
    // The file stays as it is; a second load only confirms it.
    QCOMPARE(load(camera, someSecond()), QString());
    // The first readAll() left the position at the end; without the seek the second would return
    // nothing.
    QVERIFY(file.seek(0));
    QCOMPARE(file.readAll(), bytes);
}

// Requests are compared by camera and whole second: 09:26:53.000 and 09:26:53.500 are the same
// frame. The first one queued wins, and the second is logged and dropped with its path.
void TestCameraImageLoaderThread::duplicateSecondIsRefused()
{
    // Keeps the other camera's download busy for 1.5 seconds, so that the first request for the
    // tested camera is still queued when its duplicate arrives.
    QVERIFY(m_archive.command(QStringLiteral("delay 1500")));
    const QUuid camera = addCamera(m_archive.httpUrl());
    const QUuid other = addCamera(m_archive.httpUrl());
    QSignalSpy loaded(m_loader.get(), &CameraImageLoaderThread::imageLoaded);
    TestSupport::LogCapture log;
    m_loader->startLoadImage(other, someSecond(), QStringLiteral("/a.jpeg"));
    QTRY_COMPARE_WITH_TIMEOUT(m_loader->queuedRequests(), 0, 30000); // the thread holds it
    m_loader->startLoadImage(camera, someSecond(), QStringLiteral("/b.jpeg"));
    m_loader->startLoadImage(camera, someSecond().addMSecs(500), QStringLiteral("/c.jpeg"));
    QCOMPARE(m_loader->queuedRequests(), 1);
    QVERIFY(log.contains(QStringLiteral("Камера %1, время %2 уже добавлены в очередь на загрузку")
                             .arg(camera.toString(QUuid::WithoutBraces),
                                  someSecond().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss")))));
    // Two frames from three requests: the other camera's and the first of the pair.
    QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 2, 60000);
    QVERIFY(QFile::exists(m_cache->path() + QStringLiteral("/b.jpeg")));
    QVERIFY(!QFile::exists(m_cache->path() + QStringLiteral("/c.jpeg")));
}

// The waiting requests are served last in, first out. With offset 0 already downloading, offsets 1
// and 2 are queued, and the frames arrive as 0, 2, 1.
void TestCameraImageLoaderThread::newestRequestFirst()
{
    QVERIFY(m_archive.command(QStringLiteral("delay 1000")));
    const QUuid camera = addCamera(m_archive.httpUrl());
    QSignalSpy loaded(m_loader.get(), &CameraImageLoaderThread::imageLoaded);
    m_loader->startLoadImage(camera, someSecond(0), QStringLiteral("/a.jpeg"));
    // An empty queue means that the thread has taken the first request. Without this wait all
    // three could be queued together and the first would no longer lead.
    QTRY_COMPARE_WITH_TIMEOUT(m_loader->queuedRequests(), 0, 30000);
    m_loader->startLoadImage(camera, someSecond(1), QStringLiteral("/b.jpeg"));
    m_loader->startLoadImage(camera, someSecond(2), QStringLiteral("/c.jpeg"));
    QTRY_COMPARE_WITH_TIMEOUT(loaded.size(), 3, 60000);
    // The outer index is the order of the signals, the inner one the signal's argument: 0 is the
    // camera, 1 the time.
    QCOMPARE(loaded.at(0).at(1).toDateTime(), someSecond(0));
    QCOMPARE(loaded.at(1).at(1).toDateTime(), someSecond(2));
    QCOMPARE(loaded.at(2).at(1).toDateTime(), someSecond(1));
}

// Each mode is sent to the simulator as it stands; each error is a fragment looked for within the
// loader's text.
void TestCameraImageLoaderThread::badAnswerIsNoFrame_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("error");
    QTest::newRow("html page") << "html"
                               << "Archive error: no record";
    QTest::newRow("not found page") << "notfound"
                                    << "Не корректный ответ на запрос изображения no frame";
    QTest::newRow("empty body") << "empty"
                                << "Пустой ответ на запрос изображения из архива";
    // Cut off once it is larger than a frame can be.
    QTest::newRow("oversized body") << "large"
                                    << "Ошибка при получении изображения из архива";
}

void TestCameraImageLoaderThread::badAnswerIsNoFrame()
{
    QFETCH(QString, mode);
    QFETCH(QString, error);
    QVERIFY(m_archive.command(QStringLiteral("mode ") + mode));
    const QUuid camera = addCamera(m_archive.httpUrl());
    QVERIFY2(load(camera, someSecond()).contains(error), qPrintable(error));
    // A refused answer must leave no file behind, since a file already in place is accepted by a
    // later load.
    QVERIFY(!QFile::exists(fileFor(camera, someSecond())));
}

void TestCameraImageLoaderThread::frameSizeIsCheckedWhenTheCameraGivesIt_data()
{
    QTest::addColumn<QSize>("expected");
    QTest::addColumn<QString>("error"); // empty: the frame loads
    QTest::newRow("other size") << QSize(1920, 1080)
                                << "Размер полученного изображения 1280х720 для камеры Камера "
                                   "архива";
    QTest::newRow("same size") << QSize(1280, 720) << "";
    // A size with a zero in it sets no expectation. In the next row 1920x0 accepts a 1280x720
    // frame although the widths differ.
    QTest::newRow("0x0") << QSize(0, 0) << "";
    QTest::newRow("width only") << QSize(1920, 0) << "";
}

void TestCameraImageLoaderThread::frameSizeIsCheckedWhenTheCameraGivesIt()
{
    QFETCH(QSize, expected);
    QFETCH(QString, error);
    QVERIFY(m_archive.command(QStringLiteral("size 1280 720")));
    const QUuid camera = addCamera(m_archive.httpUrl());
    const std::shared_ptr<TarnCamera> cached =
        TarnCameraCache::globalInstance()->cameraById(camera);
    QVERIFY(cached);
    // Set on the shared object held by the global cache, not in the camera's row, and before
    // load(), since the loader compares the frame with it.
    cached->setExpectedImageSize(expected);
    const QString outcome = load(camera, someSecond());
    if (error.isEmpty()) {
        QCOMPARE(outcome, QString());
        QVERIFY(QFile::exists(fileFor(camera, someSecond())));
    } else {
        QVERIFY2(outcome.startsWith(error), qPrintable(outcome));
        // The expected size is written out because only one data row fails; another failing row
        // with a different size would need its own ending.
        QVERIFY(outcome.endsWith(QStringLiteral("не совпадает c настройками 1920х1080")));
        QVERIFY(!QFile::exists(fileFor(camera, someSecond())));
    }
}

// A full queue makes room for a new request by failing the oldest waiting one; the download in
// progress is not counted.
void TestCameraImageLoaderThread::fullQueueDropsTheOldestRequest()
{
    // Ten minutes, far beyond the test's length: if the hung download timed out, the thread would
    // take a request and the queue would no longer be full.
    m_loader->setTransferTimeout(600000);
    QVERIFY(m_archive.command(QStringLiteral("mode hang")));
    const QUuid camera = addCamera(m_archive.httpUrl());
    QSignalSpy failed(m_loader.get(), &CameraImageLoaderThread::imageError);
    m_loader->startLoadImage(camera, someSecond(), QStringLiteral("/held.jpeg"));
    QTRY_COMPARE_WITH_TIMEOUT(m_loader->queuedRequests(), 0, 30000); // the hung download
    const QUuid oldest = QUuid::createUuid();
    const int limit = CameraImageLoaderThread::maxQueuedRequests;
    // A new camera UUID for each request keeps them from being refused as duplicates. Times run
    // from offset 1 to limit, and the one that overflows the queue has limit + 1.
    for (int i = 0; i < limit; ++i) {
        m_loader->startLoadImage(i == 0 ? oldest : QUuid::createUuid(), someSecond(i + 1),
                                 QStringLiteral("/queued.jpeg"));
    }
    QCOMPARE(m_loader->queuedRequests(), limit);
    QCOMPARE(failed.size(), 0);
    TestSupport::LogCapture log;
    m_loader->startLoadImage(QUuid::createUuid(), someSecond(limit + 1),
                             QStringLiteral("/new.jpeg"));
    QCOMPARE(m_loader->queuedRequests(), limit);
    // Read without waiting: the drop is signalled in the calling thread, before startLoadImage()
    // returns.
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed.first().at(0).toUuid(), oldest);
    QCOMPARE(failed.first().at(1).toDateTime(), someSecond(1));
    const QString text = QStringLiteral("Очередь загрузки изображений переполнена");
    QCOMPARE(failed.first().at(2).toString(), text);
    QVERIFY(log.contains(text, QtWarningMsg));
}

// A timed-out download must not block the loader: the same thread has to deliver the next frame.
// The timeout can be changed between requests, without a new loader.
void TestCameraImageLoaderThread::hungArchiveEndsAtTheTimeout()
{
    m_loader->setTransferTimeout(1000);
    QVERIFY(m_archive.command(QStringLiteral("mode hang")));
    const QUuid camera = addCamera(m_archive.httpUrl());
    QVERIFY(!load(camera, someSecond()).isEmpty());
    QVERIFY(m_archive.command(QStringLiteral("mode frame")));
    // The next frame must not depend on this machine's speed: a busy one took over a second.
    m_loader->setTransferTimeout(120000);
    QCOMPARE(load(camera, someSecond(1)), QString());
    QVERIFY(QFile::exists(fileFor(camera, someSecond(1))));
}

void TestCameraImageLoaderThread::selfSignedArchiveNeedsItsCa()
{
    const QUuid camera = addCamera(m_tlsArchive.httpsUrl());
    QVERIFY(
        load(camera, someSecond()).contains(QStringLiteral("Ошибка при получении изображения")));
    QVERIFY(!QFile::exists(fileFor(camera, someSecond())));
    // The CA is given to a loader already in use, and the same second is asked for again: the
    // earlier failure must not be remembered.
    m_loader->setCaFile(m_certificates.caFile);
    QCOMPARE(load(camera, someSecond()), QString());
    QVERIFY(QFile::exists(fileFor(camera, someSecond())));
}

void TestCameraImageLoaderThread::requestsRacingTheIdleThreadAreAllAnswered()
{
    // Cameras unknown to the cache: each request ends at once, so the thread keeps falling
    // idle while the next requests come in. Outcomes come from two threads (a full queue
    // drops from the caller's): they are counted here, queued.
    int loaded = 0;
    int failed = 0;
    // Lives in the test's thread, so both counters change only there and need no lock. The queued
    // connection makes this hold for signals emitted by the caller's thread as well.
    QObject counter;
    connect(
        m_loader.get(), &CameraImageLoaderThread::imageLoaded, &counter, [&loaded] { ++loaded; },
        Qt::QueuedConnection);
    connect(
        m_loader.get(), &CameraImageLoaderThread::imageError, &counter, [&failed] { ++failed; },
        Qt::QueuedConnection);
    const int count = 1000;
    for (int i = 0; i < count; ++i) {
        m_loader->startLoadImage(QUuid::createUuid(), someSecond(), QStringLiteral("/x.jpeg"));
        // Giving up the time slice on every seventh request varies the timing between this loop
        // and the thread as it falls idle.
        if (i % 7 == 0)
            QThread::yieldCurrentThread();
    }
    // Each request must end in exactly one error. One lost while the thread fell asleep would keep
    // the count below 1000 until the wait runs out.
    QTRY_COMPARE_WITH_TIMEOUT(failed, count, 60000);
    QCOMPARE(loaded, 0);
}

// The request still ends with an error signal instead of vanishing. The file is looked for one
// level above the cache folder, where "/.." would lead.
void TestCameraImageLoaderThread::pathOutsideTheCacheIsRefused()
{
    const QUuid camera = addCamera(m_archive.httpUrl());
    QSignalSpy failed(m_loader.get(), &CameraImageLoaderThread::imageError);
    m_loader->startLoadImage(camera, someSecond(), QStringLiteral("/../outside.jpeg"));
    QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 60000);
    QVERIFY(!QFile::exists(m_cache->path() + QStringLiteral("/../outside.jpeg")));
}

// A null manager is an expected input: the check returns false and logs a warning instead of using
// the pointer.
void TestCameraImageLoaderThread::controllerWithoutManagerRefuses()
{
    TestSupport::LogCapture log;
    CameraArchiveImageController controller(
        CameraArchiveImageController::makeCameraArchiveLocalPath(QUuid::createUuid(), someSecond()),
        nullptr);
    QVERIFY(!controller.checkCameraArchiveImage(true));
    QVERIFY(
        log.contains(QStringLiteral("Не указан менеджер службы, системная ошибка"), QtWarningMsg));
}

// The moc output is included below because a class with Q_OBJECT is declared in this .cpp.
TARN_TEST_GUI_MAIN(TestCameraImageLoaderThread)
#include "tst_cameraimageloaderthread.moc"
