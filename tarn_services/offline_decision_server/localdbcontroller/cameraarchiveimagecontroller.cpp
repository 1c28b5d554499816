// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "cameraarchiveimagecontroller.h"

#include "cameraimageloaderthread.h"
#include "imagepathparts.h"

#include <tarnbaseservice/tarnabstractservicemanager.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QMutex>
#include <QPointer>
#include <QTimer>

namespace {

// Guards the pointer, not the loader's work: the controllers call the loader after the mutex is
// released.
QMutex loaderMutex;
QPointer<CameraImageLoaderThread> loader; // guarded by loaderMutex

// Ends the loader's thread before the application goes.
void destroyLoader()
{
    CameraImageLoaderThread *ending = nullptr;
    {
        QMutexLocker locker(&loaderMutex);
        // The pointer is taken and cleared under the lock but deleted outside it. Another thread
        // asking meanwhile finds no loader instead of one being destroyed, and is not blocked
        // while the deletion runs.
        ending = loader.data();
        loader.clear();
    }
    delete ending;
}

} // namespace

// The controller is built from a URL path, not from a JSON-RPC message, hence the empty id and
// request. The loader is shared by all controllers, so each one brings its cache folder into line
// with the manager's before any frame is asked for.
CameraArchiveImageController::CameraArchiveImageController(const QList<QByteArray> &parts,
                                                           TarnAbstractServiceManager *manager,
                                                           QObject *parent)
    : TarnDbApiController(QUuid(), QJsonObject(), manager, parent),
      m_parts(ImagePathParts::withoutLeadingEmpty(parts))
{
    CameraImageLoaderThread *images = globalCameraImageLoader();
    if (manager && images && images->localCashPath() != manager->localCachePath())
        images->setLocalCashPath(manager->localCachePath());
}

// A path such as "/a/b" splits into "", "a" and "b"; the constructor it delegates to passes the
// parts through withoutLeadingEmpty.
CameraArchiveImageController::CameraArchiveImageController(const QString &relativePath,
                                                           TarnAbstractServiceManager *manager,
                                                           QObject *parent)
    : CameraArchiveImageController(relativePath.toUtf8().split('/'), manager, parent)
{
}

CameraArchiveImageController::~CameraArchiveImageController()
{
    delete m_loop;
}

CameraImageLoaderThread *CameraArchiveImageController::globalCameraImageLoader()
{
    QMutexLocker locker(&loaderMutex);
    if (!loader && !QCoreApplication::closingDown()) {
        static bool routineAdded = false;
        auto *created = new CameraImageLoaderThread();
        // The object would otherwise belong to whichever thread first asked for it. moveToThread
        // has to be called from that thread, so it is done here, right after creation.
        if (QCoreApplication *application = QCoreApplication::instance())
            created->moveToThread(application->thread());
        loader = created;
        // The loader can be created again once the pointer is cleared, but its clean-up routine is
        // registered once. The flag is guarded by loaderMutex.
        if (!routineAdded) {
            qAddPostRoutine(&destroyLoader);
            routineAdded = true;
        }
    }
    return loader.data();
}

// Builds the one accepted spelling of a frame's path, with the id written without braces. The
// leading slash lets it be appended directly to the cache folder.
QString CameraArchiveImageController::makeCameraArchiveLocalPath(const QUuid &cameraId,
                                                                 const QDateTime &time)
{
    return QStringLiteral("/camera_archive_image/%1/%2/%3.jpeg")
        .arg(cameraId.toString(QUuid::WithoutBraces),
             time.toString(QLatin1String(ImagePathParts::dateFormat)),
             time.toString(QLatin1String(ImagePathParts::timeFormat)));
}

QJsonObject CameraArchiveImageController::makeResponceObject()
{
    return QJsonObject();
}

