// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "cameraimageloaderthread.h"

#include "cameraarchiveimagecontroller.h"
#include "cameraimageinfo.h"
#include "imagecachefile.h"

#include <krcore/krservice.h>
#include <tarncore/tarncamera.h>
#include <tarncore/tarncameracache.h>

#include <QEventLoop>
#include <QFileInfo>
#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QTimer>

// Fetches camera frames over HTTP(S) and stores them as files in the local cache. startLoadImage()
// puts a request into m_queue and starts the thread if needed; run() takes requests out and hands
// them to loadImage(), which downloads, checks and writes the image. A load that begins ends in
// either imageLoaded or imageError, so a waiter gets an outcome. m_mutex guards the queue, the
// stop flag and the settings, and is released during a download and before signals are emitted, so
// callers can go on queuing.
static const char *const timeFormat = "dd.MM.yyyy HH:mm:ss";

CameraImageLoaderThread::CameraImageLoaderThread(QObject *parent) : QThread(parent) {}

// The thread must be joined before the members are destroyed, because run() uses the mutex, the
// queue and the wait condition.
CameraImageLoaderThread::~CameraImageLoaderThread()
{
    stop();
}

// Ends the thread and blocks until run() has returned. Requests still in the queue are discarded
// without a signal.
void CameraImageLoaderThread::stop()
{
    {
        // The flag is set under the mutex, so run() cannot test it, miss the wake-up and then
        // sleep for good.
        QMutexLocker locker(&m_mutex);
        m_stopping = true;
        m_queued.wakeAll();
    }
    // The flag and wake-up reach a sleeping run(); a running download looks only at the
    // interruption request, which its timer polls.
    requestInterruption();
    wait();
}

void CameraImageLoaderThread::startLoadImage(const QUuid &cameraId, const QDateTime &eventTime,
                                             const QString &relativeFileName)
{
    // After stop() has begun, requests are silently ignored, which also keeps the thread from
    // being started again.
    QMutexLocker locker(&m_mutex);
    if (m_stopping)
        return;
    // The time is compared as a difference in whole seconds: 12:00:00.100 and 12:00:00.700 count
    // as one frame. Only waiting requests are compared, since run() removes a request before
    // loading it.
    const bool queued = std::any_of(m_queue.cbegin(), m_queue.cend(), [&](const auto &info) {
        return info->camerasId() == cameraId && info->eventTime().secsTo(eventTime) == 0;
    });
    std::shared_ptr<CameraImageInfo> dropped;
    if (queued) {
        qDebug().noquote() << QStringLiteral(
                                  "Камера %1, время %2 уже добавлены в очередь на загрузку")
                                  .arg(cameraId.toString(QUuid::WithoutBraces),
                                       eventTime.toString(QLatin1String(timeFormat)));
    } else {
        // At 256 waiting requests the oldest, at the front, makes room for the new one, so the
        // queue never grows past maxQueuedRequests.
        if (m_queue.size() >= maxQueuedRequests)
            dropped = m_queue.takeFirst();
        m_queue.append(std::make_shared<CameraImageInfo>(cameraId, eventTime, relativeFileName));
        m_queued.wakeAll();
    }
    // The thread starts with the first request, not with the object. The new thread blocks on
    // m_mutex until this call unlocks it.
    if (!isRunning())
        start(QThread::InheritPriority);
    // The signal goes out unlocked: a directly connected slot that calls back into this object
    // would deadlock on the non-recursive mutex. The dropped request is reported so that whoever
    // waits for it learns it will not come.
    locker.unlock();
    if (dropped) {
        const QString text = QStringLiteral("Очередь загрузки изображений переполнена");
        qWarning().noquote() << text;
        Q_EMIT imageError(dropped->camerasId(), dropped->eventTime(), text);
    }
}

QString CameraImageLoaderThread::localCashPath() const
{
    QMutexLocker locker(&m_mutex);
    return m_cachePath;
}

void CameraImageLoaderThread::setLocalCashPath(const QString &path)
{
    QMutexLocker locker(&m_mutex);
    m_cachePath = path;
}

