// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnlocaldbcontroller_export.h"

#include <service_global/tarndbapicontroller.h>

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QUuid>

class CameraImageLoaderThread;
class QEventLoop;

// Makes the file of a camera archive path (/camera_archive_image/<camera>/<date>/<time>.jpeg)
// when it is missing: queues the frame with the process's loader and, when asked to, waits
// for it. Only the canonical form of a path is produced, so request text never names a file.
// Not an API method: makeResponceObject() is empty.
class TARNLOCALDBCONTROLLER_EXPORT CameraArchiveImageController : public TarnDbApiController
{
    Q_OBJECT
public:
    static constexpr int defaultWaitInterval = 5000;

    CameraArchiveImageController(const QList<QByteArray> &parts,
                                 TarnAbstractServiceManager *manager, QObject *parent = nullptr);
    CameraArchiveImageController(const QString &relativePath, TarnAbstractServiceManager *manager,
                                 QObject *parent = nullptr);
    ~CameraArchiveImageController() override;

    // The process's loader, made at the first call; null once the application closes down.
    static CameraImageLoaderThread *globalCameraImageLoader();
    static QString makeCameraArchiveLocalPath(const QUuid &cameraId, const QDateTime &time);

    // True when the archive file exists on return. Without waiting a missing file is only
    // queued; with waiting the call returns at the frame's outcome or after the wait interval.
    bool checkCameraArchiveImage(bool waitArchive);
    void setWaitInterval(int milliseconds) { m_waitInterval = milliseconds; }

    QJsonObject makeResponceObject() override;

public Q_SLOTS:
    void onImageLoaded(const QUuid &camerasId, const QDateTime &eventTime);
    void onImageError(const QUuid &camerasId, const QDateTime &eventTime, const QString &error);

private:
    bool isOwnFrame(const QUuid &camerasId, const QDateTime &eventTime) const;
    bool waitForFrame(CameraImageLoaderThread *loader, const QString &relativePath);

    QList<QByteArray> m_parts;
    QEventLoop *m_loop = nullptr;
    bool m_loaded = false;
    QUuid m_camerasId;
    QDateTime m_eventTime;
    int m_waitInterval = defaultWaitInterval;
};
