// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// Check-point photos over the decision service's HTTP listener: 16 clients ask for photo paths
// whose archive frames are already in the cache, (a) the first time (decode, cut, encode,
// write) and (b) again (the file is served). Ceilings in the same run: (a) one thread decoding,
// cutting and JPEG-encoding the same frames (the service cuts under one process-wide lock),
// (b) the same listener serving plain files of the photos' size.
#include "httpload.h"
#include "imageroadservice.h"

#include <offline_decision_server/localdbcontroller/cameraarchiveimagecontroller.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>

namespace {

const QSize frameSize(1280, 720);
const QRect photoRect(200, 120, 480, 360);

// A frame with some detail, so that encoding costs what a camera picture costs.
QByteArray frameBytes()
{
    QImage image(frameSize, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient gradient(0, 0, frameSize.width(), frameSize.height());
    gradient.setColorAt(0, Qt::darkBlue);
    gradient.setColorAt(1, Qt::yellow);
    painter.fillRect(image.rect(), gradient);
    painter.setPen(Qt::white);
    for (int y = 0; y < frameSize.height(); y += 24)
        painter.drawText(0, y, QStringLiteral("камера 1 2026-07-01 08:15:30 ").repeated(12));
    painter.end();
    QByteArray data;
    QBuffer buffer(&data);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", 85);
    return data;
}

bool writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

quint16 freePort()
{
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

QString plain(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces);
}

// Photos a second in the one thread: read, decode, cut and encode each frame.
double ceilingCut(const QStringList &frames)
{
    QElapsedTimer timer;
    timer.start();
    qint64 total = 0;
    for (const QString &path : frames) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return 0;
        const QImage frame = QImage::fromData(file.readAll());
        QByteArray encoded;
        QBuffer buffer(&encoded);
        buffer.open(QIODevice::WriteOnly);
        if (frame.isNull() || !frame.copy(photoRect).save(&buffer, "jpeg"))
            return 0;
        total += encoded.size();
    }
    return total > 0 ? frames.size() / (timer.nsecsElapsed() / 1e9) : 0;
}

void printRow(const char *name, const HttpLoad::Result &ours, double ceiling, double target)
{
    const double ratio = ceiling > 0 ? ours.perSecond() / ceiling : 0;
    std::printf(
        "%-22s %6d ok %3d failed %10.0f req/s  ceiling %10.0f /s  ratio %.2f (target >= %.1f)\n",
        name, ours.ok, ours.failed, ours.perSecond(), ceiling, ratio, target);
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication::setAttribute(Qt::AA_Use96Dpi);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("ImageRoad"));
    const int perClient = argc > 1 ? qMax(1, QByteArray(argv[1]).toInt()) : 40;
    const int clients = argc > 2 ? qMax(1, QByteArray(argv[2]).toInt()) : 16;
    const int photos = clients * perClient;

    QTemporaryDir dir;
    const QString cache = dir.filePath(QStringLiteral("cache"));
    QDir().mkpath(cache);
    ImageRoadService service(QDateTime::currentDateTime());
    const quint16 port = freePort();
    if (!service.startIn(dir.path(), cache, port)) {
        std::fprintf(stderr, "the service did not start\n");
        return 1;
    }
    const QUuid checkPoint = QUuid::createUuid();
    const QUuid camera = QUuid::createUuid();
    service.addCheckPoint(checkPoint, camera, photoRect);

    // Each round makes its own photos; the best round of each kind counts, which keeps the
    // figures steadier on a shared machine.
    constexpr int rounds = 3;
    const QByteArray frame = frameBytes();
    const QDateTime first(QDate(2026, 7, 1), QTime(8, 0, 0));
    QList<QStringList> frames(rounds);
    QList<QList<QString>> photoPaths(rounds);
    for (int round = 0; round < rounds; ++round) {
        for (int i = 0; i < photos; ++i) {
            const QDateTime time = first.addSecs(round * photos + i);
            frames[round] << cache + CameraArchiveImageController::makeCameraArchiveLocalPath(
                                         camera, time);
            if (!writeFile(frames[round].last(), frame))
                return 1;
            photoPaths[round] << QStringLiteral("/check_point_photo/%1/%2/1/%3/%4.jpeg")
                                     .arg(plain(checkPoint), plain(camera),
                                          time.toString(QStringLiteral("yyyy_MM_dd")),
                                          time.toString(QStringLiteral("yyyy_MM_dd_hh_mm_ss")));
        }
    }

    // Listener and clients work in their own threads; the main loop idles meanwhile.
    auto inThread = [&](const QList<QString> &paths) {
        HttpLoad::Result result;
        QThread *runner = QThread::create([&] { result = HttpLoad::run(port, paths, clients); });
        runner->start();
        while (!runner->wait(QDeadlineTimer(5)))
            QCoreApplication::processEvents();
        delete runner;
        return result;
    };
    auto better = [](const HttpLoad::Result &a, const HttpLoad::Result &b) {
        return a.failed + b.failed > 0 ? (a.failed > 0 ? a : b)
                                       : (a.perSecond() >= b.perSecond() ? a : b);
    };

    double cutCeiling = 0;
    HttpLoad::Result made;
    for (int round = 0; round < rounds; ++round) {
        cutCeiling = qMax(cutCeiling, ceilingCut(frames.at(round)));
        made = round == 0 ? inThread(photoPaths.at(round))
                          : better(made, inThread(photoPaths.at(round)));
    }

    const qint64 photoSize = QFileInfo(cache + photoPaths.first().first()).size();
    QList<QString> plainPaths;
    for (int i = 0; i < photos; ++i) {
        plainPaths << QStringLiteral("/plain/%1.jpeg").arg(i);
        if (!writeFile(cache + plainPaths.last(), QByteArray(photoSize, 'x')))
            return 1;
    }
    HttpLoad::Result plainServed;
    HttpLoad::Result served;
    for (int round = 0; round < rounds; ++round) {
        plainServed = round == 0 ? inThread(plainPaths) : better(plainServed, inThread(plainPaths));
        served = round == 0 ? inThread(photoPaths.first())
                            : better(served, inThread(photoPaths.first()));
    }

    std::printf(
        "%d clients, %d photos of %dx%d from %dx%d frames (%lld bytes each, frame %lld bytes)\n",
        clients, photos, photoRect.width(), photoRect.height(), frameSize.width(),
        frameSize.height(), photoSize, qint64(frame.size()));
    printRow("(a) first request", made, cutCeiling, 0.7);
    printRow("(b) again (served)", served, plainServed.perSecond(), 0.8);
    service.stop();
    return made.failed + served.failed + plainServed.failed == 0 ? 0 : 2;
}
