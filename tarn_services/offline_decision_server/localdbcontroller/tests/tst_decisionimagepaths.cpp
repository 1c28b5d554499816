// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The decision service's image paths and "save_cameras_images" on a real decision manager:
// its HTTP listener with the decision request mapper and its WebSocket server on free ports,
// rows saved the way the loader saves them, frames from the archive simulator and client
// photos from the test PostgreSQL.
#include "testimages.h"
#include <support/frametesthelpers.h>

#include <camera-archive-sim/cameraarchivesimprocess.h>
#include <decisionsupport/decisionsite.h>
#include <localdbsupport/centraltestdatabase.h>
#include <localdbsupport/localtestdatabase.h>
#include <offline_decision_server/localdbcontroller/localdbapicontrollers.h>
#include <offline_decision_server/tarndecisionmanager.h>
#include <offline_decision_server/tarndecisionrequestmapper.h>
#include <support/logcapture.h>
#include <support/testclasses.h>
#include <tarnbaseservice/tarnbasedaemonsettings.h>
#include <tarncore/tarnentitydatacachecollection.h>
#include <tarnlocaldatabase/exchangelocalinfo.h>
#include <tarnlocaldatabase/tarnlocaldatabasemanager.h>

#include <QBuffer>
#include <QDir>
#include <QDirIterator>
#include <QImage>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QtConcurrent>

using namespace DecisionTest;

// Drives one running TarnDecisionManager through its HTTP and WebSocket ports, and checks the
// answers together with the files in its cache folder and the rows in its databases. initTestCase
// builds the chain once: local database, central PostgreSQL, archive simulator, config file, then
// the manager and the rows it works on. The cases share that manager and cache, so the order
// matters: saveCamerasImagesRefuses expects no saved camera images at all and has to run before
// the case that writes them, which in turn counts on finding no earlier rows for m_camera.
class TestDecisionImagePaths : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void archiveFrameIsServedAsImage();
    void checkPointPhotoIsTheRectangle();
    void otherPathsAreServedUnchanged_data();
    void otherPathsAreServedUnchanged();
    void clientPhotoComesFromTheCentralDatabase_data();
    void clientPhotoComesFromTheCentralDatabase();
    void centralPhotoFetchesAreBounded();
    void guestMemoImage_data();
    void guestMemoImage();
    void unknownGuestMemoMakesNothingAndLogsNothing();
    void guestMemoImageIsReadOnce();
    void saveCamerasImagesRefuses_data();
    void saveCamerasImagesRefuses();
    void saveCamerasImagesWritesOneFileAndARowPerCall();
    void saveCamerasImagesNeedsARegisteredCaller();

private:
    std::optional<FrameTest::HttpReply> get(const QString &path);
    // The call over HTTP (POST body) and over WebSocket: both answers.
    QList<QJsonObject> callBoth(const QJsonObject &params);
    // The paths returned start with m_cache. A folder that does not exist yet gives an empty list,
    // and the order is not defined, so a caller comparing several files sorts them first.
    QStringList filesBelow(const QString &folder) const;
    int savedRows(const QUuid &camera) const;
    void saveRows(const QString &entity, const QList<QVariantHash> &rows);

    // Members are destroyed in reverse order, so this folder, which holds the config and the
    // cache, is removed after the manager, the central database and the simulator are gone.
    QTemporaryDir m_dir;
    QString m_cache;
    QString m_connection;
    // Used twice: as the server's own identity in its config and service row, and as the caller's
    // identity in callBoth.
    ServiceIdentity m_identity;
    quint16 m_httpPort = 0;
    quint16 m_wsPort = 0;
    CameraArchiveSimProcess m_archive;
    std::unique_ptr<LocalDbTest::CentralTestDatabase> m_central;
    std::unique_ptr<TarnDecisionManager> m_manager;
    QUuid m_camera = QUuid::createUuid();
    QUuid m_checkPoint = QUuid::createUuid();
    // Inserted into the central skud.client at the start, so that the photos of the later cases
    // have a client to name.
    QUuid m_client = QUuid::createUuid();
};

static QString pathsPlain(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces);
}

