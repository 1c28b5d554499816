// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarncameragrabber.h"

#include <tarncore/tarncamera.h>
#include <tarncore/tarncameragrabbingsettings.h>
#include <tarncore/tarncheckpoint.h>
#include <tarncore/tarncheckpointcache.h>

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QMutexLocker>
#include <QSaveFile>

// Keeps a grabbing window for each requested camera and saves its frames from a background thread
// while a window is open. A request for a check point fans out to its cameras; each creates or
// extends an entry in m_entries and starts the thread if its loop has ended. The loop picks one
// due entry at a time, releases m_mutex while the camera and the disk work, then takes it again to
// record the attempt. A saved frame is announced by two signals, and the loop ends once no window
// is open.
static const QStringList &imageTypes()
{
    static const QStringList types{QStringLiteral("jpeg"), QStringLiteral("jpg"),
                                   QStringLiteral("png"), QStringLiteral("bmp")};
    return types;
}

TarnCameraGrabber::TarnCameraGrabber(QObject *parent)
    : QThread(parent), m_settings(std::make_shared<TarnCameraGrabbingSettings>()),
      m_imageTimeoutMs(TarnCamera::defaultImageTimeoutMs)
{
}

TarnCameraGrabber::~TarnCameraGrabber()
{
    // The flag must be set before the wake: a woken pass goes back to the loop condition and would
    // otherwise just wait again.
    requestInterruption();
    {
        // The loop holds m_mutex from testing the flag until it starts to wait, so taking it here
        // keeps the wake from falling between the two and being lost.
        QMutexLocker locker(&m_mutex);
        m_changed.wakeAll();
    }
    // A QThread must not be destroyed while it runs. A frame being taken or written is finished
    // first, so this can block for about the image timeout.
    wait();
}

QString TarnCameraGrabber::filePath() const
{
    QMutexLocker locker(&m_mutex);
    return m_folder;
}

void TarnCameraGrabber::setFilePath(const QString &path)
{
    QMutexLocker locker(&m_mutex);
    m_folder = path;
}

std::shared_ptr<TarnCameraGrabbingSettings> TarnCameraGrabber::cameraGrabbingSettings() const
{
    QMutexLocker locker(&m_mutex);
    return m_settings;
}

void TarnCameraGrabber::setCameraGrabbingSettings(
    const std::shared_ptr<TarnCameraGrabbingSettings> &settings)
{
    QMutexLocker locker(&m_mutex);
    m_settings = settings;
}

void TarnCameraGrabber::setImageTimeout(int ms)
{
    QMutexLocker locker(&m_mutex);
    m_imageTimeoutMs = ms;
}

bool TarnCameraGrabber::containsCheckPoint(const QUuid &checkPointId) const
{
    // The getter locks m_mutex and hands out a shared pointer, so the list is read without the
    // lock. QMutex is not recursive by default: do not call this with m_mutex held.
    const auto settings = cameraGrabbingSettings();
    return settings && settings->checkPointIdList().contains(checkPointId);
}

std::optional<CameraGrabberInfo> TarnCameraGrabber::grabbingInfo(const QUuid &cameraId) const
{
    QMutexLocker locker(&m_mutex);
    const auto entry = m_entries.value(cameraId);
    if (!entry)
        return std::nullopt;
    return *entry;
}

void TarnCameraGrabber::startGrabbingImageByCheckPoint(const QUuid &checkPointId)
{
    const QString id = checkPointId.toString(QUuid::WithoutBraces);
    if (!containsCheckPoint(checkPointId)) {
        qCritical().noquote() << tr("Проходная %1 не указана в настройка сохранения "
                                    "изображений, сохранение отменено.")
                                     .arg(id);
        return;
    }
    auto *cache = TarnCheckPointCache::globalInstance();
    const auto checkPoint = cache->checkPointById(checkPointId);
    if (!checkPoint) {
        qCritical().noquote() << tr("Проходной %1 нет в кэше, сохранение отменено и запущено "
                                    "обновление кэша для этой проходной")
                                     .arg(id);
        // The request itself is not kept. Even when the reload brings the record, these cameras
        // are grabbed only after another request.
        cache->reloadItem(checkPointId, true);
        return;
    }
    const QList<QUuid> cameras = checkPoint->camerasId();
    for (const QUuid &camera : cameras)
        startGrabbingImageByCamera(camera);
}

