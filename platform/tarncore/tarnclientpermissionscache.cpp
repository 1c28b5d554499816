// SPDX-License-Identifier: LicenseRef-Tarn-Proprietary
#include "tarnclientpermissionscache.h"

#include "tarnaccessrule.h"

#include <QCoreApplication>

// Answers access questions about clients from the cached permission records and keeps two settings
// beside them. Both permission checks end in TarnAccessRule: the overload without a schedule flag
// adds the stored one and forwards to the other. The record hash is copied under m_lock, while the
// schedule flag and the building list have m_settingsMutex, so reading a setting does not wait for
// work on the records.
TarnClientPermissionsCache::TarnClientPermissionsCache(QObject *parent) : TarnRecordCache(parent) {}

TarnClientPermissionsCache::~TarnClientPermissionsCache() = default;

TarnClientPermissionsCache *TarnClientPermissionsCache::globalInstance()
{
    return tarnGlobalCacheInstance<TarnClientPermissionsCache>();
}

QString TarnClientPermissionsCache::staticEntityName()
{
    return QCoreApplication::translate("TarnAbstractDataObject", "client_permissions");
}

QString TarnClientPermissionsCache::entityName() const
{
    return staticEntityName();
}

QHash<QUuid, std::shared_ptr<TarnClientPermissions>>
TarnClientPermissionsCache::clientPermissionsHash() const
{
    QHash<QUuid, std::shared_ptr<TarnClientPermissions>> hash;
    // Held until the return, so the copy shows the entries at one moment. The hash is separate but
    // its pointers are not: a record changed through a setter shows the change in hashes handed
    // out earlier too.
    QReadLocker locker(&m_lock);
    hash.reserve(m_entries.size());
    for (auto it = m_entries.cbegin(); it != m_entries.cend(); ++it)
        hash.insert(it.key(), it->record);
    return hash;
}

bool TarnClientPermissionsCache::clientPermissionData(const QUuid &clientId,
                                                      TarnClientPermissionData *data) const
{
    // The shared pointer keeps the record alive while it is read, even if the cache drops its
    // entry meanwhile.
    const std::shared_ptr<TarnClientPermissions> record = recordById(clientId);
    // On false, *data keeps what the caller put there, so the result must be tested before the
    // data is used.
    if (!record)
        return false;
    *data = record->permissionData();
    return true;
}

TarnPermissionCheckResult TarnClientPermissionsCache::checkClientPermissions(
    const QUuid &clientId, Tarn::IdentityType identityType, const QUuid &identityId,
    const QUuid &checkPointId, const QUuid &deviceId, const QDateTime &time) const
{
    // The flag is fetched before the rule starts and its mutex is released by then. A setting
    // changed during a check therefore counts from the next check on.
    return checkClientPermissions(clientId, identityType, identityId, checkPointId, deviceId, time,
                                  isUseSchedule());
}

// The device is not part of the rule: every reader of a check point admits the same clients.
TarnPermissionCheckResult TarnClientPermissionsCache::checkClientPermissions(
    const QUuid &clientId, Tarn::IdentityType identityType, const QUuid &identityId,
    const QUuid &checkPointId, const QUuid &deviceId, const QDateTime &time, bool useSchedule) const
{
    Q_UNUSED(deviceId)
    return TarnAccessRule::check(clientId, identityType, identityId, checkPointId, time,
                                 useSchedule);
}

QJsonObject TarnClientPermissionsCache::clientCheckPointInfoJsonObject(const QUuid &clientId,
                                                                       const QDate &date,
                                                                       const QUuid &checkPointId,
                                                                       const QUuid &deviceId) const
{
    QJsonObject info = TarnAccessRule::checkPointInfo(clientId, date, checkPointId);
    // A null device leaves "device_id" out of the object instead of writing a null UUID.
    if (!deviceId.isNull())
        info.insert(QStringLiteral("device_id"), deviceId.toString(QUuid::WithoutBraces));
    return info;
}

bool TarnClientPermissionsCache::isUseSchedule() const
{
    QMutexLocker locker(&m_settingsMutex);
    return m_isUseSchedule;
}

void TarnClientPermissionsCache::setIsUseSchedule(bool value)
{
    QMutexLocker locker(&m_settingsMutex);
    m_isUseSchedule = value;
}

QList<QUuid> TarnClientPermissionsCache::currentBuildingIdList() const
{
    // The list is returned by value, so the caller can walk it without the mutex while another
    // thread replaces it.
    QMutexLocker locker(&m_settingsMutex);
    return m_currentBuildingIdList;
}

void TarnClientPermissionsCache::setCurrentBuildingIdList(const QList<QUuid> &ids)
{
    QMutexLocker locker(&m_settingsMutex);
    m_currentBuildingIdList = ids;
}

void TarnClientPermissionsCache::setCurrentBuildingIdList(const QList<QVariant> &ids)
{
    // No lock here: the overload called takes m_settingsMutex itself, and a QMutex locked twice by
    // one thread would deadlock.
    setCurrentBuildingIdList(tarnUuidList(ids));
}

#include "moc_tarnclientpermissionscache.cpp"