// The columns shared by the rows saved here; callers add their own to the result. Both times take
// the same value, so a later change of the row has to move date_time_mod forward itself.
static QVariantHash pathsBaseRow(const QUuid &id)
{
    const QDateTime now = QDateTime::currentDateTime();
    return {{QStringLiteral("id"), id},
            {QStringLiteral("date_vnes_inf"), now},
            {QStringLiteral("date_time_mod"), now}};
}

// A fixed whole second, because the image paths carry the time only to the second. An offset picks
// another frame: 3 gives 2026_07_01_08_15_33 instead of 2026_07_01_08_15_30.
static QDateTime pathsSecond(int offset = 0)
{
    return QDateTime(QDate(2026, 7, 1), QTime(8, 15, 30)).addSecs(offset);
}

static QByteArray pngBytes(const QSize &size)
{
    return encodedImage(size, "PNG");
}

void TestDecisionImagePaths::saveRows(const QString &entity, const QList<QVariantHash> &rows)
{
    saveCentralRows(m_manager->localDatabaseManager(), m_connection, entity, rows);
}

void TestDecisionImagePaths::initTestCase()
{
    QLoggingCategory::setFilterRules(QStringLiteral("tarn.localdatabase.*.debug=false\n"
                                                    "tarn.localdatabase.localsaver.info=false"));
    QVERIFY(m_dir.isValid());
    QCoreApplication::setApplicationName(QStringLiteral("TarnDecisionServer"));
    const QString configPath = m_dir.filePath(QStringLiteral("conf"));
    QVERIFY(QDir().mkpath(configPath));
    m_cache = m_dir.filePath(QStringLiteral("cache"));
    std::shared_ptr<ExchangeLocalInfo> plan;
    m_connection = LocalDbTest::openLocalTestDatabase(configPath, &plan);
    QVERIFY(!m_connection.isEmpty());
    TestSupport::PostgresAddress server;
    TARN_REQUIRE_POSTGRES(server);
    m_central = std::make_unique<LocalDbTest::CentralTestDatabase>();
    QString error;
    QVERIFY2(m_central->create(server, &error), qPrintable(error));
    m_central->useAsFrameworkCentralDatabase();
    QVERIFY(m_central->exec(
        QStringLiteral("INSERT INTO skud.client(id) VALUES ('%1')").arg(pathsPlain(m_client))));
    QVERIFY2(m_archive.start(), qPrintable(m_archive.errorString()));
    // The frame size that archiveFrameIsServedAsImage expects back. It also leaves room for the
    // check point's rectangle, which ends at 40 + 120 = 160 across and 30 + 90 = 120 down.
    QVERIFY(m_archive.command(QStringLiteral("size 400 300")));

    // The ports are picked before the config is written, since the manager learns them from that
    // file and the tests connect to the same numbers.
    m_httpPort = FrameTest::freePort();
    m_wsPort = FrameTest::freePort();
    QVERIFY(FrameTest::writeConfig(m_dir.path(),
                                   serverConfig(m_identity, m_httpPort, m_wsPort, configPath)));
    auto daemonSettings = std::make_shared<TarnBaseDaemonSettings>();
    // Reads the file written just above, so the two steps cannot change places.
    QVERIFY(daemonSettings->fillFromConfigIni(m_dir.path()));
    LocalDbApiControllers::registerControllers();
    m_manager = std::make_unique<TarnDecisionManager>(QDateTime::currentDateTime());
    m_manager->setBaseDaemonSettings(daemonSettings);
    // The cache folder reaches the manager through local_cash_dir of its own service row; the last
    // wait of this function checks that it has been taken over.
    saveRows(QStringLiteral("skud_services"),
             {serviceRow(m_identity, {{QStringLiteral("local_cash_dir"), m_cache}})});
    QVariantHash camera = pathsBaseRow(m_camera);
    camera.insert(QStringLiteral("name"), QStringLiteral("Камера проходной"));
    // Points the camera at the simulator, which makes it the source of the archive frames.
    camera.insert(QStringLiteral("image_folder"), m_archive.httpUrl().toString());
    camera.insert(QStringLiteral("camera_code"), QStringLiteral("7"));
    camera.insert(QStringLiteral("has_archive_data"), true);
    saveRows(QStringLiteral("cameras"), {camera});
    QVariantHash point = pathsBaseRow(m_checkPoint);
    point.insert(QStringLiteral("name"), QStringLiteral("Проходная"));
    point.insert(QStringLiteral("enter_camera_id"), m_camera);
    // The last two numbers are the width and height that checkPointPhotoIsTheRectangle expects,
    // 120 by 90.
    point.insert(QStringLiteral("enter_camera_rect"), QStringLiteral("40,30,120,90"));
    saveRows(QStringLiteral("check_point"), {point});
    // A check that fails inside a helper returns only from that helper, and saveRows gives no
    // result, so a failure is looked up here before the manager is started on incomplete rows.
    if (QTest::currentTestFailed())
        return;
    m_manager->start();
    QVERIFY(!m_manager->isStarting());
    // The caches may still be filling when start returns, so the state is polled for up to a
    // minute; without this, the first requests could run before the camera and the check point are
    // known.
    QTRY_VERIFY_WITH_TIMEOUT(TarnEntityDataCacheCollection::globalInstance()->isAllFilled(), 60000);
    // Both sides go through absolutePath, so that only the folder counts and not the way it is
    // spelled.
    QTRY_COMPARE_WITH_TIMEOUT(QDir(m_manager->localCachePath()).absolutePath(),
                              QDir(m_cache).absolutePath(), 30000);
}

