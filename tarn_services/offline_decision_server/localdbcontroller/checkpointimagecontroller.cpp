// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "checkpointimagecontroller.h"

#include "cameraarchiveimagecontroller.h"
#include "cameraimageloaderthread.h"
#include "imagecachefile.h"
#include "imagepathparts.h"

#include <tarnbaseservice/tarnabstractservicemanager.h>
#include <tarncore/tarncamera.h>
#include <tarncore/tarncameracache.h>
#include <tarncore/tarncheckpoint.h>
#include <tarncore/tarncheckpointcache.h>

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImage>

// Makes check point photos by cutting a configured rectangle out of an archived camera frame and
// storing the result in the local cache. checkCheckPointImage() parses the request path, rebuilds
// it through canonicalPath(), compares it with the check point's settings, obtains the frame
// through hasArchiveFrame() and cuts it with cutPhoto(). The frame is fetched before globalMutex()
// is taken; the cutting happens under it, so controllers in one process do not write the same
// photo at once. makeCheckPointImagePath() builds paths of the same six-part layout.
static QString plain(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces);
}

// The other methods count on the kind of photo being at index 0 and the file name at index 5, so a
// leading empty part would shift them all. The base class gets a null message id and an empty
// request, as the input is a path.
CheckPointImageController::CheckPointImageController(const QList<QByteArray> &parts,
                                                     TarnAbstractServiceManager *manager,
                                                     QObject *parent)
    : TarnDbApiController(QUuid(), QJsonObject(), manager, parent),
      m_parts(ImagePathParts::withoutLeadingEmpty(parts))
{
}

// One mutex for all controllers of the process, created at the first call and owned by this
// function. Being recursive, it can be locked again by the thread that holds it.
QRecursiveMutex *CheckPointImageController::globalMutex()
{
    static QRecursiveMutex mutex;
    return &mutex;
}

// The result is a file in the cache, not an API answer.
QJsonObject CheckPointImageController::makeResponceObject()
{
    return QJsonObject();
}

// Returns a path relative to the cache folder, or an empty string when the check point is not in
// the cache or has no camera for the direction. The file need not exist yet.
QString CheckPointImageController::makeCheckPointImagePath(const QUuid &checkPointId,
                                                           Tarn::DirectionType direction,
                                                           const QDateTime &time)
{
    const std::shared_ptr<TarnCheckPoint> checkPoint =
        TarnCheckPointCache::globalInstance()->checkPointById(checkPointId);
    if (!checkPoint) {
        qWarning().noquote()
            << QStringLiteral("В кэше не найдена проходная %1").arg(plain(checkPointId));
        return QString();
    }
    // Any direction other than enter selects the exit camera; checkCheckPointImage() decides the
    // same way, so both agree on the camera.
    const bool enter = direction == Tarn::EnterDirection;
    const QUuid camera = enter ? checkPoint->enterCameraId() : checkPoint->exitCameraId();
    if (camera.isNull()) {
        qWarning().noquote() << QStringLiteral("Для проходной %1 (%2) не найдена камера на %3")
                                    .arg(checkPoint->fullName(), plain(checkPointId),
                                         enter ? QStringLiteral("вход") : QStringLiteral("выход"));
        return QString();
    }
    return QStringLiteral("/check_point_photo/%1/%2/%3/%4/%5.jpeg")
        .arg(plain(checkPointId), plain(camera), QString::number(int(direction)),
             time.toString(QLatin1String(ImagePathParts::dateFormat)),
             time.toString(QLatin1String(ImagePathParts::timeFormat)));
}

// Builds the path anew from the parsed values and returns it only if the request was written in
// that form, otherwise an empty string. Needs all six parts, which the caller has checked.
QString CheckPointImageController::canonicalPath(const QUuid &checkPointId, const QUuid &cameraId,
                                                 int direction, const QDateTime &time) const
{
    static const QStringList kinds{QStringLiteral("check_point_photo"),
                                   QStringLiteral("camera_cropped_photo")};
    static const QStringList suffixes{QStringLiteral("jpeg"), QStringLiteral("jpg"),
                                      QStringLiteral("png")};
    const QString kind = QString::fromUtf8(m_parts.at(0));
    // Takes everything after the first dot, so a name ending in ".png.jpeg" gives "png.jpeg" and
    // is refused. The comparison is case-sensitive: "JPEG" is refused too.
    const QString suffix = QString::fromUtf8(m_parts.at(5)).section(QLatin1Char('.'), 1);
    if (!kinds.contains(kind) || !suffixes.contains(suffix)) {
        qWarning().noquote()
            << QStringLiteral("Не корректный путь к файлу %1").arg(ImagePathParts::joined(m_parts));
        return QString();
    }
    const QString canonical =
        QStringLiteral("/%1/%2/%3/%4/%5/%6.%7")
            .arg(kind, plain(checkPointId), plain(cameraId), QString::number(direction),
                 time.toString(QLatin1String(ImagePathParts::dateFormat)),
                 time.toString(QLatin1String(ImagePathParts::timeFormat)), suffix);
    return ImagePathParts::isCanonical(QLatin1Char('/') + ImagePathParts::joined(m_parts),
                                       canonical)
               ? canonical
               : QString();
}

