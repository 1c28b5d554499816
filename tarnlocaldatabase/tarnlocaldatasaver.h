// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "localaftersavestatements.h"
#include "localcentralsaver.h"
#include "localownlistsave.h"
#include "localownrowqueue.h"
#include "localparkedrows.h"
#include "localrefusedrows.h"
#include "localrunconnection.h"
#include "localsavenotices.h"
#include "localupsert.h"
#include "tarnlocaldatabase_export.h"
#include "workerhandover.h"

#include <krcore/fieldtype.h>
#include <tarncore/sqltaskthread.h>

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QMutex>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVariant>

#include <chrono>
#include <memory>

class ExchangeLocalInfo;
class LoadingEntityInfo;
class LocalBulkLoad;
class QSqlQuery;
class TarnLocalDatabaseManagerSettings;
class TarnLocalSavedCache;
class TarnRemoteDataSaver;

// The one writer of rows into the local copy. Own rows (made by this service) are marked for
// sending and go through a queue drained by the worker thread, or are saved at once by the
// synchronous calls; central rows are written as they come unless the locally saved cache
// protects them. Each batch is one upsert whose returned rows become change signals, followed
// by the entity's after-save statements, all under the process-wide local write lock. A
// central batch past the signal limit is written with bound values and announced as one bulk
// change; the loader's bulk loads (TarnLocalCentralLoad) run the after-save statements once
// per load instead of once per batch. A bulk load sees the saver only as a LocalCentralSaver,
// and the saver sees the load only as a LocalBulkLoad.
//
// A queued own row is never dropped. When its save fails for a passing reason (busy, locked,
// I/O, disk full, an SQL error) it stays at the head of the queue and is retried after a
// growing pause (at most maxRetryDelay()). A row the local database refuses for its data (a
// constraint, a type, its size) would fail for ever: it is parked in the local table
// parkedTableName() with its error and the time of its save, logged once, and the queue goes
// on. The first run of the worker puts the parked rows back at the end of the queue, so a
// restart of the service (after a fix) saves them, with the time of their save; a parked row
// whose key has a newer local row by then is dropped instead (logged).
//
// The worker stores the queue in batches: up to maxBatchRows() rows from its head in one
// transaction, each row with its own upsert and change signals as a single save would give
// them, in queue order, and the after-save statements once per batch over the keys of all its
// rows (as the loader's bulk loads do); the signals go out once the batch is committed.
//
// With a queue file (restoreQueueFile) every queued row is first written to that file, so a row
// is durable before anyone hears of it; the file goes whenever the queue is empty, and the rows
// it still holds at a start are stored first. drainQueue() stores what it can within a time
// limit at a stop; the rest stays in the file.
//
// A run of the worker ends when the queue is empty (its connection parked, the queue given
// up) and the next row starts another, on the same thread while that thread still waits for
// it (WorkerHandover): the thread itself runs on up to setWorkerExpiry() after its last
// run, or until a stop request, a cancel, drainQueue() or the destructor.
//
// Central rows never overwrite or delete a row still marked for sending.
//
// "users" rows never carry a usable central digest: the default local session account gets the
// digest of its configured password, every other account an unusable random digest.
//
// The saver keeps the worker thread and the plan, and hands the rest to its jobs: the queue of
// own rows (LocalOwnRowQueue), the parked rows (LocalParkedRows), the stamping of rows
// (LocalRowStamping), the upsert (LocalUpsert), the own rows the central database refused
// (LocalRefusedRows), the change notices and their batches (LocalSaveNotices), the after-save
// statements (LocalAfterSaveStatements) and the own rows of saveOwnEntityDataList
// (LocalOwnListSave), in runs (LocalOwnRuns). The jobs run their statements through a
// LocalStatementRunner, which hands them to the saver's executeQuery.
class TARNLOCALDATABASE_EXPORT TarnLocalDataSaver : public SqlTaskThread, public LocalCentralSaver
{
    Q_OBJECT
public:
    // An after-save statement of an entity.
    using AfterSaveQueryInfo = LocalAfterSaveStatements::Statement;

    // A statement's returned rows, read through Qt or straight from SQLite, as
    // change signals are made of them.
    using NotifyRowSource = LocalSaveNotices::RowSource;

    static const QHash<QString, QList<AfterSaveQueryInfo>> AFTER_SAVE_QUERY_MAP;
    static QHash<QString, QList<AfterSaveQueryInfo>> makeAfterSaveQueryMap();

    explicit TarnLocalDataSaver(QObject *parent = nullptr);
    // The owner stops the worker and waits for it first; a thread kept idle ends here.
    ~TarnLocalDataSaver() override;