void TestDecisionImagePaths::cleanupTestCase()
{
    // initTestCase may have stopped before the manager or the connection existed, hence both
    // conditions. The manager goes first, because a Qt connection must no longer be in use when it
    // is removed.
    if (m_manager)
        m_manager->stop();
    m_manager.reset();
    if (!m_connection.isEmpty())
        QSqlDatabase::removeDatabase(m_connection);
}

std::optional<FrameTest::HttpReply> TestDecisionImagePaths::get(const QString &path)
{
    return FrameTest::httpRequest(m_httpPort, "GET", path.toUtf8());
}

QStringList TestDecisionImagePaths::filesBelow(const QString &folder) const
{
    QStringList files;
    QDirIterator it(m_cache + folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(it.next());
    return files;
}

void TestDecisionImagePaths::archiveFrameIsServedAsImage()
{
    FrameTest::WsClient subscriber;
    QVERIFY(subscriber.open(m_wsPort));
    // Subscribes before the image is requested, since the notification is sent on loading and a
    // later subscriber could miss it.
    const auto subscribed = subscriber.call(
        R"({"jsonrpc":"2.0","id":1,"method":"subscribe","params":{"event":"camera_archive_image_loaded"}})");
    QVERIFY(subscribed);
    const QString path =
        QStringLiteral("/camera_archive_image/%1/%2/%3.jpeg")
            .arg(pathsPlain(m_camera), pathsSecond().toString(QStringLiteral("yyyy_MM_dd")),
                 pathsSecond().toString(QStringLiteral("yyyy_MM_dd_hh_mm_ss")));
    const auto reply = get(path);
    QVERIFY(reply);
    QCOMPARE(reply->status, 200);
    // These three bytes open a JPEG file, so the body is the image itself and not an error page
    // sent with status 200.
    QVERIFY(reply->body.startsWith("\xFF\xD8\xFF"));
    QCOMPARE(QImage::fromData(reply->body).size(), QSize(400, 300));
    QCOMPARE(reply->headers.value("content-type"), QByteArray("image/jpeg"));
    QCOMPARE(reply->headers.value("x-content-type-options"), QByteArray("nosniff"));
    // The event may come after the HTTP answer, so it gets a time limit of its own.
    const auto notify = subscriber.next(30000);
    QVERIFY(notify);
    const QJsonObject params = notify->value(QStringLiteral("params")).toObject();
    QCOMPARE(params.value(QStringLiteral("payload")).toString(),
             QStringLiteral("camera_archive_image_loaded"));
    QCOMPARE(params.value(QStringLiteral("data")).toObject().value(QStringLiteral("cameras_id")),
             QJsonValue(pathsPlain(m_camera)));
}

void TestDecisionImagePaths::checkPointPhotoIsTheRectangle()
{
    // Uses a second other than that of archiveFrameIsServedAsImage, so the frame is not one which
    // that case has already loaded.
    const QString path = QStringLiteral("/check_point_photo/%1/%2/1/%3/%4.jpeg")
                             .arg(pathsPlain(m_checkPoint), pathsPlain(m_camera),
                                  pathsSecond(3).toString(QStringLiteral("yyyy_MM_dd")),
                                  pathsSecond(3).toString(QStringLiteral("yyyy_MM_dd_hh_mm_ss")));
    const auto reply = get(path);
    QVERIFY(reply);
    QCOMPARE(reply->status, 200);
    // The size of enter_camera_rect, not the 400 by 300 of the whole frame.
    QCOMPARE(QImage::fromData(reply->body).size(), QSize(120, 90));
}

void TestDecisionImagePaths::otherPathsAreServedUnchanged_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("status");
    // Both ids are real and the path has all its parts, so the letter case of the kind is what
    // makes it a 404.
    QTest::newRow("kind in other case")
        << QStringLiteral("/Check_Point_Photo/%1/%2/1/2026_07_01/2026_07_01_08_15_30.jpeg")
               .arg(pathsPlain(m_checkPoint), pathsPlain(m_camera))
        << 404;
    QTest::newRow("photo kind of two parts") << QStringLiteral("/check_point_photo/x.jpeg") << 404;
    // Shows that ordinary API calls still get through beside the image paths.
    QTest::newRow("api") << QStringLiteral("/api/1.0/state") << 200;
}

