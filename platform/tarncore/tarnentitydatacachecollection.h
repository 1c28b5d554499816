// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnabstractintentitydatacache.h"
#include "tarnabstractuuidentitydatacache.h"

#include <QJsonObject>
#include <QMap>
#include <QMutex>
#include <QPointer>
#include <QStringList>
#include <QUuid>

// The registry of the process's entity caches (entity name -> cache): routes the change
// notifications to them, refreshes them, fills them from their cache files and reports their
// state. Thread-safe; the caches are the process-wide instances of their classes and are not
// owned.
class TARNCORE_EXPORT TarnEntityDataCacheCollection : public QObject
{
    Q_OBJECT
public:
    explicit TarnEntityDataCacheCollection(QObject *parent = nullptr);
    ~TarnEntityDataCacheCollection() override;

    // The process-wide collection, living in the application's thread; null once the
    // application is shutting down.
    static TarnEntityDataCacheCollection *globalInstance();

    // Registers T::globalInstance() under T's entity name once. A second call for a name
    // already registered changes nothing; a cache gets the registry's two flags as they stand
    // at its registration.
    template <typename T> void appendCache()
    {
        QMutexLocker locker(&m_mutex);
        const QString name = T::staticEntityName();
        if (m_cacheMap.contains(name))
            return;
        T *cache = T::globalInstance();
        if (!cache)
            return;
        cache->setIsDatabaseConnection(m_isDatabaseConnection);
        cache->setAutoSaveToCacheFile(m_isAutoSaveToCacheFile);
        m_cacheMap.insert(name, QPointer<TarnAbstractEntityDataCache>(cache));
        m_cacheList.append(QPointer<TarnAbstractEntityDataCache>(cache));
        m_notificationList.append(cache->notificationNames());
        connect(cache, &TarnAbstractEntityDataCache::filled, this,
                &TarnEntityDataCacheCollection::onCacheFilled);
        if (cache->inherits("TarnAbstractIntEntityDataCache")) {
            auto *intCache = qobject_cast<TarnAbstractIntEntityDataCache *>(cache);
            for (auto signal : {&TarnAbstractIntEntityDataCache::itemAdded,
                                &TarnAbstractIntEntityDataCache::itemChanged,
                                &TarnAbstractIntEntityDataCache::itemRemoved})
                connect(intCache, signal, this,
                        &TarnEntityDataCacheCollection::onCacheIntItemChanged,
                        Qt::DirectConnection);
        } else if (auto *uuidCache = qobject_cast<TarnAbstractUuidEntityDataCache *>(cache)) {
            for (auto signal : {&TarnAbstractUuidEntityDataCache::itemAdded,
                                &TarnAbstractUuidEntityDataCache::itemChanged,
                                &TarnAbstractUuidEntityDataCache::itemRemoved})
                connect(uuidCache, signal, this,
                        &TarnEntityDataCacheCollection::onCacheUuidItemChanged,
                        Qt::DirectConnection);
        }
        m_notificationList.removeDuplicates();
    }

    QMap<QString, QPointer<TarnAbstractEntityDataCache>> cacheMap() const;
    // Names every registered cache watches, each once.
    QStringList notificationList() const;
    // Entity name -> the cache's state object; plus "caches_count", "filled_count" and
    // "items_count" over all caches.
    QJsonObject stateObject() const;
    // True when every registered cache is filled (false without caches).
    bool isAllFilled() const;

    // Hands a change or removal notification to every cache that watches the name.
    void processNotification(const QString &name, const QVariantHash &row);
    // Reloads every cache (see TarnAbstractEntityDataCache::reloadData), the caches side by
    // side in threads of their own; returns when all are loaded.
    void refreshAllData(bool isFull);
    // Fills every cache from its cache file; true when every file could be read (false
    // without caches).
    bool fillFromCacheFile();

    bool isDatabaseConnection() const;
    // Also passed to every registered cache.
    void setIsDatabaseConnection(bool value);
    bool isAutoSaveToCacheFile() const;
    // Also passed to every registered cache.
    void setIsAutoSaveToCacheFile(bool value);

Q_SIGNALS:
    void cacheFilled(const QString &entityName);
    // A record of a cache was added, changed or removed.
    void uuidItemChanged(const QString &entityName, const QUuid &id);
    void intItemChanged(const QString &entityName, qint64 id);

private Q_SLOTS:
    void onCacheFilled();
    void onCacheIntItemChanged(qint64 id);
    void onCacheUuidItemChanged(const QUuid &id);

private:
    QList<QPointer<TarnAbstractEntityDataCache>> liveCaches() const;
    static QString senderEntityName(QObject *sender);

    mutable QMutex m_mutex; // protects every member below
    QMap<QString, QPointer<TarnAbstractEntityDataCache>> m_cacheMap;
    QList<QPointer<TarnAbstractEntityDataCache>> m_cacheList;
    QStringList m_notificationList;
    bool m_isDatabaseConnection = true;
    bool m_isAutoSaveToCacheFile = false;
};
