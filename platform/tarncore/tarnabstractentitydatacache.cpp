// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnabstractentitydatacache.h"

#include "tarncachefile.h"
#include "tarnlocalrowreader.h"

#include <krcore/configinfo.h>
#include <krcore/dbstructcollection.h>
#include <krcore/kodbstruct.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDebug>
#include <QDir>
#include <QElapsedTimer>
#include <QSet>
#include <QThread>
#include <QUuid>

namespace {

// Keeps an in-memory copy of one entity's rows current through two paths. A full reload reads
// every row into a pending table, swaps it in under the write mutex and replays the changes noted
// meanwhile; a notification updates a single row. startReload() runs full reloads in one worker
// thread, and requests that arrive during a read share the next pass. Locks are taken in the order
// m_reloadMutex, m_writeMutex, m_stateMutex. The cache file holds the rows of a full reload, so a
// later start can fill the cache without the database.
QMutex &directoryMutex()
{
    static QMutex mutex; // protects cacheDirectory()
    return mutex;
}

QString &cacheDirectory()
{
    static QString directory;
    return directory;
}

// The local database announces the rows of a view entity under its base entity's names: the
// rows are the base entity's.
QString notifiedEntityName(const QString &entityName)
{
    // An entity the collection does not know, or one that is not a view, keeps its own name.
    const kr::KoDbStruct *entity = kr::DbStructCollection::init(entityName);
    return entity && entity->isView() ? entity->viewBaseEntity() : entityName;
}

} // namespace

TarnAbstractEntityDataCache::TarnAbstractEntityDataCache(QObject *parent) : QObject(parent) {}

// By now the derived part is gone, so this call only finds work if the derived destructor did not
// call stopReloads() itself; a second call does nothing.
TarnAbstractEntityDataCache::~TarnAbstractEntityDataCache()
{
    stopReloads();
}

QStringList TarnAbstractEntityDataCache::notificationNames() const
{
    return {changedNotificationName(), removedNotificationName()};
}

QJsonObject TarnAbstractEntityDataCache::stateObject() const
{
    // count() is derived code, so it runs before m_stateMutex is taken; the number may belong to a
    // slightly different moment than the rest.
    const int itemCount = count();
    QMutexLocker locker(&m_stateMutex);
    QJsonObject state{
        {QStringLiteral("entity_name"), entityName()},
        {QStringLiteral("count"), itemCount},
        {QStringLiteral("is_filled"), m_isFilled},
        {QStringLiteral("fill_time"), m_fillTime.toString(Qt::ISODateWithMs)},
        {QStringLiteral("fill_duration_ms"), m_fillDurationMs},
        {QStringLiteral("is_database_connection"), m_isDatabaseConnection},
        {QStringLiteral("is_auto_save_to_cache_file"), m_isAutoSaveToCacheFile},
    };
    if (!m_lastError.isEmpty())
        state.insert(QStringLiteral("last_error"), m_lastError);
    return state;
}

// The name is checked first so that foreign notifications are not queued to the other thread. The
// lambda copies name and row, because the queued call runs after this one has returned.
void TarnAbstractEntityDataCache::processNotification(const QString &name, const QVariantHash &row)
{
    if (name != removedNotificationName() && name != changedNotificationName())
        return;
    if (postToOwnThread([this, name, row] { processNotification(name, row); }))
        return;
    QMutexLocker writer(&m_writeMutex);
    // A change without a key is not noted for replay: it calls startReload(), which makes the
    // running worker read everything once more.
    const bool isKeyed = name == removedNotificationName() || hasRowKey(row);
    if (isKeyed && m_isCollecting)
        m_changesDuringReload.append({name, row});
    applyNotification(name, row);
}

// Runs under the write mutex, both for a fresh notification and for the replay in reloadData().
// Removal is tested first, so a removal never turns into a full reload.
void TarnAbstractEntityDataCache::applyNotification(const QString &name, const QVariantHash &row)
{
    if (name == removedNotificationName())
        removeRow(row, true);
    else if (!hasRowKey(row))
        startReload();
    else if (isDatabaseConnection())
        reloadRow(row.value(QStringLiteral("id")), true);
    else
        applyRow(row, true);
}

bool TarnAbstractEntityDataCache::loadFromCacheFile()
{
    QElapsedTimer timer;
    timer.start();
    QList<QVariantHash> rows;
    QString error;
    // The file is read before any mutex is taken, so a slow disk does not hold up writers. On
    // failure the present content stays.
    if (!TarnCacheFile::read(cacheFilePath(), entityName(), &rows, &error)) {
        setLastError(error);
        return false;
    }
    // Same order as in reloadData(); the reverse order could deadlock with a running reload.
    QMutexLocker reloading(&m_reloadMutex);
    QMutexLocker writer(&m_writeMutex);
    replaceRows(rows);
    markFilled(timer.elapsed());
    return true;
}

