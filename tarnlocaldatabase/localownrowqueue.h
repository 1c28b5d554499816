// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QCoreApplication>
#include <QDateTime>
#include <QList>
#include <QMutex>
#include <QString>
#include <QVariantHash>

#include <functional>
#include <memory>

class TarnLocalSaveQueueFile;

// The queue of own rows waiting for the worker, and whether a worker owns it. With a queue
// file every row is written to it before it is queued, and the file goes whenever the queue is
// empty. Safe from any thread; only the worker takes rows off the head.
class LocalOwnRowQueue
{
    Q_DECLARE_TR_FUNCTIONS(TarnLocalDataSaver)
public:
    struct Row
    {
        QString first; // entity name
        QVariantHash second;
        qint64 parkedId = 0; // its row in the parked table, when it came from there
        QDateTime savedAt;   // the time of its first save, for a parked row
    };

    LocalOwnRowQueue();
    ~LocalOwnRowQueue();
    LocalOwnRowQueue(const LocalOwnRowQueue &) = delete;
    LocalOwnRowQueue &operator=(const LocalOwnRowQueue &) = delete;

    // The calls answering true mark the worker active: the caller starts it.
    bool append(const QString &entityName, const QVariantHash &row);
    // Takes the file at path; the rows it still holds go to the head (*restored counts them).
    bool restoreFile(const QString &path, int *restored);
    // For a drain: true when rows wait and no worker owns them.
    bool claimWorker();
    // The end of a drain: no worker owns the queue any more, the file is pushed to the disk.
    // Returns the rows left (logged).
    qsizetype releaseWorker();

    // Rows put back at the end (parked ones), not written to the file.
    void appendRows(const QList<Row> &rows);
    // The head and the rows after it up to maxBatchRows() or the next parked one (a parked row
    // is taken alone). False, and no worker owns the queue any more, when it is empty or the
    // worker has to stop.
    bool take(QList<Row> *rows, const std::function<bool()> &shouldStop);
    void removeHead(int count);

    int count() const;
    QString filePath() const;
    void setRetryDelays(int firstMilliseconds, int maxMilliseconds);
    int firstRetryDelay() const;
    int maxRetryDelay() const;
    int maxBatchRows() const;
    void setMaxBatchRows(int rows);

private:
    mutable QMutex m_mutex;
    QList<Row> m_rows;
    std::unique_ptr<TarnLocalSaveQueueFile> m_file;
    bool m_workerActive = false;
    int m_firstRetryDelay = 100;
    int m_maxRetryDelay = 5000;
    int m_maxBatchRows = 200;
};
