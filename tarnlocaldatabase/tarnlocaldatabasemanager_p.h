// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QLoggingCategory>
#include <QMetaObject>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariant>

#include <chrono>
#include <memory>

class ExchangeLocalInfo;
class TaskThread;
class TarnLocalDataSaver;
class TarnLocalDatabaseManager;
class TarnLocalDatabaseManagerSettings;
class TarnPgsqlNotifier;
class TarnRemoteDataLoader;
class TarnRemoteDataSaver;

Q_DECLARE_LOGGING_CATEGORY(lcManager)

// The parts of TarnLocalDatabaseManager. They are made in member order and released in the
// reverse order, after the worker threads have been stopped.
class TarnLocalDatabaseManagerPrivate
{
public:
    // A worker thread with the name shown in the WAL-clearing messages.
    struct Worker
    {
        TaskThread *thread = nullptr;
        QString displayName;
    };

    // The service type of the decision service in the central services table.
    static constexpr int decisionServiceType = 5;

    explicit TarnLocalDatabaseManagerPrivate(TarnLocalDatabaseManager *q);
    ~TarnLocalDatabaseManagerPrivate();

    std::shared_ptr<TarnLocalDatabaseManagerSettings> settings() const { return m_settings; }
    std::shared_ptr<ExchangeLocalInfo> exchangeInfo() const { return m_exchangeInfo; }
    std::shared_ptr<TarnLocalDataSaver> dataSaver() const { return m_dataSaver; }
    std::shared_ptr<TarnPgsqlNotifier> notifyThread() const { return m_notifyThread; }
    std::shared_ptr<TarnRemoteDataLoader> dataLoader() const { return m_dataLoader; }
    std::shared_ptr<TarnRemoteDataSaver> remoteDataSaver() const { return m_remoteDataSaver; }
    std::shared_ptr<QTimer> checkTimer() const { return m_checkTimer; }
    bool isListened() const { return m_isListened; }
    void setIsListened(bool listened) { m_isListened = listened; }

    // Applies a new service configuration object; false when it equals the stored one.
    bool setSettingsJson(const QJsonObject &json);
    // The LISTEN channels: "<entity>_changed" and "<entity>_removed" of every loading entity.
    void fillNotifyList();

    // The four workers in stopping order, and in restarting order.
    QList<Worker> stoppingOrder() const;
    QList<Worker> restartingOrder() const;

    // A load pass of one entity (an empty name: every entity); held back while the WAL is
    // cleared and asked for once the loader runs again.
    void requestLoad(const QString &entityName);

    // WAL clearing: the workers still to finish; the give-up timer ends the wait.
    bool isClearingWal() const { return m_clearingWal; }
    void beginWalClearing(const QStringList &closedConnections);
    void workerFinished(TaskThread *thread);
    void giveUpWaiting();

    // When the services row the configuration came from was changed centrally: a row of the
    // same service changed earlier does not replace it.
    QVariant serviceRowTime;
    // The last preloadData failed to load from the central database (and said why).
    bool centralLoadFailed = false;
    mutable QMutex hiddenColumnsMutex; // protects hiddenColumns
    QHash<QString, QStringList> hiddenColumns;
    std::chrono::milliseconds workerStopTimeout{10000};
    std::chrono::milliseconds stopDrainTimeout{10000};

private:
    void finishWalClearing();
    void stopWorkers();

    TarnLocalDatabaseManager *q;
    std::shared_ptr<TarnLocalDatabaseManagerSettings> m_settings;
    std::shared_ptr<ExchangeLocalInfo> m_exchangeInfo;
    std::shared_ptr<TarnLocalDataSaver> m_dataSaver;
    std::shared_ptr<TarnPgsqlNotifier> m_notifyThread;
    std::shared_ptr<TarnRemoteDataLoader> m_dataLoader;
    std::shared_ptr<TarnRemoteDataSaver> m_remoteDataSaver;
    std::shared_ptr<QTimer> m_checkTimer;
    bool m_isListened = false;
    const int m_checkTimerPeriod = 1000; // ms

    bool m_clearingWal = false;
    QList<Worker> m_stopping;                       // interrupted, not yet finished
    QList<TaskThread *> m_finished;                 // stopped: waited for before restarting
    QList<TaskThread *> m_givenUp;                  // did not stop: not restarted
    QList<QMetaObject::Connection> m_finishedHooks; // QThread::finished while clearing
    QStringList m_closedConnections;                // framework connections to reopen
    QStringList m_deferredLoads;                    // load requests made while clearing
    QTimer m_giveUpTimer;
};
