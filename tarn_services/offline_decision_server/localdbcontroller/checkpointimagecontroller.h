// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnlocaldbcontroller_export.h"

#include <service_global/tarndbapicontroller.h>
#include <tarncore/tarn.h>

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QRecursiveMutex>

// Makes the file of a check-point photo path (/check_point_photo/... or
// /camera_cropped_photo/<check point>/<camera>/<direction>/<date>/<time>.<suffix>): the
// camera's archive frame of that second cut to the check point's rectangle for the direction.
// Only the canonical form of a path is produced. Not an API method: makeResponceObject() is
// empty.
class TARNLOCALDBCONTROLLER_EXPORT CheckPointImageController : public TarnDbApiController
{
    Q_OBJECT
public:
    CheckPointImageController(const QList<QByteArray> &parts, TarnAbstractServiceManager *manager,
                              QObject *parent = nullptr);

    // True when the photo file exists on return. Without waiting a missing archive frame is
    // only queued.
    bool checkCheckPointImage(bool waitArchive);
    // Serialises the cutting and writing of photos in the process.
    static QRecursiveMutex *globalMutex();
    // The photo path of a check point's camera for the direction; empty when the check point
    // or its camera is unknown.
    static QString makeCheckPointImagePath(const QUuid &checkPointId, Tarn::DirectionType direction,
                                           const QDateTime &time);

    QJsonObject makeResponceObject() override;

private:
    // The canonical path of the parts, or empty (with a warning) when they are none.
    QString canonicalPath(const QUuid &checkPointId, const QUuid &cameraId, int direction,
                          const QDateTime &time) const;
    bool hasArchiveFrame(const QUuid &cameraId, const QDateTime &time, bool waitArchive);
    bool cutPhoto(const QString &archiveFile, const QString &photoFile, const QRect &rect) const;

    QList<QByteArray> m_parts;
};
