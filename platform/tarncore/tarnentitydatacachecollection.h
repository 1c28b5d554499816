// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#pragma once

#include "tarnabstractentitydatacache.h"

#include <QMap>
#include <QMutex>
#include <QPointer>
#include <QStringList>
#include <QUuid>

// The registry of the process's entity caches (entity name -> cache). Thread-safe; caches are
// the process-wide instances of their classes and are not owned.
class TARNCORE_EXPORT TarnEntityDataCacheCollection : public QObject
{
    Q_OBJECT
public:
    explicit TarnEntityDataCacheCollection(QObject *parent = nullptr);
    ~TarnEntityDataCacheCollection() override;

    // The process-wide collection, living in the application's thread; null once the
    // application is shutting down.
    static TarnEntityDataCacheCollection *globalInstance();

    // Registers T::globalInstance() under its entity name once; a second call for the same
    // entity does nothing.
    template <typename T> void appendCache() { registerCache(T::globalInstance()); }

    QMap<QString, QPointer<TarnAbstractEntityDataCache>> cacheMap() const;
    // Names every registered cache watches, without duplicates.
    QStringList notificationList() const;

    // Hands a change or removal notification to every cache that watches the name.
    void processNotification(const QString &name, const QVariantHash &row);
    void refreshAllData(bool isFull);
    // True when every registered cache could read its cache file (false without caches).
    bool fillFromCacheFile();

    bool isDatabaseConnection() const;
    void setIsDatabaseConnection(bool value);
    bool isAutoSaveToCacheFile() const;
    void setIsAutoSaveToCacheFile(bool value);

Q_SIGNALS:
    void cacheFilled(const QString &entityName);
    void itemAdded(const QString &entityName, const QUuid &id);
    void itemChanged(const QString &entityName, const QUuid &id);
    void itemRemoved(const QString &entityName, const QUuid &id);

private Q_SLOTS:
    void onCacheFilled();
    void onItemAdded(const QUuid &id);
    void onItemChanged(const QUuid &id);
    void onItemRemoved(const QUuid &id);

private:
    void registerCache(TarnAbstractEntityDataCache *cache);
    QList<QPointer<TarnAbstractEntityDataCache>> liveCaches() const;
    static QString senderEntityName(QObject *sender);

    mutable QMutex m_mutex; // protects every member below
    QMap<QString, QPointer<TarnAbstractEntityDataCache>> m_cacheMap;
    QList<QPointer<TarnAbstractEntityDataCache>> m_cacheList;
    QStringList m_notificationList;
    bool m_isDatabaseConnection = true;
    bool m_isAutoSaveToCacheFile = false;
};
