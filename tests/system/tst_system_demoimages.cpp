// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The demo site's images served by the real TarnDecisionServer process: check point 1's
// camera takes its frames from the camera archive simulator, a child process of the test.
#include "demositeserver.h"

#include <camera-archive-sim/cameraarchivesimprocess.h>
#include <demositeimagerows.h>
#include <localdbsupport/localtestdatabase.h>
#include <support/frametesthelpers.h>

#include <krcore/dataconnection.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QImageReader>
#include <QJsonDocument>
#include <QSqlDatabase>
#include <QTest>

using namespace DemoSiteIds;

// The slots run in this order and share one simulator and one site. The last one stops the
// service, so no case that needs it can follow, and it counts the row that the saved image case
// leaves.
class tst_System_DemoImages : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();

    void archiveFrameIsTheSimulatorsFrame();
    void checkPointPhotoIsItsRectangle_data();
    void checkPointPhotoIsItsRectangle();
    void savedCameraImageNeedsTheRegisteredCaller();
    void guestMemoImageIsTheStoredImage();
    void hungArchiveDelaysNothingBeyondItsTimeout();
    void savedCameraImageRowsAreInTheLocalDatabase();

private:
    std::optional<FrameTest::HttpReply> get(const QString &path) const;
    std::optional<FrameTest::HttpReply> saveImage(const QByteArray &png, bool registered) const;

    // Declared before the site, so the simulator object is destroyed after the site that takes
    // frames from it.
    CameraArchiveSimProcess m_archive;
    DemoSiteServer m_site;
};

static QString plain(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces);
}

// A second of yesterday, offset by seconds. Yesterday is taken once: a run that crosses
// midnight saves a frame on one day and looks for it on the next.
static QDateTime frameTime(int offset = 0)
{
    static const QDate yesterday = QDate::currentDate().addDays(-1);
    // The cases that ask for camera images take their own offsets, 0, 1, 2, 10 and 11, so none
    // asks for a second that an earlier one used. An offset of 11 gives 10:20:41.
    return QDateTime(yesterday, QTime(10, 20, 30)).addSecs(offset);
}

static QString timePath(const QDateTime &time)
{
    // The folder is the date, and the file name repeats it with a 24-hour time, so 10:20:32 ends
    // in "_10_20_32".
    return time.toString(QStringLiteral("yyyy_MM_dd")) + QLatin1Char('/') +
           time.toString(QStringLiteral("yyyy_MM_dd_hh_mm_ss"));
}

static QString archivePath(const QDateTime &time)
{
    return QStringLiteral("/camera_archive_image/%1/%2.jpeg").arg(plain(camera1), timePath(time));
}

void tst_System_DemoImages::initTestCase()
{
    QVERIFY2(m_archive.start(), qPrintable(m_archive.errorString()));
    // The size is set before the site starts and can ask for a frame; the archive frame case
    // compares with it.
    QVERIFY(m_archive.command(QStringLiteral("size 640 480")));
    QString error;
    QVERIFY2(
        m_site.start({QStringLiteral("--camera-archive"), m_archive.httpUrl().toString()}, &error),
        qPrintable(error));
}

// Sends no caller headers, so the images are read anonymously.
std::optional<FrameTest::HttpReply> tst_System_DemoImages::get(const QString &path) const
{
    return FrameTest::httpRequest(m_site.httpPort(), "GET", path.toUtf8());
}

void tst_System_DemoImages::archiveFrameIsTheSimulatorsFrame()
{
    const auto reply = get(archivePath(frameTime()));
    QVERIFY2(reply, qPrintable(m_site.logText()));
    QVERIFY2(reply->status == 200, qPrintable(m_site.logText()));
    QCOMPARE(reply->headers.value("content-type"), QByteArray("image/jpeg"));
    // The simulator names the channel and the time in the frame's text.
    QBuffer buffer;
    buffer.setData(reply->body);
    QImageReader reader(&buffer, "jpeg");
    // QImageReader opens the buffer itself and gives the size and the texts without decoding the
    // pixels.
    QCOMPARE(reader.size(), QSize(640, 480));
    QCOMPARE(reader.text(QStringLiteral("channel")), QString::number(cameraChannel1));
    const QDateTime sent =
        QDateTime::fromString(reader.text(QStringLiteral("time")), Qt::ISODateWithMs);
    // A missing or unreadable time gives an invalid QDateTime, which does not equal the requested
    // second.
    QCOMPARE(sent, frameTime());
}

void tst_System_DemoImages::checkPointPhotoIsItsRectangle_data()
{
    QTest::addColumn<QString>("direction");
    QTest::addColumn<QSize>("size");
    // The direction in the path picks the rectangle: 1 the entrance's, 2 the exit's.
    QTest::newRow("entrance") << "1" << enterRect1.size();
    QTest::newRow("exit") << "2" << exitRect1.size();
}

void tst_System_DemoImages::checkPointPhotoIsItsRectangle()
{
    QFETCH(QString, direction);
    QFETCH(QSize, size);
    const QString path =
        QStringLiteral("/check_point_photo/%1/%2/%3/%4.jpeg")
            .arg(plain(checkPoint1), plain(camera1), direction, timePath(frameTime(1)));
    const auto reply = get(path);
    QVERIFY(reply);
    QVERIFY2(reply->status == 200, qPrintable(m_site.logText()));
    QVERIFY(reply->body.startsWith("\xFF\xD8\xFF"));
    // A body that cannot be decoded gives a null image of 0 by 0, so the size check covers the
    // decoding as well.
    QCOMPARE(QImage::fromData(reply->body).size(), size);
}

