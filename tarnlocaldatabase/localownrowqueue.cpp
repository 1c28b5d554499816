// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "localownrowqueue.h"
#include "tarnlocaldatasaver_p.h"

#include "tarnlocalsavequeuefile.h"

#include <algorithm>

// Callers on different threads append rows, and a single worker takes them off in batches. The
// worker calls take(), which copies the head without removing it, and then removeHead() with the
// number of rows it is done with, so a row stays queued while it is being handled. m_workerActive
// is changed only under the mutex. append(), restoreFile() and claimWorker() raise it and answer
// true to the one caller that has to run the worker; take() and releaseWorker() lower it.
LocalOwnRowQueue::LocalOwnRowQueue() = default;

LocalOwnRowQueue::~LocalOwnRowQueue() = default;

bool LocalOwnRowQueue::append(const QString &entityName, const QVariantHash &row)
{
    QMutexLocker locker(&m_mutex);
    // Written through before the row is queued: the caller tells others of it next.
    if (m_file)
        m_file->append(entityName, row);
    m_rows.append(Row{entityName, row, 0, QDateTime()});
    // The worker clears the flag under this mutex when it sees the queue empty, so a row
    // appended here is either taken by it or starts a new run.
    if (m_workerActive)
        return false;
    // Only the call that raises the flag answers true: of three quick appends to an idle queue the
    // first starts the worker and the other two just add their rows.
    m_workerActive = true;
    return true;
}

bool LocalOwnRowQueue::restoreFile(const QString &path, int *restored)
{
    QList<Row> rows;
    bool startWorker = false;
    {
        QMutexLocker locker(&m_mutex);
        m_file = std::make_unique<TarnLocalSaveQueueFile>(path);
        const QList<TarnLocalSaveQueueFile::Entry> entries = m_file->takeLeftEntries();
        for (const TarnLocalSaveQueueFile::Entry &entry : entries)
            rows.append(Row{entry.entityName, entry.row, 0, QDateTime()});
        // Rows queued before the file was taken were never written to it.
        for (const Row &row : std::as_const(m_rows))
            m_file->append(row.first, row.second);
        // Rows left in the file are older than those in memory and go before them: A and B from
        // the file with C already queued give A, B, C.
        m_rows = rows + m_rows;
        if (!m_rows.isEmpty() && !m_workerActive) {
            m_workerActive = true;
            startWorker = true;
        }
    }
    if (!rows.isEmpty()) {
        qCWarning(lcLocalSaver).noquote()
            << tr("Строк, не сохранённых до прошлой остановки: %1, сохраняются первыми")
                   .arg(rows.size());
    }
    *restored = int(rows.size());
    return startWorker;
}

bool LocalOwnRowQueue::claimWorker()
{
    QMutexLocker locker(&m_mutex);
    // Test and mark happen under one lock, so two callers cannot both be given the queue.
    if (m_rows.isEmpty() || m_workerActive)
        return false;
    m_workerActive = true;
    return true;
}

qsizetype LocalOwnRowQueue::releaseWorker()
{
    QMutexLocker locker(&m_mutex);
    m_workerActive = false;
    // The rows are counted but stay in the list, so a later append() or claimWorker() can start a
    // worker on them.
    const qsizetype left = m_rows.size();
    if (m_file)
        m_file->sync();
    if (left > 0) {
        qCWarning(lcLocalSaver).noquote()
            << tr("Остановка: не сохранено строк %1, они ждут в %2")
                   .arg(left)
                   .arg(m_file ? m_file->path() : tr("памяти (файла очереди нет)"));
    }
    return left;
}

void LocalOwnRowQueue::appendRows(const QList<Row> &rows)
{
    QMutexLocker locker(&m_mutex);
    m_rows.append(rows);
}

bool LocalOwnRowQueue::take(QList<Row> *rows, const std::function<bool()> &shouldStop)
{
    QMutexLocker locker(&m_mutex);
    // shouldStop() runs with the mutex held, and the mutex is not recursive: the callback must not
    // call this queue.
    if (m_rows.isEmpty() || shouldStop()) {
        m_workerActive = false;
        return false;
    }
    rows->clear();
    for (const Row &row : std::as_const(m_rows)) {
        if (rows->size() >= m_maxBatchRows || (!rows->isEmpty() && row.parkedId != 0))
            break;
        rows->append(row);
    }
    // A run started from outside (a restart after WAL clearing) owns the queue too.
    m_workerActive = true;
    return true;
}

void LocalOwnRowQueue::removeHead(int count)
{
    QMutexLocker locker(&m_mutex);
    // The count is cut to the rows present, so a larger one just empties the list. Nothing is
    // taken out of the file row by row; it is cleared once the last row is gone.
    m_rows.remove(0, std::min<qsizetype>(count, m_rows.size()));
    if (m_rows.isEmpty() && m_file)
        m_file->clear();
}

int LocalOwnRowQueue::count() const
{
    QMutexLocker locker(&m_mutex);
    return int(m_rows.size());
}

QString LocalOwnRowQueue::filePath() const
{
    QMutexLocker locker(&m_mutex);
    return m_file ? m_file->path() : QString();
}

void LocalOwnRowQueue::setRetryDelays(int firstMilliseconds, int maxMilliseconds)
{
    QMutexLocker locker(&m_mutex);
    // The first delay is at least 1 ms and the longest is never below the first: 500 and 200 are
    // kept as 500 and 500.
    m_firstRetryDelay = std::max(1, firstMilliseconds);
    m_maxRetryDelay = std::max(m_firstRetryDelay, maxMilliseconds);
}

int LocalOwnRowQueue::firstRetryDelay() const
{
    QMutexLocker locker(&m_mutex);
    return m_firstRetryDelay;
}

int LocalOwnRowQueue::maxRetryDelay() const
{
    QMutexLocker locker(&m_mutex);
    return m_maxRetryDelay;
}

int LocalOwnRowQueue::maxBatchRows() const
{
    QMutexLocker locker(&m_mutex);
    return m_maxBatchRows;
}

void LocalOwnRowQueue::setMaxBatchRows(int rows)
{
    QMutexLocker locker(&m_mutex);
    // At least 1, because with a limit of 0 take() would answer true with an empty batch.
    m_maxBatchRows = std::max(1, rows);
}