void TarnAbstractEntityDataCache::reloadData(bool isFull)
{
    Q_UNUSED(isFull)
    QElapsedTimer timer;
    timer.start();
    // Without a connection the content stays as it is, and the cache still counts as filled.
    if (!isDatabaseConnection()) {
        markFilled(timer.elapsed());
        return;
    }
    QMutexLocker reloading(&m_reloadMutex);
    {
        // Collecting has to begin before the first row is read: an earlier change is already in
        // the database, a later one is noted. Set after the read began, the flag would miss the
        // changes between.
        QMutexLocker writer(&m_writeMutex);
        m_isCollecting = true;
        m_changesDuringReload.clear();
    }
    // The rows are read without the write mutex: notifications go on meanwhile.
    TarnLocalRowReader reader(entityName(), excludedColumns());
    // Asked once, so that switching the setting during the read cannot produce a file with only
    // part of the rows.
    const bool isSaving = isAutoSaveToCacheFile();
    QList<QVariantHash> savedRows;
    // The pending table is filled under m_reloadMutex alone; readers and notifications keep using
    // the current table.
    beginReplace();
    const bool isRead = reader.readEach([&](const QVariantHash &row) {
        addReplaceRow(row);
        if (isSaving)
            savedRows.append(row);
    });
    QMutexLocker writer(&m_writeMutex);
    // The flag is cleared and the list taken under one lock, so no change falls between them.
    m_isCollecting = false;
    const QList<std::pair<QString, QVariantHash>> changes =
        std::exchange(m_changesDuringReload, {});
    // The noted changes can be dropped here: each was also applied to the old table when it
    // arrived, and that table stays in use.
    if (!isRead) {
        abortReplace();
        writer.unlock();
        setLastError(reader.lastError());
        qWarning().noquote() << "Не удалось загрузить кэш" << entityName() << ":"
                             << reader.lastError();
        return;
    }
    // Swap and replay share one hold of the write mutex, so no other writer comes in before the
    // noted changes are back, in their order of arrival.
    commitReplace();
    // What changed while the rows were read may be missing from them.
    for (const auto &[name, row] : changes)
        applyNotification(name, row);
    // Released before the file is written, so that notifications need not wait for the disk.
    writer.unlock();
    if (isSaving)
        saveToCacheFile(savedRows);
    setLastError(QString());
    markFilled(timer.elapsed());
}

namespace {

// The caches whose worker has run, waited for when the application goes: a reload still
// reading would otherwise use the database layer and the statics as they are destroyed.
QMutex &workersMutex()
{
    static QMutex mutex; // protects workerCaches()
    return mutex;
}

QSet<TarnAbstractEntityDataCache *> &workerCaches()
{
    static QSet<TarnAbstractEntityDataCache *> caches;
    return caches;
}

void waitForWorkers()
{
    // Holding the mutex throughout keeps the set's caches alive: stopReloads() needs it to take a
    // cache out before destruction goes on.
    QMutexLocker locker(&workersMutex());
    for (TarnAbstractEntityDataCache *cache : std::as_const(workerCaches()))
        cache->waitForReload();
}

} // namespace

void TarnAbstractEntityDataCache::startReload()
{
    {
        QMutexLocker workers(&workersMutex());
        workerCaches().insert(this);
        // Run before the routines registered since (the database layer's among them).
        qRemovePostRoutine(waitForWorkers);
        // Removing first leaves one registration, now the newest; Qt runs post routines newest
        // first.
        qAddPostRoutine(waitForWorkers);
    }
    QMutexLocker locker(&m_workerMutex);
    // Requests are merged: three that come during one read cause one further read.
    if (m_isWorkerRunning) {
        m_isReloadAgain = true;
        return;
    }
    // The flag was cleared under this mutex, so the old worker no longer needs it and waiting here
    // cannot deadlock.
    if (m_worker)
        m_worker->wait(); // it has ended its last reload and is leaving
    m_isWorkerRunning = true;
    m_worker.reset(QThread::create([this] { runReloads(); }));
    m_worker->start();
}

void TarnAbstractEntityDataCache::runReloads()
{
    for (;;) {
        reloadData(true);
        QMutexLocker locker(&m_workerMutex);
        // The check and the clearing of the running flag share one lock. A request therefore
        // either sets m_isReloadAgain in time or finds no worker and starts one.
        if (!m_isReloadAgain) {
            m_isWorkerRunning = false;
            m_workerDone.wakeAll();
            return;
        }
        m_isReloadAgain = false;
    }
}

bool TarnAbstractEntityDataCache::waitForReload(int timeoutMs)
{
    // A fixed deadline covers all wake-ups together: with 500 ms, a wake-up after 300 ms leaves
    // 200.
    QDeadlineTimer deadline(timeoutMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever)
                                          : QDeadlineTimer(timeoutMs));
    QMutexLocker locker(&m_workerMutex);
    // The flag is tested again after each wake-up, since a wake-up may be spurious or a new reload
    // may have begun.
    while (m_isWorkerRunning) {
        if (!m_workerDone.wait(&m_workerMutex, deadline))
            return false;
    }
    return true;
}

