// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnabstractentitydatacache.h"

TarnAbstractEntityDataCache::TarnAbstractEntityDataCache(QObject *parent) : QObject(parent) {}

TarnAbstractEntityDataCache::~TarnAbstractEntityDataCache() = default;

QList<QString> TarnAbstractEntityDataCache::notificationNames() const
{
    return {changedNotificationName(), removedNotificationName()};
}

QJsonObject TarnAbstractEntityDataCache::stateObject() const
{
    QMutexLocker locker(&m_stateMutex);
    return QJsonObject{
        {QStringLiteral("entity_name"), entityName()},
        {QStringLiteral("count"), count()},
        {QStringLiteral("is_filled"), m_isFilled},
        {QStringLiteral("fill_time"), m_fillTime.toString(Qt::ISODateWithMs)},
        {QStringLiteral("is_database_connection"), m_isDatabaseConnection},
        {QStringLiteral("is_auto_save_to_cache_file"), m_isAutoSaveToCacheFile},
    };
}

bool TarnAbstractEntityDataCache::loadFromCacheFile()
{
    return false;
}

bool TarnAbstractEntityDataCache::isDatabaseConnection() const
{
    QMutexLocker locker(&m_stateMutex);
    return m_isDatabaseConnection;
}

void TarnAbstractEntityDataCache::setIsDatabaseConnection(bool value)
{
    QMutexLocker locker(&m_stateMutex);
    m_isDatabaseConnection = value;
}

bool TarnAbstractEntityDataCache::isAutoSaveToCacheFile() const
{
    QMutexLocker locker(&m_stateMutex);
    return m_isAutoSaveToCacheFile;
}

void TarnAbstractEntityDataCache::setIsAutoSaveToCacheFile(bool value)
{
    QMutexLocker locker(&m_stateMutex);
    m_isAutoSaveToCacheFile = value;
}

bool TarnAbstractEntityDataCache::isFilled() const
{
    QMutexLocker locker(&m_stateMutex);
    return m_isFilled;
}

QDateTime TarnAbstractEntityDataCache::fillTime() const
{
    QMutexLocker locker(&m_stateMutex);
    return m_fillTime;
}

QString TarnAbstractEntityDataCache::changedNotificationName() const
{
    return entityName() + QStringLiteral("_changed");
}

QString TarnAbstractEntityDataCache::removedNotificationName() const
{
    return entityName() + QStringLiteral("_removed");
}

void TarnAbstractEntityDataCache::markFilled()
{
    {
        QMutexLocker locker(&m_stateMutex);
        m_isFilled = true;
        m_fillTime = QDateTime::currentDateTime();
    }
    Q_EMIT filled();
}