    void setExchangeInfo(const std::shared_ptr<ExchangeLocalInfo> &exchangeInfo);
    std::shared_ptr<ExchangeLocalInfo> exchangeInfo() const;
    void setServiceSettings(const std::shared_ptr<TarnLocalDatabaseManagerSettings> &settings);
    std::shared_ptr<TarnLocalDatabaseManagerSettings> serviceSettings() const;
    void setRemoteDataSaver(const std::shared_ptr<TarnRemoteDataSaver> &saver);
    std::shared_ptr<TarnRemoteDataSaver> remoteDataSaver() const;
    void setServiceId(const QUuid &serviceId);
    QUuid serviceId() const;
    TarnLocalSavedCache *localSavedCache() const { return m_savedCache.get(); }

    // How long the worker's thread waits for the next run once the queue is empty
    // (WorkerHandover::defaultExpiryMs).
    void setWorkerExpiry(int milliseconds);
    // Pause before the first retry of a failed queued save and the longest pause (ms).
    void setRetryDelays(int firstMilliseconds, int maxMilliseconds);
    int maxRetryDelay() const;
    int queuedCount() const;
    static QString parkedTableName();
    // Parked rows counted by entity and error, most first.
    using ParkedRows = LocalParkedRows::Group;
    // Reads the parked table on the given local connection (at most 50 groups; *total counts
    // every row); empty when there is none.
    static QList<ParkedRows> parkedRows(const QString &connectionName, int *total = nullptr);

    // Whether the last failed save on this thread failed on a row itself (a constraint, a value
    // too big or of a wrong kind), which a retry fails the same way; *error takes its text.
    static bool lastSaveRefusedRow(QString *error);

    // Rows per batch of the worker (200).
    int maxBatchRows() const;
    // Central rows a save announces one by one; a save of more is one bulk change.
    int singleNoticeLimit() const override { return m_notices.singleNoticeLimit(); }
    void setMaxBatchRows(int rows);
    // Takes the queue file at path: the rows it still holds go to the head of the queue (and
    // the worker starts), and every row queued from now on is written to it first. Returns the
    // number of rows taken back.
    int restoreQueueFile(const QString &path);
    QString queueFilePath() const;
    // At a stop: lets the worker store the queue for at most limit, then stops it once its
    // batch in hand is done; what is left stays in the queue file. True when nothing is left.
    bool drainQueue(std::chrono::milliseconds limit);
    // Own rows of several entities saved the way the worker saves a batch: in order, in one
    // transaction, the after-save statements once per entity over the batch's rows. Returns
    // how many rows from the head were stored (the row after them failed; 0: none was).
    int saveOwnBatch(const QList<QPair<QString, QVariantHash>> &rows,
                     const QString &connectionName);
    // Own rows of one entity stored, announced and sent as one saveNewOwnEntityData() per row
    // would do it, in one transaction: the rows go in runs of one multi-row upsert and one pass
    // of the after-save statements, and their signals are put back in the order single saves
    // give them. A run the database refuses is saved row by row. Returns how many rows failed.
    // The rows of each stored run are let go of at once: the memory of rows handed over
    // (moved in) serves the signal rows of the next runs instead of fresh pages.
    int saveOwnEntityDataList(const QString &entityName, QList<QVariantHash> rows,
                              const QString &connectionName);
    // Own visits saved as saveOwnEntityDataList does, each written after its client's last
    // visit: each saved client's visit order is then written client by client
    // (LocalAfterSaveStatements::appendedVisitStatements, LocalVisitOrder), as the visit order
    // statement would leave it.
    int saveAppendedVisits(QList<QVariantHash> rows, const QString &connectionName);

    void addNewOwnSaveData(const QString &entityName, const QVariantHash &row);
    bool saveNewOwnEntityData(const QString &entityName, const QVariantHash &row,
                              const QString &connectionName);
    bool removeOwnEntityData(const QString &entityName, const QVariant &id,
                             const QString &connectionName);
    bool saveCentralEntityDataList(const QString &entityName, const QList<QVariantHash> &rows,
                                   const QString &connectionName);
    bool removeCentralEntityDataList(const QString &entityName, const QVariantList &ids,
                                     const QString &connectionName);
    // An own row the central database refused because its own row is newer: the central row
    // takes its place and the mark is cleared, in one transaction. Only the refused version
    // (key and change time as local literals) is replaced; false when the row changed since,
    // and for a row central saves skip (the board's own journal rows), which stays marked.
    bool replaceRefusedOwnRow(const QString &entityName, const QVariantHash &centralRow,
                              const QString &idLiteral, const QString &changeTimeLiteral,
                              const QString &connectionName);