// Returns true when the photo exists on return. With waitArchive false and the frame missing, the
// frame is only queued and the result is false; a later call can then cut the photo.
bool CheckPointImageController::checkCheckPointImage(bool waitArchive)
{
    if (!serviceManager()) {
        qCritical().noquote() << QStringLiteral("Не указан менеджер службы, системная ошибка");
        return false;
    }
    const QString cache = serviceManager()->localCachePath();
    const QString joined = ImagePathParts::joined(m_parts);
    // The size is tested before any part is read by index. An empty cache folder is refused
    // because the relative path starts with a slash and would then begin at the file system's
    // root.
    if (m_parts.size() != 6 || cache.isEmpty()) {
        qWarning().noquote() << QStringLiteral("Не корректный путь к файлу %1").arg(joined);
        return false;
    }
    // Text that is no UUID gives a null id, which is refused below with its own message.
    const QUuid checkPointId = QUuid::fromString(QString::fromUtf8(m_parts.at(1)));
    const QUuid cameraId = QUuid::fromString(QString::fromUtf8(m_parts.at(2)));
    bool numeric = false;
    // Text that is no number becomes 0, so a malformed and a zero direction share the refusal
    // below.
    int direction = m_parts.at(3).toInt(&numeric);
    if (!numeric)
        direction = 0;
    const QDateTime time = ImagePathParts::fileTime(m_parts.at(5));
    if (!ImagePathParts::dateAgrees(m_parts.at(4), m_parts.at(5)))
        return false;
    if (checkPointId.isNull()) {
        qWarning().noquote() << QStringLiteral("В пути %1 не найден check_point_id").arg(joined);
        return false;
    }
    if (cameraId.isNull()) {
        qWarning().noquote() << QStringLiteral("В пути %1 не найден camera_id").arg(joined);
        return false;
    }
    if (direction == 0) {
        qWarning().noquote() << QStringLiteral("В пути %1 не найден direction_id").arg(joined);
        return false;
    }
    if (!time.isValid()) {
        qWarning().noquote() << QStringLiteral(
            "Не указана дата для получения изображения из архива");
        return false;
    }
    const QString relativePath = canonicalPath(checkPointId, cameraId, direction, time);
    if (relativePath.isEmpty())
        return false;
    const QString photoFile = cache + relativePath;
    // A finished photo is served before the settings are looked at, so it stays available after
    // the check point gets another camera.
    if (QFileInfo::exists(photoFile))
        return true;

    const std::shared_ptr<TarnCheckPoint> checkPoint =
        TarnCheckPointCache::globalInstance()->checkPointById(checkPointId);
    if (!checkPoint) {
        qWarning().noquote()
            << QStringLiteral("В кэше не найдена проходная %1").arg(plain(checkPointId));
        return false;
    }
    const bool enter = direction == Tarn::EnterDirection;
    const QUuid configured = enter ? checkPoint->enterCameraId() : checkPoint->exitCameraId();
    const QRect rect = enter ? checkPoint->enterCameraRect() : checkPoint->exitCameraRect();
    if (configured.isNull()) {
        qWarning().noquote() << QStringLiteral("В настройках %1 %2 не указана камера")
                                    .arg(plain(checkPointId), checkPoint->fullName());
        return false;
    }
    // The rectangle belongs to the configured camera; applied to another camera's frame it would
    // cut the wrong area.
    if (configured != cameraId) {
        qWarning().noquote() << QStringLiteral("В настройках %1 %2 не камера %3, а передали %4")
                                    .arg(plain(checkPointId), checkPoint->fullName(),
                                         plain(configured), plain(cameraId));
        return false;
    }
    const std::shared_ptr<TarnCamera> camera =
        TarnCameraCache::globalInstance()->cameraById(cameraId);
    if (!camera) {
        qWarning().noquote() << QStringLiteral("В кэше не найдена камера %1").arg(plain(cameraId));
        return false;
    }
    if (!camera->hasArchiveData()) {
        qWarning().noquote() << QStringLiteral("Если камера не имеет возможности получать "
                                               "архивные изображения - то это пока не реализовано");
        return false;
    }
    // Done before the mutex is taken: waiting for a download under it would hold up the other
    // controllers that need the lock.
    if (!hasArchiveFrame(cameraId, time, waitArchive))
        return false;

    // Held until the method returns, so it covers the cutting and writing.
    QMutexLocker locker(globalMutex());
    // Tested again because another thread may have made the photo while this one waited for the
    // frame or the lock.
    if (QFileInfo::exists(photoFile))
        return true;
    const QString archiveFile =
        cache + CameraArchiveImageController::makeCameraArchiveLocalPath(cameraId, time);
    // The frame was found without the lock, so its presence is confirmed once more before it is
    // opened.
    if (!QFileInfo::exists(archiveFile)) {
        qWarning().noquote() << QStringLiteral("Не найден файл %1 по заданным параметрам %2")
                                    .arg(archiveFile, joined);
        return false;
    }
    if (!ImageCacheFile::isInside(cache, photoFile)) {
        qWarning().noquote() << QStringLiteral("Файл %1 вне папки локального кэша").arg(photoFile);
        return false;
    }
    return cutPhoto(archiveFile, photoFile, rect);
}