int CameraImageLoaderThread::transferTimeout() const
{
    QMutexLocker locker(&m_mutex);
    return m_transferTimeoutMs;
}

// Zero or a negative value restores the default of 10000 ms; passed on to Qt, zero would switch
// the time-out off.
void CameraImageLoaderThread::setTransferTimeout(int milliseconds)
{
    QMutexLocker locker(&m_mutex);
    m_transferTimeoutMs = milliseconds > 0 ? milliseconds : defaultTransferTimeoutMs;
}

int CameraImageLoaderThread::queuedRequests() const
{
    QMutexLocker locker(&m_mutex);
    return int(m_queue.size());
}

QString CameraImageLoaderThread::caFile() const
{
    QMutexLocker locker(&m_mutex);
    return m_caFile;
}

void CameraImageLoaderThread::setCaFile(const QString &path)
{
    QMutexLocker locker(&m_mutex);
    m_caFile = path;
}

void CameraImageLoaderThread::run()
{
    for (;;) {
        std::shared_ptr<CameraImageInfo> info;
        {
            QMutexLocker locker(&m_mutex);
            // Sleeping here rather than ending: a request queued meanwhile is never left.
            while (m_queue.isEmpty() && !m_stopping)
                m_queued.wait(&m_mutex);
            // Stopping wins over waiting requests: the loop ends even when the queue is not empty.
            if (m_stopping)
                return;
            info = m_queue.takeLast(); // the newest first
        }
        // Runs without the mutex, so startLoadImage() and the setters do not block for the length
        // of a download.
        loadImage(info->camerasId(), info->eventTime(), info->relativeFileName());
        QMutexLocker locker(&m_mutex);
        // The pause waits on the condition, so stop() or a new request cuts it short. With an
        // empty queue it is skipped, as the loop above sleeps anyway.
        if (!m_queue.isEmpty() && !m_stopping)
            m_queued.wait(&m_mutex, 50); // a short pause between downloads
    }
}

// Failure exit of loadImage(): logs the text and passes the same text to the listeners.
void CameraImageLoaderThread::report(const QUuid &cameraId, const QDateTime &eventTime,
                                     const QString &text)
{
    qCritical().noquote() << text;
    Q_EMIT imageError(cameraId, eventTime, text);
}

// Makes the asynchronous request look synchronous with a local event loop, and returns an empty
// array for a cut-off answer. The network manager is local because it may only be used in the
// thread that created it.
QByteArray CameraImageLoaderThread::download(const QUrl &url, QString *error)
{
    QNetworkAccessManager network;
    network.setProxy(kr::service::createDefaultProxy());
    QNetworkRequest request(url);
    request.setTransferTimeout(transferTimeout());
    // Redirects are followed except from HTTPS down to HTTP.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    const QString ca = caFile();
    if (!ca.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(ca);
        request.setSslConfiguration(tls);
    }
    QNetworkReply *reply = network.get(request);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // An answer larger than a frame can be is cut off at once.
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received) {
        if (received > TarnCamera::maxImageBytes)
            reply->abort();
    });
    // The event loop does not notice an interruption request by itself, so it is polled every 100
    // ms; abort() then finishes the reply and ends the loop.
    QTimer interruption;
    QObject::connect(&interruption, &QTimer::timeout, reply, [this, reply] {
        if (isInterruptionRequested())
            reply->abort();
    });
    interruption.start(100);
    // If the reply has already finished, its signal is gone and the loop would never quit.
    if (reply->isRunning())
        loop.exec();
    // A cut-off answer (too large, timed out, stopping) is no frame. An answer may have
    // arrived whole before the size was looked at: it is measured again here.
    const bool oversized = reply->bytesAvailable() > TarnCamera::maxImageBytes;
    const QByteArray data = oversized || reply->error() == QNetworkReply::OperationCanceledError
                                ? QByteArray()
                                : reply->readAll();
    const QString failure =
        oversized ? QStringLiteral("Ответ больше %1 байт").arg(TarnCamera::maxImageBytes)
        : reply->error() != QNetworkReply::NoError ? reply->errorString()
                                                   : QString();
    // The URL is written without the user name and password it may carry.
    if (!failure.isEmpty()) {
        *error = QStringLiteral("Ошибка при получении изображения из архива %1 (%2)")
                     .arg(failure, url.toString(QUrl::RemoveUserInfo));
        qCritical().noquote() << *error;
    }
    reply->close();
    // Deleted directly, as run() has no event loop of its own to serve deleteLater(). The lambdas
    // that use the reply are disconnected with it.
    delete reply;
    return data;
}

