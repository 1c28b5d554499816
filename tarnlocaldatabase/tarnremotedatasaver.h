// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "localrunconnection.h"
#include "tarnlocaldatabase_export.h"
#include "workerhandover.h"

#include <tarncore/sqltaskthread.h>

#include <QDateTime>
#include <QDeadlineTimer>
#include <QHash>
#include <QMap>
#include <QMutex>
#include <QSet>
#include <QString>

#include <memory>

class ExchangeLocalInfo;
class QTimer;
class TarnCentralSession;
class TarnLocalDataSaver;
class TarnLocalDatabaseManagerSettings;

// Sends the rows made by this service (local rows marked "is_need_send_to_main" = 1) to the
// central database, entity by entity of the exchange plan's saving list, oldest first, in
// batches of 500, and clears the mark of the rows that went through, on one central session
// kept open from pass to pass (made anew after a failure). Each start runs one pass
// and ends, the next pass on the same thread while it waits for one (WorkerHandover,
// setWorkerExpiry()); when the central database cannot be reached, a single-shot timer in the
// creating thread asks for a new pass after retryInterval().
//
// The process-wide local write lock is held only while the marked rows are read and while
// their marks are cleared, never during the central upserts. A mark is cleared only when the
// row has not changed locally since it was read. A row the central database refuses stays
// marked and is skipped for the rest of the pass, so it never holds back the rows behind it.
// An upsert never replaces a central row that is newer than the local copy. The row's change
// time is sent in the central server's clock (the board's own zone never shifts it), so the
// comparison is the same on every board. A refused row is replaced locally by the newer
// central row through the local data saver, once, and loses its mark; without a local data
// saver it stays marked and is skipped for the rest of the pass.
//
// While the central database cannot be reached, requests for single entities (the local saver
// asks after every save) only note what is due: the retry timer tries again, its interval
// doubling after each failed pass up to maxRetryInterval(), and the unreachable database is
// logged at most once a minute. A request for every entity (the manager's, when the
// central-change listener has reconnected) starts a pass at once and resets the back-off.
class TARNLOCALDATABASE_EXPORT TarnRemoteDataSaver : public SqlTaskThread
{
    Q_OBJECT
public:
    explicit TarnRemoteDataSaver(QObject *parent = nullptr);
    // Cancels a running pass and waits for it.
    ~TarnRemoteDataSaver() override;

    void setExchangeInfo(const std::shared_ptr<ExchangeLocalInfo> &exchangeInfo);
    std::shared_ptr<ExchangeLocalInfo> exchangeInfo() const;
    void setServiceSettings(const std::shared_ptr<TarnLocalDatabaseManagerSettings> &settings);
    // Writes the newer central rows in place of refused own rows; not owned (the local data
    // saver owns this saver).
    void setLocalDataSaver(const std::weak_ptr<TarnLocalDataSaver> &saver);

    bool isNeedSendData() const;
    // Sets the need flag; an empty name asks for every entity, a name is added to (need) or
    // removed from (no need) the requested entities.
    void setIsNeedSendData(bool need, const QString &entityName);
    QSet<QString> entitiesToSend() const;
    QMap<QString, QDateTime> lastSendedTime() const;

    // Milliseconds before a failed pass is tried again (60000); each further failure doubles
    // the wait up to maxRetryInterval() (600000, never below retryInterval()).
    int retryInterval() const;
    void setRetryInterval(int milliseconds);
    int maxRetryInterval() const;
    void setMaxRetryInterval(int milliseconds);
    // True after a pass that could not reach the central database, until one that could.
    bool isCentralUnreachable() const;
    // How long the thread of a pass waits for the next one (WorkerHandover::defaultExpiryMs).
    void setWorkerExpiry(int milliseconds);

    // One sweep over the saving list; false when an entity could not be sent.
    bool sendDataToRemote(const QString &centralConnectionName, const QString &localConnectionName);
    // Every marked row of one entity; false when the local database or the central database
    // failed (not for rows the central database refused).
    bool sendDataToRemote(const QString &entityName, const QString &centralConnectionName,
                          const QString &localConnectionName);

public Q_SLOTS:
    // Requests sending (an empty name: every entity) and starts a pass when idle. A name that
    // is not in the saving list is ignored.
    void startSendDataToRemote(const QString &entityName);
    void onTimerTimeout();

Q_SIGNALS:
    // A pass ended, on its thread.
    void passEnded();

protected:
    void run() override;

private:
    struct Batch;
    bool isStopping() const;
    void runPass();
    // False when a sweep failed (the retry timer is armed).
    bool runSweeps(const QString &central, const QString &local);
    // Decides under the mutex whether the run ends; false while requests are pending.
    bool endRun(bool lastSweepSent);
    // Arms the retry timer for the current back-off and doubles it.
    void armRetryTimer();
    void parkLocalConnection();
    void noteCentralReached();
    void noteCentralUnreachable(const QString &reason);
    void startIfIdle();
    bool readBatch(const QString &select, const QString &local, Batch *batch);
    enum class RowSend { Sent, Newer, Failed };
    RowSend upsertRow(const Batch &batch, int row, const QString &central);
    // The newer central row in place of the refused local one; false when it stays marked.
    bool takeNewerCentralRow(const Batch &batch, int row, const QString &central,
                             const QString &local);
    // Clears the marks of the rows sent (batch row numbers) that still hold what was sent.
    bool clearMarks(const Batch &batch, const QList<int> &sentRows, const QString &local);
    // The index through which a pass finds the table's marked rows, made once.
    void ensureMarkIndex(const QString &table, const QString &local);

    mutable QMutex m_mutex; // protects the members up to m_localSaver
    bool m_isNeedSendData = false;
    bool m_passActive = false; // a pass is started or running
    quint64 m_runsBegun = 0;   // runs that have reached their first line
    QSet<QString> m_entitiesToSend;
    std::shared_ptr<ExchangeLocalInfo> m_exchangeInfo;
    QMap<QString, QDateTime> m_lastSendedTime;
    std::shared_ptr<TarnLocalDatabaseManagerSettings> m_settings;
    std::weak_ptr<TarnLocalDataSaver> m_localSaver;
    int m_retryInterval = 60000;
    int m_maxRetryInterval = 600000;
    int m_nextRetry = 0; // the wait after the next failure; 0: retryInterval()
    bool m_centralUnreachable = false;
    QDeadlineTimer m_nextUnreachableLog; // the unreachable database is told once a minute

    const QString m_markFieldName;
    const int m_batchSize = 500;
    QTimer *m_retryTimer;
    // The central connection, kept open from run to run (used by the run's thread only).
    std::unique_ptr<TarnCentralSession> m_session;
    // Per "table|id" the central stamp of this saver's last write of the row (run's thread only).
    QHash<QString, QString> m_ownStamps;
    // "connection|table" whose mark index is made (run's thread only).
    QSet<QString> m_markIndexed;
    LocalRunConnection m_runConnection;
    WorkerHandover m_handover;
};
