// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnlocaldatasaver.h"
#include "tarnlocaldatasaver_p.h"

#include "exchangelocalinfo.h"
#include "loadingentityinfo.h"
#include "localaftersavestatements.h"
#include "localbulkload.h"
#include "localparkedrows.h"
#include "localrowstamping.h"
#include "localsavenotices.h"
#include "localstatementrunner.h"
#include "localupsert.h"
#include "localwritelock.h"
#include "savingentityinfo.h"
#include "tarnlocaldatabasemanagersettings.h"
#include "tarnlocalsavedcache.h"
#include "tarnremotedatasaver.h"

#include <krcore/dataconnection.h>
#include <krcore/variantops.h>

#include <QDateTime>
#include <QDeadlineTimer>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>

// Stores rows in the local SQLite database, both the service's own rows, which go on to the
// central database, and rows that came from it. Own rows can be queued for the worker thread,
// which takes them in batches through storeQueue and saveQueuedBatch; other callers save directly
// on their own thread. Both ways meet in saveRows, which writes the rows, announces them and runs
// the after-save statements in one transaction. A queued row leaves the queue only once it is
// committed, parked, outdated or not saveable; otherwise it is retried with a growing delay. The
// reason of a failure is kept per thread in lastSaveError.
Q_LOGGING_CATEGORY(lcLocalSaver, "tarn.localdatabase.localsaver")

namespace {

// How long a stop waits, past its limit, for the batch in hand.
constexpr std::chrono::milliseconds batchGrace{10000};
// How often a row's hand-over looks again for a thread that is ending or not yet up.
constexpr std::chrono::milliseconds handOverRetry{5};

QString sendField()
{
    return TarnLocalDatabaseManagerSettings::systemSavedFieldName();
}

// The error of the last failed save on this thread; the worker tells by it whether a retry
// can help.
thread_local QSqlError lastSaveError;

// The local database refuses the row itself: a retry fails the same way.
bool isDataError(const QSqlError &error)
{
    bool ok = false;
    // SQLite keeps the primary code in the low byte of an extended one: a unique violation is
    // 2067, and 2067 & 0xff is 19, SQLITE_CONSTRAINT. An error without a numeric code is not held
    // against the row, so it leads to a retry.
    const int code = error.nativeErrorCode().toInt(&ok) & 0xff;
    if (!ok)
        return false;
    // SQLITE_TOOBIG, SQLITE_CONSTRAINT, SQLITE_MISMATCH, SQLITE_RANGE. SQLITE_ERROR is any SQL
    // error (a table being rebuilt, a schema change): it passes like busy, locked, I/O, full.
    return code == 18 || code == 19 || code == 20 || code == 25;
}

} // namespace

// Lets the helper objects run their SQL through the saver's own executeQuery without knowing the
// saver. It holds only a reference, so it must not outlive the thread object that owns it.
class TarnLocalDataSaver::SaverStatements final : public LocalStatementRunner
{
public:
    explicit SaverStatements(SqlTaskThread &thread) : m_thread(thread) {}

    bool executeQuery(QSqlQuery *query, const QString &sql) override
    {
        return m_thread.executeQuery(query, sql);
    }

private:
    SqlTaskThread &m_thread;
};

// The helpers receive references to m_statements and m_notices, so both must be declared before
// them in the class: members are built in declaration order, whatever the order of this list.
// Notices come back through the lambda to publish, which sends the signals.
TarnLocalDataSaver::TarnLocalDataSaver(QObject *parent)
    : SqlTaskThread(parent), m_savedCache(std::make_unique<TarnLocalSavedCache>()),
      m_statements(std::make_unique<SaverStatements>(*this)),
      m_notices(m_savedCache.get(),
                [this](const LocalSaveNotices::Notice &notice) { publish(notice); }),
      m_afterSave(*m_statements, m_notices), m_upsert(*m_statements, m_notices),
      m_refused(*m_statements, m_notices), m_ownList(*m_statements, m_notices)
{
}

TarnLocalDataSaver::~TarnLocalDataSaver()
{
    // The owner stopped the worker; a thread kept waiting for the next run ends here.
    m_handover.setEnding(true);
    // No time limit here: destroying a QThread that still runs ends the whole program.
    wait();
}

// Must be called on the thread whose save failed and before its next save, because the error is
// thread-local and later saves overwrite it. The text is filled in whatever the answer is.
bool TarnLocalDataSaver::lastSaveRefusedRow(QString *error)
{
    *error = lastSaveError.text();
    return isDataError(lastSaveError);
}

