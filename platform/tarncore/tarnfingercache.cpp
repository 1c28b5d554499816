// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnfingercache.h"

TarnFingerCache::TarnFingerCache(QObject *parent) : TarnRecordCache(parent) {}

TarnFingerCache::~TarnFingerCache() = default;

TarnFingerCache *TarnFingerCache::globalInstance()
{
    return tarnGlobalCacheInstance<TarnFingerCache>();
}

QString TarnFingerCache::staticEntityName()
{
    return QStringLiteral("template");
}

QString TarnFingerCache::entityName() const
{
    return staticEntityName();
}

TarnFingerData TarnFingerData::fromRow(const QVariantHash &row)
{
    return {TarnRowValues::uuid(row, QStringLiteral("client_id")),
            TarnRowValues::boolean(row, QStringLiteral("is_active"))};
}

QList<std::shared_ptr<TarnFinger>> TarnFingerCache::fingerList(const QUuid &clientId) const
{
    QReadLocker locker(&m_lock);
    return recordsOfLocked(m_index.by.keys(clientId));
}

bool TarnFingerCache::hasActiveFinger(const QUuid &clientId) const
{
    QReadLocker locker(&m_lock);
    const QList<QUuid> keys = m_index.by.keys(clientId);
    for (const QUuid &key : keys) {
        if (m_entries.value(key).data.isActive)
            return true;
    }
    return false;
}

bool TarnFingerCache::isWithBinary() const
{
    QMutexLocker locker(&m_settingsMutex);
    return m_isWithBinary;
}

void TarnFingerCache::setIsWithBinary(bool value)
{
    QMutexLocker locker(&m_settingsMutex);
    m_isWithBinary = value;
}

QList<QUuid> TarnFingerCache::availableZonesIdList() const
{
    QMutexLocker locker(&m_settingsMutex);
    return m_availableZonesIdList;
}

void TarnFingerCache::setAvailableZonesIdList(const QList<QUuid> &ids)
{
    QMutexLocker locker(&m_settingsMutex);
    m_availableZonesIdList = ids;
}

void TarnFingerCache::setAvailableZonesIdList(const QList<QVariant> &ids)
{
    setAvailableZonesIdList(tarnUuidList(ids));
}

QStringList TarnFingerCache::excludedColumns() const
{
    if (isWithBinary())
        return {};
    return {QStringLiteral("template"), QStringLiteral("finger_image")};
}
