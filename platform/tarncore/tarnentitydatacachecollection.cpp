// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnentitydatacachecollection.h"

#include <QCoreApplication>
#include <QThread>

#include <memory>
#include <vector>

// Keeps weak pointers to the registered caches and passes notifications, reloads and flag changes
// on to them. The methods here that call caches first take a snapshot of the list under the mutex,
// release it, and test each pointer again, since a cache may be destroyed in between. In the other
// direction, cache signals arrive at the private slots, which emit them again with an entity name.
// Caches have to be registered with appendCache() first; with none, isAllFilled() and
// fillFromCacheFile() return false.
TarnEntityDataCacheCollection::TarnEntityDataCacheCollection(QObject *parent) : QObject(parent) {}

TarnEntityDataCacheCollection::~TarnEntityDataCacheCollection() = default;

TarnEntityDataCacheCollection *TarnEntityDataCacheCollection::globalInstance()
{
    static QMutex mutex;
    // A QPointer resets itself when the collection is deleted, so a later call sees null and can
    // create a new one.
    static QPointer<TarnEntityDataCacheCollection> instance;
    QMutexLocker locker(&mutex);
    // During shutdown no new collection is created, so a first call made then returns null.
    if (!instance && !QCoreApplication::closingDown()) {
        instance = new TarnEntityDataCacheCollection;
        // The first caller may be any thread. An object can only be moved away by the thread it
        // lives in, which is the creating one here, so the move has to happen right after
        // construction.
        if (QCoreApplication::instance())
            instance->moveToThread(QCoreApplication::instance()->thread());
    }
    return instance;
}

QMap<QString, QPointer<TarnAbstractEntityDataCache>> TarnEntityDataCacheCollection::cacheMap() const
{
    QMutexLocker locker(&m_mutex);
    return m_cacheMap;
}

QStringList TarnEntityDataCacheCollection::notificationList() const
{
    QMutexLocker locker(&m_mutex);
    return m_notificationList;
}

// Copies the non-null entries in registration order. The copies are still weak pointers, which is
// why callers check them again before use.
QList<QPointer<TarnAbstractEntityDataCache>> TarnEntityDataCacheCollection::liveCaches() const
{
    QMutexLocker locker(&m_mutex);
    QList<QPointer<TarnAbstractEntityDataCache>> result;
    for (const auto &cache : m_cacheList) {
        if (cache)
            result.append(cache);
    }
    return result;
}

// The caches are called without the collection's mutex: they emit signals whose slots may
// come back into the collection.
QJsonObject TarnEntityDataCacheCollection::stateObject() const
{
    QJsonObject state;
    int filledCount = 0;
    qint64 itemsCount = 0;
    const auto caches = liveCaches();
    for (const auto &cache : caches) {
        if (!cache)
            continue;
        state.insert(cache->entityName(), cache->stateObject());
        filledCount += cache->isFilled() ? 1 : 0;
        itemsCount += cache->count();
    }
    // Inserted after the per-cache entries, so these three keys would replace an entity of the
    // same name. Two caches with 5 and 7 records, one of them filled, give caches_count 2,
    // filled_count 1 and items_count 12.
    state.insert(QStringLiteral("caches_count"), int(caches.size()));
    state.insert(QStringLiteral("filled_count"), filledCount);
    state.insert(QStringLiteral("items_count"), itemsCount);
    return state;
}

bool TarnEntityDataCacheCollection::isAllFilled() const
{
    const auto caches = liveCaches();
    // The start value makes an empty registry count as not filled. A cache destroyed since the
    // snapshot also makes the result false.
    bool allFilled = !caches.isEmpty();
    for (const auto &cache : caches)
        allFilled = allFilled && cache && cache->isFilled();
    return allFilled;
}

void TarnEntityDataCacheCollection::processNotification(const QString &name,
                                                        const QVariantHash &row)
{
    for (const auto &cache : liveCaches()) {
        if (cache && cache->notificationNames().contains(name))
            cache->processNotification(name, row);
    }
}

// Each cache loads in a thread of its own, so that the large tables load side by side; the
// call returns when every cache is loaded. filled() reaches the registry queued.
void TarnEntityDataCacheCollection::refreshAllData(bool isFull)
{
    std::vector<std::unique_ptr<QThread>> loaders;
    for (const auto &cache : liveCaches()) {
        if (!cache)
            continue;
        // The thread needs its own copy of the pointer: the loop variable refers into a temporary
        // list that is gone once the loop ends.
        QPointer<TarnAbstractEntityDataCache> target = cache;
        loaders.emplace_back(QThread::create([target, isFull] {
            if (target)
                target->reloadData(isFull);
        }));
        loaders.back()->start();
    }
    // Every thread must have finished before the vector is destroyed, because destroying a running
    // QThread aborts the program.
    for (const auto &loader : loaders)
        loader->wait();
}

bool TarnEntityDataCacheCollection::fillFromCacheFile()
{
    const auto caches = liveCaches();
    bool allRead = !caches.isEmpty();
    for (const auto &cache : caches) {
        // A failure does not end the loop: if the second of three files cannot be read, the third
        // is still loaded and only the result becomes false.
        if (!cache || !cache->loadFromCacheFile())
            allRead = false;
    }
    return allRead;
}

bool TarnEntityDataCacheCollection::isDatabaseConnection() const
{
    QMutexLocker locker(&m_mutex);
    return m_isDatabaseConnection;
}

void TarnEntityDataCacheCollection::setIsDatabaseConnection(bool value)
{
    // The flag is stored and the list copied under one lock, so a cache being registered at the
    // same time is either in the copy or gets the new flag in appendCache(). The lock is released
    // when the lambda returns, before any cache is called.
    const auto caches = [&] {
        QMutexLocker locker(&m_mutex);
        m_isDatabaseConnection = value;
        return m_cacheList;
    }();
    for (const auto &cache : caches) {
        if (cache)
            cache->setIsDatabaseConnection(value);
    }
}

bool TarnEntityDataCacheCollection::isAutoSaveToCacheFile() const
{
    QMutexLocker locker(&m_mutex);
    return m_isAutoSaveToCacheFile;
}

void TarnEntityDataCacheCollection::setIsAutoSaveToCacheFile(bool value)
{
    // Same pattern as in setIsDatabaseConnection(): one lock for flag and copy, none while calling
    // the caches.
    const auto caches = [&] {
        QMutexLocker locker(&m_mutex);
        m_isAutoSaveToCacheFile = value;
        return m_cacheList;
    }();
    for (const auto &cache : caches) {
        if (cache)
            cache->setAutoSaveToCacheFile(value);
    }
}

QString TarnEntityDataCacheCollection::senderEntityName(QObject *sender)
{
    // qobject_cast accepts null, so a missing sender or one that is no cache gives an empty name.
    auto *cache = qobject_cast<TarnAbstractEntityDataCache *>(sender);
    return cache ? cache->entityName() : QString();
}

void TarnEntityDataCacheCollection::onCacheFilled()
{
    Q_EMIT cacheFilled(senderEntityName(sender()));
}

// One slot serves added, changed and removed records, so receivers learn only the id and must look
// the record up to see what happened.
void TarnEntityDataCacheCollection::onCacheIntItemChanged(qint64 id)
{
    Q_EMIT intItemChanged(senderEntityName(sender()), id);
}

void TarnEntityDataCacheCollection::onCacheUuidItemChanged(const QUuid &id)
{
    Q_EMIT uuidItemChanged(senderEntityName(sender()), id);
}

#include "moc_tarnentitydatacachecollection.cpp"
