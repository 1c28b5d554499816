// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnfingercache.h"

// Caches fingerprint templates and finds them by client through an index. Records and index are
// read under m_lock, while the settings have a mutex of their own, so changing a setting does not
// wait for record readers.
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

QList<std::shared_ptr<TarnFinger>> TarnFingerCache::fingerList(const QUuid &clientId) const
{
    // Held across both the index lookup and the fetching of the records, so that the ids and the
    // records belong to the same state.
    QReadLocker locker(&m_lock);
    return recordsOfLocked(m_index.by.keys(clientId));
}

QList<std::shared_ptr<TarnFinger>>
TarnFingerCache::activeFingerList(const QUuid &clientId,
                                  const QSet<Tarn::TemplateType> &types) const
{
    QList<std::shared_ptr<TarnFinger>> fingers = fingerList(clientId);
    // Filters the returned list, so the cache itself is untouched. Of three fingers, one inactive
    // and one of a type not asked for, one remains; an empty set of types gives an empty list.
    fingers.removeIf([&types](const std::shared_ptr<TarnFinger> &finger) {
        return !finger->isActive() || !types.contains(finger->templateType());
    });
    return fingers;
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
    // Takes no lock itself: the overload called here locks m_settingsMutex, and a QMutex locked
    // twice by one thread deadlocks.
    setAvailableZonesIdList(tarnUuidList(ids));
}

QStringList TarnFingerCache::excludedColumns() const
{
    if (isWithBinary())
        return {};
    return {QStringLiteral("template"), QStringLiteral("finger_image")};
}

#include "moc_tarnfingercache.cpp"
