// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include <localdbsupport/centraltestdatabase.h>
#include <support/logcapture.h>
#include <support/testclasses.h>

#include <tarnlocaldatabase/tarnremotephotorunnable.h>
#include <tarnlocaldatabase/tarnremotesourcephotorunnable.h>

#include <krcore/settingshandler.h>

#include <QDir>
#include <QFile>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>
#include <QUuid>

#include <memory>

// Checks the two photo runnables by the file paths they use, the files they leave in a cache
// folder and the messages they log. The path tests need no database. The fetch tests insert rows
// into a PostgreSQL test database, let a runnable fetch them by id and then look in a temporary
// folder. That database and its one client row are created by the first test to call openCentral
// and shared by the later ones, so a test that changes the schema must restore it.
class TestTarnRemotePhotoRunnable : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void photoIdFromPath_data();
    void photoIdFromPath();
    void relativeFolderIsMadeAbsolute();
    void photoRowLandsAsFile();
    void sourcePhotoLandsInItsSubfolder();
    void failedFetchLeavesNoFile();
    void presentFilesNeedNoConnection();

private:
    void openCentral(const TestSupport::PostgresAddress &server);
    QUuid insertPhoto(const QByteArray &image, const QByteArray &sourceImage);
    static QStringList filesIn(const QString &folder);

    QTemporaryDir m_config;
    std::unique_ptr<LocalDbTest::CentralTestDatabase> m_central;
    // Set once by openCentral; insertPhoto stores it as the client of each photo row.
    QUuid m_clientId;
};

void TestTarnRemotePhotoRunnable::initTestCase()
{
    QVERIFY(m_config.isValid());
    // The folder is a member, so it outlives every test that reads or writes settings.
    SettingsHandler::initialize(m_config.path());
}

// Qt Test calls this before photoIdFromPath and then runs that test once for each row. A null
// QUuid as the expected value means the path must be rejected.
void TestTarnRemotePhotoRunnable::photoIdFromPath_data()
{
    const QString id = QStringLiteral("0f3c2a1b-9d8e-4f70-a1b2-c3d4e5f60718");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QUuid>("expected");
    QTest::newRow("photo") << QStringLiteral("/photo/%1.png").arg(id).toUtf8() << QUuid(id);
    QTest::newRow("source photo") << QStringLiteral("/photo/source/%1.png").arg(id).toUtf8()
                                  << QUuid(id);
    // The last piece is the 36 characters of the id without ".png", so even a valid id is refused
    // when the suffix is missing.
    QTest::newRow("bare uuid is too short")
        << QStringLiteral("/photo/%1").arg(id).toUtf8() << QUuid();
    // The well-formed name stands in an earlier piece. The last piece is a dot and the id, and the
    // expected null id shows that the earlier one must not be picked up instead.
    QTest::newRow("piece starting with a dot")
        << QStringLiteral("/%1.png/.%1").arg(id).toUtf8() << QUuid();
    QTest::newRow("traversal is no uuid")
        << QByteArrayLiteral("/photo/../../../../etc/passwd-and-more-text.png") << QUuid();
}

void TestTarnRemotePhotoRunnable::photoIdFromPath()
{
    QFETCH(QByteArray, path);
    QFETCH(QUuid, expected);
    QCOMPARE(TarnRemotePhotoRunnable::photoIdFromPath(path), expected);
}

void TestTarnRemotePhotoRunnable::relativeFolderIsMadeAbsolute()
{
    const QUuid id = QUuid::createUuid();
    const TarnRemoteSourcePhotoRunnable source(QStringLiteral("photos"), {id});
    // With /work as the current directory, "photos" must give /work/photos/source here and
    // /work/photos/<id>.png for the plain photo below.
    QCOMPARE(source.completePhotoCachePath(),
             QDir::current().absoluteFilePath(QStringLiteral("photos/source")));
    QCOMPARE(TarnRemotePhotoRunnable::completePhotoFilePath(QStringLiteral("photos"), id),
             QDir::current().absoluteFilePath(
                 QStringLiteral("photos/%1.png").arg(id.toString(QUuid::WithoutBraces))));
    QCOMPARE(
        source.completeFileName(id),
        TarnRemoteSourcePhotoRunnable::completeSourcePhotoFilePath(QStringLiteral("photos"), id));
}

void TestTarnRemotePhotoRunnable::openCentral(const TestSupport::PostgresAddress &server)
{
    // Later calls keep the existing database and client id.
    if (m_central)
        return;
    m_central = std::make_unique<LocalDbTest::CentralTestDatabase>();
    QString error;
    QVERIFY2(m_central->create(server, &error), qPrintable(error));
    m_central->useAsFrameworkCentralDatabase();
    m_clientId = QUuid::createUuid();
    QVERIFY(m_central->exec(QStringLiteral("INSERT INTO skud.client(id) VALUES ('%1')")
                                .arg(m_clientId.toString(QUuid::WithoutBraces))));
}

QUuid TestTarnRemotePhotoRunnable::insertPhoto(const QByteArray &image,
                                               const QByteArray &sourceImage)
{
    const QUuid id = QUuid::createUuid();
    QSqlQuery query(m_central->database());
    query.prepare(QStringLiteral("INSERT INTO skud.photo(id, client_id, image, source_image) "
                                 "VALUES (?::uuid, ?::uuid, ?, ?)"));
    // The ids are bound as text, which is why the statement casts them with ::uuid.
    query.addBindValue(id.toString(QUuid::WithoutBraces));
    query.addBindValue(m_clientId.toString(QUuid::WithoutBraces));
    query.addBindValue(image);
    query.addBindValue(sourceImage);
    // A null id reports a failed insert, so callers check it before going on.
    return query.exec() ? id : QUuid();
}