// Tells whether the full frame is in the cache now. A missing frame is either queued, with false
// returned at once, or waited for through a CameraArchiveImageController.
bool CheckPointImageController::hasArchiveFrame(const QUuid &cameraId, const QDateTime &time,
                                                bool waitArchive)
{
    const QString relativePath =
        CameraArchiveImageController::makeCameraArchiveLocalPath(cameraId, time);
    if (QFileInfo::exists(serviceManager()->localCachePath() + relativePath))
        return true;
    if (!waitArchive) {
        // The loader is null once the application closes down, and then nothing can be queued.
        CameraImageLoaderThread *loader = CameraArchiveImageController::globalCameraImageLoader();
        if (!loader) {
            qWarning().noquote() << QStringLiteral("Загрузка изображений из архива остановлена");
            return false;
        }
        loader->startLoadImage(cameraId, time, relativePath);
        qDebug().noquote() << QStringLiteral("Изображение %1 еще не загружено, запустили загрузку")
                                  .arg(relativePath);
        // False here means "not yet": the loader writes the frame to relativePath, where a later
        // call finds it.
        return false;
    }
    // Uses this controller's default wait interval of 5000 ms, as no other is set.
    CameraArchiveImageController archive(relativePath, serviceManager());
    if (!archive.checkCameraArchiveImage(true)) {
        qDebug().noquote()
            << QStringLiteral("Ошибка при проверки файла %1 в архиве").arg(relativePath);
        return false;
    }
    return true;
}

// Reads the frame, cuts out rect and writes it in the format named by the photo's suffix. Returns
// false with a log line on any failure.
bool CheckPointImageController::cutPhoto(const QString &archiveFile, const QString &photoFile,
                                         const QRect &rect) const
{
    QFile archive(archiveFile);
    if (!archive.open(QIODevice::ReadOnly)) {
        qWarning().noquote() << QStringLiteral("Ошибка %1 при открытии файла %2 на чтение")
                                    .arg(archive.errorString(), archiveFile);
        return false;
    }
    // The image format is recognised from the bytes, not from the file name.
    const QImage frame = QImage::fromData(archive.readAll());
    if (frame.isNull()) {
        qWarning().noquote() << QStringLiteral("Ошибка %1 при сохранении файла %2")
                                    .arg(QStringLiteral("не удалось прочитать кадр"), photoFile);
        return false;
    }
    // The suffix picks the encoder: a path ending in "png" turns a JPEG frame into a PNG photo.
    const QByteArray format = QFileInfo(photoFile).suffix().toLatin1();
    // Encoding goes to memory first, so a failed encoding never touches the target file.
    QByteArray encoded;
    QBuffer buffer(&encoded);
    buffer.open(QIODevice::WriteOnly);
    QString error;
    // A null rectangle copies the whole frame. Parts outside the frame are filled with zero
    // pixels: a 200 wide rectangle at x 1800 of a 1920 wide frame has 80 such columns on its
    // right.
    if (!frame.copy(rect).save(&buffer, format.constData())) {
        error = QStringLiteral("не удалось записать изображение");
    } else if (ImageCacheFile::write(photoFile, encoded, &error)) {
        return true;
    }
    // Reached by a failed encoding and by a failed write alike; error holds the text of whichever
    // occurred.
    qWarning().noquote()
        << QStringLiteral("Ошибка %1 при сохранении файла %2").arg(error, photoFile);
    return false;
}

#include "moc_checkpointimagecontroller.cpp"