// True means that the frame's file was already in the cache or that its loading was reported
// during the wait. False is not always a failure: without waitArchive it is also returned when
// loading has just been started, and a later call can find the file.
bool CameraArchiveImageController::checkCameraArchiveImage(bool waitArchive)
{
    if (!serviceManager()) {
        qWarning().noquote() << QStringLiteral("Не указан менеджер службы, системная ошибка");
        return false;
    }
    // The four parts are the archive folder, the camera id, the date folder and the file name.
    if (m_parts.size() != 4) {
        qWarning().noquote()
            << QStringLiteral("Не корректный путь к файлу %1").arg(ImagePathParts::joined(m_parts));
        return false;
    }
    const QString relativePath = QLatin1Char('/') + ImagePathParts::joined(m_parts);
    m_camerasId = QUuid::fromString(QString::fromUtf8(m_parts.at(1)));
    m_eventTime = ImagePathParts::fileTime(m_parts.at(3));
    if (!ImagePathParts::dateAgrees(m_parts.at(2), m_parts.at(3)))
        return false;
    if (!m_eventTime.isValid()) {
        qWarning().noquote() << QStringLiteral(
            "Не указана дата для получения изображения из архива");
        return false;
    }
    // The path rebuilt from the parsed values is set against the requested one. An id in braces,
    // for example, parses to the same QUuid but is rebuilt without them, so the texts differ.
    if (!ImagePathParts::isCanonical(relativePath,
                                     makeCameraArchiveLocalPath(m_camerasId, m_eventTime)))
        return false;
    const QString cache = serviceManager()->localCachePath();
    // With an empty folder the path below would start at the root of the file system.
    if (cache.isEmpty()) {
        qWarning().noquote() << QStringLiteral("Не указана папка локального кэша");
        return false;
    }
    if (QFileInfo::exists(cache + relativePath))
        return true;
    CameraImageLoaderThread *images = globalCameraImageLoader();
    if (!images) {
        qWarning().noquote() << QStringLiteral("Загрузка изображений из архива остановлена");
        return false;
    }
    if (!waitArchive) {
        images->startLoadImage(m_camerasId, m_eventTime, relativePath);
        return false;
    }
    return waitForFrame(images, relativePath);
}

// Turns the loader's signals into a blocking call: a local event loop runs until the own frame is
// loaded, fails or the interval runs out. Other events of this thread are handled meanwhile.
bool CameraArchiveImageController::waitForFrame(CameraImageLoaderThread *images,
                                                const QString &relativePath)
{
    delete m_loop;
    m_loop = new QEventLoop();
    QTimer timer;
    timer.setSingleShot(true);
    timer.setInterval(m_waitInterval);
    m_loaded = false;
    // Connected before loading starts, so an answer that comes at once is not lost. Signals sent
    // from another thread are queued and delivered by the loop below.
    connect(images, &CameraImageLoaderThread::imageLoaded, this,
            &CameraArchiveImageController::onImageLoaded);
    connect(images, &CameraImageLoaderThread::imageError, this,
            &CameraArchiveImageController::onImageError);
    // The lambda holds the timer by reference, which works because exec() returns before the timer
    // leaves scope.
    connect(
        &timer, &QTimer::timeout, this,
        [this, &timer] {
            m_loaded = false;
            qCritical().noquote()
                << QStringLiteral("Истекло время ожидания ответа %1 мс").arg(timer.interval());
            m_loop->quit();
        },
        Qt::DirectConnection);
    images->startLoadImage(m_camerasId, m_eventTime, relativePath);
    timer.start();
    m_loop->exec();
    m_loop->deleteLater();
    // Cleared so that the slots and the destructor do not touch a loop already due for deletion.
    m_loop = nullptr;
    // The loader outlives this wait. Connections left in place would make each slot run twice on a
    // second call.
    disconnect(images, nullptr, this, nullptr);
    return m_loaded;
}

bool CameraArchiveImageController::isOwnFrame(const QUuid &camerasId,
                                              const QDateTime &eventTime) const
{
    // The loader's signals reach every waiting controller, whichever frame they concern. secsTo
    // drops fractions, so 12:00:05.000 and 12:00:05.400 count as the same frame.
    return camerasId == m_camerasId && m_eventTime.secsTo(eventTime) == 0;
}

void CameraArchiveImageController::onImageLoaded(const QUuid &camerasId, const QDateTime &eventTime)
{
    if (!isOwnFrame(camerasId, eventTime))
        return;
    m_loaded = true;
    if (m_loop)
        m_loop->quit();
}

void CameraArchiveImageController::onImageError(const QUuid &camerasId, const QDateTime &eventTime,
                                                const QString &error)
{
    if (!isOwnFrame(camerasId, eventTime))
        return;
    // An error ends the wait at once with false instead of letting it run to the timeout.
    m_loaded = false;
    qCritical().noquote() << error;
    if (m_loop)
        m_loop->quit();
}

#include "moc_cameraarchiveimagecontroller.cpp"
