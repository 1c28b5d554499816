// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnlocaldatabase_export.h"

#include <tarncore/sqltaskthread.h>

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class ExchangeLocalInfo;
class LoadingEntityInfo;
class QSqlDatabase;
class QSqlQuery;
class TarnLocalDataSaver;
class TarnLocalDatabaseManagerSettings;
class TarnRemoteDataLoaderPrivate;

// Copies the central data into the local copy: for each entity of the exchange plan it reads
// the central rows changed since the entity's last load through a server-side cursor (on a
// second connection, one portion ahead), hands every portion to the local data saver, has the saver
// delete the rows the central deletion log names, and records the central time of the load in
// "config_load_entity_data_info_real". A full reload reads every central row and also deletes the
// local rows that vanished centrally (never rows still waiting to be sent). A load that read a
// whole table (the first one, a full reload) ends with the table's statistics (ANALYZE on a
// sample of its indexes), so that SQLite plans by them before the nightly maintenance.
//
// Loads are requested with appendNewEntityForLoad/appendNewEntityForFullReload, which start the
// thread when it is idle. A started thread repeats its pass while requests are pending, so a
// request that comes during a pass is served without another start; a pass that fails ends
// the run (a dead central server is not retried in a loop). The thread's central sessions are
// kept from pass to pass and made anew after a failure (see TarnCentralSession).
class TARNLOCALDATABASE_EXPORT TarnRemoteDataLoader : public SqlTaskThread
{
    Q_OBJECT
public:
    explicit TarnRemoteDataLoader(QObject *parent = nullptr);
    // Cancels a running pass and waits for it.
    ~TarnRemoteDataLoader() override;

    void setExchangeInfo(std::shared_ptr<ExchangeLocalInfo> exchangeInfo);
    void setServiceSettings(const std::shared_ptr<TarnLocalDatabaseManagerSettings> &settings);
    void setDataSaver(const std::shared_ptr<TarnLocalDataSaver> &dataSaver);
    // The monotonic milliseconds that pace routine passes (tests drive their own).
    using Clock = std::function<qint64()>;
    void setClock(const Clock &clock);

    // Queues a normal load of one entity (an empty name: every loading entity) and starts the
    // thread when it is idle.
    void appendNewEntityForLoad(const QString &entityName);
    // Queues a full reload of one entity (an empty name: every loading entity) and starts the
    // thread when it is idle.
    void appendNewEntityForFullReload(const QString &entityName);

    // Synchronous loads in the caller's thread: the configuration entities, the entities the
    // service cannot work without, or the given ones. True when every load succeeded.
    bool preloadConfig();
    bool preloadData();
    bool preloadData(const QStringList &entities);
    // Why the last of these loads failed: the database's text of its first failed statement
    // (or of the connection that did not open); empty when it succeeded or none said.
    QString preloadFailure() const;

    // The next pass reads every entity's last load time from the local table again.
    void clearLastEntityLoadedTimeHash();

    // One load pass over the queues (or over every entity when all were asked for).
    void loadNewData(const QString &localConnectionName, const QString &centralConnectionName);
    // Loads one entity; false when it failed or was stopped.
    bool loadNewEntityData(const QString &entityName, const QString &localConnectionName,
                           const QString &centralConnectionName, bool fullReload);
    // Reads the last load time of one entity (an empty name: of all) from the local table.
    void fillLastLoadedTime(const QString &localConnectionName, const QString &entityName);
    // Fills the placeholders of a central select template with central SQL literals.
    QString replacePgQueryVariable(const QString &queryTemplate, const QDateTime &fromTime) const;
    // Records the central time of an entity's load in the local table.
    bool saveLastEntityLoadingDate(const QString &entityName, const QDateTime &loadedTime,
                                   const QString &localConnectionName);

protected:
    void run() override;

private:
    bool isStopping() const;
    // Waits until a pass of routine loads may begin, then marks its beginning.
    void paceRoutinePass();
    // One pass; false when it failed (the central database, a statement or the saver).
    bool loadPass(const QString &local, const QString &central);
    bool loadFullReloads(const QString &local, const QString &central);
    bool loadAll(const QString &local, const QString &central);
    bool loadQueued(const QString &local, const QString &central);
    // The statement of a load's bound, chosen at the first load; empty when the probe failed.
    // Says once when the central role cannot see other roles' transactions.
    QString loadBoundStatement(const QSqlDatabase &central);
    // The bound of a load read now on the central connection; invalid (said) when it failed.
    QDateTime readLoadBound(const QString &central);
    // Names once the central session that has held the bound back for long.
    void reportHolder(QSqlQuery *query, const QDateTime &bound, qint64 held);
    // Deletes the local rows that the central deletion log names since fromTime.
    bool removeCentrallyDeleted(const LoadingEntityInfo &info, const QDateTime &fromTime,
                                const QString &localConnectionName,
                                const QString &centralConnectionName);
    // ANALYZE of one local table, on a sample of its indexes.
    void refreshStatistics(const QString &table, const QString &localConnectionName);
    // Ends the run unless requests are pending and the last pass went through.
    bool continueRun(bool passSucceeded);
    void startIfIdle();

    std::unique_ptr<TarnRemoteDataLoaderPrivate> d;
};
