// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarndecisionworkers_export.h"

#include <QDateTime>
#include <QString>
#include <QUuid>

#include <memory>

class TarnCamera;

// One camera being grabbed: its grabbing window, the spacing of its snapshots and when the
// last one was taken. Guarded by the grabber's mutex.
class TARNDECISIONWORKERS_EXPORT CameraGrabberInfo
{
public:
    // Reads the camera's record from the data store; the first snapshot is due at once.
    CameraGrabberInfo(const QUuid &cameraId, const QDateTime &endGrabbingTime, int frequency);
    ~CameraGrabberInfo();

    QUuid cameraId() const { return m_cameraId; }
    QDateTime endGrabbingTime() const { return m_endGrabbingTime; }
    void setEndGrabbingTime(const QDateTime &time) { m_endGrabbingTime = time; }
    int frequency() const { return m_frequency; }
    // The next snapshot follows the last one by the new spacing.
    void setFrequency(int ms);
    QDateTime lastImageGetDate() const { return m_lastImageGetDate; }
    void setLastImageGetDate(const QDateTime &time);
    QDateTime nextImageTime() const { return m_nextImageTime; }
    std::shared_ptr<TarnCamera> cameraInfo() const { return m_camera; }
    // The folder of the camera's snapshots under the building's folder: the camera's image
    // folder when it is a plain name, else the camera id.
    QString imageFolderName() const { return m_imageFolderName; }

private:
    QUuid m_cameraId;
    QDateTime m_endGrabbingTime;
    int m_frequency = 0;
    QDateTime m_nextImageTime;
    QDateTime m_lastImageGetDate;
    std::shared_ptr<TarnCamera> m_camera;
    QString m_imageFolderName;
};