void TestDecisionImagePaths::otherPathsAreServedUnchanged()
{
    QFETCH(QString, path);
    QFETCH(int, status);
    const auto reply = get(path);
    QVERIFY(reply);
    QCOMPARE(reply->status, status);
}

void TestDecisionImagePaths::clientPhotoComesFromTheCentralDatabase_data()
{
    // The column says where the test stores the bytes and the path form where it asks for them, so
    // each row ties one column to one path.
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("pathForm"); // %1: the photo id
    QTest::newRow("photo") << "image"
                           << "/photo/%1.png";
    QTest::newRow("source photo") << "source_image"
                                  << "/photo/source/%1.png";
}

void TestDecisionImagePaths::clientPhotoComesFromTheCentralDatabase()
{
    QFETCH(QString, column);
    QFETCH(QString, pathForm);
    const QByteArray image = pngBytes(QSize(12, 16));
    // The image travels as hex text inside the statement, and decode turns it back into bytes on
    // the server. All four values go into one arg call, which fills the places in a single pass
    // and does not look for place markers inside the inserted values.
    const QString insert = QStringLiteral("INSERT INTO skud.photo(id, client_id, %1) VALUES ('%2', "
                                          "'%3', decode('%4', 'hex'))");
    const auto insertPhoto = [&](const QUuid &photo) {
        return m_central->exec(insert.arg(column, pathsPlain(photo), pathsPlain(m_client),
                                          QString::fromLatin1(image.toHex())));
    };
    const QUuid photo = QUuid::createUuid();
    QVERIFY(insertPhoto(photo));
    auto reply = get(pathForm.arg(pathsPlain(photo)));
    QVERIFY(reply);
    QCOMPARE(reply->status, 200);
    // Compares the bytes and not just the picture, so the stored image must come back without
    // being encoded anew.
    QCOMPARE(reply->body, image);
    QCOMPARE(reply->headers.value("content-type"), QByteArray("image/png"));

    // An id the central database did not have is not asked for again at once.
    const QUuid missing = QUuid::createUuid();
    reply = get(pathForm.arg(pathsPlain(missing)));
    QVERIFY(reply);
    QCOMPARE(reply->status, 404);
    // From here on a fresh query would find the photo, so the 404 that follows shows that the
    // earlier miss was remembered.
    QVERIFY(insertPhoto(missing));
    reply = get(pathForm.arg(pathsPlain(missing)));
    QVERIFY(reply);
    QCOMPARE(reply->status, 404);
}

