// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnentitydatacachecollection.h"

#include "tarnabstractuuidentitydatacache.h"

#include <QCoreApplication>

TarnEntityDataCacheCollection::TarnEntityDataCacheCollection(QObject *parent) : QObject(parent) {}

TarnEntityDataCacheCollection::~TarnEntityDataCacheCollection() = default;

TarnEntityDataCacheCollection *TarnEntityDataCacheCollection::globalInstance()
{
    static QMutex mutex;
    static QPointer<TarnEntityDataCacheCollection> instance;
    QMutexLocker locker(&mutex);
    if (!instance && !QCoreApplication::closingDown()) {
        instance = new TarnEntityDataCacheCollection;
        if (QCoreApplication::instance())
            instance->moveToThread(QCoreApplication::instance()->thread());
    }
    return instance;
}

void TarnEntityDataCacheCollection::registerCache(TarnAbstractEntityDataCache *cache)
{
    if (!cache)
        return;
    QMutexLocker locker(&m_mutex);
    const QString name = cache->entityName();
    if (m_cacheMap.contains(name))
        return;
    cache->setIsDatabaseConnection(m_isDatabaseConnection);
    cache->setIsAutoSaveToCacheFile(m_isAutoSaveToCacheFile);
    m_cacheMap.insert(name, cache);
    m_cacheList.append(cache);
    m_notificationList.append(cache->notificationNames());
    m_notificationList.removeDuplicates();
    connect(cache, &TarnAbstractEntityDataCache::filled, this,
            &TarnEntityDataCacheCollection::onCacheFilled);
    if (auto *uuidCache = qobject_cast<TarnAbstractUuidEntityDataCache *>(cache)) {
        connect(uuidCache, &TarnAbstractUuidEntityDataCache::itemAdded, this,
                &TarnEntityDataCacheCollection::onItemAdded, Qt::DirectConnection);
        connect(uuidCache, &TarnAbstractUuidEntityDataCache::itemChanged, this,
                &TarnEntityDataCacheCollection::onItemChanged, Qt::DirectConnection);
        connect(uuidCache, &TarnAbstractUuidEntityDataCache::itemRemoved, this,
                &TarnEntityDataCacheCollection::onItemRemoved, Qt::DirectConnection);
    }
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
void TarnEntityDataCacheCollection::processNotification(const QString &name,
                                                        const QVariantHash &row)
{
    for (const auto &cache : liveCaches()) {
        if (cache && cache->notificationNames().contains(name))
            cache->processNotification(name, row);
    }
}

void TarnEntityDataCacheCollection::refreshAllData(bool isFull)
{
    for (const auto &cache : liveCaches()) {
        if (cache)
            cache->reloadData(isFull);
    }
}

bool TarnEntityDataCacheCollection::fillFromCacheFile()
{
    const auto caches = liveCaches();
    bool allRead = !caches.isEmpty();
    for (const auto &cache : caches) {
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
    const auto caches = [&] {
        QMutexLocker locker(&m_mutex);
        m_isAutoSaveToCacheFile = value;
        return m_cacheList;
    }();
    for (const auto &cache : caches) {
        if (cache)
            cache->setIsAutoSaveToCacheFile(value);
    }
}

QString TarnEntityDataCacheCollection::senderEntityName(QObject *sender)
{
    auto *cache = qobject_cast<TarnAbstractEntityDataCache *>(sender);
    return cache ? cache->entityName() : QString();
}

void TarnEntityDataCacheCollection::onCacheFilled()
{
    Q_EMIT cacheFilled(senderEntityName(sender()));
}

void TarnEntityDataCacheCollection::onItemAdded(const QUuid &id)
{
    Q_EMIT itemAdded(senderEntityName(sender()), id);
}

void TarnEntityDataCacheCollection::onItemChanged(const QUuid &id)
{
    Q_EMIT itemChanged(senderEntityName(sender()), id);
}

void TarnEntityDataCacheCollection::onItemRemoved(const QUuid &id)
{
    Q_EMIT itemRemoved(senderEntityName(sender()), id);
}