void TarnLocalDataSaver::setExchangeInfo(const std::shared_ptr<ExchangeLocalInfo> &exchangeInfo)
{
    QMutexLocker locker(&m_mutex);
    m_exchangeInfo = exchangeInfo;
}

// Callers take one copy and use it for a whole operation, so a plan set meanwhile neither frees
// nor changes the one they work with.
std::shared_ptr<ExchangeLocalInfo> TarnLocalDataSaver::exchangeInfo() const
{
    QMutexLocker locker(&m_mutex);
    return m_exchangeInfo;
}

void TarnLocalDataSaver::setServiceSettings(
    const std::shared_ptr<TarnLocalDatabaseManagerSettings> &settings)
{
    m_settings = settings;
}

std::shared_ptr<TarnLocalDatabaseManagerSettings> TarnLocalDataSaver::serviceSettings() const
{
    return m_settings;
}

void TarnLocalDataSaver::setRemoteDataSaver(const std::shared_ptr<TarnRemoteDataSaver> &saver)
{
    m_remoteSaver = saver;
}

std::shared_ptr<TarnRemoteDataSaver> TarnLocalDataSaver::remoteDataSaver() const
{
    return m_remoteSaver;
}

void TarnLocalDataSaver::setServiceId(const QUuid &serviceId)
{
    QMutexLocker locker(&m_mutex);
    m_serviceId = serviceId;
}

QUuid TarnLocalDataSaver::serviceId() const
{
    QMutexLocker locker(&m_mutex);
    return m_serviceId;
}

void TarnLocalDataSaver::setRetryDelays(int firstMilliseconds, int maxMilliseconds)
{
    m_queue.setRetryDelays(firstMilliseconds, maxMilliseconds);
}

int TarnLocalDataSaver::maxRetryDelay() const
{
    return m_queue.maxRetryDelay();
}

int TarnLocalDataSaver::queuedCount() const
{
    return m_queue.count();
}

int TarnLocalDataSaver::maxBatchRows() const
{
    return m_queue.maxBatchRows();
}

void TarnLocalDataSaver::setMaxBatchRows(int rows)
{
    m_queue.setMaxBatchRows(rows);
}

void TarnLocalDataSaver::addNewOwnSaveData(const QString &entityName, const QVariantHash &row)
{
    // append tells whether a worker has to be started for the row; when it answers false, storing
    // the row needs nothing more from the caller.
    if (m_queue.append(entityName, row))
        startWorker();
}

int TarnLocalDataSaver::restoreQueueFile(const QString &path)
{
    int restored = 0;
    // The answer of restoreFile only says whether to start the worker. The number of rows comes
    // through the pointer and is returned either way.
    if (m_queue.restoreFile(path, &restored))
        startWorker();
    return restored;
}

QString TarnLocalDataSaver::queueFilePath() const
{
    return m_queue.filePath();
}

void TarnLocalDataSaver::setWorkerExpiry(int milliseconds)
{
    m_handover.setExpiry(milliseconds);
}

// Gives the worker a limited time to store what is queued and tells whether the queue ended up
// empty. With a limit of 2000 ms the waits here last at most about 12 seconds: the limit, then the
// grace for the batch in hand.
bool TarnLocalDataSaver::drainQueue(std::chrono::milliseconds limit)
{
    const QDeadlineTimer deadline(limit);
    // The thread ends once the queue is stored instead of waiting for the next row.
    m_handover.setEnding(true);
    if (m_queue.claimWorker())
        startWorker();
    // The worker ends by itself once the queue is empty. Past the limit it ends after the batch
    // in hand (committed or rolled back, never cut); one that does not even then is left to
    // the owner's stop.
    if (!wait(deadline)) {
        // The interruption shows in shouldStop, which ends both the taking of batches and the
        // pause between retries.
        requestInterruption();
        wait(QDeadlineTimer(batchGrace));
    }
    // Reset only after the waiting, so that a worker started by a later row stays up between runs
    // again.
    m_handover.setEnding(false);
    return m_queue.releaseWorker() == 0;
}

void TarnLocalDataSaver::startWorker()
{
    // The worker's thread, storing or waiting, takes the run. A thread that has just decided
    // to end may not have returned yet; one started from outside (a restart after the WAL
    // clearing) takes the run once it is up.
    while (!m_handover.handOver()) {
        // wait() returns true when the thread has finished or was never started, and only then may
        // start() be called. A false means it is still running, so the hand-over is tried again.
        if (wait(QDeadlineTimer(handOverRetry))) {
            start();
            return;
        }
    }
}

