// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "loadedrowmemory.h"
#include "localrunconnection.h"
#include "localsetasiderows.h"
#include "localupsert.h"
#include "tarncentralsession.h"

#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWaitCondition>

#include <atomic>
#include <functional>
#include <memory>

class ExchangeLocalInfo;
class TarnLocalDataSaver;
class TarnLocalDatabaseManagerSettings;

// The request queues, the last load times and the collaborators of the remote data loader.
// Every operation takes the mutex except the read of the reload-all flag.
class TarnRemoteDataLoaderPrivate
{
public:
    TarnRemoteDataLoaderPrivate();

    // A normal load of one entity; an empty name asks for every loading entity instead.
    void appendNewEntityForLoad(const QString &entityName);
    // A full reload of one entity; an empty name queues every loading entity of the plan.
    void appendNewEntityForFullReload(const QString &entityName);
    // The next queued normal load; the entities the service cannot work without go first.
    QString takeFirstEntityForLoad();
    QString takeFirstEntityFullReload();
    int entityForFullReloadCount() const;
    int entityForLoadCount() const;

    bool isNeedReloadAll() const { return m_isNeedReloadAll; }
    // Setting the flag also empties the entity-for-load queue: the full pass covers it.
    void setIsNeedReloadAll(bool need);
    // How often every entity was asked for; a pass over all entities clears the flag only
    // when no new such request came while it ran.
    int reloadAllRequestCount() const;
    void clearReloadAllUnlessRequestedSince(int requestCount);
    // Whether a queue or the reload-all flag asks for work; the caller holds the mutex.
    bool hasPendingRequestsLocked() const;
    // Whether what is asked for includes more than routine loads (the journals and the like):
    // an entity decisions read, a full reload or every entity. The caller holds the mutex.
    bool hasUrgentRequestsLocked() const;
    bool hasUrgentRequests() const;

    QDateTime lastEntityLoadedTime(const QString &entityName) const;
    void setLastEntityLoadedTime(const QString &entityName, const QDateTime &time);
    void removeLastEntityLoadedTime(const QString &entityName);
    QHash<QString, QDateTime> lastEntityLoadedTimeHash() const;
    void setLastEntityLoadedTimeHash(const QHash<QString, QDateTime> &hash);
    void clearLastEntityLoadedTimeHash();

    std::shared_ptr<ExchangeLocalInfo> exchangeInfo() const;
    std::shared_ptr<TarnLocalDatabaseManagerSettings> serviceSettings() const;
    std::shared_ptr<TarnLocalDataSaver> dataSaver() const;
    void setExchangeInfo(const std::shared_ptr<ExchangeLocalInfo> &exchangeInfo);
    void setServiceSettings(const std::shared_ptr<TarnLocalDatabaseManagerSettings> &settings);
    void setDataSaver(const std::shared_ptr<TarnLocalDataSaver> &dataSaver);

    QStringList baseConfigEntityList() const { return m_baseConfigEntityList; }
    QStringList baseCriticalEntityList() const { return m_baseCriticalEntityList; }

    const QDateTime defaultLoadTime;
    // Protects every member below and the run state of the owner.
    mutable QMutex mutex;
    // Woken by every request, for a pass that waits out its pace.
    QWaitCondition requestArrived;
    // The clock of the pace, and when the last pass began by it (-1: none yet).
    std::function<qint64()> clock;
    qint64 lastPassBegan = -1;

    // Run state of the owner (under the mutex): a thread body is (or is about to be) serving
    // the queues; a start was asked for while the previous body was still ending.
    bool isActive = false;
    bool isRestartPending = false;
    // The statement of the load bound, chosen at the first load, whether the centre lists its
    // running transactions, and the session last named as holding the bound back (pid and
    // start), all under the mutex.
    QString loadBoundSql;
    bool centreListsTransactions = false;
    QString reportedHolder;
    // Why the last synchronous load failed (see preloadFailure()), under the mutex.
    QString preloadFailure;

    // Used by the loader's thread only: its central sessions, kept from pass to pass (the
    // bound's and the portion reader's), and the entities whose central deletion log is known
    // to exist (asked again after a failed pass).
    TarnCentralSession session{QStringLiteral("remote_loader")};
    TarnCentralSession readerSession{QStringLiteral("remote_loader_reader")};
    QSet<QString> loggedEntities;
    // Routine entities whose last load gave way to an urgent request: the next one does not.
    QSet<QString> yieldedLoads;
    // The run's local connection and the upserts prepared on it, kept from pass to pass and
    // from run to run, finalized before the connection is closed (and after a failed pass).
    QString runLocal;
    LocalUpsert::RunStatements runUpserts;
    // What the loads on the run's connection read last, so that a re-read row is not written
    // again; forgotten with the connection.
    LoadedRowMemory loadedRows;
    // Central rows the local copy cannot take, not tried again until they change.
    LocalSetAsideRows setAsideRows;
    LocalRunConnection runConnection; // after runUpserts: closed before they are gone

private:
    std::shared_ptr<ExchangeLocalInfo> m_exchangeInfo;
    std::shared_ptr<TarnLocalDatabaseManagerSettings> m_settings;
    std::shared_ptr<TarnLocalDataSaver> m_dataSaver;
    QHash<QString, QDateTime> m_lastEntityLoadedTime;
    QStringList m_entityForLoad;
    QStringList m_entityForFullReload;
    std::atomic_bool m_isNeedReloadAll{true};
    int m_reloadAllRequestCount = 0;
    const QStringList m_baseConfigEntityList;
    const QStringList m_baseCriticalEntityList;
};