// Covers the worker only; a reloadData() called directly in some thread does not show here.
bool TarnAbstractEntityDataCache::isReloadRunning() const
{
    QMutexLocker locker(&m_workerMutex);
    return m_isWorkerRunning;
}

void TarnAbstractEntityDataCache::stopReloads()
{
    {
        QMutexLocker workers(&workersMutex());
        workerCaches().remove(this);
    }
    waitForReload();
    QMutexLocker locker(&m_workerMutex);
    // The running flag falls shortly before the thread really ends, and destroying a QThread that
    // still runs aborts the program.
    if (m_worker)
        m_worker->wait();
    m_worker.reset();
}

bool TarnAbstractEntityDataCache::reloadRow(const QVariant &key, bool isNotify)
{
    // Held over read and apply together, so that an older read cannot overwrite a newer one.
    QMutexLocker writer(&m_writeMutex);
    TarnLocalRowReader reader(entityName(), excludedColumns());
    QList<QVariantHash> rows;
    if (!reader.readByKey(QStringLiteral("id"), key, &rows)) {
        setLastError(reader.lastError());
        return false;
    }
    if (rows.isEmpty())
        removeRow(QVariantHash{{QStringLiteral("id"), key}}, isNotify);
    else
        applyRow(rows.constFirst(), isNotify);
    return true;
}

bool TarnAbstractEntityDataCache::postToOwnThread(const std::function<void()> &call)
{
    // On true the caller must return at once, because the queued call does the work.
    if (!thread() || QThread::currentThread() == thread())
        return false;
    QMetaObject::invokeMethod(this, call, Qt::QueuedConnection);
    return true;
}

QStringList TarnAbstractEntityDataCache::excludedColumns() const
{
    return {};
}

// A failed write is only logged; the reload that asked for it still counts as successful.
bool TarnAbstractEntityDataCache::saveToCacheFile(const QList<QVariantHash> &rows)
{
    QString error;
    if (TarnCacheFile::write(cacheFilePath(), entityName(), rows, &error))
        return true;
    qWarning().noquote() << "Не удалось сохранить файл кэша" << entityName() << ":" << error;
    return false;
}

bool TarnAbstractEntityDataCache::isDatabaseConnection() const
{
    QMutexLocker locker(&m_stateMutex);
    return m_isDatabaseConnection;
}

void TarnAbstractEntityDataCache::setIsDatabaseConnection(bool value)
{
    QMutexLocker locker(&m_stateMutex);
    m_isDatabaseConnection = value;
}

bool TarnAbstractEntityDataCache::isAutoSaveToCacheFile() const
{
    QMutexLocker locker(&m_stateMutex);
    return m_isAutoSaveToCacheFile;
}

void TarnAbstractEntityDataCache::setAutoSaveToCacheFile(bool value)
{
    QMutexLocker locker(&m_stateMutex);
    m_isAutoSaveToCacheFile = value;
}

bool TarnAbstractEntityDataCache::isFilled() const
{
    QMutexLocker locker(&m_stateMutex);
    return m_isFilled;
}

QDateTime TarnAbstractEntityDataCache::fillTime() const
{
    QMutexLocker locker(&m_stateMutex);
    return m_fillTime;
}

QString TarnAbstractEntityDataCache::lastError() const
{
    QMutexLocker locker(&m_stateMutex);
    return m_lastError;
}

void TarnAbstractEntityDataCache::setLastError(const QString &text)
{
    QMutexLocker locker(&m_stateMutex);
    m_lastError = text;
}

QString TarnAbstractEntityDataCache::changedNotificationName() const
{
    return notifiedEntityName(entityName()) + QStringLiteral("_changed");
}

QString TarnAbstractEntityDataCache::removedNotificationName() const
{
    return notifiedEntityName(entityName()) + QStringLiteral("_removed");
}

// The path is worked out at each call, so a new folder applies to the next read or write; setting
// an empty path brings back the default.
QString TarnAbstractEntityDataCache::cacheFileDirectory()
{
    QMutexLocker locker(&directoryMutex());
    if (cacheDirectory().isEmpty())
        return QDir(kr::config::Info::defaultStoragePath())
            .filePath(QStringLiteral("entity_cache"));
    return cacheDirectory();
}

void TarnAbstractEntityDataCache::setCacheFileDirectory(const QString &path)
{
    QMutexLocker locker(&directoryMutex());
    cacheDirectory() = path;
}

QString TarnAbstractEntityDataCache::cacheFilePath() const
{
    return QDir(cacheFileDirectory()).filePath(entityName() + QStringLiteral(".cache"));
}

void TarnAbstractEntityDataCache::markFilled(qint64 durationMs)
{
    {
        QMutexLocker locker(&m_stateMutex);
        m_isFilled = true;
        m_fillTime = QDateTime::currentDateTime();
        m_fillDurationMs = durationMs;
    }
    // Emitted after m_stateMutex is released: it is not recursive, and a directly connected slot
    // may call isFilled() or stateObject().
    Q_EMIT filled();
}

#include "moc_tarnabstractentitydatacache.cpp"