bool TarnLocalDataSaver::shouldStop() const
{
    return isCanceled() || isInterruptionRequested();
}

// Asks for the same two descriptions that saveRows demands of an own row. Before configuration it
// answers true on purpose: saveRows then fails without a database error, which storeQueue treats
// as a reason to retry and not to drop the row.
bool TarnLocalDataSaver::isSaveable(const QString &entityName) const
{
    const std::shared_ptr<ExchangeLocalInfo> plan = exchangeInfo();
    if (!plan || !m_settings)
        return true; // not configured yet: the row waits
    return !plan->loadingEntityInfo(entityName).entityName().isEmpty() &&
           !plan->savingEntityInfo(entityName).entityName().isEmpty();
}

void TarnLocalDataSaver::sleepInterruptibly(int milliseconds) const
{
    const QDeadlineTimer deadline(milliseconds);
    // Sleeps in slices of up to 20 ms so that a stop is noticed soon: 50 ms become about 20, 20
    // and 10. The lower bound of 1 ms keeps the last slice from turning into a busy loop.
    while (!deadline.hasExpired() && !shouldStop())
        QThread::msleep(std::min<qint64>(20, std::max<qint64>(1, deadline.remainingTime())));
}

void TarnLocalDataSaver::run()
{
    // A cancel left from an earlier stop would make shouldStop true at once, so it is cleared
    // before the first run. One thread then serves several runs, with runEnded sent after each.
    resetCanceled();
    m_handover.beginThread();
    do {
        storeQueue();
        Q_EMIT runEnded();
    } while (m_handover.awaitNextRun([this] { return shouldStop(); }));
}

// Works from the head of the queue and removes rows only after their fate is settled, so a stop at
// any point leaves unsettled rows queued. Each pass ends in one of three ways: rows removed, a
// pause before a retry, or the loop's end.
void TarnLocalDataSaver::storeQueue()
{
    const int first = m_queue.firstRetryDelay();
    int delay = first;
    QString connection;
    QList<QueuedRow> batch;
    while (m_queue.take(&batch, [this] { return shouldStop(); })) {
        // The connection is taken with the first batch and again after a failed attempt has
        // dropped it, so a run with nothing to store takes none.
        if (connection.isEmpty())
            connection = m_runConnection.take();
        // Done once per saver object. If the parked rows cannot be read, the flag stays false and
        // the next pass tries again. They are queued behind the batch in hand, whose rows are
        // removed by counting from the head.
        if (!m_parkedRestored)
            m_parkedRestored = restoreParkedRows(connection);
        const QueuedRow &head = batch.constFirst();
        // A row that can never be stored would block all rows behind it, so it is taken off with
        // an error in the log. A parked copy, if it has one, is left where it is.
        if (!isSaveable(head.first)) {
            qCCritical(lcLocalSaver).noquote()
                << tr("Строка объекта %1 не может быть сохранена: объект не сохраняется локально")
                       .arg(head.first);
            m_queue.removeHead(1);
            continue;
        }
        // Writing an old parked version could undo newer data, so an outdated one is removed from
        // both the parked rows and the queue without being saved.
        if (head.parkedId != 0 && isParkedRowOutdated(head, connection)) {
            unparkRow(head.parkedId, connection);
            m_queue.removeHead(1);
            continue;
        }
        // Cleared so that the check after a failure judges this attempt and not an earlier one.
        lastSaveError = QSqlError();
        const int saved = saveQueuedBatch(batch, connection);
        // The count may be smaller than the batch. If the third of five rows fails, two are
        // committed and removed, and the third becomes the head of the next batch. There it fails
        // first, nothing is saved, and the code below decides between parking and a retry.
        if (saved > 0) {
            for (int i = 0; i < saved; ++i)
                unparkRow(batch.at(i).parkedId, connection);
            m_queue.removeHead(saved); // only the worker takes rows off the queue
            delay = first;
            continue;
        }
        // Parking is for rows the database itself refuses, since waiting does not help them. If
        // the parking fails too, the row stays in the queue and takes the retry path, so it is not
        // lost.
        if (isDataError(lastSaveError) && parkRow(head, lastSaveError.text(), connection)) {
            m_queue.removeHead(1);
            continue;
        }
        qCWarning(lcLocalSaver).noquote()
            << tr("Строка объекта %1 не сохранена, повтор через %2 мс").arg(head.first).arg(delay);
        // A fresh connection for the retry, in case this one went bad.
        m_runConnection.drop();
        // The empty name makes the next pass take a new connection.
        connection.clear();
        sleepInterruptibly(delay);
        // With delays set to 100 and 1000 ms the pauses are 100, 200, 400, 800 and then 1000. Any
        // batch that stores a row starts the series over.
        delay = std::min(delay * 2, maxRetryDelay());
    }
    // Stopped (the WAL clearing among others), no connection may stay open.
    if (shouldStop())
        m_runConnection.drop();
    else if (!connection.isEmpty())
        m_runConnection.park();
}

