// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnremotedataloaderprivate.h"

#include "exchangelocalinfo.h"

#include <algorithm>

// Keeps the loader's request queues, its last load times and its shared collaborators behind one
// mutex, so that requesting threads and the loading thread can work on them together. Requests go
// in through the append methods, which drop duplicates and wake waiters on requestArrived, and
// come out one name at a time through the take methods. A load of everything is a flag with a
// request counter beside it, which lets a pass tell whether it was asked for again meanwhile.
// Methods whose names end in Locked take no lock themselves and must be called with the mutex
// held.
TarnRemoteDataLoaderPrivate::TarnRemoteDataLoaderPrivate()
    : defaultLoadTime(QDate(1900, 1, 1), QTime(0, 0)),
      m_baseConfigEntityList({QStringLiteral("global_settings"), QStringLiteral("skud_services")}),
      m_baseCriticalEntityList(
          {QStringLiteral("zones"), QStringLiteral("check_point"), QStringLiteral("device_type"),
           QStringLiteral("devices"), QStringLiteral("check_point_device"),
           QStringLiteral("controllers"), QStringLiteral("client"), QStringLiteral("cards"),
           QStringLiteral("template"), QStringLiteral("skud_groups"), QStringLiteral("skud_roles"),
           QStringLiteral("skud_rules"), QStringLiteral("skud_services"),
           QStringLiteral("schedule"), QStringLiteral("schedule_detail"),
           QStringLiteral("client_skud_groups"), QStringLiteral("client_roles")})
{
}

void TarnRemoteDataLoaderPrivate::appendNewEntityForLoad(const QString &entityName)
{
    QMutexLocker locker(&mutex);
    if (entityName.isEmpty()) {
        // A load of everything covers the names queued so far, so keeping them would load those
        // entities twice.
        m_entityForLoad.clear();
        m_isNeedReloadAll = true;
        ++m_reloadAllRequestCount;
    } else if (!m_entityForLoad.contains(entityName)) {
        m_entityForLoad.append(entityName);
    }
    requestArrived.wakeAll();
}

void TarnRemoteDataLoaderPrivate::appendNewEntityForFullReload(const QString &entityName)
{
    QMutexLocker locker(&mutex);
    // Waking before the queue changes is harmless: a waiter that sleeps with this mutex resumes
    // only once the locker releases it, and then sees the finished queue.
    requestArrived.wakeAll();
    if (!entityName.isEmpty()) {
        if (!m_entityForFullReload.contains(entityName))
            m_entityForFullReload.append(entityName);
        return;
    }
    if (!m_exchangeInfo)
        return;
    // Clearing first keeps names queued earlier from appearing twice; the queue then follows the
    // plan's order.
    m_entityForFullReload.clear();
    const QList<LoadingEntityInfo> entities = m_exchangeInfo->loadingEntityList();
    for (const LoadingEntityInfo &info : entities)
        m_entityForFullReload.append(info.entityName());
}

// Critical entities leave first, in order of arrival, then the rest: a queue of "journal",
// "cards", "zones" yields "cards", "zones", "journal". An empty result means the queue is empty,
// since an empty name is never stored in it.
QString TarnRemoteDataLoaderPrivate::takeFirstEntityForLoad()
{
    QMutexLocker locker(&mutex);
    // What decisions read goes first: with many sites the journal is asked for again during
    // each of its loads, and a blocked client must not wait behind it.
    for (qsizetype i = 0; i < m_entityForLoad.size(); ++i) {
        if (m_baseCriticalEntityList.contains(m_entityForLoad.at(i)))
            return m_entityForLoad.takeAt(i);
    }
    return m_entityForLoad.isEmpty() ? QString() : m_entityForLoad.takeFirst();
}

QString TarnRemoteDataLoaderPrivate::takeFirstEntityFullReload()
{
    QMutexLocker locker(&mutex);
    return m_entityForFullReload.isEmpty() ? QString() : m_entityForFullReload.takeFirst();
}

int TarnRemoteDataLoaderPrivate::entityForFullReloadCount() const
{
    QMutexLocker locker(&mutex);
    return int(m_entityForFullReload.size());
}

int TarnRemoteDataLoaderPrivate::entityForLoadCount() const
{
    QMutexLocker locker(&mutex);
    return int(m_entityForLoad.size());
}

// Passing false drops the flag unconditionally, even for a request that has just arrived;
// clearReloadAllUnlessRequestedSince keeps such a request.
void TarnRemoteDataLoaderPrivate::setIsNeedReloadAll(bool need)
{
    QMutexLocker locker(&mutex);
    m_isNeedReloadAll = need;
    if (need) {
        m_entityForLoad.clear();
        ++m_reloadAllRequestCount;
        requestArrived.wakeAll();
    }
}

