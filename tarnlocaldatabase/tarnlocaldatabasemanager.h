// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnlocaldatabase_export.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVariant>

#include <chrono>
#include <memory>

class ExchangeLocalInfo;
class QSqlQuery;
class TarnLocalDatabaseManagerPrivate;
class TarnLocalDatabaseManagerSettings;

// The one object through which the service uses its local SQLite copy of the central data.
// It owns the settings, the exchange plan, the local data saver, the central-change listener,
// the remote loader, the remote saver and the check timer, wires them at construction and
// starts nothing until asked. Start-up: setServiceUuid, setApiKey, initLocalDatabase,
// preloadData, settingsJson, startListen.
//
// Lives in the main thread; its slots and the start-up and listening calls are made there.
// addNewSaveData, saveNewLocalData, saveNewLocalDataList, saveForeignEntityDataList,
// appendNewEntityForLoad,
// appendNewEntityForFullReload and outsideNotificationData may be called from any thread.
// Failures are logged; the start-up calls answer false, failed statements also emit error().
//
// The destructor stops the worker threads (interruption request, bounded wait) before the
// parts are released, so no running thread is destroyed.
class TARNLOCALDATABASE_EXPORT TarnLocalDatabaseManager : public QObject
{
    Q_OBJECT
public:
    explicit TarnLocalDatabaseManager(QObject *parent = nullptr);
    ~TarnLocalDatabaseManager() override;

    // Identity selecting the service's configuration row.
    void setServiceUuid(const QUuid &serviceUuid);
    QUuid serviceUuid() const;
    void setApiKey(const QUuid &apiKey);
    QUuid apiKey() const;
    // Id of the service's configuration row; null until the row was read.
    QUuid serviceId() const;
    std::shared_ptr<TarnLocalDatabaseManagerSettings> settings() const;
    std::shared_ptr<ExchangeLocalInfo> exchangeInfo() const;

    // Opens the framework's default connection, registers the default local session on it
    // and checks the local schema (the caller's thread keeps handling events meanwhile).
    bool initLocalDatabase();
    // Makes sure the service's configuration row is local and the critical data is loaded.
    // A load from the central database that fails says so, with the database's text.
    bool preloadData();
    bool preloadLocalData(const QString &connectionName);
    // Whether the last preloadData failed in its load from the central database.
    bool centralLoadFailed() const;
    // Reads the service's configuration row from the local database; true when found.
    bool loadLocalConfigJson(const QString &connectionName);
    // Takes the service id and the configuration object from a configuration row
    // ({"id", "config"}); emits settingsJsonChanged when the object changed.
    void fillConfigJson(const QVariantHash &row);
    // Runs one statement; a failure is logged and emitted as error().
    bool executeQuery(QSqlQuery *query, const QString &sql);

    // The service configuration object; empty while no row was found.
    QJsonObject settingsJson() const;
    QVariantList buildingIdList() const;
    QVariantList checkPointDeviceIdList() const;

    // Queues a locally made row for the local saver and returns at once.
    void addNewSaveData(const QString &entityName, const QVariantHash &row);
    // Saves a locally made row now, on the caller's thread and its named local connection.
    bool saveNewLocalData(const QString &entityName, const QVariantHash &row,
                          const QString &connectionName);
    // Saves locally made rows of one entity now, with the rows, signals and sending that one
    // saveNewLocalData per row gives, in one transaction; returns how many rows failed. Rows
    // handed over (moved in) are let go of as they are stored.
    int saveNewLocalDataList(const QString &entityName, QList<QVariantHash> rows,
                             const QString &connectionName);
    // saveNewLocalDataList of own visits each written after its client's last visit: their
    // order is brought up to date from the clients' latest visits alone.
    int saveAppendedVisits(QList<QVariantHash> rows, const QString &connectionName);
    // Saves rows that came from the central database.
    bool saveForeignEntityDataList(const QString &entityName, const QList<QVariantHash> &rows,
                                   const QString &connectionName);
    // Queues a load pass (an empty name: every loading entity) and starts the loader.
    void appendNewEntityForLoad(const QString &entityName);
    // Queues a full reload (an empty name: every loading entity) and starts the loader.
    void appendNewEntityForFullReload(const QString &entityName);

    // Starts the listener and the check timer and catches up once; always true.
    bool startListen();
    void stopListen();
    bool isListened() const;
    // Whether the listener is connected to the central database.
    bool isServerConnected() const;
    // Starts one maintenance run on the global thread pool; the WAL files are cleared after it.
    void startMaintenanceDatabase();

    // How long clearWalLogs waits for a worker to stop before giving it up (10 s).
    std::chrono::milliseconds workerStopTimeout() const;
    void setWorkerStopTimeout(std::chrono::milliseconds timeout);

    // How long the manager's end lets the local saver store its queue before the rest is left
    // in the queue file for the next start: config.ini of the data folder, [local_database]
    // stop_drain_ms, default 10000.
    std::chrono::milliseconds stopDrainTimeout() const;
    void setStopDrainTimeout(std::chrono::milliseconds timeout);
    // The file that keeps the local saver's queue durable: the local database folder's
    // TarnLocalSaveQueueFile::defaultFileName(). Taken once the service's row is read (its
    // rows are stored first).
    QString saveQueueFilePath() const;

    // Columns left out of rows that are sent outside the process (WebSocket subscribers), by
    // entity name. notification() itself always carries the whole row for the caches.
    static QHash<QString, QStringList> defaultOutsideHiddenColumns();
    QHash<QString, QStringList> outsideHiddenColumns() const;
    void setOutsideHiddenColumns(const QHash<QString, QStringList> &columns);
    // The row of a notification (name: entity + "_changed" / "_removed") without the hidden
    // columns of its entity; entity and column names are compared without regard to case.
    QVariantHash outsideNotificationData(const QString &name, const QVariantHash &data) const;

Q_SIGNALS:
    void error(const QString &errorText);
    // A local change: name is entity + "_changed" or entity + "_removed", data the row as
    // stored (an empty row stands for a bulk change).
    void notification(const QString &name, const QVariantHash &data);
    void settingsJsonChanged();
    void serverConnectedChanged();

public Q_SLOTS:
    // Closes the local connections and restarts the workers once they have stopped, so that
    // SQLite folds its write-ahead log back; never blocks the calling thread.
    void clearWalLogs();
    void onNewNotification(const QString &name, const QVariant &payload);
    void onDataChanged(const QString &name, const QVariantHash &data);
    void onDataRemoved(const QString &name, const QVariantHash &data);
    void onConnectedChanged();
    void onTimerTimeout();

private:
    // Starts a listener that has ended after a stop, unless listening was stopped again.
    void restartListener();

    friend class TarnLocalDatabaseManagerPrivate;
    std::unique_ptr<TarnLocalDatabaseManagerPrivate> d;
};