QString TarnLocalDataSaver::parkedTableName()
{
    return LocalParkedRows::tableName();
}

// False means only that the rows could not be read, and the caller will ask again; having none to
// restore is a success.
bool TarnLocalDataSaver::restoreParkedRows(const QString &connectionName)
{
    QList<LocalParkedRows::Row> parked;
    if (!LocalParkedRows::read(*m_statements, connectionName, &parked))
        return false;
    if (parked.isEmpty())
        return true;
    qCWarning(lcLocalSaver).noquote()
        << tr("Отложенных строк: %1, повторное сохранение").arg(parked.size());
    QList<QueuedRow> rows;
    rows.reserve(parked.size());
    // The id lets a successful save delete the parked copy. The saved time is later passed to
    // saveRows as the change time, so a restored row is stamped with its old time and not as a
    // fresh change.
    for (LocalParkedRows::Row &row : parked)
        rows.append(QueuedRow{row.entityName, std::move(row.row), row.id, row.savedAt});
    m_queue.appendRows(rows); // its lock is never taken under the write lock
    return true;
}

// True allows the caller to take the row off the queue, so it must mean that a stored copy exists.
bool TarnLocalDataSaver::parkRow(const QueuedRow &row, const QString &error,
                                 const QString &connectionName)
{
    if (row.parkedId != 0)
        return true; // parked before this start: it stays where it is
    return LocalParkedRows::park(row.first, row.second, error, connectionName);
}

void TarnLocalDataSaver::unparkRow(qint64 parkedId, const QString &connectionName)
{
    LocalParkedRows::unpark(parkedId, connectionName);
}

bool TarnLocalDataSaver::isParkedRowOutdated(const QueuedRow &row, const QString &connectionName)
{
    const std::shared_ptr<ExchangeLocalInfo> plan = exchangeInfo();
    const QUuid service = serviceId();
    // Without a plan the age cannot be judged, so the row is kept and goes on to the save.
    if (!plan)
        return false;
    return LocalParkedRows::isOutdated(*m_statements,
                                       {row.parkedId, row.first, row.second, row.savedAt},
                                       plan->loadingEntityInfo(row.first), service, connectionName);
}

QList<TarnLocalDataSaver::ParkedRows> TarnLocalDataSaver::parkedRows(const QString &connectionName,
                                                                     int *total)
{
    return LocalParkedRows::groups(connectionName, total);
}

const QHash<QString, QList<TarnLocalDataSaver::AfterSaveQueryInfo>>
    TarnLocalDataSaver::AFTER_SAVE_QUERY_MAP = LocalAfterSaveStatements::statementMap();

QHash<QString, QList<TarnLocalDataSaver::AfterSaveQueryInfo>>
TarnLocalDataSaver::makeAfterSaveQueryMap()
{
    return LocalAfterSaveStatements::makeStatementMap();
}

bool TarnLocalDataSaver::processAfterSaveEntityDataList(const QString &entityName,
                                                        const QList<QVariantHash> &rows,
                                                        bool isCentral,
                                                        const QString &connectionName)
{
    return processAfterSave(entityName, rows, isCentral, connectionName, AfterSavePart::All);
}

bool TarnLocalDataSaver::processAfterSave(const QString &entityName,
                                          const QList<QVariantHash> &rows, bool isCentral,
                                          const QString &connectionName, AfterSavePart part,
                                          const QList<AfterSaveQueryInfo> *instead)
{
    // The local pointer keeps the plan alive while the helper works with the raw one, even if
    // setExchangeInfo replaces it meanwhile.
    const std::shared_ptr<ExchangeLocalInfo> plan = exchangeInfo();
    return m_afterSave.process(plan.get(), entityName, rows, isCentral, connectionName, part,
                               instead);
}

