// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "cameragrabberinfo.h"
#include "tarndecisionworkers_export.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QUuid>
#include <QVariantHash>
#include <QWaitCondition>

#include <memory>
#include <optional>

class TarnCameraGrabbingSettings;

// Saves snapshots of the cameras of a check point around a passage. A request opens (or
// extends) a grabbing window per camera; the grabber's thread takes each camera's live frame at
// the configured spacing while its window is open, writes it under
// <folder>/<building>/<camera folder>/<yyyy_MM_dd>/ and reports the row of
// "cameras_saved_images". The thread runs while a window is open and ends before the object
// goes. Requests and settings may come from any thread.
class TARNDECISIONWORKERS_EXPORT TarnCameraGrabber : public QThread
{
    Q_OBJECT
public:
    explicit TarnCameraGrabber(QObject *parent = nullptr);
    // Stops the thread and waits for it.
    ~TarnCameraGrabber() override;

    QString filePath() const;
    void setFilePath(const QString &path);
    std::shared_ptr<TarnCameraGrabbingSettings> cameraGrabbingSettings() const;
    void setCameraGrabbingSettings(const std::shared_ptr<TarnCameraGrabbingSettings> &settings);
    // How long one camera's frame may take.
    void setImageTimeout(int ms);

    bool containsCheckPoint(const QUuid &checkPointId) const;
    // A copy of the camera's grabbing entry; empty when it was never requested.
    std::optional<CameraGrabberInfo> grabbingInfo(const QUuid &cameraId) const;
    void startGrabbingImageByCheckPoint(const QUuid &checkPointId);
    void startGrabbingImageByCamera(const QUuid &cameraId);

    // Writes one snapshot and, once it is complete on disk, emits newImage and
    // newCamerasSavedImage; nothing on any failure.
    bool saveNewImage(const std::shared_ptr<CameraGrabberInfo> &info, const QDateTime &time,
                      const QByteArray &imageData, const QString &imageType);

    static QString entityName() { return QStringLiteral("cameras_saved_images"); }

Q_SIGNALS:
    void newCamerasSavedImage(const QString &entityName, const QVariantHash &imageData);
    void newImage(const QUuid &cameraId, const QByteArray &imageData, const QString &imageType);

protected:
    void run() override;

private:
    std::shared_ptr<CameraGrabberInfo> takeDueEntry(const QDateTime &now, QDateTime *wakeAt);
    QString writeFile(const QString &root, const QString &relativeDir, const QString &fileName,
                      const QByteArray &imageData);

    mutable QMutex m_mutex;   // protects the members below
    QWaitCondition m_changed; // a request or the stop wakes a waiting pass
    QString m_folder;
    std::shared_ptr<TarnCameraGrabbingSettings> m_settings;
    QHash<QUuid, std::shared_ptr<CameraGrabberInfo>> m_entries;
    int m_imageTimeoutMs;
    bool m_isLooping = false; // the thread's loop runs and will see new entries
};