void TarnCameraGrabber::startGrabbingImageByCamera(const QUuid &cameraId)
{
    bool isStarting = false;
    {
        QMutexLocker locker(&m_mutex);
        // The window counts from this request. With a duration of 10000 ms, a request at 12:00:00
        // opens it until 12:00:10, and another at 12:00:04 moves the end to 12:00:14.
        const QDateTime end = QDateTime::currentDateTime().addMSecs(m_settings->duration());
        const int frequency = m_settings->frequency();
        if (const auto entry = m_entries.value(cameraId)) {
            // The end only moves later, so a request made after the duration was shortened does
            // not cut an open window.
            if (entry->endGrabbingTime() < end)
                entry->setEndGrabbingTime(end);
            if (entry->frequency() != frequency)
                entry->setFrequency(frequency);
        } else {
            m_entries.insert(cameraId,
                             std::make_shared<CameraGrabberInfo>(cameraId, end, frequency));
        }
        // The flag is tested and set in one locked step, here and not in run(), so of two
        // simultaneous requests only one starts the thread.
        isStarting = !m_isLooping;
        m_isLooping = true;
        m_changed.wakeAll();
    }
    if (isStarting) {
        // A loop that has just decided to end may still be returning.
        wait();
        // QThread::start() does nothing while the thread still runs, so without the wait above the
        // new entry could be left with no loop to serve it.
        start(QThread::InheritPriority);
    }
}

// The due entry with the latest last snapshot, or null and, while a window is still open, the
// earliest time one falls due (bounded by its window's end).
std::shared_ptr<CameraGrabberInfo> TarnCameraGrabber::takeDueEntry(const QDateTime &now,
                                                                   QDateTime *wakeAt)
{
    std::shared_ptr<CameraGrabberInfo> picked;
    for (const auto &entry : std::as_const(m_entries)) {
        // A closed window is neither picked nor given a wake time. Its entry stays in the table
        // and is reused by the next request.
        if (now >= entry->endGrabbingTime())
            continue;
        if (entry->nextImageTime() <= now) {
            if (!picked || entry->lastImageGetDate() > picked->lastImageGetDate())
                picked = entry;
            continue;
        }
        // If the next frame is due at 12:00:07 but the window ends at 12:00:05, the wake time is
        // 12:00:05; that pass then finds the window closed.
        const QDateTime due = std::min(entry->nextImageTime(), entry->endGrabbingTime());
        if (!wakeAt->isValid() || due < *wakeAt)
            *wakeAt = due;
    }
    return picked;
}

void TarnCameraGrabber::run()
{
    // The lock is held for the whole loop except while a frame is taken and saved, and while
    // waiting, when the condition releases it.
    QMutexLocker locker(&m_mutex);
    while (!isInterruptionRequested()) {
        const QDateTime now = QDateTime::currentDateTime();
        QDateTime wakeAt;
        const auto entry = takeDueEntry(now, &wakeAt);
        if (!entry) {
            // No entry is due and none will be. The lock stays held from this decision until
            // m_isLooping is cleared, so a later request sees false and starts the thread again.
            if (!wakeAt.isValid())
                break;
            // A new request can end the wait early, so the pass starts over with a fresh time. The
            // lower bound of 0 matters because a deadline built from -1 never expires.
            m_changed.wait(&m_mutex, QDeadlineTimer(std::max<qint64>(0, now.msecsTo(wakeAt))));
            continue;
        }
        const int timeout = m_imageTimeoutMs;
        // Requests must not block behind a slow camera, and saveNewImage calls filePath(), which
        // locks m_mutex itself and would deadlock if it were still held.
        locker.unlock();
        const TarnCamera::SavedImage image = entry->cameraInfo()->saveImage(timeout);
        // The file name and the row carry the time at which the pass chose the entry, not the
        // moment the frame arrived.
        if (image.ok)
            saveNewImage(entry, now, image.data, image.type);
        locker.relock();
        // Also after a failure: the camera is tried again only after its spacing.
        entry->setLastImageGetDate(now);
    }
    m_isLooping = false;
}