bool TarnLocalDataSaver::runCentralAfterSave(const QList<AfterSaveQueryInfo> &statements,
                                             const QHash<QString, QString> &replacements,
                                             const QString &connectionName,
                                             LocalUpsert::RunStatements *kept)
{
    const std::shared_ptr<ExchangeLocalInfo> plan = exchangeInfo();
    return m_afterSave.run(plan.get(), statements, replacements, true, connectionName, kept);
}

int TarnLocalDataSaver::saveOwnBatch(const QList<QPair<QString, QVariantHash>> &rows,
                                     const QString &connectionName)
{
    QList<QueuedRow> queued;
    queued.reserve(rows.size());
    // An id of 0 marks a row that was never parked, and the null time means that no earlier change
    // time is handed on.
    for (const auto &[entityName, row] : rows)
        queued.append(QueuedRow{entityName, row, 0, QDateTime()});
    return saveQueuedBatch(queued, connectionName);
}

// Saves the leading rows that succeed in one transaction and returns their number; rows after the
// first failure are not tried. Zero means nothing was kept, with the reason in lastSaveError.
int TarnLocalDataSaver::saveQueuedBatch(const QList<QueuedRow> &rows, const QString &connectionName)
{
    if (rows.isEmpty())
        return 0;
    // Held over the whole batch. saveRows takes the same lock and calls beginBatch and endBatch
    // again for each row, so both the lock and the batches have to nest on one thread.
    const LocalWriteLock locker(LocalWriteLock::OwnRows);
    QSqlQuery query(QSqlDatabase::database(connectionName, true));
    if (!beginBatch(&query)) {
        lastSaveError = query.lastError();
        return 0;
    }
    AfterSaveRows afterSave;
    // While these two are set, saveRows on this thread adds its rows to the local collection
    // instead of running all after-save statements for each row. The pointer leads to a stack
    // object, so it must be reset before this function returns.
    m_afterSaveRows = &afterSave;
    m_afterSaveThread = QThread::currentThread();
    int saved = 0;
    for (const QueuedRow &row : rows) {
        // A row that fails is tried again alone, at the head of the next batch.
        if (!isSaveable(row.first) ||
            !saveRows(row.first, {row.second}, false, connectionName, nullptr, row.savedAt))
            break;
        ++saved;
    }
    m_afterSaveRows = nullptr;
    m_afterSaveThread = nullptr;
    // Runs the once-per-batch statements by entity, in the order the entities first appeared.
    // Queued rows of A, B and A give two rounds: A with two rows, then B with one.
    for (const QString &entityName : std::as_const(afterSave.entities)) {
        const QList<QVariantHash> entityRows = afterSave.rows.value(entityName);
        qCInfo(lcLocalSaver).noquote() << tr("Сохранено %1 строк в %2 %3")
                                              .arg(entityRows.size())
                                              .arg(entityName, tr("для передачи в центральную БД"));
        // The batch's rows stand or fall with what they derive.
        if (!processAfterSave(entityName, entityRows, false, connectionName,
                              AfterSavePart::OncePerBatch)) {
            lastSaveError = m_afterSave.lastError();
            // Setting the count to zero turns the endBatch below into a rollback of every row in
            // the batch.
            saved = 0;
            break;
        }
    }
    // The error of the row that stopped the batch, unless the commit itself failed.
    const QSqlError rowError = lastSaveError;
    const bool committed = endBatch(&query, saved > 0);
    if (committed || saved == 0)
        lastSaveError = rowError;
    return committed ? saved : 0;
}

bool TarnLocalDataSaver::isCollectingAfterSave() const
{
    // The thread is compared too, because a direct save on another thread may run during a batch
    // and must run its own after-save statements in full.
    return m_afterSaveRows && m_afterSaveThread == QThread::currentThread();
}

bool TarnLocalDataSaver::saveNewOwnEntityData(const QString &entityName, const QVariantHash &row,
                                              const QString &connectionName)
{
    return saveEntityDataList(entityName, {row}, false, connectionName);
}

bool TarnLocalDataSaver::removeOwnEntityData(const QString &entityName, const QVariant &id,
                                             const QString &connectionName)
{
    return removeEntityDataList(entityName, {id}, false, connectionName);
}