// Photo queries held by a lock on the table: however many requests wait, only the bounded
// number of them reaches the central database.
void TestDecisionImagePaths::centralPhotoFetchesAreBounded()
{
    // Taken from the mapper, so the test follows when the limit changes.
    const int limit = TarnDecisionRequestMapper::maxConcurrentPhotoFetches;
    // Declared first: on a failure the lock ends before the pool waits for its requests.
    QThreadPool clients;
    // The lock on a connection of its own: the fixture's reads the waiting sessions, outside
    // a transaction (which would keep showing its first view of them).
    const QString lockName = QStringLiteral("photo-lock");
    {
        // The clone gets its own session with the same settings. The local handles end with this
        // block, while the named connection stays open and keeps the transaction, and so the lock,
        // alive.
        QSqlDatabase holder = QSqlDatabase::cloneDatabase(m_central->database(), lockName);
        QVERIFY2(holder.open(), qPrintable(holder.lastError().text()));
        QVERIFY(holder.transaction());
        QSqlQuery lock(holder);
        // ACCESS EXCLUSIVE is the PostgreSQL lock mode that blocks even a plain SELECT, so every
        // photo query stops here and stays visible as active.
        QVERIFY(lock.exec(QStringLiteral("LOCK TABLE skud.photo IN ACCESS EXCLUSIVE MODE")));
    }
    // Closing the connection ends its session and releases the lock if an early return has left it
    // held. The handle used for closing is a temporary that is gone before removeDatabase runs.
    const auto removeHolder = qScopeGuard([&lockName] {
        QSqlDatabase::database(lockName, false).close();
        QSqlDatabase::removeDatabase(lockName);
    });
    // Three times the limit: one third can reach the database, and the other two thirds have to be
    // held back. The pool gets as many threads, since each request blocks its thread until the
    // answer comes.
    const int requests = 3 * limit;
    clients.setMaxThreadCount(requests);
    QStringList ids;
    for (int i = 0; i < requests; ++i)
        ids.append(pathsPlain(QUuid::createUuid()));
    // The queries of these requests, running while the lock holds them (the local saver's
    // photo loads may wait beside them). Not "waiting for a lock": a backend's deadlock check,
    // a second into its wait, shows it waiting for another kind of lock for a moment.
    const QString waiting =
        QStringLiteral("SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() "
                       "AND state = 'active' AND pid <> pg_backend_pid() AND query ~ '%1'")
            .arg(ids.join(QLatin1Char('|')));
    QList<QFuture<int>> answers;
    for (const QString &id : std::as_const(ids)) {
        answers.append(QtConcurrent::run(&clients, [this, id] {
            const auto reply = get(QStringLiteral("/photo/%1.png").arg(id));
            // A request without a reply becomes 0, which fails the comparison with 404 at the end.
            return reply ? reply->status : 0;
        }));
    }
    // Waits for the count to climb to the limit, as the requests arrive one by one.
    QTRY_COMPARE_WITH_TIMEOUT(m_central->scalar(waiting).toInt(), limit, 60000);
    // The other requests wait for a connection rather than open one.
    for (int i = 0; i < 10; ++i) {
        // Ten readings over about a second, to notice a query that gets past the limit late.
        QTest::qWait(100);
        QCOMPARE(m_central->scalar(waiting).toInt(), limit);
    }
    // Releases the lock: the held queries finish, then the waiting requests get their turn. The
    // ids are new and match no photo, so each of them ends as 404.
    QVERIFY(QSqlDatabase::database(lockName, false).commit());
    for (QFuture<int> &answer : answers)
        QCOMPARE(answer.result(), 404);
}

void TestDecisionImagePaths::guestMemoImage_data()
{
    QTest::addColumn<int>("imageBytes");
    QTest::addColumn<QString>("pathForm"); // %1: the memo id
    QTest::addColumn<bool>("served");
    // This row and the next mark the smallest image that is served, 100 bytes. The refused rows
    // after them use 200, well above it, so there the path alone is the reason.
    QTest::newRow("100 bytes") << 100 << "/guest_memo_image/%1.jpeg" << true;
    QTest::newRow("99 bytes") << 99 << "/guest_memo_image/%1.jpeg" << false;
    QTest::newRow("png name") << 200 << "/guest_memo_image/%1.png" << false;
    QTest::newRow("html name") << 200 << "/guest_memo_image/%1.html" << false;
    QTest::newRow("braces") << 200 << "/guest_memo_image/{%1}.jpeg" << false;
    QTest::newRow("three parts") << 200 << "/guest_memo_image/a/%1.jpeg" << false;
    QTest::newRow("one part") << 200 << "/guest_memo_image" << false;
}

