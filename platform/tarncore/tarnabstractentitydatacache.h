// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarncore_export.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QRecursiveMutex>
#include <QString>
#include <QStringList>
#include <QVariantHash>
#include <QWaitCondition>

#include <functional>
#include <memory>
#include <utility>

class QThread;

// Base of the entity caches: an in-memory copy of one entity's rows, read from the local
// database through the entity's view and kept current by the entity's change notifications
// ("<entity>_changed", "<entity>_removed"; for a view entity of the model, its base entity's).
//
// Threads: look-ups are safe from any thread. reloadData() runs in the calling thread (an API
// call may ask for one and read the result at once); startReload() runs it in a worker thread
// of the cache. A full reload reads the rows without blocking the other writers and swaps the
// finished table in, so that readers go on with the old table meanwhile; notifications handled
// during the read are applied again after the swap. Notifications and one-item reloads run in
// the thread the cache lives in (the application's thread) and are posted there from other
// threads. Writers are serialised by the cache's write mutex. A published record is never
// changed by the cache: a change replaces it whole.
class TARNCORE_EXPORT TarnAbstractEntityDataCache : public QObject
{
    Q_OBJECT
public:
    explicit TarnAbstractEntityDataCache(QObject *parent = nullptr);
    ~TarnAbstractEntityDataCache() override;

    // The notification names this cache watches: "<entity>_changed", "<entity>_removed", with
    // the base entity in place of a view entity.
    virtual QStringList notificationNames() const;
    // State for reports: "entity_name", "count", "is_filled", "fill_time", "fill_duration_ms",
    // "is_database_connection", "is_auto_save_to_cache_file", "last_error" (when there is one).
    virtual QJsonObject stateObject() const;
    virtual int count() const = 0;
    virtual QString entityName() const = 0;
    // A change notification reloads the named row from the local database (the notification
    // carries only the row's key columns); without a database connection the notification's
    // row is taken as it stands. A change without a key starts a full reload (startReload). A
    // removal drops the row of the key. Other names are ignored.
    virtual void processNotification(const QString &name, const QVariantHash &row);
    // Reads the rows saved by the last full load; false when there is no readable file.
    virtual bool loadFromCacheFile();
    // Loads the entity again from the local database, in the calling thread, and emits
    // filled(). Unchanged rows (same
    // "date_time_mod") keep their record objects. isFull is accepted for the callers; every
    // reload reads all rows. Without a database connection only filled() is emitted.
    virtual void reloadData(bool isFull);
    // Runs reloadData(true) in the cache's worker thread and returns at once; a request made
    // while one runs makes it read once more when it ends.
    void startReload();
    // Waits until no reload started by startReload() runs; false when the wait timed out.
    bool waitForReload(int timeoutMs = -1);
    bool isReloadRunning() const;

    bool isDatabaseConnection() const;
    void setIsDatabaseConnection(bool value);
    bool isAutoSaveToCacheFile() const;
    void setAutoSaveToCacheFile(bool value);
    bool isFilled() const;
    QDateTime fillTime() const;
    QString lastError() const;

    QString changedNotificationName() const;
    QString removedNotificationName() const;

    // The folder of the cache files ("<entity>.cache"), for every cache of the process.
    static QString cacheFileDirectory();
    static void setCacheFileDirectory(const QString &path);
    QString cacheFilePath() const;

Q_SIGNALS:
    void filled();

protected:
    // Columns left out of the database reads (large columns a cache does not keep).
    virtual QStringList excludedColumns() const;
    // Replaces the whole content by the rows (called under writeMutex()).
    virtual void replaceRows(const QList<QVariantHash> &rows) = 0;
    // The same row by row, so that a large table is never held whole: beginReplace(), then
    // addReplaceRow() per row, then commitReplace() (or abortReplace() on a failed read).
    virtual void beginReplace() = 0;
    virtual void addReplaceRow(const QVariantHash &row) = 0;
    virtual void commitReplace() = 0;
    virtual void abortReplace() = 0;
    // Adds or replaces the row of its key; with isNotify emits itemAdded or itemChanged.
    virtual void applyRow(const QVariantHash &row, bool isNotify) = 0;
    // Drops the row of the key taken from the row's "id"; with isNotify emits itemRemoved
    // when it existed.
    virtual void removeRow(const QVariantHash &row, bool isNotify) = 0;
    // True when the row's "id" is a key of this cache.
    virtual bool hasRowKey(const QVariantHash &row) const = 0;

    // Reads one row by key from the database and applies it (or removes the key when the row
    // is gone). False when the database could not be read.
    bool reloadRow(const QVariant &key, bool isNotify);
    // Posts the call to the cache's thread and returns true when called from another thread;
    // false (and nothing posted) in the cache's own thread.
    bool postToOwnThread(const std::function<void()> &call);
    void markFilled(qint64 durationMs);
    void setLastError(const QString &text);

    // Held by every change of the content (notifications, inserts, the swap of a reload).
    QRecursiveMutex &writeMutex() const { return m_writeMutex; }
    // Waits for the worker; the derived class calls it in its destructor, since the worker
    // calls its overrides.
    void stopReloads();

private:
    mutable QRecursiveMutex m_writeMutex;
    bool saveToCacheFile(const QList<QVariantHash> &rows);
    void applyNotification(const QString &name, const QVariantHash &row);
    void runReloads();

    QMutex m_reloadMutex; // one full reload at a time; guards the derived class's pending table
    // While a full reload reads, the notifications applied meanwhile, applied again after the
    // swap (both under m_writeMutex).
    bool m_isCollecting = false;
    QList<std::pair<QString, QVariantHash>> m_changesDuringReload;

    mutable QMutex m_workerMutex; // protects the members below
    QWaitCondition m_workerDone;
    std::unique_ptr<QThread> m_worker;
    bool m_isWorkerRunning = false;
    bool m_isReloadAgain = false;

    mutable QMutex m_stateMutex; // protects the members below
    bool m_isDatabaseConnection = true;
    bool m_isAutoSaveToCacheFile = false;
    bool m_isFilled = false;
    QDateTime m_fillTime;
    qint64 m_fillDurationMs = 0;
    QString m_lastError;
};