bool TarnLocalDataSaver::saveCentralEntityDataList(const QString &entityName,
                                                   const QList<QVariantHash> &rows,
                                                   const QString &connectionName)
{
    return saveEntityDataList(entityName, rows, true, connectionName);
}

bool TarnLocalDataSaver::removeCentralEntityDataList(const QString &entityName,
                                                     const QVariantList &ids,
                                                     const QString &connectionName)
{
    return removeEntityDataList(entityName, ids, true, connectionName);
}

bool TarnLocalDataSaver::saveEntityDataList(const QString &entityName,
                                            const QList<QVariantHash> &rows, bool isCentral,
                                            const QString &connectionName)
{
    return saveRows(entityName, rows, isCentral, connectionName, nullptr);
}

bool TarnLocalDataSaver::saveCentralPortion(const QString &entityName,
                                            const QList<QVariantHash> &rows,
                                            const QString &connectionName, LocalBulkLoad *load)
{
    return saveRows(entityName, rows, true, connectionName, load);
}

// The common path of all saves: check the descriptions, turn rows into cells, upsert, announce,
// derive, commit. An empty list or missing configuration is a failure, while rows that leave no
// cells to write are a success. A null load means an ordinary save; a given one postpones the
// after-save statements.
bool TarnLocalDataSaver::saveRows(const QString &entityName, const QList<QVariantHash> &rows,
                                  bool isCentral, const QString &connectionName,
                                  LocalBulkLoad *load, const QDateTime &changeTime,
                                  const QList<AfterSaveQueryInfo> *instead)
{
    const std::shared_ptr<TarnLocalDatabaseManagerSettings> settings = m_settings;
    const std::shared_ptr<ExchangeLocalInfo> plan = exchangeInfo();
    if (rows.isEmpty() || !settings || !plan)
        return false;
    const LoadingEntityInfo loading = plan->loadingEntityInfo(entityName);
    if (loading.entityName().isEmpty()) {
        qCWarning(lcLocalSaver).noquote()
            << tr("Не найдено описание объекта %1 для загрузки в локальную БД").arg(entityName);
        return false;
    }
    const SavingEntityInfo saving = plan->savingEntityInfo(entityName);
    // Rows from the central database need only the loading description; own rows also need the one
    // by which they are sent on.
    if (!isCentral && saving.entityName().isEmpty()) {
        qCWarning(lcLocalSaver).noquote()
            << tr("Не найдено описание объекта %1 для сохранения локальную БД для последующей "
                  "передачи в центральную")
                   .arg(entityName);
        return false;
    }

    const LocalUpsert::Shape shape = LocalUpsert::makeShape(loading, saving, isCentral);
    LocalRowStamping::Save save;
    save.entityName = entityName;
    save.isCentral = isCentral;
    save.pkey = saving.pkeyFieldName();
    save.operatorId = serviceId();
    save.changeTime = changeTime;
    save.photoPath = settings->photoCashPath();
    save.savedCache = m_savedCache.get();
    // Prepared before the write lock is taken, which keeps the time under the lock short.
    const QList<QVariantList> cells = LocalRowStamping::cells(save, shape, rows);
    if (cells.isEmpty())
        return true;

    // Every upserted row comes back from RETURNING. A central batch past the signal limit is
    // announced as one bulk change and protects nothing, so its rows are not read back, and
    // it is written row by row through one prepared statement with bound values.
    const bool readBack = !isCentral || cells.size() <= m_notices.singleNoticeLimit();
    QSqlQuery query(QSqlDatabase::database(connectionName, true));
    // Has to be set before the statement runs; the returned rows are read once from first to last,
    // so they need not be cached.
    query.setForwardOnly(true);
    const LocalWriteLock locker(isCentral ? LocalWriteLock::OtherRows : LocalWriteLock::OwnRows);
    // One transaction per batch: the rows and the rows made from them by the after-save
    // statements land together.
    if (!beginBatch(&query)) {
        lastSaveError = query.lastError();
        return false;
    }
    // A bulk load prepares each statement once for all its portions.
    LocalUpsert::PreparedFor preparedFor;
    // Only the path with bound values uses this. The lambda holds the bare pointer, so the load
    // must live until the upsert returns.
    if (load)
        preparedFor = [load](const QString &statement) { return load->preparedUpsert(statement); };
    bool written = false;
    if (m_notices.isOwnRun())
        written = m_upsert.ownRun(shape, cells, loading, connectionName, m_ownList.runStatements());
    else
        written = readBack ? m_upsert.literals(&query, shape, cells)
                           : LocalUpsert::bound(connectionName, shape, cells, preparedFor);
    if (!written)
        return endBatch(&query, false);
    // A batch of the queue says it once for all its rows.
    if (isCentral || !isCollectingAfterSave()) {
        qCInfo(lcLocalSaver).noquote()
            << tr("Сохранено %1 строк в %2 %3")
                   .arg(cells.size())
                   .arg(entityName,
                        isCentral ? tr("из центральной БД") : tr("для передачи в центральную БД"));
    }
    // A run of saveOwnEntityDataList announced its rows as it read them.
    if (readBack && !m_notices.isOwnRun())
        sendNotify(&query, loading, true, isCentral);
    else if (!readBack)
        m_notices.post(loading, true, {QVariantHash()}, isCentral);
    // Closes the RETURNING statement before further SQL and the end of the transaction, because
    // SQLite does not commit while a writing statement is still open.
    query.clear();
    // A bulk load collects the rows' keys and runs the after-save statements once at its end;
    // so does a batch of the queue.
    bool derived = true;
    if (load) {
        load->collectAfterSaveKeys(rows);
    } else if (!isCentral && isCollectingAfterSave()) {
        // In a queue batch the per-row part runs now, inside the outer transaction, and
        // saveQueuedBatch runs the rest once per entity.
        derived = processAfterSave(entityName, rows, false, connectionName, AfterSavePart::PerRow);
        // Must be checked before the next step, whose operator[] creates the key; otherwise the
        // entity would never enter the ordered list.
        if (!m_afterSaveRows->rows.contains(entityName))
            m_afterSaveRows->entities.append(entityName);
        m_afterSaveRows->rows[entityName] += rows;
    } else {
        derived = processAfterSave(entityName, rows, isCentral, connectionName, AfterSavePart::All,
                                   instead);
    }
    if (derived)
        return endBatch(&query, true);
    // Rows whose derived rows could not be written are not kept without them.
    const QSqlError error = m_afterSave.lastError();
    endBatch(&query, false);
    lastSaveError = error;
    return false;
}