void CameraImageLoaderThread::loadImage(const QUuid &cameraId, const QDateTime &eventTime,
                                        const QString &relativeFileName)
{
    const std::shared_ptr<TarnCamera> camera =
        TarnCameraCache::globalInstance()->cameraById(cameraId);
    if (!camera) {
        report(cameraId, eventTime,
               QStringLiteral("Не найдена камера %1 для получения фото из архива")
                   .arg(cameraId.toString(QUuid::WithoutBraces)));
        return;
    }
    // The archive ability is required only for a valid time; an invalid time passes this test for
    // any camera.
    if (eventTime.isValid() && !camera->hasArchiveData()) {
        report(cameraId, eventTime,
               QStringLiteral("Камера %1 (%2) не имеет возможности получать данные из архива")
                   .arg(camera->name(), cameraId.toString(QUuid::WithoutBraces)));
        return;
    }
    const QUrl url = camera->makeArchiveUrl(eventTime);
    const QString shownUrl = url.toString(QUrl::RemoveUserInfo);
    QString error;
    const QByteArray data = download(url, &error);
    if (data.isEmpty()) {
        report(
            cameraId, eventTime,
            !error.isEmpty()
                ? error
                : QStringLiteral("Пустой ответ на запрос изображения из архива %1").arg(shownUrl));
        return;
    }
    // Decoding serves as a check only: the received bytes are what gets written, so the image is
    // not compressed a second time.
    const QImage image = QImage::fromData(data);
    if (image.isNull()) {
        report(cameraId, eventTime,
               QStringLiteral("Не корректный ответ на запрос изображения %1 (%2)")
                   .arg(QString::fromUtf8(data.left(1024)), shownUrl));
        return;
    }
    // A width or height of zero or less in the settings turns the size check off. With 1920x1080
    // expected, a 1280x720 answer is refused.
    const QSize expected = camera->expectedImageSize();
    if (expected.width() > 0 && expected.height() > 0 && expected != image.size()) {
        report(cameraId, eventTime,
               QStringLiteral("Размер полученного изображения %1х%2 для камеры %3 (%4) не "
                              "совпадает c настройками %5х%6")
                   .arg(image.width())
                   .arg(image.height())
                   .arg(camera->name(), shownUrl)
                   .arg(expected.width())
                   .arg(expected.height()));
        return;
    }
    // The cache folder is read once, so the path and the check against the folder agree even if
    // the setting changes meanwhile.
    const QString cache = localCashPath();
    const QString fileName = cache + relativeFileName;
    if (!ImageCacheFile::isInside(cache, fileName)) {
        report(cameraId, eventTime,
               QStringLiteral("Файл %1 вне папки локального кэша").arg(fileName));
        return;
    }
    // A file that appeared in the meantime is kept and counts as success.
    if (QFileInfo::exists(fileName)) {
        Q_EMIT imageLoaded(cameraId, eventTime);
        return;
    }
    if (!ImageCacheFile::write(fileName, data, &error)) {
        report(cameraId, eventTime,
               QStringLiteral("Ошибка при открытии файла %1 на запись (%2)").arg(fileName, error));
        return;
    }
    Q_EMIT imageLoaded(cameraId, eventTime);
}

// Derives the file name from camera and time with the same function the controllers use, so they
// look for the file where it is stored.
void CameraImageLoaderThread::loadImage(const QUuid &cameraId, const QDateTime &eventTime)
{
    loadImage(cameraId, eventTime,
              CameraArchiveImageController::makeCameraArchiveLocalPath(cameraId, eventTime));
}

#include "moc_cameraimageloaderthread.cpp"
