// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnlocaldbcontroller_export.h"

#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QUuid>
#include <QWaitCondition>

#include <memory>

class CameraImageInfo;
class QUrl;

// The process's one downloader of camera archive frames: a queue of requests served one at a
// time, newest first, into files below the cache folder. The thread sleeps while the queue is
// empty. startLoadImage(), the cache folder and the download settings may be used from any
// thread; the signals come from the loader's own thread.
class TARNLOCALDBCONTROLLER_EXPORT CameraImageLoaderThread : public QThread
{
    Q_OBJECT
public:
    static constexpr int maxQueuedRequests = 256;
    static constexpr int defaultTransferTimeoutMs = 10000;

    explicit CameraImageLoaderThread(QObject *parent = nullptr);
    // Stops the thread, ending a download that runs.
    ~CameraImageLoaderThread() override;

    void startLoadImage(const QUuid &cameraId, const QDateTime &eventTime,
                        const QString &relativeFileName);
    QString localCashPath() const;
    void setLocalCashPath(const QString &path);
    // Time-out of one archive answer.
    int transferTimeout() const;
    void setTransferTimeout(int milliseconds);
    // Certificates (PEM) that archives over HTTPS may be signed by, besides the system's.
    QString caFile() const;
    void setCaFile(const QString &path);
    // Requests waiting for the thread.
    int queuedRequests() const;

    // One download into the file, in the calling thread.
    void loadImage(const QUuid &cameraId, const QDateTime &eventTime,
                   const QString &relativeFileName);
    void loadImage(const QUuid &cameraId, const QDateTime &eventTime);

Q_SIGNALS:
    void imageLoaded(const QUuid &camerasId, const QDateTime &eventTime);
    void imageError(const QUuid &camerasId, const QDateTime &eventTime, const QString &error);

protected:
    void run() override;

private:
    void report(const QUuid &cameraId, const QDateTime &eventTime, const QString &text);
    // The answer's bytes; *error holds the transfer's error text when there is one.
    QByteArray download(const QUrl &url, QString *error);
    void stop();

    mutable QMutex m_mutex; // guards everything below
    QWaitCondition m_queued;
    QString m_cachePath;
    QList<std::shared_ptr<CameraImageInfo>> m_queue;
    int m_transferTimeoutMs = defaultTransferTimeoutMs;
    QString m_caFile;
    bool m_stopping = false;
};