int TarnLocalDataSaver::saveOwnEntityDataList(const QString &entityName, QList<QVariantHash> rows,
                                              const QString &connectionName)
{
    return saveOwnList(entityName, std::move(rows), connectionName, nullptr);
}

int TarnLocalDataSaver::saveAppendedVisits(QList<QVariantHash> rows, const QString &connectionName)
{
    // Built on the first call and shared by later ones. These statements replace the usual
    // after-save set of the entity for this save.
    static const QList<AfterSaveQueryInfo> statements =
        LocalAfterSaveStatements::appendedVisitStatements();
    return saveOwnList(QStringLiteral("client_visit_history"), std::move(rows), connectionName,
                       &statements);
}

int TarnLocalDataSaver::saveOwnList(const QString &entityName, QList<QVariantHash> rows,
                                    const QString &connectionName,
                                    const QList<AfterSaveQueryInfo> *instead)
{
    const std::shared_ptr<ExchangeLocalInfo> plan = exchangeInfo();
    // The result counts rows that were not stored, the reverse of saveOwnBatch. Without a plan
    // that is the whole list.
    if (!plan)
        return int(rows.size());
    // m_ownList decides how the list is split and calls this for each part. The lambda captures
    // locals by reference, so it must not be kept beyond the save call.
    const auto saveOwn = [&](const QList<QVariantHash> &part) {
        return saveRows(entityName, part, false, connectionName, nullptr, QDateTime(), instead);
    };
    return m_ownList.save(entityName, plan->loadingEntityInfo(entityName).pkeyFieldName(),
                          std::move(rows), connectionName, saveOwn, &lastSaveError);
}

bool TarnLocalDataSaver::replaceRefusedOwnRow(const QString &entityName,
                                              const QVariantHash &centralRow,
                                              const QString &idLiteral,
                                              const QString &changeTimeLiteral,
                                              const QString &connectionName)
{
    const std::shared_ptr<ExchangeLocalInfo> plan = exchangeInfo();
    if (!plan || !m_settings)
        return false;
    const LoadingEntityInfo loading = plan->loadingEntityInfo(entityName);
    // A row no central save may overwrite (the board's own journal) would only lose its mark:
    // its refused version would stay here unsent. It keeps the mark instead.
    const QUuid id = QUuid::fromString(centralRow.value(loading.pkeyFieldName()).toString());
    if (m_savedCache->isDataNotRemotedEditable(entityName, id))
        return false;
    // Saved as a central row, so the replacement is not announced as an own change that has to be
    // sent back.
    const auto saveCentral = [&](const QVariantHash &row) {
        return saveRows(entityName, {row}, true, connectionName, nullptr);
    };
    return m_refused.replace(loading, centralRow, idLiteral, changeTimeLiteral, connectionName,
                             saveCentral, &lastSaveError);
}