void TestDecisionImagePaths::guestMemoImage()
{
    QFETCH(int, imageBytes);
    QFETCH(QString, pathForm);
    QFETCH(bool, served);
    const QUuid memo = QUuid::createUuid();
    QVariantHash row = pathsBaseRow(memo);
    // A run of one letter is no picture, so the served row also shows that the column's bytes are
    // passed on without being decoded.
    const QByteArray image(imageBytes, 'i');
    row.insert(QStringLiteral("image"), image);
    saveRows(QStringLiteral("guest_memo"), {row});
    // The cache keeps the files of earlier rows, so only the difference counts.
    const int before = int(filesBelow(QStringLiteral("/guest_memo_image")).size());
    // The path of a single part has no place for the id, and calling arg on it would only give a
    // warning.
    const auto reply =
        get(pathForm.contains(QLatin1String("%1")) ? pathForm.arg(pathsPlain(memo)) : pathForm);
    QVERIFY(reply);
    QCOMPARE(reply->status == 200, served);
    if (served)
        QCOMPARE(reply->body, image);
    // Serving leaves exactly one new file, and a refused path leaves none, even though the memo's
    // row exists.
    QCOMPARE(filesBelow(QStringLiteral("/guest_memo_image")).size(), before + (served ? 1 : 0));
}

void TestDecisionImagePaths::unknownGuestMemoMakesNothingAndLogsNothing()
{
    const QUuid memo = QUuid::createUuid();
    // Captures from before the request, so that a warning naming this id cannot be missed.
    TestSupport::LogCapture log;
    const auto reply = get(QStringLiteral("/guest_memo_image/%1.jpeg").arg(pathsPlain(memo)));
    QVERIFY(reply);
    QCOMPARE(reply->status, 404);
    QVERIFY(!log.contains(pathsPlain(memo), QtWarningMsg));
    // A file at this path would answer later requests, so one left by a miss could hide a memo
    // that is saved afterwards.
    QVERIFY(!QFile::exists(m_cache +
                           QStringLiteral("/guest_memo_image/%1.jpeg").arg(pathsPlain(memo))));
}

// The file made at the first request serves the later ones: a changed row is not read again.
void TestDecisionImagePaths::guestMemoImageIsReadOnce()
{
    const QUuid memo = QUuid::createUuid();
    QVariantHash row = pathsBaseRow(memo);
    // 150 bytes, above the smallest size that guestMemoImage finds served.
    const QByteArray first(150, 'a');
    row.insert(QStringLiteral("image"), first);
    saveRows(QStringLiteral("guest_memo"), {row});
    const QString path = QStringLiteral("/guest_memo_image/%1.jpeg").arg(pathsPlain(memo));
    auto reply = get(path);
    QVERIFY(reply);
    QCOMPARE(reply->body, first);
    row.insert(QStringLiteral("image"), QByteArray(150, 'b'));
    // One second later, so that the second save carries a newer version of the row.
    row.insert(QStringLiteral("date_time_mod"), QDateTime::currentDateTime().addSecs(1));
    saveRows(QStringLiteral("guest_memo"), {row});
    reply = get(path);
    QVERIFY(reply);
    QCOMPARE(reply->status, 200);
    // Still the run of 'a', although the row now holds 'b': the answer came from the file and not
    // from the database.
    QCOMPARE(reply->body, first);
}