    bool saveEntityDataList(const QString &entityName, const QList<QVariantHash> &rows,
                            bool isCentral, const QString &connectionName);
    bool removeEntityDataList(const QString &entityName, const QVariantList &ids, bool isCentral,
                              const QString &connectionName);
    void sendNotify(QSqlQuery *query, const LoadingEntityInfo &entity, bool isChanged,
                    bool isCentral);
    bool processAfterSaveEntityDataList(const QString &entityName, const QList<QVariantHash> &rows,
                                        bool isCentral, const QString &connectionName);
    // Which after-save statements of an entity to run.
    using AfterSavePart = LocalAfterSaveStatements::Part;
    bool processAfterSave(const QString &entityName, const QList<QVariantHash> &rows,
                          bool isCentral, const QString &connectionName, AfterSavePart part,
                          const QList<AfterSaveQueryInfo> *instead = nullptr);

Q_SIGNALS:
    void newOwnDataSaved(const QString &name, const QVariantHash &data);
    void dataChanged(const QString &name, const QVariantHash &data);
    void dataRemoved(const QString &name, const QVariantHash &data);
    void ownDataRemoved(const QString &name, const QVariantHash &data);
    // A run of the worker ended, on the worker's thread: the queue was empty (and given up)
    // or the worker was stopped.
    void runEnded();

protected:
    void run() override;

private:
    class SaverStatements;

    // LocalCentralSaver, for the loader's bulk loads.
    bool saveCentralPortion(const QString &entityName, const QList<QVariantHash> &rows,
                            const QString &connectionName, LocalBulkLoad *load) override;
    bool runCentralAfterSave(const QList<AfterSaveQueryInfo> &statements,
                             const QHash<QString, QString> &replacements,
                             const QString &connectionName,
                             LocalUpsert::RunStatements *kept) override;
    LocalStatementRunner &statements() override;

    // saveEntityDataList; a central bulk load passes itself to collect the after-save keys.
    // Own rows are stamped with changeTime, the current time when it is not valid.
    // instead: the after-save statements to run in place of the entity's.
    bool saveRows(const QString &entityName, const QList<QVariantHash> &rows, bool isCentral,
                  const QString &connectionName, LocalBulkLoad *load,
                  const QDateTime &changeTime = QDateTime(),
                  const QList<AfterSaveQueryInfo> *instead = nullptr);
    int saveOwnList(const QString &entityName, QList<QVariantHash> rows,
                    const QString &connectionName, const QList<AfterSaveQueryInfo> *instead);
    using QueuedRow = LocalOwnRowQueue::Row;

    bool shouldStop() const;
    void startWorker();
    // One run of the worker: the queue stored until it is empty or the worker is stopped.
    void storeQueue();
    // Puts the parked rows at the end of the queue; false when the table could not be read.
    bool restoreParkedRows(const QString &connectionName);
    // Keeps a row that can never be saved; false when even that failed.
    bool parkRow(const QueuedRow &row, const QString &error, const QString &connectionName);
    void unparkRow(qint64 parkedId, const QString &connectionName);
    // Whether the parked row's key has a local row changed after the row was parked.
    bool isParkedRowOutdated(const QueuedRow &row, const QString &connectionName);
    // False when the row's entity can never be saved with the current plan.
    bool isSaveable(const QString &entityName) const;
    int saveQueuedBatch(const QList<QueuedRow> &rows, const QString &connectionName);
    // The after-save rows of a batch in hand, by entity in order of first appearance; set and
    // read only on the thread that saves the batch.
    struct AfterSaveRows
    {
        QStringList entities;
        QHash<QString, QList<QVariantHash>> rows;
    };
    bool isCollectingAfterSave() const;
    void sleepInterruptibly(int milliseconds) const;
    using Notice = LocalSaveNotices::Notice;
    using NotifyRows = LocalSaveNotices::Rows;
    // Starts the send of own rows and emits the signals of a notice.
    void publish(const Notice &notice);
    // A savepoint around one batch; the notices of the batch are published when the
    // outermost batch commits and dropped when it rolls back. Under the global query lock.
    bool beginBatch(QSqlQuery *query) override;
    bool endBatch(QSqlQuery *query, bool commit) override;

    QUuid m_serviceId;
    mutable QMutex m_mutex; // the plan and the service id
    std::shared_ptr<ExchangeLocalInfo> m_exchangeInfo;
    std::shared_ptr<TarnLocalDatabaseManagerSettings> m_settings;
    LocalOwnRowQueue m_queue;
    WorkerHandover m_handover;
    bool m_parkedRestored = false; // only the worker reads and writes it
    LocalRunConnection m_runConnection;
    std::shared_ptr<TarnRemoteDataSaver> m_remoteSaver;
    std::unique_ptr<TarnLocalSavedCache> m_savedCache;
    // The jobs' statements, run by this thread's executeQuery.
    const std::unique_ptr<SaverStatements> m_statements;
    // Guarded by the global query lock. Its own-run flag is set while a run of
    // saveOwnEntityDataList is being saved: all its signals are kept, past the limit, and its
    // upsert fails quietly.
    LocalSaveNotices m_notices;
    LocalAfterSaveStatements m_afterSave;
    LocalUpsert m_upsert;
    LocalRefusedRows m_refused;
    LocalOwnListSave m_ownList;
    AfterSaveRows *m_afterSaveRows = nullptr;
    QThread *m_afterSaveThread = nullptr;
};