bool TarnLocalDataSaver::removeEntityDataList(const QString &entityName, const QVariantList &ids,
                                              bool isCentral, const QString &connectionName)
{
    const std::shared_ptr<ExchangeLocalInfo> plan = exchangeInfo();
    if (ids.isEmpty() || !plan)
        return false;
    const LoadingEntityInfo loading = plan->loadingEntityInfo(entityName);
    if (loading.entityName().isEmpty()) {
        qCWarning(lcLocalSaver).noquote()
            << tr("Не найдено описание объекта %1 для удаления из локальной БД").arg(entityName);
        return false;
    }
    if (!isCentral && plan->savingEntityInfo(entityName).entityName().isEmpty()) {
        qCWarning(lcLocalSaver).noquote()
            << tr("Не найдено описание объекта %1 для удаления из локальной БД для последующей "
                  "передачи в центральную")
                   .arg(entityName);
        return false;
    }
    // The mutex is recursive, so code called from here may lock it again on the same thread.
    QMutexLocker<QRecursiveMutex> locker(&kr::DataConnection::globalQueryMutex());
    QSqlQuery query(QSqlDatabase::database(connectionName, true));
    QString statement = loading.localRemoveShablon().arg(
        kr::variantops::variantToSqlForExp(QVariant(ids), QStringLiteral("NULL"), false));
    // Both additions below go at the end of the statement, where a condition after RETURNING would
    // be invalid SQL. A template that brings its own RETURNING is therefore run as it stands.
    const bool hasReturning = statement.contains(QLatin1String("RETURNING"), Qt::CaseInsensitive);
    // Checked in the delete itself: a row marked after the caller chose its keys stays.
    if (isCentral && plan->containsSavingEntity(entityName) && !hasReturning)
        statement += QStringLiteral(" AND COALESCE(%1, 0) = 0").arg(sendField());
    if (!hasReturning)
        statement += QStringLiteral("\nRETURNING *");
    if (!executeQuery(&query, statement))
        return false;
    // RETURNING yields only the rows really deleted, so ids that matched nothing are not
    // announced.
    sendNotify(&query, loading, false, isCentral);
    // Keys that were not there still ask for a send.
    if (!isCentral && m_remoteSaver)
        m_remoteSaver->startSendDataToRemote(entityName);
    return true;
}

void TarnLocalDataSaver::sendNotify(QSqlQuery *query, const LoadingEntityInfo &entity,
                                    bool isChanged, bool isCentral)
{
    m_notices.readQuery(query, entity, isChanged, isCentral);
}

// Own changes first wake the remote saver, then go out as both signals; central ones send
// dataChanged only, which keeps them from being passed on as own data. The signal name is built
// from the entity, for example "client_visit_history_changed". A notice without rows sends no
// signal but still starts the sending of own data.
void TarnLocalDataSaver::publish(const Notice &notice)
{
    if (!notice.isCentral && m_remoteSaver)
        m_remoteSaver->startSendDataToRemote(notice.entityName);
    const QString name = notice.entityName + (notice.isChanged ? QStringLiteral("_changed")
                                                               : QStringLiteral("_removed"));
    for (const QVariantHash &row : notice.rows) {
        Q_EMIT dataChanged(name, row);
        if (!notice.isCentral)
            Q_EMIT newOwnDataSaved(name, row);
    }
}

bool TarnLocalDataSaver::beginBatch(QSqlQuery *query)
{
    return m_notices.beginBatch(*m_statements, query);
}

bool TarnLocalDataSaver::endBatch(QSqlQuery *query, bool commit)
{
    // Passes the calling thread's error slot, so a failed commit can be read afterwards through
    // lastSaveRefusedRow.
    return m_notices.endBatch(*m_statements, query, commit, &lastSaveError);
}

// The reference is valid only as long as this saver exists.
LocalStatementRunner &TarnLocalDataSaver::statements()
{
    return *m_statements;
}

#include "moc_tarnlocaldatasaver.cpp"