QStringList TestTarnRemotePhotoRunnable::filesIn(const QString &folder)
{
    // Hidden files are listed too, so a leftover whose name starts with a dot would also be
    // counted.
    return QDir(folder).entryList(QDir::Files | QDir::Hidden);
}

void TestTarnRemotePhotoRunnable::photoRowLandsAsFile()
{
    TestSupport::PostgresAddress server;
    TARN_REQUIRE_POSTGRES(server);
    openCentral(server);
    // A failed QVERIFY inside openCentral returns only from that function, so the test has to stop
    // itself here.
    if (QTest::currentTestFailed())
        return;
    // The length is given because the data holds a zero byte: without it the array would end after
    // 8 of the 11 bytes.
    const QByteArray image("\x89PNG\r\n\x1a\n\x00\x01\xff", 11);
    const QUuid id = insertPhoto(image, QByteArray());
    QVERIFY(!id.isNull());
    QTemporaryDir folder;
    // Neither level of this folder exists yet, so the file can land only if the run creates both.
    const QString photos = folder.filePath(QStringLiteral("photo/cache"));
    // The second id has no row; the count of one file at the end shows that it leaves nothing
    // behind. The runnable is on the heap because a pool deletes what it has run, unless
    // autoDelete is switched off.
    auto *runnable = new TarnRemotePhotoRunnable(photos, {id, QUuid::createUuid()});
    QThreadPool *pool = TarnRemotePhotoRunnable::globalPhotoPool();
    QCOMPARE(pool->maxThreadCount(), 2);
    pool->start(runnable);
    QVERIFY(pool->waitForDone(30000));
    QVERIFY(TarnRemotePhotoRunnable::hasPhoto(photos, id));
    QFile file(TarnRemotePhotoRunnable::completePhotoFilePath(photos, id));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), image);
    QCOMPARE(filesIn(photos).size(), 1);
}

void TestTarnRemotePhotoRunnable::sourcePhotoLandsInItsSubfolder()
{
    TestSupport::PostgresAddress server;
    TARN_REQUIRE_POSTGRES(server);
    openCentral(server);
    if (QTest::currentTestFailed())
        return;
    const QUuid id = insertPhoto(QByteArray(), QByteArrayLiteral("source bytes"));
    QVERIFY(!id.isNull());
    QTemporaryDir folder;
    TestSupport::LogCapture log;
    TarnRemotePhotoRunnable photo(folder.path(), {id});
    // Called directly, the run is over when this returns, and the object can live on the stack.
    photo.run();
    QVERIFY(log.contains(QStringLiteral("вернулось пустое фото"), QtCriticalMsg));
    QVERIFY(!TarnRemotePhotoRunnable::hasPhoto(folder.path(), id));

    TarnRemoteSourcePhotoRunnable source(folder.path(), {id});
    source.run();
    QVERIFY(TarnRemoteSourcePhotoRunnable::hasSourcePhoto(folder.path(), id));
    QCOMPARE(filesIn(folder.filePath(QStringLiteral("source"))).size(), 1);
}

// The central database refuses the fetch (its table is gone): nothing is written.
void TestTarnRemotePhotoRunnable::failedFetchLeavesNoFile()
{
    TestSupport::PostgresAddress server;
    TARN_REQUIRE_POSTGRES(server);
    openCentral(server);
    if (QTest::currentTestFailed())
        return;
    const QUuid id = insertPhoto(QByteArrayLiteral("bytes"), QByteArray());
    QVERIFY(!id.isNull());
    // Renaming the table makes the query fail while the connection itself still works.
    QVERIFY(m_central->exec(QStringLiteral("ALTER TABLE skud.photo RENAME TO photo_gone")));
    QTemporaryDir folder;
    TestSupport::LogCapture log;
    TarnRemotePhotoRunnable runnable(folder.path(), {id});
    runnable.run();
    // Renamed back before the checks, since a failing one leaves the test at once and the shared
    // database would stay without its table.
    QVERIFY(m_central->exec(QStringLiteral("ALTER TABLE skud.photo_gone RENAME TO photo")));
    QVERIFY(log.contains(QStringLiteral("Ошибка при получении фото"), QtCriticalMsg));
    QVERIFY(filesIn(folder.path()).isEmpty());
}

void TestTarnRemotePhotoRunnable::presentFilesNeedNoConnection()
{
    const QUuid id = QUuid::createUuid();
    QTemporaryDir folder;
    // Opening for writing creates an empty file, and that is enough for the photo to count as
    // loaded.
    QFile file(TarnRemotePhotoRunnable::completePhotoFilePath(folder.path(), id));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // The host is from a range reserved for documentation, so an attempt to connect could not
    // succeed and the log check below would show it.
    SettingsHandler::getInstance()->setValue(QStringLiteral("database_pgsql"),
                                             QStringLiteral("hosts"), QStringLiteral("192.0.2.1"));
    TestSupport::LogCapture log;
    TarnRemotePhotoRunnable runnable(folder.path(), {id});
    runnable.run();
    QVERIFY(log.contains(QStringLiteral("Фотографии уже загружены"), QtInfoMsg));
    QVERIFY(!log.contains(QStringLiteral("cannot open the central database")));
    // The hosts setting was changed on the shared handler, so the test database, if one was
    // opened, is selected again.
    if (m_central)
        m_central->useAsFrameworkCentralDatabase();
}

TARN_TEST_GUILESS_MAIN(TestTarnRemotePhotoRunnable)
#include "tst_tarnremotephotorunnable.moc"