// The time sent is frameTime(2), and the path the image is looked for at is built from the same
// offset. The two must stay in step, or the saved image would be sought under another name.
std::optional<FrameTest::HttpReply> tst_System_DemoImages::saveImage(const QByteArray &png,
                                                                     bool registered) const
{
    const QJsonObject params{
        {QStringLiteral("cameras_id"), plain(camera1)},
        {QStringLiteral("image_save_date"), frameTime(2).toString(Qt::ISODateWithMs)},
        {QStringLiteral("image_data"), QString::fromLatin1(png.toBase64())},
        {QStringLiteral("image_format"), QStringLiteral("png")}};
    QList<QByteArray> headers;
    if (registered) {
        headers = {"X-Tarn-Service-Uuid: " + plain(m_site.serviceUuid()).toLatin1(),
                   "X-Tarn-Api-Key: " + plain(m_site.apiKey()).toLatin1()};
    }
    return FrameTest::httpRequest(m_site.httpPort(), "POST", "/api/1.0/save_cameras_images",
                                  QJsonDocument(params).toJson(), headers);
}

void tst_System_DemoImages::savedCameraImageNeedsTheRegisteredCaller()
{
    QImage image(48, 32, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QByteArray png;
    // The buffer writes into png through the pointer, so png holds the whole file after the save.
    QBuffer buffer(&png);
    QVERIFY(buffer.open(QIODevice::WriteOnly));
    QVERIFY(image.save(&buffer, "PNG"));
    const QString path = QStringLiteral("/cameras_saved_images/%1/%2.png")
                             .arg(plain(camera1), timePath(frameTime(2)));

    auto reply = saveImage(png, false);
    QVERIFY(reply);
    QCOMPARE(reply->status, 400);
    QCOMPARE(reply->json().value(QStringLiteral("error")).toObject().value(QStringLiteral("code")),
             QJsonValue(-32600));
    // The 404 shows that the refused call stored nothing. It has to be asked for before the
    // registered call, which makes the same path exist.
    reply = get(path);
    QVERIFY(reply);
    QCOMPARE(reply->status, 404);

    reply = saveImage(png, true);
    QVERIFY(reply);
    QVERIFY2(reply->status == 200 && !reply->json().contains(QStringLiteral("error")),
             reply->body.constData());
    reply = get(path);
    QVERIFY(reply);
    QCOMPARE(reply->status, 200);
    QCOMPARE(reply->headers.value("content-type"), QByteArray("image/png"));
    // The service must hand back the very bytes it was sent; a picture encoded anew with the same
    // pixels would fail here.
    QCOMPARE(reply->body, png);
}

void tst_System_DemoImages::guestMemoImageIsTheStoredImage()
{
    const auto reply = get(QStringLiteral("/guest_memo_image/%1.jpeg").arg(plain(guestMemo1)));
    QVERIFY(reply);
    QVERIFY2(reply->status == 200, qPrintable(m_site.logText()));
    QCOMPARE(reply->body, DemoSiteImageRows::guestMemoImage());
}

// The waiting request answers at the end of its wait; once the archive answers again, the
// loader, freed by its transfer time-out, serves the next frames.
void tst_System_DemoImages::hungArchiveDelaysNothingBeyondItsTimeout()
{
    QVERIFY(m_archive.command(QStringLiteral("mode hang")));
    QElapsedTimer timer;
    timer.start();
    auto reply = get(archivePath(frameTime(10)));
    QVERIFY(reply);
    QCOMPARE(reply->status, 404);
    // The wait is 5 s; far less than a hang that never ends.
    QVERIFY2(timer.elapsed() < 60000, qPrintable(QString::number(timer.elapsed())));
    // The archive still hangs at this point, so this shows that the service goes on answering
    // other requests; the mode is changed back only afterwards.
    reply = get(QStringLiteral("/api/1.0/state"));
    QVERIFY(reply);
    QCOMPARE(reply->status, 200);
    QVERIFY(m_archive.command(QStringLiteral("mode frame")));
    // A single request could still meet the loader held by the hung transfer, so the frame is
    // asked for until a 200 comes or two minutes have passed.
    QVERIFY2(QTest::qWaitFor(
                 [this] {
                     const auto frame = get(archivePath(frameTime(11)));
                     return frame && frame->status == 200;
                 },
                 120000),
             qPrintable(m_site.logText()));
}

void tst_System_DemoImages::savedCameraImageRowsAreInTheLocalDatabase()
{
    // Read the local copy once the service has ended, as the next start would.
    QVERIFY(m_site.stop());
    const QString connection =
        LocalDbTest::openLocalTestDatabase(m_site.folder() + QStringLiteral("/data"));
    QVERIFY(!connection.isEmpty());
    const QString where =
        QStringLiteral(" FROM services_cameras_saved_images_real WHERE cameras_id = '%1'")
            .arg(plain(camera1));
    // Two saves were sent, but only the registered one may leave a row, and the frames fetched
    // from the archive must add none.
    QCOMPARE(LocalDbTest::localValue(connection, QStringLiteral("SELECT count(*)") + where).toInt(),
             1);
    // The stored path is the same one that the image was served under.
    QCOMPARE(
        LocalDbTest::localValue(connection, QStringLiteral("SELECT image_path") + where).toString(),
        QStringLiteral("/cameras_saved_images/%1/%2.png")
            .arg(plain(camera1), timePath(frameTime(2))));
    // Qt wants no query or database object of this connection alive when it is removed; the values
    // read above are already plain numbers and texts.
    QSqlDatabase::removeDatabase(connection);
    kr::DataConnection::defaultConnection().close();
}

// QImage and its readers need no GUI application, so the test runs without a display.
QTEST_GUILESS_MAIN(tst_System_DemoImages)
#include "tst_system_demoimages.moc"
