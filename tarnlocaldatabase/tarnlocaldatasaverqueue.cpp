// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
// The queue of own rows: the durable queue file, batches for the worker, and the drain at a stop.
#include "tarnlocaldatasaver.h"
#include "tarnlocaldatasaver_p.h"

#include "exchangelocalinfo.h"
#include "tarnlocalsavequeuefile.h"

#include <QDateTime>
#include <QDeadlineTimer>

#include <algorithm>

// How long a stop waits, past its limit, for the batch in hand.
static constexpr std::chrono::milliseconds batchGrace{10000};

void TarnLocalDataSaver::addNewOwnSaveData(const QString &entityName, const QVariantHash &row)
{
    bool startWorker = false;
    {
        QMutexLocker locker(&m_queueMutex);
        // Written through before the row is queued: the caller tells others of it next.
        if (m_queueFile)
            m_queueFile->append(entityName, row);
        m_queue.append(QueuedRow{entityName, row, 0, QDateTime()});
        // The worker clears the flag under this mutex when it sees the queue empty, so a row
        // appended here is either taken by it or starts a new run.
        if (!m_workerActive) {
            m_workerActive = true;
            startWorker = true;
        }
    }
    if (startWorker) {
        wait(); // a run that has just decided to end may not have returned yet
        start();
    }
}

int TarnLocalDataSaver::maxBatchRows() const
{
    QMutexLocker locker(&m_queueMutex);
    return m_maxBatchRows;
}

void TarnLocalDataSaver::setMaxBatchRows(int rows)
{
    QMutexLocker locker(&m_queueMutex);
    m_maxBatchRows = std::max(1, rows);
}

int TarnLocalDataSaver::restoreQueueFile(const QString &path)
{
    QList<QueuedRow> restored;
    bool startWorker = false;
    {
        QMutexLocker locker(&m_queueMutex);
        m_queueFile = std::make_unique<TarnLocalSaveQueueFile>(path);
        const QList<TarnLocalSaveQueueFile::Entry> entries = m_queueFile->takeLeftEntries();
        for (const TarnLocalSaveQueueFile::Entry &entry : entries)
            restored.append(QueuedRow{entry.entityName, entry.row, 0, QDateTime()});
        // Rows queued before the file was taken were never written to it.
        for (const QueuedRow &row : std::as_const(m_queue))
            m_queueFile->append(row.first, row.second);
        m_queue = restored + m_queue;
        if (!m_queue.isEmpty() && !m_workerActive) {
            m_workerActive = true;
            startWorker = true;
        }
    }
    if (!restored.isEmpty()) {
        qCWarning(lcLocalSaver).noquote()
            << tr("Строк, не сохранённых до прошлой остановки: %1, сохраняются первыми")
                   .arg(restored.size());
    }
    if (startWorker) {
        wait();
        start();
    }
    return int(restored.size());
}

QString TarnLocalDataSaver::queueFilePath() const
{
    QMutexLocker locker(&m_queueMutex);
    return m_queueFile ? m_queueFile->path() : QString();
}

bool TarnLocalDataSaver::drainQueue(std::chrono::milliseconds limit)
{
    const QDeadlineTimer deadline(limit);
    bool startWorker = false;
    {
        QMutexLocker locker(&m_queueMutex);
        if (!m_queue.isEmpty() && !m_workerActive) {
            m_workerActive = true;
            startWorker = true;
        }
    }
    if (startWorker) {
        wait();
        start();
    }
    // The worker ends by itself once the queue is empty. Past the limit it ends after the batch
    // in hand (committed or rolled back, never cut); one that does not even then is left to
    // the owner's stop.
    if (!wait(deadline)) {
        requestInterruption();
        wait(QDeadlineTimer(batchGrace));
    }
    QMutexLocker locker(&m_queueMutex);
    m_workerActive = false;
    const qsizetype left = m_queue.size();
    if (m_queueFile)
        m_queueFile->sync();
    if (left > 0) {
        qCWarning(lcLocalSaver).noquote()
            << tr("Остановка: не сохранено строк %1, они ждут в %2")
                   .arg(left)
                   .arg(m_queueFile ? m_queueFile->path() : tr("памяти (файла очереди нет)"));
    }
    return left == 0;
}

bool TarnLocalDataSaver::shouldStop() const
{
    return isCanceled() || isInterruptionRequested();
}

bool TarnLocalDataSaver::takeBatch(QList<QueuedRow> *rows)
{
    QMutexLocker locker(&m_queueMutex);
    if (m_queue.isEmpty() || shouldStop()) {
        m_workerActive = false;
        return false;
    }
    rows->clear();
    for (const QueuedRow &row : std::as_const(m_queue)) {
        if (rows->size() >= m_maxBatchRows || (!rows->isEmpty() && row.parkedId != 0))
            break;
        rows->append(row);
    }
    // A run started from outside (a restart after WAL clearing) owns the queue too.
    m_workerActive = true;
    return true;
}

void TarnLocalDataSaver::removeHead(int count)
{
    QMutexLocker locker(&m_queueMutex);
    m_queue.remove(0, std::min<qsizetype>(count, m_queue.size()));
    if (m_queue.isEmpty() && m_queueFile)
        m_queueFile->clear();
}

bool TarnLocalDataSaver::isSaveable(const QString &entityName) const
{
    const std::shared_ptr<ExchangeLocalInfo> plan = exchangeInfo();
    if (!plan || !m_settings)
        return true; // not configured yet: the row waits
    return !plan->loadingEntityInfo(entityName).entityName().isEmpty()
        && !plan->savingEntityInfo(entityName).entityName().isEmpty();
}

void TarnLocalDataSaver::sleepInterruptibly(int milliseconds) const
{
    const QDeadlineTimer deadline(milliseconds);
    while (!deadline.hasExpired() && !shouldStop())
        QThread::msleep(std::min<qint64>(20, std::max<qint64>(1, deadline.remainingTime())));
}