// The HTTP answer comes first and the WebSocket answer second. A transport that fails adds
// nothing, so callers must check the size before they go by position.
QList<QJsonObject> TestDecisionImagePaths::callBoth(const QJsonObject &params)
{
    QList<QJsonObject> answers;
    // As a registered peer service: its headers over HTTP, its session over WebSocket.
    const auto reply = FrameTest::httpRequest(
        m_httpPort, "POST", "/api/1.0/save_cameras_images", QJsonDocument(params).toJson(),
        {"X-Tarn-Service-Uuid: " + pathsPlain(m_identity.serviceUuid).toLatin1(),
         "X-Tarn-Api-Key: " + pathsPlain(m_identity.apiKey).toLatin1()});
    if (reply)
        answers.append(reply->json());
    FrameTest::WsClient client;
    if (!client.open(m_wsPort))
        return answers;
    const QJsonObject session{
        {QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
        {QStringLiteral("id"), 1},
        {QStringLiteral("method"), QStringLiteral("register_session")},
        {QStringLiteral("params"),
         QJsonObject{{QStringLiteral("service_uuid"), pathsPlain(m_identity.serviceUuid)},
                     {QStringLiteral("api_key"), pathsPlain(m_identity.apiKey)}}}};
    // The session has to be registered on this same connection before the real call, because the
    // method is meant for registered callers.
    if (!client.call(QJsonDocument(session).toJson(), 30000))
        return answers;
    const QJsonObject request{{QStringLiteral("jsonrpc"), QStringLiteral("2.0")},
                              {QStringLiteral("id"), 17},
                              {QStringLiteral("method"), QStringLiteral("save_cameras_images")},
                              {QStringLiteral("params"), params}};
    if (const auto answer = client.call(QJsonDocument(request).toJson(), 30000))
        answers.append(*answer);
    return answers;
}

// Builds the four parameters the method requires. The image goes as base64 text, since JSON cannot
// carry raw bytes.
static QJsonObject imageParams(const QUuid &camera, const QDateTime &time, const QByteArray &data,
                               const QString &format)
{
    return {{QStringLiteral("cameras_id"), pathsPlain(camera)},
            {QStringLiteral("image_save_date"), time.toString(Qt::ISODateWithMs)},
            {QStringLiteral("image_data"), QString::fromLatin1(data.toBase64())},
            {QStringLiteral("image_format"), format}};
}

void TestDecisionImagePaths::saveCamerasImagesRefuses_data()
{
    QTest::addColumn<QJsonObject>("params");
    QTest::addColumn<QString>("message");
    const QJsonObject good =
        imageParams(QUuid(), pathsSecond(), pngBytes(QSize(8, 8)), QStringLiteral("png"));
    const QStringList required{QStringLiteral("cameras_id"), QStringLiteral("image_save_date"),
                               QStringLiteral("image_data"), QStringLiteral("image_format")};
    for (const QString &key : required) {
        QJsonObject params = good;
        // The template holds a null camera id. A real one is put in before the key is removed, so
        // that the missing key is the only thing wrong with the call.
        params.insert(QStringLiteral("cameras_id"), pathsPlain(m_camera));
        params.remove(key);
        QTest::addRow("without %s", qPrintable(key))
            << params << "Не заполнены обязательные параметры";
    }
    // Valid base64 for a known camera, but the decoded bytes are no image.
    QJsonObject text =
        imageParams(m_camera, pathsSecond(), "just some text", QStringLiteral("png"));
    QTest::newRow("text as image") << text << "Не корректный image_data";
    QTest::newRow("unknown camera") << imageParams(QUuid::createUuid(), pathsSecond(),
                                                   pngBytes(QSize(8, 8)), QStringLiteral("png"))
                                    << "Не корректный cameras_id";
    // The format becomes the suffix of the saved file, as the writing test shows, so a value with
    // path parts would change where the file goes. The plain "html" shows that a harmless spelling
    // is not enough: it has to be an image format.
    for (const char *format : {"jpg/../../x", "../x", "html"}) {
        QTest::addRow("format %s", format)
            << imageParams(m_camera, pathsSecond(), pngBytes(QSize(8, 8)), QLatin1String(format))
            << "Не корректный image_format";
    }
}

void TestDecisionImagePaths::saveCamerasImagesRefuses()
{
    QFETCH(QJsonObject, params);
    QFETCH(QString, message);
    // Read before the calls, so that the last check measures only what these two calls did.
    const int rows = savedRows(m_camera);
    const QList<QJsonObject> answers = callBoth(params);
    QCOMPARE(answers.size(), 2);
    for (const QJsonObject &answer : answers) {
        const QJsonObject error = answer.value(QStringLiteral("error")).toObject();
        // JSON-RPC's code for invalid parameters; it has to be the same over both transports.
        QCOMPARE(error.value(QStringLiteral("code")).toInt(), -32602);
        QCOMPARE(error.value(QStringLiteral("message")).toString(), message);
    }
    QCOMPARE(answers.at(1).value(QStringLiteral("id")), QJsonValue(17));
    // Expects an empty folder and not an unchanged one, so nothing may have been saved for any
    // camera before this.
    QCOMPARE(filesBelow(QStringLiteral("/cameras_saved_images")), QStringList());
    // Looks in the folder above the cache for a file named after the "x" at the end of two of the
    // formats.
    QCOMPARE(QDir(m_dir.path()).entryList({QStringLiteral("x*")}), QStringList());
    QCOMPARE(savedRows(m_camera), rows);
}

int TestDecisionImagePaths::savedRows(const QUuid &camera) const
{
    return LocalDbTest::localValue(
               m_connection,
               QStringLiteral("SELECT count(*) FROM services_cameras_saved_images_real "
                              "WHERE cameras_id = '%1'")
                   .arg(pathsPlain(camera)))
        .toInt();
}

void TestDecisionImagePaths::saveCamerasImagesWritesOneFileAndARowPerCall()
{
    const QByteArray image = pngBytes(QSize(20, 10));
    // One call per transport, then the same image with the format in capitals: the suffix is
    // kept as given, so that is a second file.
    QList<QJsonObject> answers =
        callBoth(imageParams(m_camera, pathsSecond(), image, QStringLiteral("png")));
    answers += callBoth(imageParams(m_camera, pathsSecond(), image, QStringLiteral("PNG")));
    QCOMPARE(answers.size(), 4);
    // Goes in pairs: an even position holds the HTTP answer and the odd one after it the WebSocket
    // answer.
    for (int i = 0; i < answers.size(); i += 2) {
        // Over HTTP a result that is no object leaves only the timing in the body.
        QVERIFY(answers.at(i).contains(QStringLiteral("execution_time")));
        QVERIFY(!answers.at(i).contains(QStringLiteral("error")));
        QCOMPARE(answers.at(i + 1).value(QStringLiteral("result")), QJsonValue(true));
    }
    // The same relative path serves three times: below m_cache as the file, in the image_path
    // column, and as the HTTP path. For "png" it ends in /2026_07_01/2026_07_01_08_15_30.png.
    const auto relative = [this](const char *suffix) {
        return QStringLiteral("/cameras_saved_images/%1/%2/%3.%4")
            .arg(pathsPlain(m_camera), pathsSecond().toString(QStringLiteral("yyyy_MM_dd")),
                 pathsSecond().toString(QStringLiteral("yyyy_MM_dd_hh_mm_ss")),
                 QLatin1String(suffix));
    };
    QStringList files = filesBelow(QStringLiteral("/cameras_saved_images"));
    files.sort();
    // Capitals sort before small letters, so "PNG" comes first. Two calls with the same camera,
    // second and suffix share one file; two separate files need a file system that keeps the two
    // cases apart.
    QCOMPARE(files, (QStringList{m_cache + relative("PNG"), m_cache + relative("png")}));
    // Two formats over two transports make four calls and four rows, against only two files.
    QCOMPARE(savedRows(m_camera), 4);
    for (const char *suffix : {"png", "PNG"}) {
        QFile file(m_cache + relative(suffix));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), image);
        // Each file is named by two rows with different ids, one per transport, so the second call
        // adds a row and does not replace the first.
        QCOMPARE(LocalDbTest::localValue(
                     m_connection,
                     QStringLiteral("SELECT count(DISTINCT id) FROM "
                                    "services_cameras_saved_images_real WHERE image_path = '%1'")
                         .arg(relative(suffix)))
                     .toInt(),
                 2);
        const auto served = get(relative(suffix));
        QVERIFY(served);
        QCOMPARE(served->body, image);
    }
}

void TestDecisionImagePaths::saveCamerasImagesNeedsARegisteredCaller()
{
    // A camera that was never saved. From a registered caller this gives -32602, so the -32600
    // below shows that the caller is checked before the parameters.
    const QUuid camera = QUuid::createUuid();
    // Sends neither of the two service headers that callBoth adds.
    const auto reply = FrameTest::httpRequest(
        m_httpPort, "POST", "/api/1.0/save_cameras_images",
        QJsonDocument(
            imageParams(camera, pathsSecond(), pngBytes(QSize(8, 8)), QStringLiteral("png")))
            .toJson());
    QVERIFY(reply);
    QCOMPARE(reply->status, 400);
    QCOMPARE(reply->json().value(QStringLiteral("error")).toObject().value(QStringLiteral("code")),
             QJsonValue(-32600));
}

TARN_TEST_GUILESS_MAIN(TestDecisionImagePaths)
#include "tst_decisionimagepaths.moc"