bool TarnCameraGrabber::saveNewImage(const std::shared_ptr<CameraGrabberInfo> &info,
                                     const QDateTime &time, const QByteArray &imageData,
                                     const QString &imageType)
{
    if (!info)
        return false;
    // The type becomes the file suffix, so it is lowered first ("JPEG" gives "jpeg") and must then
    // match a listed one exactly.
    const QString type = imageType.toLower();
    if (!imageTypes().contains(type)) {
        qWarning().noquote() << tr("Снимок камеры %1 не сохранён: недопустимый тип "
                                   "изображения %2")
                                    .arg(info->cameraId().toString(QUuid::WithoutBraces),
                                         imageType.left(32));
        return false;
    }
    const QString building = info->cameraInfo()
                                 ->buildingId()
                                 .toString(QUuid::WithoutBraces)
                                 .replace(QLatin1Char('-'), QLatin1Char('_'));
    const QString relativeDir = building + QLatin1Char('/') + info->imageFolderName() +
                                QLatin1Char('/') + time.toString(QStringLiteral("yyyy_MM_dd"));
    // The milliseconds keep frames of one camera taken within the same second in separate files.
    const QString fileName =
        time.toString(QStringLiteral("yyyy_MM_dd_hh_mm_ss_zzz")) + QLatin1Char('.') + type;
    const QString path = writeFile(filePath(), relativeDir, fileName, imageData);
    if (path.isEmpty())
        return false;
    // Emitted on the calling thread. When run() is the caller m_mutex is free, so a directly
    // connected slot may call the grabber's getters.
    Q_EMIT newImage(info->cameraId(), imageData, type);
    const QVariantHash row{{QStringLiteral("id"), QUuid::createUuid()},
                           {QStringLiteral("cameras_id"), info->cameraId()},
                           {QStringLiteral("image_save_date"), time},
                           {QStringLiteral("image_path"), path}};
    Q_EMIT newCamerasSavedImage(entityName(), row);
    return true;
}

// Whether the folder, links resolved, lies under the root (an empty root: "/").
static bool isInside(const QString &root, const QString &dir)
{
    QString rootPath = QFileInfo(root.isEmpty() ? QStringLiteral("/") : root).canonicalFilePath();
    // canonicalFilePath() is empty for a missing folder, which leaves just "/" here; the size test
    // below turns that into false.
    const QString dirPath = QFileInfo(dir).canonicalFilePath() + QLatin1Char('/');
    if (rootPath.isEmpty() || dirPath.size() < 2)
        return false;
    // The closing slash makes whole folder names compare: "/data/snap2/" starts with "/data/snap"
    // but not with "/data/snap/".
    if (!rootPath.endsWith(QLatin1Char('/')))
        rootPath += QLatin1Char('/');
    return dirPath.startsWith(rootPath);
}

// Writes the file under a temporary name and renames it once complete; the relative path, or
// empty when the folder leaves the root or the file could not be written whole.
QString TarnCameraGrabber::writeFile(const QString &root, const QString &relativeDir,
                                     const QString &fileName, const QByteArray &imageData)
{
    const QString dir = root + QLatin1Char('/') + relativeDir;
    // Folders that exist already are checked before anything is created below them.
    QString existing = root;
    const QStringList parts = relativeDir.split(QLatin1Char('/'));
    // For "a/b/c" this checks a, then a/b, then a/b/c, and stops at the first that does not exist,
    // since nothing below it can exist either.
    for (const QString &part : parts) {
        existing += QLatin1Char('/') + part;
        if (!QFileInfo::exists(existing))
            break;
        if (!isInside(root, existing)) {
            qCritical().noquote() << "snapshot folder " << existing << " leaves " << root;
            return QString();
        }
    }
    if (!QDir().mkpath(dir)) {
        qCritical().noquote() << "error create folder " << dir;
        return QString();
    }
    // Only now does the whole path exist, so only now can it be resolved in full.
    if (!isInside(root, dir)) {
        qCritical().noquote() << "snapshot folder " << dir << " leaves " << root;
        return QString();
    }
    const QString absolute = dir + QLatin1Char('/') + fileName;
    qDebug().noquote() << absolute;
    QSaveFile file(absolute);
    if (!file.open(QIODevice::WriteOnly)) {
        qCritical().noquote() << "error open file " << absolute << file.errorString()
                              << " to write only";
        return QString();
    }
    // The order matters: commit() performs the rename and is reached only when both byte counts
    // match, so a short write never appears under the final name.
    if (file.write(imageData) != imageData.size() || file.size() != imageData.size() ||
        !file.commit()) {
        qCritical().noquote() << "error write file " << absolute << file.errorString();
        file.cancelWriting();
        return QString();
    }
    return relativeDir + QLatin1Char('/') + fileName;
}

#include "moc_tarncameragrabber.cpp"
