// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarndecisionrequestmapper.h"

#include "tarndecisionmanager.h"

#include "localdbcontroller/cameraarchiveimagecontroller.h"
#include "localdbcontroller/checkpointimagecontroller.h"
#include "localdbcontroller/guestmemoimagecontroller.h"
#include <qtwebapp/httprequest.h>
#include <tarnlocaldatabase/tarnremotephotorunnable.h>
#include <tarnlocaldatabase/tarnremotesourcephotorunnable.h>

#include <QDeadlineTimer>
#include <QHash>
#include <QMutex>
#include <QSemaphore>

namespace {

// Photo ids the central database did not have, each with the end of its quiet time.
struct MissingPhotos
{
    // Both methods hold this for their whole body, because worker threads of the listener share
    // one table.
    QMutex mutex;
    QHash<QUuid, QDeadlineTimer> ids;

    // True only while the quiet time of a remembered id still runs. An expired entry is dropped on
    // the way, so the next lookup of that id leads to a new fetch.
    bool contains(const QUuid &id)
    {
        QMutexLocker locker(&mutex);
        const auto it = ids.constFind(id);
        if (it == ids.constEnd())
            return false;
        if (!it->hasExpired())
            return true;
        ids.erase(it);
        return false;
    }

    void remember(const QUuid &id)
    {
        QMutexLocker locker(&mutex);
        // The sweep walks the whole table, so it waits until the table is full.
        if (ids.size() >= TarnDecisionRequestMapper::maxRememberedMissingPhotos)
            ids.removeIf([](const auto &entry) { return entry.value().hasExpired(); });
        // If 10000 entries are still in their quiet time, the new id is not stored. The table
        // stays bounded, and that id is simply fetched again on its next request.
        if (ids.size() < TarnDecisionRequestMapper::maxRememberedMissingPhotos)
            ids.insert(id, QDeadlineTimer(TarnDecisionRequestMapper::missingPhotoMemoryMs));
    }
};

// Built on the first call and shared by every mapper in the process, as is the semaphore below.
MissingPhotos &missingPhotos()
{
    static MissingPhotos photos;
    return photos;
}

QSemaphore &photoFetches()
{
    static QSemaphore fetches(TarnDecisionRequestMapper::maxConcurrentPhotoFetches);
    return fetches;
}

// A fetch waits this long for one of the central connections.
constexpr int photoFetchWaitMs = 10000;

} // namespace

TarnDecisionRequestMapper::TarnDecisionRequestMapper(const QString &iniFile,
                                                     const QString &cachePath, QObject *parent)
    : TarnBaseRequestMapper(iniFile, parent)
{
    qDebug("TarnAppRequestMapper: created");
    if (!cachePath.isEmpty())
        setStaticFilePath(cachePath);
}

TarnDecisionRequestMapper::~TarnDecisionRequestMapper()
{
    qDebug("TarnDecisionRequestMapper: deleted");
}

// Null when no manager is set or when it is of another type.
TarnDecisionManager *TarnDecisionRequestMapper::decisionManager() const
{
    return qobject_cast<TarnDecisionManager *>(applicationManager());
}

// The file must be made before the base call, which looks for it in the same request. Nothing is
// returned from produceImage(): after a failure the base mapper answers as for any path. The
// worker thread can block here for the permit wait plus the fetch.
void TarnDecisionRequestMapper::service(HttpRequest &request, HttpResponse &response)
{
    const QByteArray path = request.getPath();
    qDebug("TarnAppRequestMapper: path=%s", path.constData());
    produceImage(path);
    TarnBaseRequestMapper::service(request, response);
    qDebug("TarnDecisionRequestMapper: finished request");
}

void TarnDecisionRequestMapper::produceImage(const QByteArray &path)
{
    if (!path.startsWith('/'))
        return;
    // The leading slash makes the first part empty: "/photo/x" gives "", "photo", "x", so the kind
    // is at index 1.
    const QList<QByteArray> parts = path.split('/');
    if (parts.size() < 2)
        return;
    const QByteArray &kind = parts.at(1);
    if (kind == "camera_cropped_photo" || kind == "check_point_photo" ||
        kind == "camera_archive_image" || kind == "guest_memo_image") {
        // The guarded manager may be gone while the service closes down.
        TarnAbstractServiceManager *manager = applicationManager();
        if (!manager) {
            qWarning("Не указан менеджер службы, системная ошибка");
            return;
        }
        if (kind == "camera_archive_image") {
            CameraArchiveImageController(parts, manager).checkCameraArchiveImage(true);
        } else if (kind == "guest_memo_image") {
            GuestMemoImageController(parts, manager).checkGuestMemoImage();
        } else {
            // Serves two kinds, camera_cropped_photo and check_point_photo.
            CheckPointImageController(parts, manager).checkCheckPointImage(true);
        }
    } else if (path.startsWith("/photo/source/")) {
        // Tested before "/photo/", which matches these paths too and would fetch the wrong kind.
        fetchClientPhoto(path, true);
    } else if (path.startsWith("/photo/")) {
        fetchClientPhoto(path, false);
    }
}

void TarnDecisionRequestMapper::fetchClientPhoto(const QByteArray &path, bool source)
{
    // A path that yields no id ends here, before the folder or the central database is touched.
    const QUuid id = TarnRemotePhotoRunnable::photoIdFromPath(path);
    if (id.isNull())
        return;
    const QString folder = staticFilePath() + QStringLiteral("/photo");
    const bool present = source ? TarnRemoteSourcePhotoRunnable::hasSourcePhoto(folder, id)
                                : TarnRemotePhotoRunnable::hasPhoto(folder, id);
    if (present || missingPhotos().contains(id))
        return;
    // Random ids must not open a central connection each.
    if (!photoFetches().tryAcquire(1, photoFetchWaitMs)) {
        // Running out of time says nothing about the photo, so the id is not remembered and a
        // later request may try again.
        qWarning("Слишком много одновременных запросов фотографий");
        return;
    }
    // Called directly, not through a thread pool, so the fetch has ended on this thread before the
    // permit is returned and the folder is checked.
    if (source)
        TarnRemoteSourcePhotoRunnable(folder, {id}).run();
    else
        TarnRemotePhotoRunnable(folder, {id}).run();
    photoFetches().release();
    // The outcome is read from the folder, with the same test as before the fetch.
    const bool fetched = source ? TarnRemoteSourcePhotoRunnable::hasSourcePhoto(folder, id)
                                : TarnRemotePhotoRunnable::hasPhoto(folder, id);
    if (!fetched)
        missingPhotos().remember(id);
}

#include "moc_tarndecisionrequestmapper.cpp"
