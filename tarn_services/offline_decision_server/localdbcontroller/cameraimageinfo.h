// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnlocaldbcontroller_export.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

// One queued camera archive frame: the camera, the moment and the file below the cache folder.
class TARNLOCALDBCONTROLLER_EXPORT CameraImageInfo
{
public:
    CameraImageInfo() = default;
    CameraImageInfo(const QUuid &camerasId, const QDateTime &eventTime,
                    const QString &relativeFileName);

    QUuid camerasId() const { return m_camerasId; }
    void setCamerasId(const QUuid &id) { m_camerasId = id; }
    QDateTime eventTime() const { return m_eventTime; }
    void setEventTime(const QDateTime &time) { m_eventTime = time; }
    QString relativeFileName() const { return m_relativeFileName; }
    void setRelativeFileName(const QString &name) { m_relativeFileName = name; }

private:
    QUuid m_camerasId;
    QDateTime m_eventTime;
    QString m_relativeFileName;
};