int TarnRemoteDataLoaderPrivate::reloadAllRequestCount() const
{
    QMutexLocker locker(&mutex);
    return m_reloadAllRequestCount;
}

// Takes the count read before a pass. If it was 4 and another request made it 5 during the pass,
// the flag stays set and that request is still served; if it is still 4, the flag is cleared.
void TarnRemoteDataLoaderPrivate::clearReloadAllUnlessRequestedSince(int requestCount)
{
    QMutexLocker locker(&mutex);
    if (m_reloadAllRequestCount == requestCount)
        m_isNeedReloadAll = false;
}

bool TarnRemoteDataLoaderPrivate::hasPendingRequestsLocked() const
{
    return m_isNeedReloadAll || !m_entityForLoad.isEmpty() || !m_entityForFullReload.isEmpty();
}

// A load of everything or a full reload is always urgent, a queued name only when it is critical:
// "journal" alone gives false, "journal" with "cards" gives true.
bool TarnRemoteDataLoaderPrivate::hasUrgentRequestsLocked() const
{
    if (m_isNeedReloadAll || !m_entityForFullReload.isEmpty())
        return true;
    return std::any_of(
        m_entityForLoad.cbegin(), m_entityForLoad.cend(),
        [this](const QString &name) { return m_baseCriticalEntityList.contains(name); });
}

bool TarnRemoteDataLoaderPrivate::hasUrgentRequests() const
{
    QMutexLocker locker(&mutex);
    return hasUrgentRequestsLocked();
}

// An entity without a recorded time gets the start of 1900, so removing or clearing entries makes
// them read as never loaded.
QDateTime TarnRemoteDataLoaderPrivate::lastEntityLoadedTime(const QString &entityName) const
{
    QMutexLocker locker(&mutex);
    return m_lastEntityLoadedTime.value(entityName, defaultLoadTime);
}

void TarnRemoteDataLoaderPrivate::setLastEntityLoadedTime(const QString &entityName,
                                                          const QDateTime &time)
{
    QMutexLocker locker(&mutex);
    m_lastEntityLoadedTime.insert(entityName, time);
}

void TarnRemoteDataLoaderPrivate::removeLastEntityLoadedTime(const QString &entityName)
{
    QMutexLocker locker(&mutex);
    m_lastEntityLoadedTime.remove(entityName);
}

QHash<QString, QDateTime> TarnRemoteDataLoaderPrivate::lastEntityLoadedTimeHash() const
{
    QMutexLocker locker(&mutex);
    return m_lastEntityLoadedTime;
}

// Replaces the whole table: entities missing from the given hash fall back to the default time.
void TarnRemoteDataLoaderPrivate::setLastEntityLoadedTimeHash(const QHash<QString, QDateTime> &hash)
{
    QMutexLocker locker(&mutex);
    m_lastEntityLoadedTime = hash;
}

void TarnRemoteDataLoaderPrivate::clearLastEntityLoadedTimeHash()
{
    QMutexLocker locker(&mutex);
    m_lastEntityLoadedTime.clear();
}

// The returned copy shares ownership, so a caller can go on using the plan after the lock is
// released, even if setExchangeInfo replaces it meanwhile.
std::shared_ptr<ExchangeLocalInfo> TarnRemoteDataLoaderPrivate::exchangeInfo() const
{
    QMutexLocker locker(&mutex);
    return m_exchangeInfo;
}

std::shared_ptr<TarnLocalDatabaseManagerSettings>
TarnRemoteDataLoaderPrivate::serviceSettings() const
{
    QMutexLocker locker(&mutex);
    return m_settings;
}

std::shared_ptr<TarnLocalDataSaver> TarnRemoteDataLoaderPrivate::dataSaver() const
{
    QMutexLocker locker(&mutex);
    return m_dataSaver;
}

void TarnRemoteDataLoaderPrivate::setExchangeInfo(
    const std::shared_ptr<ExchangeLocalInfo> &exchangeInfo)
{
    QMutexLocker locker(&mutex);
    m_exchangeInfo = exchangeInfo;
}

void TarnRemoteDataLoaderPrivate::setServiceSettings(
    const std::shared_ptr<TarnLocalDatabaseManagerSettings> &settings)
{
    QMutexLocker locker(&mutex);
    m_settings = settings;
}

void TarnRemoteDataLoaderPrivate::setDataSaver(const std::shared_ptr<TarnLocalDataSaver> &dataSaver)
{
    QMutexLocker locker(&mutex);
    m_dataSaver = dataSaver;
}
